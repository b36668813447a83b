import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic

// The release notes shown once after an update. Visible exactly while its controller says so;
// every presented frame while it shows is reported to the controller.
Popup {
    id: dialog
    objectName: "updateNotesDialog"

    property var controller: null
    readonly property var hostWindow: parent ? parent.Window.window : null
    readonly property bool surfaceVisible: opened && hostWindow !== null && hostWindow.visible
                                           && hostWindow.visibility !== Window.Minimized

    // The notes as read-only rich text: markup characters escaped, one paragraph per line with
    // 8 px below every paragraph but the last, an empty line an empty paragraph.
    function formatNotes(text) {
        const escaped = String(text === undefined || text === null ? "" : text)
            .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        const lines = escaped.split(/\r?\n/)
        let html = ""
        for (let i = 0; i < lines.length; ++i) {
            const margin = i + 1 < lines.length ? 8 : 0
            html += "<p style=\"margin-top:0px; margin-bottom:" + margin + "px;\">" + lines[i] + "</p>"
        }
        return html
    }

    function targetVersionText(version) {
        const value = String(version === undefined || version === null ? "" : version)
        return value.startsWith("V") || value.startsWith("v") ? value : "V" + value
    }

    function syncVisibility() {
        if (controller && controller.visible)
            open()
        else
            close()
    }

    onControllerChanged: syncVisibility()
    Component.onCompleted: syncVisibility()

    Connections {
        target: dialog.controller
        ignoreUnknownSignals: true
        function onChanged() { dialog.syncVisibility() }
    }
    Connections {
        target: dialog.surfaceVisible ? dialog.hostWindow : null
        ignoreUnknownSignals: true
        function onFrameSwapped() {
            if (dialog.surfaceVisible && dialog.controller)
                dialog.controller.presented()
        }
    }

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    width: parent ? Math.min(364, parent.width - 40) : 364
    height: parent ? Math.min(380, parent.height - 48) : 380
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 0
    Overlay.modal: Rectangle { color: "#66000000" }
    background: Rectangle { radius: 22; color: "white" }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160 } }

    Item {
        anchors.fill: parent
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 28
            width: 64
            height: 64
            source: "qrc:/legacy/app_icon.png"
            sourceSize: Qt.size(64, 64)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 106
            text: "悬宠小伴已更新"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: "#212121"
        }
        Text {
            objectName: "updateNotesVersion"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 134
            text: "已更新至 " + dialog.targetVersionText(dialog.controller ? dialog.controller.targetVersion : "")
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#999999"
        }
        Flickable {
            x: 16
            y: 162
            width: parent.width - 32
            height: Math.max(0, Math.min(110, parent.height - 162 - 38 - 40))
            clip: true
            contentHeight: notes.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            TextEdit {
                id: notes
                objectName: "updateNotesText"
                width: parent.width
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                font.pixelSize: 12
                color: "#666666"
                text: dialog.formatNotes(dialog.controller ? dialog.controller.text : "")
            }
        }
        Button {
            id: ackButton
            objectName: "updateNotesAckButton"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            width: Math.min(196, parent.width - 32)
            height: 38
            text: "我知道了"
            onClicked: {
                if (dialog.controller)
                    dialog.controller.dismiss("ack")
            }
            background: Rectangle {
                radius: 19
                color: ackButton.pressed ? "#E64500" : (ackButton.hovered ? "#F54900" : "#FF4D00")
            }
            contentItem: Text {
                text: ackButton.text
                color: "white"
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
