import QtQuick
import Pawsel.Client

// A pill-shaped action button of the wallpaper preview.
Rectangle {
    id: button

    property string label: ""
    property color baseColor: "#212121"
    property bool loading: false
    property bool success: false
    readonly property bool interactive: enabled && !loading

    signal triggered()

    width: 164
    height: 52
    radius: 26
    color: area.pressed ? Qt.lighter(baseColor, 1.12) : (area.containsMouse ? Qt.lighter(baseColor, 1.06) : baseColor)
    scale: interactive && area.containsMouse ? 1.03 : 1
    Behavior on color { ColorAnimation { duration: 110 } }
    Behavior on scale { NumberAnimation { duration: 140 } }
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label

    function trigger() {
        if (interactive)
            triggered()
    }

    Keys.onReturnPressed: trigger()
    Keys.onSpacePressed: trigger()

    Row {
        anchors.centerIn: parent
        spacing: 5
        Image {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: button.loading
            source: "qrc:/scene/mobile-wallpaper-loading.svg"
            RotationAnimation on rotation {
                from: 0
                to: 360
                duration: 720
                loops: Animation.Infinite
                running: button.loading && button.visible && button.WindowExposure.shown
            }
        }
        Rectangle {
            width: 15
            height: 15
            radius: 7.5
            anchors.verticalCenter: parent.verticalCenter
            visible: button.success
            color: "#3FD79A"
            Text {
                anchors.centerIn: parent
                text: "✓"
                color: "white"
                font.pixelSize: 11
            }
        }
        Text {
            text: button.label
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.trigger()
    }
}
