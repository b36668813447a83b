import QtQuick

// A round arrow of the wallpaper preview.
Rectangle {
    id: arrow

    property int direction: 1

    signal triggered()

    width: 44
    height: 44
    radius: 22
    color: area.pressed ? "#B8000000" : (area.containsMouse ? "#A8000000" : "#99000000")
    opacity: enabled ? 1 : 0.45
    scale: enabled && area.containsMouse ? 1.06 : 1
    Behavior on color { ColorAnimation { duration: 110 } }
    Behavior on scale { NumberAnimation { duration: 130; easing.type: Easing.OutCubic } }
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: direction < 0 ? "上一张" : "下一张"

    function trigger() {
        if (enabled)
            triggered()
    }

    Keys.onReturnPressed: trigger()
    Keys.onSpacePressed: trigger()

    Image {
        anchors.centerIn: parent
        width: 24
        height: 24
        source: "qrc:/scene/wallpaper-preview-arrow.svg"
        mirror: arrow.direction < 0
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: arrow.trigger()
    }
}
