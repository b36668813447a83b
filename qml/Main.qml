import QtQuick
import QtQuick.Window

// The root scene of the program. The program attaches to its windows by object name.
Window {
    id: panelWindow
    objectName: "panelWindow"
    width: 960
    height: 640
    visible: false
    title: "quillorin"
    color: "#f7f5f2"
}
