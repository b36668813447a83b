import QtQuick
import Pawsel.Client

// The gesture that makes the pet perform `skill`: a left click for "belly", a right click for
// "hands" and "away", the scroll arrow and a touchpad swipe for "sit" (down) and "stand" (up).
// The skill's detail and the training guide both show it. Paced, the press and the swipe move on
// only when step() asks (the page calls it with the frames its pet draws anyway); unpaced they run
// animations of their own, only while shown. The touchpad's dot swipes 12 px in a 1200 ms loop,
// fading in and out over the first and last 15 % of each swipe.
Row {
    id: root

    property string skill: ""
    property bool paced: false
    // Names the parts for the page's tests: <prefix>ClickFeedback, <prefix>ScrollArrow, <prefix>Touchpad.
    property string namePrefix: "skillGesture"
    property real swipeStartedAt: -1
    readonly property bool clicks: root.skill === "belly" || root.skill === "hands" || root.skill === "away"
    readonly property bool scrolls: root.skill === "sit" || root.skill === "stand"

    // The paced press and swipe at `now` (ms); each cycle starts at the first step while shown.
    function step(now) {
        clickFeedback.step(now)
        if (!root.paced || !touchpad.visible) {
            root.swipeStartedAt = -1
            return
        }
        if (root.swipeStartedAt < 0 || now < root.swipeStartedAt)
            root.swipeStartedAt = now
        touchpad.swipe = ((now - root.swipeStartedAt) % 1200) / 1200
    }

    spacing: 8

    SkillClickFeedback {
        id: clickFeedback
        objectName: root.namePrefix + "ClickFeedback"
        paced: root.paced
        visible: root.clicks
        leftClick: root.skill === "belly"
        rightClick: root.skill === "hands" || root.skill === "away"
    }
    SkillScrollArrow {
        objectName: root.namePrefix + "ScrollArrow"
        visible: root.scrolls
        pointDown: root.skill === "sit"
    }
    Rectangle {
        id: touchpad
        objectName: root.namePrefix + "Touchpad"
        visible: root.scrolls
        width: 56; height: 40; radius: 6
        color: "#F0F0F0"
        property real swipe
        Rectangle {
            width: 8; height: 8; radius: 4; color: "#D9822B"
            x: parent.width / 2 - 4
            y: parent.height / 2 - 4 + (root.skill === "sit" ? 12 : -12) * touchpad.swipe
            opacity: touchpad.swipe < 0.15 ? touchpad.swipe / 0.15
                     : touchpad.swipe > 0.85 ? (1 - touchpad.swipe) / 0.15 : 1
        }
        NumberAnimation on swipe {
            running: !root.paced && touchpad.visible && root.WindowExposure.shown
            from: 0; to: 1; duration: 1200
            loops: Animation.Infinite
        }
    }
}
