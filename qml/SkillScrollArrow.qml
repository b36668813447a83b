import QtQuick

// An arrow with two fading tail bars, pointing up, or down when pointDown.
Item {
    id: root

    property bool pointDown: false

    implicitWidth: 24
    implicitHeight: 40
    rotation: root.pointDown ? 180 : 0

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 3
        Text { text: "▲"; color: "#D9822B"; font.pixelSize: 16; anchors.horizontalCenter: parent.horizontalCenter }
        Rectangle { width: 4; height: 8; radius: 2; color: "#D9822B"; opacity: 0.6; anchors.horizontalCenter: parent.horizontalCenter }
        Rectangle { width: 4; height: 6; radius: 2; color: "#D9822B"; opacity: 0.3; anchors.horizontalCenter: parent.horizontalCenter }
    }
}
