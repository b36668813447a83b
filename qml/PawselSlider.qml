import QtQuick
import QtQuick.Controls.Basic

// The shell's slider: a thin track filled up to a round handle.
Slider {
    id: control

    property color trackColor: "#EEEEEE"
    property color fillColor: "#F2785C"
    property color handleBorderColor: "#F2785C"
    property real handleSize: 15
    property real handleBorderWidth: 2

    implicitWidth: 150
    implicitHeight: 22
    padding: 0

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: control.trackColor

        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.fillColor
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.handleSize
        height: control.handleSize
        radius: width / 2
        color: "white"
        border.width: control.handleBorderWidth
        border.color: control.handleBorderColor
    }
}
