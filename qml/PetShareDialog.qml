import QtQuick
import Pawsel.Client
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Window
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The share dialog: a preview of how the pet looks on a friend's screen (the share's cover on a
// computer and the pet's real photo), the message with the link to send, and the send button,
// which hands the message and a picture of the preview to the panel. It never calls the backend.
Popup {
    id: dialog

    property string petName: ""
    property string shareUrl: ""
    property string shareStatus: ""
    property url coverSource: ""
    property url petPhotoSource: ""
    property url computerArtworkSource: "qrc:/scene/share-pet-computer.png"
    property url shareArrowSource: "qrc:/scene/share-pet-arrow.svg"

    // A preview grab is running.
    property bool copying: false
    // The popup view was reported since the dialog last opened.
    property bool exposureRecorded: false

    readonly property string displayName: petName !== "" ? petName : "它"
    readonly property bool generating: shareStatus === "generating"
    readonly property bool shareImagesReady: shareStatus === "ready" && cover.status === Image.Ready
                                             && dialog.sourceLoaded(photo.source, photo.status)
                                             && dialog.sourceLoaded(computer.source, computer.status)
                                             && dialog.sourceLoaded(arrow.source, arrow.status)
    readonly property string messageText: "我把" + displayName + "带到电脑桌面啦，给你看看：" + shareUrl
    readonly property bool sendEnabled: shareStatus === "ready" && shareUrl.trim() !== "" && !copying
    readonly property real designScale: parent ? Math.min(1, (parent.width - 32) / 498, (parent.height - 32) / 502) : 1
    readonly property var hostWindow: parent ? parent.Window.window : null
    readonly property bool presented: visible && hostWindow !== null && hostWindow.visible
                                      && hostWindow.visibility !== Window.Minimized
    readonly property alias previewCard: preview

    signal popupViewed()
    signal sendRequested(string text, var image)

    function sourceLoaded(source, status) {
        return source.toString() === "" || status === Image.Ready
    }

    function emitSend(text, image) {
        trace.action("send_share")
        sendRequested(text, image)
    }

    function send() {
        if (!sendEnabled)
            return
        const text = messageText
        if (!shareImagesReady) {
            emitSend(text, null)
            return
        }
        const url = shareUrl
        const name = petName
        copying = true
        const ratio = Math.max(2, Screen.devicePixelRatio)
        const started = preview.grabToImage(result => {
            dialog.copying = false
            if (!dialog.visible || dialog.shareUrl !== url || dialog.petName !== name || dialog.shareStatus !== "ready")
                return
            dialog.emitSend(text, dialog.shareImagesReady ? result.image : null)
        }, Qt.size(Math.ceil(preview.width * ratio), Math.ceil(preview.height * ratio)))
        if (!started) {
            copying = false
            emitSend(text, null)
        }
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    width: 498 * designScale
    height: 502 * designScale
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    Overlay.modal: Rectangle { color: "#B3000000" }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160; easing.type: Easing.InCubic } }
    background: Rectangle { radius: 20 * dialog.designScale; color: "white" }

    onPresentedChanged: {
        trace.update(presented, "pet_share")
        if (presented && !exposureRecorded) {
            exposureRecorded = true
            popupViewed()
        }
    }
    onClosed: exposureRecorded = false

    UiFeedbackTrace { id: trace }

    Item {
        anchors.fill: parent
        Item {
            id: canvas
            width: 498
            height: 502
            scale: dialog.designScale
            transformOrigin: Item.TopLeft

            Text {
                objectName: "shareDialogTitle"
                x: 22
                y: 22
                text: "给好友看看它"
                textFormat: Text.PlainText
                color: "#212121"
                font.pixelSize: 18
                font.weight: Font.Bold
            }
            DialogCloseButton {
                objectName: "shareDialogClose"
                x: parent.width - width - 16
                y: 16
                onClicked: dialog.close()
            }

            Item {
                id: preview
                objectName: "sharePreviewCard"
                x: 22
                y: 62
                width: 454
                height: 300

                // The card: a diagonal gradient in a rounded rectangle (a horizontal one on the
                // software renderer, which draws no shader effects).
                Rectangle {
                    id: cardShape
                    anchors.fill: parent
                    radius: 16
                    visible: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#FFF0F1" }
                        GradientStop { position: 1; color: "#EAF8FF" }
                    }
                }
                ShaderEffectLoader {
                    anchors.fill: parent
                    effect: "ShareCardGradient.qml"
                    effectProperties: ({source: cardShape})
                }

                Text {
                    objectName: "shareHeadline"
                    x: 24
                    y: 20
                    width: parent.width - 48
                    text: "我让" + dialog.displayName + "来电脑桌面陪我了"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#212121"
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "shareSubline"
                    x: 24
                    y: 50
                    text: dialog.generating ? "正在生成桌面预览" : "超可爱，你也试试"
                    textFormat: Text.PlainText
                    color: "#666666"
                    font.pixelSize: 13
                }

                Image {
                    id: computer
                    objectName: "shareComputer"
                    x: 20
                    y: 86
                    width: 270
                    height: 195
                    // Held in memory only while the dialog shows.
                    source: dialog.visible ? dialog.computerArtworkSource : ""
                    sourceSize: Qt.size(540, 390)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }
                // The share's cover on the computer's screen.
                Item {
                    id: screenArea
                    x: computer.x + 14
                    y: computer.y + 13
                    width: 242
                    height: 138

                    Image {
                        id: cover
                        objectName: "shareCover"
                        anchors.fill: parent
                        source: dialog.coverSource
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        cache: false
                        visible: !dialog.generating && status === Image.Ready
                    }
                    Image {
                        objectName: "shareCoverSpinner"
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        sourceSize: Qt.size(28, 28)
                        source: "qrc:/scene/mobile-wallpaper-loading.svg"
                        visible: dialog.visible && (dialog.generating || cover.status === Image.Loading)
                        RotationAnimation on rotation {
                            from: 0
                            to: 360
                            duration: 720
                            loops: Animation.Infinite
                            running: dialog.visible && dialog.WindowExposure.shown
                                     && (dialog.generating || cover.status === Image.Loading)
                        }
                    }
                    Text {
                        objectName: "shareCoverFailed"
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.verticalCenter
                        anchors.topMargin: 20
                        text: "加载失败"
                        textFormat: Text.PlainText
                        color: "#999999"
                        font.pixelSize: 12
                        visible: !dialog.generating && cover.status === Image.Error
                    }
                }

                Image {
                    id: arrow
                    objectName: "shareArrow"
                    x: 296
                    y: 150
                    width: 36
                    height: 30
                    sourceSize: Qt.size(72, 60)
                    source: dialog.shareArrowSource
                    visible: !dialog.generating
                }

                // The pet's real photo on a slightly turned card.
                Rectangle {
                    id: photoCard
                    objectName: "sharePhotoCard"
                    x: 318
                    y: 92
                    width: 116
                    height: 150
                    radius: 10
                    color: "white"
                    rotation: 3
                    antialiasing: true
                    visible: !dialog.generating

                    GenerationRoundedPhoto {
                        id: photoFrame
                        x: 8
                        y: 8
                        width: parent.width - 16
                        height: 104
                        cornerRadius: 6
                        source: dialog.petPhotoSource
                    }
                    // The photo's status, for the images-ready rule.
                    QtObject {
                        id: photo
                        readonly property url source: dialog.petPhotoSource
                        readonly property int status: photoFrame.status
                    }
                    Image {
                        objectName: "sharePhotoSpinner"
                        anchors.centerIn: photoFrame
                        width: 22
                        height: 22
                        sourceSize: Qt.size(22, 22)
                        source: "qrc:/scene/mobile-wallpaper-loading.svg"
                        visible: photoFrame.status === Image.Loading
                        RotationAnimation on rotation {
                            from: 0
                            to: 360
                            duration: 720
                            loops: Animation.Infinite
                            running: photoCard.visible && dialog.visible && photoFrame.status === Image.Loading
                        }
                    }
                    Text {
                        objectName: "sharePhotoFailed"
                        anchors.centerIn: photoFrame
                        text: "加载失败"
                        textFormat: Text.PlainText
                        color: "#999999"
                        font.pixelSize: 12
                        visible: photoFrame.status === Image.Error
                    }
                    Text {
                        objectName: "sharePhotoCaption"
                        x: 8
                        y: photoFrame.y + photoFrame.height + 8
                        width: parent.width - 16
                        horizontalAlignment: Text.AlignHCenter
                        text: "真实的" + dialog.displayName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "#333333"
                        font.pixelSize: 12
                    }
                }
            }

            Rectangle {
                x: 22
                y: 378
                width: 454
                height: 44
                radius: 10
                color: "#F7F7F7"
                Text {
                    objectName: "shareMessage"
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    verticalAlignment: Text.AlignVCenter
                    text: dialog.messageText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#666666"
                    font.pixelSize: 13
                }
            }

            AbstractButton {
                id: sendButton
                objectName: "shareSendButton"
                x: (parent.width - width) / 2
                y: 438
                width: 200
                height: 44
                enabled: dialog.sendEnabled
                hoverEnabled: true
                Accessible.name: "发送给好友"
                background: Rectangle {
                    radius: 22
                    color: !sendButton.enabled ? "#F8BFB1" : (sendButton.pressed ? "#E0644A" : "#F2785C")
                }
                contentItem: Text {
                    text: "发送给好友"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: "white"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                onClicked: dialog.send()
            }
        }
    }
}
