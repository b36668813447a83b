import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified
// qmllint disable signal

// A page that is never shown itself: it owns the popup that reports the result of a manual
// update check, which opens over whatever page the panel shows.
Item {
    id: page

    // The update service (the `Update` singleton unless a test hands in another).
    property var updater: Update
    readonly property alias dialog: resultDialog

    function titleText() {
        if (!updater)
            return ""
        if (updater.updateAvailable) {
            const version = updater.displayVersion || updater.latestVersion || ""
            if (version.length === 0)
                return "发现新版本"
            if (updater.latestBuildId >= 0)
                return "发现新版本 " + version + " (Build " + updater.latestBuildId + ")"
            return "发现新版本 " + version
        }
        return "已是最新版本"
    }

    function currentVersionText() {
        const version = updater ? (updater.currentDisplayVersion || "") : ""
        if (version.length === 0)
            return ""
        return "当前版本 " + version + (updater.buildId > 0 ? " (Build " + updater.buildId + ")" : "")
    }

    function detailText() {
        if (!updater || !updater.updateAvailable)
            return "你的悬宠小伴已经是最新版本，无需更新。"
        const log = updater.changelog || ""
        return log.trim().length > 0 ? log : "· 体验优化与问题修复"
    }

    Connections {
        target: page.updater
        ignoreUnknownSignals: true
        function onUpdateCheckCompleted() {
            if (!page.updater.updateAvailable && !page.updater.updateInstallationStarted)
                resultDialog.open()
        }
        function onConfigChanged() {
            if (page.updater.updateAvailable)
                resultDialog.close()
        }
    }

    Popup {
        id: resultDialog
        objectName: "updateResultDialog"
        parent: Overlay.overlay
        modal: true
        // It opens over the about dialog: it takes the focus so that Escape closes it, not the
        // dialog beneath.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: parent ? Math.min(311, parent.width - 32) : 311
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? Math.max(16, (parent.height - height) / 2) : 0
        padding: 24
        readonly property bool updateAvailable: page.updater ? page.updater.updateAvailable === true : false
        readonly property bool installing: page.updater ? page.updater.updateInstallationStarted === true : false

        background: Rectangle { radius: 20; color: "white" }
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 } }

        Column {
            width: parent.width
            spacing: 12

            Text {
                objectName: "updateResultTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.titleText()
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: "#212121"
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "updateResultCurrentVersion"
                width: parent.width
                visible: !resultDialog.updateAvailable && text.length > 0
                horizontalAlignment: Text.AlignHCenter
                text: page.currentVersionText()
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#999999"
            }
            Rectangle {
                width: parent.width
                height: Math.max(72, Math.min(160, detail.implicitHeight + 24))
                radius: 12
                color: "#F8F8F8"
                Flickable {
                    anchors.fill: parent
                    anchors.margins: 12
                    clip: true
                    contentHeight: detail.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentHeight > height
                    Text {
                        id: detail
                        objectName: "updateResultDetail"
                        width: parent.width
                        text: page.detailText()
                        // Backend text: never interpreted as markup.
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        // 12 px keeps "你的悬宠小伴已经是最新版本，无需更新。" on one line.
                        font.pixelSize: 12
                        color: "#666666"
                    }
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12

                Button {
                    id: laterButton
                    objectName: "updateResultCloseButton"
                    width: resultDialog.updateAvailable ? 120 : 200
                    height: 40
                    text: resultDialog.updateAvailable ? "稍后提醒" : "好的"
                    onClicked: resultDialog.close()
                    background: Rectangle { radius: 20; color: resultDialog.updateAvailable ? "#F2F2F2" : "#F54D00" }
                    contentItem: Text {
                        text: laterButton.text
                        color: resultDialog.updateAvailable ? "#212121" : "white"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                Button {
                    id: installButton
                    objectName: "updateResultInstallButton"
                    visible: resultDialog.updateAvailable
                    enabled: !resultDialog.installing
                    width: 120
                    height: 40
                    text: resultDialog.installing ? "正在下载..." : "下载并安装"
                    onClicked: {
                        if (page.updater.downloadAndInstall())
                            resultDialog.close()
                    }
                    background: Rectangle { radius: 20; color: "#F54D00"; opacity: installButton.enabled ? 1 : 0.55 }
                    contentItem: Text {
                        text: installButton.text
                        color: "white"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
