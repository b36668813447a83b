pragma ComponentBehavior: Bound
import QtQuick

// The generation views' main button: fully rounded, near-black when enabled, light grey (or the
// given disabled colour) otherwise; a tap, Return, Enter or Space emits `clicked` only when enabled.
Rectangle {
    id: button

    property string text
    property color disabledColor: "#D9D9D9"
    readonly property alias hovered: area.containsMouse

    signal clicked()

    function activate() {
        if (enabled)
            clicked()
    }

    implicitWidth: 260
    implicitHeight: 52
    radius: height / 2
    color: !enabled ? disabledColor : (area.containsMouse ? Qt.lighter("#1A1A1A", 1.12) : "#1A1A1A")
    scale: enabled && area.containsMouse ? 1.025 : 1.0
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    Keys.onSpacePressed: activate()
    Behavior on scale { NumberAnimation { duration: 130 } }
    Behavior on color { ColorAnimation { duration: 130 } }

    Text {
        anchors.centerIn: parent
        text: button.text
        color: "white"
        font.pixelSize: 16
        font.weight: Font.DemiBold
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.activate()
    }
}
