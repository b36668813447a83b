import QtQuick
import QtQuick.Controls.Basic

// A page button of the side navigation column.
AbstractButton {
    id: control

    property bool selected: false

    implicitWidth: 92
    implicitHeight: 44
    hoverEnabled: true

    background: Rectangle {
        radius: 22
        color: control.selected ? "#FFF4F0" : (control.hovered ? "#FFF8F6" : "transparent")
        border.width: control.selected ? 1 : 0
        border.color: "#F2785C"
    }
    contentItem: Text {
        text: control.text
        font.pixelSize: 12
        font.bold: true
        color: control.selected ? "#F2785C" : "#777777"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
