import QtQuick
import QtQuick.Controls.Basic

// The round close button of the panel's dialogs.
AbstractButton {
    id: control

    implicitWidth: 30
    implicitHeight: 30
    hoverEnabled: true
    opacity: hovered ? 0.85 : 1.0
    Accessible.name: "关闭"

    background: Item {}
    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 20
            height: 20
            sourceSize: Qt.size(20, 20)
            source: "qrc:/scene/share-dialog-close.svg"
        }
    }
}
