import QtQuick
import Pawsel.Client

// One skill of the list: its name, the learned background, a looping preview while available,
// or the preparing spinner and the state's text.
Item {
    id: root

    property var skill: ({})
    property bool playing: true
    property bool paced: false

    signal triggered()

    function takeLatestFrame() {
        preview.takeLatestFrame()
    }

    readonly property bool available: root.skill.available === true
    readonly property string resourceState: root.skill.resourceState || ""
    readonly property string statusText: root.available ? ""
                                         : root.resourceState === "generating" ? "生成中"
                                         : root.resourceState === "preparing" ? "动作还在准备中..."
                                         : root.resourceState === "failed" ? "生成失败"
                                         : root.resourceState === "unknown" ? "正在获取本领状态"
                                         : "暂不可用"

    enabled: root.available || ["preparing", "generating", "unknown", "failed"].indexOf(root.resourceState) >= 0
    implicitWidth: 120
    implicitHeight: 150
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: root.skill.name || ""

    Keys.onReturnPressed: if (root.enabled) root.triggered()
    Keys.onSpacePressed: if (root.enabled) root.triggered()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: root.skill.learned === true ? "#FFF1DC" : "#F7F7F7"
    }

    SkillVideo {
        id: preview
        x: 10; y: 10
        width: parent.width - 20
        height: parent.width - 20
        source: root.available ? root.skill.cardSource : ""
        active: root.available && root.playing && root.visible
        looping: true
        replaysLoop: true
        paced: root.paced
    }

    // The preparing spinner: a faint ring under a three-quarter arc, so that the gap shows it turn.
    // The arc is painted once on a canvas and turned as a picture: it draws alike under every
    // renderer (the software renderer runs no shader and paints a shape past the list's clip).
    Item {
        id: spinner
        objectName: "skillCardSpinner"
        anchors.centerIn: preview
        width: 24; height: 24
        visible: root.resourceState === "generating" || root.resourceState === "preparing"
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.color: "#40D9822B"
            border.width: 3
        }
        Canvas {
            id: arc
            anchors.fill: parent
            onVisibleChanged: if (visible) requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3
                ctx.lineCap = "round"
                ctx.strokeStyle = "#D9822B"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, (Math.min(width, height) - 3) / 2, 0, 1.5 * Math.PI)
                ctx.stroke()
            }
            RotationAnimation on rotation {
                running: spinner.visible && root.visible && root.WindowExposure.shown
                from: 0; to: 360
                duration: 1100
                loops: Animation.Infinite
            }
        }
    }

    Text {
        objectName: "skillCardStatus"
        visible: !root.available
        anchors.horizontalCenter: parent.horizontalCenter
        y: preview.y + preview.height - 20
        text: root.statusText
        color: "#8C8C8C"
        font.pixelSize: 11
    }

    Text {
        objectName: "skillCardName"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        text: root.skill.name || ""
        color: "#3D2A18"
        font.pixelSize: 14
    }

    TapHandler {
        enabled: root.enabled
        onTapped: root.triggered()
    }
}
