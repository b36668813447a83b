import QtQuick
import Pawsel.Client

// A mouse whose left or right button is pressed again and again: an 80 ms press, a 120 ms release
// with a ripple, then 2000 ms still. Runs only while active, visible and showing a button.
// Paced, it has no animation of its own: step() moves it on with the frames its window draws
// anyway (an animation would make the window draw at every display frame, 2 s still included).
Item {
    id: root

    property bool active: true
    property bool leftClick: false
    property bool rightClick: false
    property bool paced: false
    property real pressProgress: 0
    property real pacedStartedAt: -1
    readonly property bool running: root.active && root.visible && root.WindowExposure.shown
                                    && (root.leftClick || root.rightClick)

    // The press at `elapsed` ms into the cycle: 0 to 1 over 80 ms, back over 120 ms, then still.
    function progressAt(elapsed) {
        const t = elapsed % 2200
        return t < 80 ? t / 80 : (t < 200 ? 1 - (t - 80) / 120 : 0)
    }

    // The paced press at `now` (ms); the cycle starts at the first step while running.
    function step(now) {
        if (!root.paced || !root.running) {
            root.pacedStartedAt = -1
            if (root.paced)
                root.pressProgress = 0
            return
        }
        if (root.pacedStartedAt < 0 || now < root.pacedStartedAt)
            root.pacedStartedAt = now
        root.pressProgress = root.progressAt(now - root.pacedStartedAt)
    }

    implicitWidth: 44
    implicitHeight: 60

    SequentialAnimation {
        running: root.running && !root.paced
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
