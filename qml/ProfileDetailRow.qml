import QtQuick

// One row of the pet profile: a grey label over a bold value, elided at the right.
Item {
    id: row

    required property string labelText
    required property string valueText
    required property string valueObjectName
    required property font interfaceFont

    implicitWidth: 303
    implicitHeight: 44

    Text {
        id: label
        x: 0
        y: 0
        width: parent.width
        text: row.labelText
        textFormat: Text.PlainText
        color: "#999999"
        font.family: row.interfaceFont.family
        font.pixelSize: 12
    }
    Text {
        objectName: row.valueObjectName
        x: 0
        y: label.height + 4
        width: parent.width
        text: row.valueText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: "#212121"
        font.family: row.interfaceFont.family
        font.pixelSize: 14
        font.weight: Font.Bold
    }
}
