import QtQuick
import Pawsel.Windows 1.0

// The program registers "Pawsel.Windows" at run time; the linter cannot see its singleton.
// qmllint disable unqualified

// The settings page's advanced card, shown once the about page's version text was clicked seven
// times: the switch that makes video decode in software from the next start on. The switch always
// shows what is stored, so a save that fails springs back.
Rectangle {
    id: card

    readonly property bool unlocked: VideoCompatibility.advancedSettingsUnlocked

    objectName: "windowsAdvancedSettingsCard"
    visible: unlocked
    implicitHeight: 118
    radius: 16
    color: "#FFFFFF"

    function applySoftwareDecoding(enabled) {
        const saved = VideoCompatibility.setSoftwareDecodingEnabled(enabled)
        decodingSwitch.checked = Qt.binding(function() { return VideoCompatibility.softwareDecodingEnabled })
        toast.show(saved ? "重启应用后生效" : "设置保存失败，请重试")
    }

    Text {
        objectName: "windowsAdvancedSettingsTitle"
        x: 16
        y: 16
        width: card.width - 32
        height: 18
        text: "高级设置"
        color: "#000000"
        font.family: "Microsoft YaHei UI"
        font.pixelSize: 16
        font.weight: Font.DemiBold
        verticalAlignment: Text.AlignVCenter
    }

    Rectangle {
        x: 16
        y: 50
        width: card.width - 32
        height: 52
        radius: 12
        color: "#F8F8F8"

        Text {
            objectName: "windowsVideoCompatibilityLabel"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "使用软件解码替代硬件解码"
            color: "#212121"
            font.family: "Microsoft YaHei UI"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }

        PawselSwitch {
            id: decodingSwitch
            objectName: "windowsVideoCompatibilitySwitch"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "使用软件解码替代硬件解码"
            checked: VideoCompatibility.softwareDecodingEnabled
            onToggled: card.applySoftwareDecoding(checked)
        }
    }

    PawselToast {
        id: toast
        objectName: "windowsAdvancedSettingsToast"
        anchors.fill: parent
        z: 10
    }
}
