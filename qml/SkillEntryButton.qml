import QtQuick

// The skill entry on the pet page: a badge on the room's action button surface (it shrinks while
// pressed and grows a little while hovered), "本领" and a red dot while the skill page has news.
// A second activation within 400 ms of the previous accepted one is dropped.
Item {
    id: root

    property var controller: null
    property var clock: function () { return Date.now() }
    property real lastAcceptedAt: -1

    signal triggered()

    implicitWidth: 64
    implicitHeight: 72
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: "本领"

    function activate() {
        if (!root.enabled || !root.visible)
            return false
        const now = root.clock()
        if (root.lastAcceptedAt >= 0 && now >= root.lastAcceptedAt && now - root.lastAcceptedAt < 400)
            return false
        root.lastAcceptedAt = now
        root.triggered()
        return true
    }

    Keys.onReturnPressed: root.activate()
    Keys.onSpacePressed: root.activate()

    SceneActionButtonSurface {
        id: badge
        objectName: "skillEntrySurface"
        width: 48
        height: 48
        anchors.horizontalCenter: parent.horizontalCenter
        pressed: area.pressed
        hovered: area.containsMouse
        border.color: root.activeFocus ? "#F2785C" : "transparent"
        border.width: root.activeFocus ? 2 : 0
        Text {
            anchors.centerIn: parent
            text: "★"
            color: "#D9822B"
            font.pixelSize: 22
        }
        Rectangle {
            objectName: "skillEntryNewDot"
            visible: root.controller !== null && root.controller.hasNew === true
            width: 10
            height: 10
            radius: 5
            color: "#FF4D4F"
            anchors.right: parent.right
            anchors.top: parent.top
        }
    }
    Text {
        anchors.top: badge.bottom
        anchors.topMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        text: "本领"
        color: "#5B3A1E"
        font.pixelSize: 13
    }
    MouseArea {
        id: area
        objectName: "skillEntryArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activate()
    }
}
