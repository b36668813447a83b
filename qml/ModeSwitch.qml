pragma ComponentBehavior: Bound
import QtQuick

// A two-way switch between the quiet mode (the pet stays where it is, 0) and the active mode (it
// walks about the desktop, 1). It shows the mode it is given and asks for the other one on a
// click; the owner decides.
Item {
    id: control

    property int mode: 0
    property string fontFamily: ""
    signal modeRequested(int mode)

    implicitWidth: 168
    implicitHeight: 32

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "#F2EEEC"
    }

    Rectangle {
        objectName: "modeSwitchKnob"
        x: 2 + control.mode * (control.width / 2 - 2)
        y: 2
        width: control.width / 2 - 2
        height: control.height - 4
        radius: height / 2
        color: "#FFFFFF"
        border.width: 1
        border.color: "#F2785C"
        Behavior on x { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: ["安静模式", "活跃模式"]
            delegate: Item {
                id: option
                required property int index
                required property string modelData
                width: control.width / 2
                height: control.height
                objectName: "modeSwitchOption" + index

                Text {
                    anchors.centerIn: parent
                    text: option.modelData
                    font.family: control.fontFamily
                    font.pixelSize: 12
                    font.bold: control.mode === option.index
                    color: control.mode === option.index ? "#F2785C" : "#777777"
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (control.mode !== option.index) control.modeRequested(option.index)
                }
            }
        }
    }
}
