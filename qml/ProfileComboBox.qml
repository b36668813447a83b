pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// A combo box of strings for the profile editor: its list opens 8 px below, right-aligned and
// 170 wide; the current entry is bold on a pale red background, hovered ones light grey.
ComboBox {
    id: combo

    required property string controlObjectName
    required property font interfaceFont

    objectName: controlObjectName
    implicitWidth: 303
    implicitHeight: 44
    font.family: interfaceFont.family
    font.pixelSize: 14

    background: Rectangle {
        radius: 10
        color: "white"
        border.width: 1
        border.color: combo.popup.visible ? "#212121" : "#E5E5E5"
    }
    contentItem: Text {
        leftPadding: 12
        rightPadding: combo.indicator.width + 8
        text: combo.displayText
        textFormat: Text.PlainText
        font: combo.font
        color: "#212121"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    delegate: ItemDelegate {
        id: option
        required property int index
        required property var modelData
        width: 170
        height: 36
        highlighted: combo.highlightedIndex === index
        contentItem: Text {
            text: String(option.modelData)
            textFormat: Text.PlainText
            font.family: combo.interfaceFont.family
            font.pixelSize: 14
            font.weight: combo.currentIndex === option.index ? Font.Bold : Font.Normal
            color: "#212121"
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: combo.currentIndex === option.index ? "#FFF0EC" : (option.hovered ? "#F5F5F5" : "transparent")
        }
    }
    popup: Popup {
        objectName: combo.controlObjectName + "Popup"
        x: combo.width - width
        y: combo.height + 8
        width: 170
        padding: 4
        implicitHeight: contentItem.implicitHeight + 8
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: combo.popup.visible ? combo.delegateModel : null
            currentIndex: combo.highlightedIndex
        }
        background: Rectangle {
            radius: 10
            color: "white"
            border.color: "#EEEEEE"
        }
    }
}
