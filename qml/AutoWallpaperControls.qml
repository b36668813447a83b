import QtQuick

// The automatic-wallpaper switch with its frequency drop-down.
Item {
    id: controls

    property bool autoEnabled: false
    property string frequency: "startup"
    property bool expanded: false
    property bool comboShown: false
    property bool completed: false

    signal autoToggled(bool enabled)
    signal frequencySelected(string value)

    height: 32
    width: expanded ? 228 : 114
    Behavior on width {
        enabled: controls.completed
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    function applyState(animated) {
        if (!animated) {
            showTimer.stop()
            collapseTimer.stop()
            expanded = autoEnabled
            comboShown = autoEnabled
            return
        }
        if (autoEnabled) {
            collapseTimer.stop()
            expanded = true
            showTimer.restart()
        } else {
            showTimer.stop()
            comboShown = false
            collapseTimer.restart()
        }
    }

    onAutoEnabledChanged: applyState(completed)
    Component.onCompleted: {
        applyState(false)
        completed = true
    }

    Timer {
        id: showTimer
        interval: 190
        onTriggered: if (controls.autoEnabled) controls.comboShown = true
    }
    Timer {
        id: collapseTimer
        interval: 150
        onTriggered: if (!controls.autoEnabled) controls.expanded = false
    }

    Text {
        width: 72
        anchors.verticalCenter: parent.verticalCenter
        text: "自动更换壁纸"
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: "white"
    }

    Rectangle {
        objectName: "autoWallpaperSwitch"
        x: 80
        y: 7.5
        width: 34
        height: 17
        radius: 8.5
        color: controls.autoEnabled ? "#F54D00" : "#E7E7E7"
        Behavior on color { ColorAnimation { duration: 150 } }
        Accessible.role: Accessible.CheckBox
        Accessible.name: "自动更换壁纸"
        Accessible.checked: controls.autoEnabled
        Rectangle {
            width: 13
            height: 13
            radius: 6.5
            y: 2
            x: controls.autoEnabled ? 19 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 180 } }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: controls.autoToggled(!controls.autoEnabled)
        }
    }

    WallpaperFrequencyComboBox {
        id: combo
        objectName: "autoWallpaperFrequency"
        x: 130
        frequency: controls.frequency
        enabled: controls.autoEnabled && controls.comboShown
        visible: opacity > 0
        opacity: controls.comboShown ? 1 : 0
        scale: controls.comboShown ? 1 : 0.96
        Behavior on opacity { enabled: controls.completed; NumberAnimation { duration: 150 } }
        Behavior on scale { enabled: controls.completed; NumberAnimation { duration: 150 } }
        onFrequencySelected: value => controls.frequencySelected(value)
    }
}
