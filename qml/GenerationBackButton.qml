pragma ComponentBehavior: Bound
import QtQuick

// The round back button of the generation views and the survey: a tap, Return, Enter or Space
// emits `triggered` while `actionEnabled`.
Rectangle {
    id: button

    property bool actionEnabled: true
    readonly property alias hovered: area.containsMouse

    signal triggered()

    function activate() {
        if (actionEnabled)
            triggered()
    }

    width: 44
    height: 44
    radius: 22
    color: area.containsMouse ? "#F5F5F5" : "white"
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: "返回"
    Accessible.onPressAction: button.activate()
    Keys.onReturnPressed: button.activate()
    Keys.onEnterPressed: button.activate()
    Keys.onSpacePressed: button.activate()

    Image {
        anchors.centerIn: parent
        width: 24
        height: 24
        sourceSize: Qt.size(24, 24)
        source: "qrc:/account/back-arrow.svg"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activate()
    }
}
