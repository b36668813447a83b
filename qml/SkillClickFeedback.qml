import QtQuick
import Pawsel.Client

// A mouse whose left or right button is pressed again and again: an 80 ms press, a 120 ms release
// with a ripple, then 2000 ms still. Runs only while active, visible and showing a button.
Item {
    id: root

    property bool active: true
    property bool leftClick: false
    property bool rightClick: false
    property real pressProgress: 0
    readonly property bool running: root.active && root.visible && root.WindowExposure.shown
                                    && (root.leftClick || root.rightClick)

    implicitWidth: 44
    implicitHeight: 60

    SequentialAnimation {
        running: root.running
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "pressProgress"; from: 0; to: 1; duration: 80 }
        NumberAnimation { target: root; property: "pressProgress"; from: 1; to: 0; duration: 120 }
        PauseAnimation { duration: 2000 }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "#FFFFFF"
        border.color: "#7A4C27"
        border.width: 2
        Rectangle {
            visible: root.leftClick
            x: 4; y: 4
            width: parent.width / 2 - 6; height: parent.height / 3
            radius: 6
            color: Qt.rgba(0.85, 0.51, 0.17, 0.3 + 0.7 * root.pressProgress)
        }
        Rectangle {
            visible: root.rightClick
            x: parent.width / 2 + 2; y: 4
            width: parent.width / 2 - 6; height: parent.height / 3
            radius: 6
            color: Qt.rgba(0.85, 0.51, 0.17, 0.3 + 0.7 * root.pressProgress)
        }
    }
}
