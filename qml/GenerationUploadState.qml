pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The upload view: the main photo slot, three reference slots and "下一步".
Item {
    id: view

    property var page

    readonly property var guides: ["qrc:/generation/upload-guide-left.png", "qrc:/generation/upload-guide-right.png",
                                   "qrc:/generation/upload-guide-back.png"]

    Item {
        x: 161
        y: 104
        width: 319
        height: 476.6667

        Text { text: "主图"; font.pixelSize: 16; font.weight: Font.DemiBold; color: "#1A1A1A" }
        Rectangle {
            x: 40
            width: badge.implicitWidth + 10
            height: 18
            radius: 9
            border.color: "#FF7A45"
            color: "transparent"
            Text { id: badge; anchors.centerIn: parent; text: "必填"; font.pixelSize: 11; color: "#FF7A45" }
        }
        Text { y: 24; text: "正面全身照效果最佳，支持 JPG、PNG 格式"; font.pixelSize: 12; color: "#8C8C8C" }
        GenerationUploadCard {
            objectName: "mainSlot"
            y: 49
            width: 319
            height: 212.6667
            source: view.page ? view.page.selectedImage : ""
            guideSource: "qrc:/generation/upload-guide-front.png"
            plusSource: "qrc:/generation/upload-plus-main.svg"
            guideSize: Qt.size(133, 154)
            gradientAngle: 158.6256
            onBrowseRequested: mainDialog.openInStartFolder()
            onRemoveRequested: view.page.selectedImage = ""
            onDropped: (urls) => view.page.chooseMain(urls)
        }

        Item {
            y: 277.6667
            width: parent.width
            Text { text: "辅助参考图"; font.pixelSize: 16; font.weight: Font.DemiBold; color: "#1A1A1A" }
            Text {
                objectName: "referenceHint"
                y: 24
                width: parent.width
                // One line above the cards: the text shrinks a little rather than wrap into them.
                text: "上传同一只宠物的不同角度照片，AI 可以更精准还原更多细节"
                font.pixelSize: 12
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                color: "#8C8C8C"
            }
            Row {
                y: 49
                spacing: 8
                Repeater {
                    model: 3
                    GenerationUploadCard {
                        required property int index
                        objectName: "referenceSlot" + index
                        width: 101
                        height: 150
                        source: view.page ? String(view.page.referenceImages[index] || "") : ""
                        guideSource: view.guides[index]
                        plusSource: "qrc:/generation/upload-plus-reference.svg"
                        onBrowseRequested: {
                            view.page.pendingReferenceSlotIndex = index
                            if (!referenceDialog.openInStartFolder())
                                view.page.pendingReferenceSlotIndex = -1
                        }
                        onRemoveRequested: view.page.removeReference(index)
                        onDropped: (urls) => view.page.chooseReferences(index, urls)
                    }
                }
            }
        }
    }

    Column {
        x: 590
        y: 257
        width: 260
        spacing: 12
        Text { text: "上传宠物照片"; font.pixelSize: 28; font.weight: Font.DemiBold; color: "#1A1A1A" }
        Text { text: "让 AI 为你的宝贝生成专属数字分身"; font.pixelSize: 14; color: "#595959" }
        Item { width: 1; height: 40 }
        GenerationPrimaryButton {
            objectName: "nextButton"
            text: "下一步"
            disabledColor: "#661A1A1A"
            enabled: view.page ? view.page.hasSelectedImage && !PetApi.interactiveBusy : false
            onClicked: view.page.startRecognition()
        }
    }

    PawselFileDialog {
        id: mainDialog
        objectName: "mainPhotoDialog"
        title: "选择宠物照片"
        folderKind: "photo"
        nameFilters: ["图片 (*.png *.jpg *.jpeg)"]
        fileMode: FileDialog.OpenFiles
        onAccepted: view.page.chooseMain(selectedFiles)
        onUnavailable: message => dialogToast.show(message, 4000)
    }
    PawselFileDialog {
        id: referenceDialog
        objectName: "referencePhotoDialog"
        title: "选择辅助参考图"
        folderKind: "photo"
        nameFilters: ["图片 (*.png *.jpg *.jpeg)"]
        fileMode: FileDialog.OpenFile
        onAccepted: {
            view.page.chooseReferences(view.page.pendingReferenceSlotIndex, [selectedFile])
            view.page.pendingReferenceSlotIndex = -1
        }
        onRejected: view.page.pendingReferenceSlotIndex = -1
        onUnavailable: message => dialogToast.show(message, 4000)
    }

    PawselToast {
        id: dialogToast
        objectName: "fileDialogToast"
        textObjectName: "fileDialogToastText"
        z: 10
        // Under the upload cards, clear of the slots it speaks about.
        position: PawselToast.BottomPosition
        edgeMargin: 12
    }
}
