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
    // The ripple of the release: 0 to 1 over the 120 ms release, 0 (hidden) otherwise.
    property real rippleProgress: 0
    property real pacedStartedAt: -1
    readonly property bool running: root.active && root.visible && root.WindowExposure.shown
                                    && (root.leftClick || root.rightClick)

    // The press at `elapsed` ms into the cycle: 0 to 1 over 80 ms, back over 120 ms, then still.
    function progressAt(elapsed) {
        const t = elapsed % 2200
        return t < 80 ? t / 80 : (t < 200 ? 1 - (t - 80) / 120 : 0)
    }

    // The ripple at `elapsed` ms into the cycle: it spreads over the release, gone otherwise.
    function rippleAt(elapsed) {
        const t = elapsed % 2200
        return t >= 80 && t < 200 ? (t - 80) / 120 : 0
    }

    // The paced press at `now` (ms); the cycle starts at the first step while running.
    function step(now) {
        if (!root.paced || !root.running) {
            root.pacedStartedAt = -1
            if (root.paced) {
                root.pressProgress = 0
                root.rippleProgress = 0
            }
            return
        }
        if (root.pacedStartedAt < 0 || now < root.pacedStartedAt)
            root.pacedStartedAt = now
        root.pressProgress = root.progressAt(now - root.pacedStartedAt)
        root.rippleProgress = root.rippleAt(now - root.pacedStartedAt)
    }

    implicitWidth: 44
    implicitHeight: 60

    SequentialAnimation {
        running: root.running && !root.paced
        loops: Animation.Infinite
        onStopped: {
            root.pressProgress = 0
            root.rippleProgress = 0
        }
        NumberAnimation { target: root; property: "pressProgress"; from: 0; to: 1; duration: 80 }
        ParallelAnimation {
            NumberAnimation { target: root; property: "pressProgress"; from: 1; to: 0; duration: 120 }
            NumberAnimation { target: root; property: "rippleProgress"; from: 0; to: 1; duration: 120 }
        }
        PropertyAction { target: root; property: "rippleProgress"; value: 0 }
        PauseAnimation { duration: 2000 }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "#FFFFFF"
        border.color: "#7A4C27"
        border.width: 2
        Rectangle {
            id: leftButton
            visible: root.leftClick
            x: 4; y: 4
            width: parent.width / 2 - 6; height: parent.height / 3
            radius: 6
            color: Qt.rgba(0.85, 0.51, 0.17, 0.3 + 0.7 * root.pressProgress)
        }
        Rectangle {
            id: rightButton
            visible: root.rightClick
            x: parent.width / 2 + 2; y: 4
            width: parent.width / 2 - 6; height: parent.height / 3
            radius: 6
            color: Qt.rgba(0.85, 0.51, 0.17, 0.3 + 0.7 * root.pressProgress)
        }
    }

    // The release's ripple: a ring that spreads from the pressed button and fades.
    Rectangle {
        id: ripple
        objectName: "skillClickRipple"
        readonly property Item button: root.leftClick ? leftButton : rightButton
        visible: root.rippleProgress > 0 && (root.leftClick || root.rightClick)
        width: ripple.button.width * (1 + 1.2 * root.rippleProgress)
        height: ripple.width
        radius: ripple.width / 2
        x: ripple.button.x + ripple.button.width / 2 - ripple.width / 2
        y: ripple.button.y + ripple.button.height / 2 - ripple.height / 2
        color: "transparent"
        border.color: "#D9822B"
        border.width: 2
        opacity: 1 - root.rippleProgress
    }
}
