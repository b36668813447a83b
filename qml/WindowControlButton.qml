import QtQuick
import QtQuick.Controls.Basic

// A caption button of the panel's own title bar (minimize, maximize, restore, close) with
// icons drawn from 1-unit lines.
AbstractButton {
    id: control

    enum Kind { Minimize, Maximize, Restore, Close }

    property int kind: WindowControlButton.Minimize
    property bool windowActive: true
    property bool nativeHovered: false
    property bool nativePressed: false
    property bool highContrast: false
    property color systemTextColor: "#212121"
    property color systemButtonFaceColor: "#FFFFFF"
    property color systemHighlightColor: "#0078D4"
    property color systemHighlightTextColor: "#FFFFFF"

    readonly property bool effectiveHovered: hovered || nativeHovered
    readonly property bool effectivePressed: pressed || nativePressed
    readonly property bool closeKind: kind === WindowControlButton.Close

    readonly property color backgroundColor: {
        if (highContrast)
            return effectiveHovered || effectivePressed ? systemHighlightColor : systemButtonFaceColor
        if (effectivePressed)
            return closeKind ? "#C50F1F" : "#CCCCCC"
        if (effectiveHovered)
            return closeKind ? "#E81123" : "#E5E5E5"
        return "transparent"
    }
    readonly property color iconColor: {
        if (highContrast)
            return effectiveHovered || effectivePressed ? systemHighlightTextColor : systemTextColor
        if (closeKind && (effectiveHovered || effectivePressed))
            return "white"
        return windowActive ? "#212121" : "#767676"
    }

    implicitWidth: 46
    implicitHeight: 32
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: kind === WindowControlButton.Minimize ? "最小化"
                     : kind === WindowControlButton.Maximize ? "最大化"
                     : kind === WindowControlButton.Restore ? "还原" : "关闭"

    background: Rectangle { color: control.backgroundColor }
    contentItem: Item {
        Item {
            anchors.centerIn: parent
            width: 11
            height: 11

            Rectangle { // minimize: a 10-unit bar
                visible: control.kind === WindowControlButton.Minimize
                x: 0; y: 5; width: 10; height: 1
                color: control.iconColor
            }
            Rectangle { // maximize: a 10 × 10 square
                visible: control.kind === WindowControlButton.Maximize
                x: 0; y: 0; width: 10; height: 10
                color: "transparent"
                border.width: 1
                border.color: control.iconColor
            }
            Rectangle { // restore: two offset 7 × 7 squares
                visible: control.kind === WindowControlButton.Restore
                x: 3; y: 0; width: 7; height: 7
                color: "transparent"
                border.width: 1
                border.color: control.iconColor
            }
            Rectangle {
                visible: control.kind === WindowControlButton.Restore
                x: 0; y: 3; width: 7; height: 7
                color: control.backgroundColor
                border.width: 1
                border.color: control.iconColor
            }
            Rectangle { // close: two 11-unit diagonals
                visible: control.closeKind
                anchors.centerIn: parent
                width: 11 * Math.SQRT2; height: 1
                rotation: 45
                antialiasing: true
                color: control.iconColor
            }
            Rectangle {
                visible: control.closeKind
                anchors.centerIn: parent
                width: 11 * Math.SQRT2; height: 1
                rotation: -45
                antialiasing: true
                color: control.iconColor
            }
        }
    }
}
