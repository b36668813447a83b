pragma ComponentBehavior: Bound

import QtQuick
import Pawsel.Client
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

// A styled drop-down of frequency values.
ComboBox {
    id: combo

    property string frequency: "daily"
    property color backgroundColor: "#F8F8F8"
    property real closedIndicatorRotation: 90
    property var frequencyValues: ["hourly", "daily", "weekly", "startup"]
    property var frequencyLabels: ["每小时", "每天", "每周", "每次启动"]

    signal frequencySelected(string value)

    function indexOfFrequency(value) {
        const index = frequencyValues.indexOf(value)
        return index >= 0 ? index : 1
    }

    implicitWidth: 98
    implicitHeight: 32
    model: frequencyLabels
    currentIndex: indexOfFrequency(frequency)
    leftPadding: 12
    rightPadding: 28
    font.pixelSize: 12
    font.weight: Font.DemiBold
    onActivated: index => frequencySelected(frequencyValues[index])

    contentItem: Text {
        leftPadding: combo.leftPadding
        text: combo.displayText
        font: combo.font
        color: "#212121"
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Image {
        x: combo.width - width - 8
        y: (combo.height - height) / 2
        width: 18
        height: 18
        source: "qrc:/scene/settings-arrow.svg"
        rotation: combo.popup.visible ? -90 : combo.closedIndicatorRotation
        Behavior on rotation { NumberAnimation { duration: 160 } }
    }
    background: Rectangle {
        radius: 8
        color: combo.pressed ? "#F0ECEA" : (combo.hovered ? "#FFFFFF" : combo.backgroundColor)
        border.width: combo.popup.visible ? 1 : 0
        border.color: "#E7DDD8"
    }
    delegate: ItemDelegate {
        id: row
        required property int index
        required property string modelData
        width: 104
        height: 36
        padding: 12
        contentItem: Text {
            text: row.modelData
            font.pixelSize: 12
            font.weight: row.index === combo.currentIndex ? Font.DemiBold : Font.Medium
            color: row.index === combo.currentIndex ? "#F54D00" : "#514843"
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: row.index === combo.currentIndex ? "#FFF2ED" : (row.hovered ? "#F7F4F2" : "white")
        }
    }
    popup: Popup {
        y: combo.height + 6
        x: combo.width - width
        width: 116
        padding: 6
        implicitHeight: contentItem.implicitHeight + 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
            NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: 140 }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 90 }
            NumberAnimation { property: "scale"; to: 0.98; duration: 90 }
        }
        contentItem: ListView {
            implicitHeight: contentHeight
            clip: true
            model: combo.popup.visible ? combo.delegateModel : null
        }
        background: Rectangle {
            radius: 12
            color: "white"
            border.width: 1
            border.color: "#EDE5E1"
            layer.enabled: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer)
            layer.effect: DropShadow {
                color: "#38000000"
                radius: 11
                samples: 23
                verticalOffset: 4
                transparentBorder: true
            }
        }
    }
}
