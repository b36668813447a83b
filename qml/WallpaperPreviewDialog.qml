import QtQuick
import QtQuick.Controls
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The full-size wallpaper preview with its actions; the page keeps the state and reacts to the
// signals. A presentation trace logs when the preview is seen and which actions were taken.
Popup {
    id: dialog

    property int previewIndex: -1
    property int previewCount: 0
    property string presentationState: "desktop"
    property string desktopSource: ""
    property string mobileSource: ""
    property string mobileStatus: "not_generated"
    property bool mobileRequestPending: false
    readonly property bool mobileBusy: mobileRequestPending || mobileStatus === "generating"
                                       || mobileStatus === "downloading"

    signal previewIndexRequested(int index)
    signal resetRequested()
    signal applyDesktopRequested()
    signal downloadDesktopRequested()
    signal mobileActionRequested()
    signal downloadMobileRequested()
    signal showMobileRequested()
    signal showDesktopRequested()

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 960
    height: parent ? parent.height : 640
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Item {}
    Overlay.modal: Rectangle { color: "#B3000000" }
    onClosed: resetRequested()

    // Open, and drawn in a visible window that is not minimised.
    readonly property bool presented: opened && content.Window.window !== null && content.Window.window.visible
                                      && content.Window.window.visibility !== Window.Minimized
    onPresentedChanged: trace.update(presented, "wallpaper_preview")
    onPreviewIndexRequested: trace.action("select_preview")
    onApplyDesktopRequested: trace.action("apply_desktop")
    onDownloadDesktopRequested: trace.action("download_desktop")
    onMobileActionRequested: trace.action("generate_mobile")
    onDownloadMobileRequested: trace.action("download_mobile")
    onShowMobileRequested: trace.action("preview_mobile")
    onShowDesktopRequested: trace.action("preview_desktop")

    UiFeedbackTrace {
        id: trace
    }

    Item {
        id: content
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
            onClicked: dialog.close()
        }

        Item {
            width: 960
            height: 640
            anchors.centerIn: parent
            scale: Math.min(parent.width / 960, parent.height / 640)

            Rectangle {
                objectName: "previewDesktopFrame"
                x: 126
                y: 79
                width: 708
                height: 398
                radius: 12
                color: "#D9D9D9"
                clip: true
                visible: dialog.presentationState !== "mobile"
                Image {
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectCrop
                    source: dialog.desktopSource
                    asynchronous: true
                    opacity: status === Image.Ready ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 140 } }
                }
                MouseArea { anchors.fill: parent }
            }

            Rectangle {
                objectName: "previewMobileFrame"
                x: 391
                y: 82
                width: 179
                height: 398
                radius: 15
                clip: true
                color: "#D9D9D9"
                visible: dialog.presentationState === "mobile"
                Image {
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectCrop
                    source: dialog.mobileSource
                    asynchronous: true
                }
                MouseArea { anchors.fill: parent }
            }

            Rectangle {
                objectName: "previewDesktopBadge"
                x: 410
                y: 416
                width: 140
                height: 52
                radius: 8
                color: "white"
                visible: dialog.presentationState === "mobile"
                activeFocusOnTab: visible
                Accessible.role: Accessible.Button
                Accessible.name: "切换到电脑版"
                Keys.onReturnPressed: dialog.showDesktopRequested()
                Keys.onSpacePressed: dialog.showDesktopRequested()
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    Image {
                        width: 60
                        height: 34
                        fillMode: Image.PreserveAspectCrop
                        source: dialog.desktopSource
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text { text: "电脑版"; font.pixelSize: 14; font.weight: Font.DemiBold; color: "#212121" }
                        Text { text: "16:9"; font.pixelSize: 12; color: "#999999" }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.showDesktopRequested()
                }
            }

            Rectangle {
                objectName: "previewMobileBadge"
                x: 706
                y: 385
                width: 116
                height: 80
                radius: 9
                color: badgeArea.pressed ? "#F0F0F0" : (badgeArea.containsMouse ? "#F7F7F7" : "white")
                Behavior on color { ColorAnimation { duration: 110 } }
                visible: dialog.presentationState === "mobile-generated" && dialog.mobileSource.length > 0
                activeFocusOnTab: visible
                Accessible.role: Accessible.Button
                Accessible.name: "切换到手机版"
                Keys.onReturnPressed: dialog.showMobileRequested()
                Keys.onSpacePressed: dialog.showMobileRequested()
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    GenerationRoundedPhoto {
                        objectName: "previewMobileThumbnail"
                        width: 42
                        height: 64
                        cornerRadius: 4
                        source: dialog.mobileSource
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text { text: "手机版"; font.pixelSize: 14; font.weight: Font.DemiBold; color: "#212121" }
                        Text { text: "9:20"; font.pixelSize: 12; color: "#999999" }
                    }
                }
                MouseArea {
                    id: badgeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.showMobileRequested()
                }
            }

            // The visible way out, beside the top right corner of the desktop frame.
            DialogCloseButton {
                objectName: "previewClose"
                x: 126 + 708 + 16
                y: 79
                onClicked: dialog.close()
            }
            PreviewArrow {
                objectName: "previewLeft"
                x: 58
                y: 256
                direction: -1
                enabled: dialog.previewIndex > 0
                onTriggered: dialog.previewIndexRequested(dialog.previewIndex - 1)
            }
            PreviewArrow {
                objectName: "previewRight"
                x: 858
                y: 256
                direction: 1
                enabled: dialog.previewIndex < dialog.previewCount - 1
                onTriggered: dialog.previewIndexRequested(dialog.previewIndex + 1)
            }

            PreviewPillButton {
                objectName: "applyDesktopButton"
                x: 218
                y: 509
                visible: dialog.presentationState !== "mobile"
                label: "设置为电脑壁纸"
                onTriggered: dialog.applyDesktopRequested()
            }
            PreviewPillButton {
                objectName: "downloadDesktopButton"
                x: 398
                y: 509
                visible: dialog.presentationState !== "mobile"
                label: "下载"
                baseColor: "#3FD79A"
                onTriggered: dialog.downloadDesktopRequested()
            }
            PreviewPillButton {
                objectName: "mobileActionButton"
                x: 578
                y: 509
                visible: dialog.presentationState !== "mobile"
                label: dialog.presentationState === "mobile-generated" ? "手机版已经生成"
                                                                      : (dialog.mobileBusy ? "手机版生成中..." : "生成手机壁纸")
                loading: dialog.mobileBusy && dialog.presentationState !== "mobile-generated"
                success: dialog.presentationState === "mobile-generated"
                enabled: dialog.presentationState === "desktop"
                onTriggered: dialog.mobileActionRequested()
            }
            PreviewPillButton {
                objectName: "downloadMobileButton"
                x: 350
                y: 506
                width: 260
                visible: dialog.presentationState === "mobile"
                enabled: dialog.mobileSource.length > 0
                label: "下载手机壁纸"
                baseColor: "#3FD79A"
                onTriggered: dialog.downloadMobileRequested()
            }
        }
    }
}
