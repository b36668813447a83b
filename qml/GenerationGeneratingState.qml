pragma ComponentBehavior: Bound
import QtQuick
import Pawsel.Client
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The wait for the generated pet: the loading orb, what happens next and three tips.
Item {
    id: view

    property var page
    property bool videoFailed: false
    // Qt Quick's software renderer draws neither a video nor the circular mask: there the orb is the
    // still picture, as when no loading video plays.
    readonly property bool videoDrawn: GraphicsInfo.api !== GraphicsInfo.Software
    readonly property bool videoPlaying: visible && page && page.playbackActive && videoDrawn
                                         && AppController.generationLoadingVideoSource.toString() !== "" && !videoFailed

    onVisibleChanged: if (visible) videoFailed = false

    Item {
        id: orb
        x: 96
        y: 142
        width: 76
        height: 76

        MediaPlayer {
            id: player
            loops: MediaPlayer.Infinite
            onErrorOccurred: view.videoFailed = true
        }
        VideoOutput {
            id: output
            anchors.fill: parent
            visible: view.videoPlaying
            fillMode: VideoOutput.PreserveAspectCrop
            layer.enabled: true
            layer.effect: OpacityMask { maskSource: Rectangle { width: 76; height: 76; radius: 38 } }
        }
        Image {
            objectName: "stillOrb"
            anchors.fill: parent
            visible: !view.videoPlaying
            source: "qrc:/generation/completion-artwork.webp"
            SequentialAnimation on scale {
                running: view.visible && !view.videoPlaying && view.WindowExposure.shown
                loops: Animation.Infinite
                NumberAnimation { from: 0.98; to: 1.02; duration: 1400; easing.type: Easing.InOutSine }
                NumberAnimation { from: 1.02; to: 0.98; duration: 1400; easing.type: Easing.InOutSine }
            }
        }
        states: State {
            when: view.videoPlaying
        }
        // The clip is given to the player and taken back in this order: the output is detached
        // before the player stops, since a stop publishes an empty frame into the output from this
        // thread while the player's rendering thread may be publishing one of its own.
        function updateVideo() {
            if (view.videoPlaying) {
                player.source = AppController.generationLoadingVideoSource
                player.videoOutput = output
                player.play()
            } else {
                player.videoOutput = null
                player.stop()
                player.source = ""
            }
        }
        Component.onCompleted: updateVideo()
        Connections {
            target: view
            function onVideoPlayingChanged() { orb.updateVideo() }
        }
    }

    Column {
        x: 192
        y: 150
        spacing: 8
        Text { text: "宠物形象正在生成中"; font.pixelSize: 24; font.weight: Font.DemiBold; color: "#1A1A1A" }
        Text { text: "预计需要 30 分钟，完成后会自动替换桌面宠物"; font.pixelSize: 14; color: "#595959" }
    }
    GenerationPrimaryButton {
        objectName: "homeButton"
        x: 864 - width
        y: 154
        width: 156
        text: "前往小窝"
        onClicked: view.page.requestClose()
    }

    Rectangle {
        x: 84
        y: 258
        width: 792
        height: 322
        radius: 22
        gradient: Gradient {
            GradientStop { position: 0; color: "#FFF0F5" }
            GradientStop { position: 1; color: "#FCFCFC" }
        }
        Text { x: 24; y: 18; text: "使用小贴士"; font.pixelSize: 16; font.weight: Font.DemiBold; color: "#1A1A1A" }
        Row {
            x: 24
            y: 50
            spacing: 12
            Repeater {
                model: [
                    ["如何打开小窝（面板）？", "查看进度或设置，可从屏幕右下角图标打开宠物小窝。",
                     "qrc:/generation/tip-windows-open-panel.png"],
                    ["毛孩子专属主题壁纸", "生成完成后，可在“小窝-壁纸”查看毛孩子的专属电脑/手机壁纸。",
                     "qrc:/generation/tip-windows-wallpaper.png"],
                    ["想让它在桌面更活跃？", "在“小窝-设置”的互动设置中开启“桌面行走”，宠物就可以在桌面自主走动。",
                     "qrc:/generation/tip-windows-active-mode.png"]
                ]
                Rectangle {
                    id: tip
                    required property var modelData
                    width: 240
                    height: 261
                    radius: 16
                    color: "white"
                    Column {
                        x: 14
                        y: 14
                        width: parent.width - 28
                        spacing: 6
                        Text { width: parent.width; wrapMode: Text.WordWrap; text: tip.modelData[0]; font.pixelSize: 14; font.weight: Font.DemiBold }
                        Text { width: parent.width; wrapMode: Text.WordWrap; text: tip.modelData[1]; font.pixelSize: 12; color: "#595959" }
                    }
                    Image {
                        objectName: "tipPreview"
                        x: 14
                        width: parent.width - 28
                        height: width * 2205 / 3456
                        y: parent.height - 14 - height
                        source: tip.modelData[2]
                        sourceSize.width: Math.ceil(width * 2)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        smooth: true
                        mipmap: true
                    }
                }
            }
        }
    }
    Text { x: 480 - width / 2; y: 600; text: "* 内容由 AI 生成 *"; font.pixelSize: 12; color: "#BFBFBF" }
}
