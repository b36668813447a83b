pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// A failed creation: the photo beside the panel of the failure kind (1 unsupported animal,
// 2 nothing recognised, anything else a generation or network failure).
Item {
    id: view

    property var page
    readonly property int kind: page ? page.effectiveFailureKind : 0
    readonly property string panel: kind === 1 ? "unsupported" : (kind === 2 ? "unrecognized" : "network")
    // The outside product-feedback form.
    readonly property url feedbackUrl: "https://feedback.quillorin.invalid/pet-types"

    Image {
        objectName: "photoFrameShadow"
        x: 137.5 - 20
        y: 106.5 - 20
        width: 320 + 40
        height: 427 + 40
        source: "qrc:/generation/photo-frame-shadow.svg"
    }

    Item {
        id: photoFrame
        objectName: "failurePhotoFrame"
        readonly property bool software: view.page ? view.page.softwareFailurePhotoFallback : false
        x: 137.5
        y: 106.5
        width: 320
        height: 427
        GenerationRoundedPhoto {
            id: failurePhoto
            anchors.fill: parent
            visible: !photoFrame.software
            cornerRadius: 24
            contentScale: view.kind === 2 ? 1.082 : 1.072
            source: !photoFrame.software && view.page ? view.page.displaySelectedImage : ""
            layer.enabled: view.kind === 2 && !photoFrame.software
            layer.effect: FastBlur { radius: 28 }
        }
        // The software renderer has no blur or mask: the photo is drawn directly (loaded at a
        // third of its size when it should look blurred) and white corner pieces round it.
        Item {
            objectName: "softwareFailurePhoto"
            anchors.fill: parent
            visible: photoFrame.software
            clip: true
            Image {
                objectName: "softwareFailurePhotoImage"
                anchors.centerIn: parent
                width: parent.width
                height: parent.height
                scale: view.kind === 2 ? 1.082 : 1.072
                source: photoFrame.software && view.page ? view.page.displaySelectedImage : ""
                sourceSize: view.kind === 2 ? Qt.size(Math.ceil(parent.width / 3), Math.ceil(parent.height / 3))
                                            : Qt.size(Math.ceil(parent.width), Math.ceil(parent.height))
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: false
                smooth: true
            }
            Repeater {
                model: 4
                GenerationFailurePhotoCornerCutout {
                    required property int index
                    x: index === 1 || index === 2 ? parent.width - width : 0
                    y: index >= 2 ? parent.height - height : 0
                    rotation: 90 * index
                }
            }
        }
    }

    Column {
        objectName: "unsupportedPanel"
        x: 533
        y: 203
        width: 327
        spacing: 16
        visible: view.panel === "unsupported"
        Text { text: "悬宠目前只支持猫咪和狗狗哦"; font.pixelSize: 22; font.weight: Font.DemiBold }
        Text { text: "反馈给产品团队，让 Ta 加加油"; font.pixelSize: 14; color: "#595959" }
        GenerationPrimaryButton {
            objectName: "retryButton"
            width: 327
            text: "我也有猫狗，再试试"
            onClicked: view.page.retryFromFailure()
        }
        Rectangle {
            objectName: "feedbackButton"
            width: 327
            height: 52
            radius: 26
            border.color: "#1A1A1A"
            Text { anchors.centerIn: parent; text: "反馈给产品汪"; font.pixelSize: 16 }
            MouseArea { anchors.fill: parent; onClicked: AppController.openExternalUrl(view.feedbackUrl) }
        }
    }
    Column {
        objectName: "unrecognizedPanel"
        x: 544
        y: 184
        width: 327
        spacing: 16
        visible: view.panel === "unrecognized"
        Text { text: "没看清...再让我瞧瞧？"; font.pixelSize: 22; font.weight: Font.DemiBold }
        Rectangle {
            width: 327
            height: 4 * 28 + 24
            radius: 12
            color: "#F5F5F5"
            Column {
                x: 16
                y: 12
                Repeater {
                    model: ["可能是角度或光线的原因，试试这样：", "· 一只宠物单独入镜", "· 正面或侧面，光线充足", "· 距离不要太远"]
                    Text { required property string modelData; height: 28; text: modelData; font.pixelSize: 14; color: "#595959" }
                }
            }
        }
        GenerationPrimaryButton {
            objectName: "retryButton"
            width: 327
            text: "重新上传"
            onClicked: view.page.retryFromFailure()
        }
    }
    Column {
        objectName: "networkPanel"
        x: 519
        y: 235
        width: 327
        spacing: 16
        visible: view.panel === "network"
        Text { text: "生成失败"; font.pixelSize: 22; font.weight: Font.DemiBold }
        Text { text: "网络连接异常，请检查网络后重试"; font.pixelSize: 14; color: "#595959" }
        GenerationPrimaryButton {
            objectName: "retryButton"
            width: 327
            text: "重新生成"
            onClicked: view.page.retryFromFailure()
        }
    }
}
