import QtQuick
import QtQuick.Controls.Basic

// The shell's on/off switch: a 38 × 21 track with a sliding knob.
Switch {
    id: control

    implicitWidth: 38
    implicitHeight: 21
    padding: 0
    spacing: 0
    text: ""

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 21
        radius: 11
        color: control.checked ? "#F2785C" : "#D8D4D1"

        Rectangle {
            width: 17
            height: 17
            radius: 8.5
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 130; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}

    HoverHandler { cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
