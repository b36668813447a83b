import QtQuick
import QtQuick.Shapes
import QtMultimedia
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The first-run welcome: the splash clip on the left (played once, then a still background), the
// invitation on the right. The clip's address comes from `AppController`.
Item {
    id: page

    property bool playbackActive: false
    property bool videoLoaded: true
    property bool backgroundTransitionStarted: false
    property var loadedPlayer: null
    readonly property int finalFrameLeadDuration: 42
    readonly property int lastFrameHoldDuration: 300
    readonly property int backgroundTransitionDuration: 500
    readonly property int staticBackgroundVerticalOffset: -47
    property real guideVerticalOffset: (height - 640) / 2
    readonly property alias stillOpacity: still.opacity

    signal tryNow()
    signal loginExisting()

    function updatePlayback() {
        if (!loadedPlayer)
            return
        if (playbackActive && videoLoaded && !backgroundTransitionStarted)
            loadedPlayer.play()
        else
            loadedPlayer.pause()
    }

    function beginBackgroundTransition(pause) {
        if (backgroundTransitionStarted || !videoLoaded)
            return
        backgroundTransitionStarted = true
        if (pause && loadedPlayer)
            loadedPlayer.pause()
        holdTimer.start()
    }

    function releaseClip() {
        if (loadedPlayer) {
            loadedPlayer.videoOutput = null
            loadedPlayer.stop()
            loadedPlayer.source = ""
        }
        loadedPlayer = null
        videoLoaded = false
    }

    onPlaybackActiveChanged: updatePlayback()
    Component.onCompleted: updatePlayback()

    Timer {
        id: holdTimer
        interval: page.lastFrameHoldDuration
        onTriggered: fadeIn.start()
    }
    Timer {
        interval: 16
        repeat: true
        running: page.playbackActive && page.videoLoaded && !page.backgroundTransitionStarted
                 && page.loadedPlayer !== null && page.loadedPlayer.duration > 0
        onTriggered: {
            if (page.loadedPlayer.position >= page.loadedPlayer.duration - page.finalFrameLeadDuration)
                page.beginBackgroundTransition(true)
        }
    }

    Row {
        anchors.fill: parent

        Item {
            id: leftHalf
            width: page.width / 2
            height: page.height
            clip: true

            Rectangle {
                anchors.fill: parent
                color: "#E9DDD7"
            }

            Loader {
                anchors.fill: parent
                active: page.videoLoaded
                sourceComponent: Item {
                    VideoOutput {
                        id: output
                        anchors.fill: parent
                        fillMode: VideoOutput.PreserveAspectCrop
                    }
                    MediaPlayer {
                        id: player
                        source: AppController.splashVideoSource
                        loops: 1
                        videoOutput: output
                        onMediaStatusChanged: {
                            if (mediaStatus === MediaPlayer.EndOfMedia)
                                page.beginBackgroundTransition(false)
                        }
                        onErrorOccurred: page.beginBackgroundTransition(false)
                    }
                    Component.onCompleted: {
                        page.loadedPlayer = player
                        page.updatePlayback()
                        if (String(player.source).length === 0)
                            page.beginBackgroundTransition(false)
                    }
                }
            }

            Image {
                anchors.fill: parent
                fillMode: Image.PreserveAspectCrop
                source: "qrc:/onboarding/splash_last_frame.png"
                visible: page.backgroundTransitionStarted && page.videoLoaded
            }

            Rectangle {
                id: still
                anchors.fill: parent
                opacity: 0
                gradient: Gradient {
                    GradientStop { position: 0; color: "#FFAFA2" }
                    GradientStop { position: 1; color: "#FEECE4" }
                }
                Image {
                    width: parent.width
                    fillMode: Image.PreserveAspectFit
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: page.staticBackgroundVerticalOffset
                    source: "qrc:/onboarding/guide_bg.png"
                }
                NumberAnimation {
                    id: fadeIn
                    target: still
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: page.backgroundTransitionDuration
                    easing.type: Easing.InOutCubic
                    onFinished: page.releaseClip()
                }
            }

            Column {
                x: 32
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 44
                spacing: 2
                Text { text: "QUILLORIN"; font.pixelSize: 21; font.bold: true; color: "white" }
                Text { text: "A companion on your desktop"; font.pixelSize: 12; color: "white" }
            }

            Shape {
                anchors.right: parent.right
                width: 64
                height: 64
                ShapePath {
                    fillColor: "white"
                    strokeWidth: -1
                    startX: 64; startY: 64
                    PathCubic { x: 0; y: 0; control1X: 64; control1Y: 28.65; control2X: 35.35; control2Y: 0 }
                    PathLine { x: 64; y: 0 }
                    PathLine { x: 64; y: 64 }
                }
            }
            Shape {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: 64
                height: 64
                ShapePath {
                    fillColor: "white"
                    strokeWidth: -1
                    startX: 64; startY: 0
                    PathCubic { x: 0; y: 64; control1X: 64; control1Y: 35.35; control2X: 35.35; control2Y: 64 }
                    PathLine { x: 64; y: 64 }
                    PathLine { x: 64; y: 0 }
                }
            }
        }

        Rectangle {
            width: page.width / 2
            height: page.height
            color: "white"

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 130 + page.guideVerticalOffset
                width: 96
                height: 96
                source: "qrc:/legacy/app_icon.png"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 237 + page.guideVerticalOffset
                text: "悬宠小伴"
                font.pixelSize: 18
                font.bold: true
                color: "#212121"
            }
            Text {
                width: parent.width
                y: 306 + page.guideVerticalOffset
                horizontalAlignment: Text.AlignHCenter
                text: "让你的宠物常驻桌面"
                font.pixelSize: 24
                font.weight: Font.DemiBold
                font.letterSpacing: 0.48
                color: "#212121"
            }
            Text {
                width: parent.width
                y: 351 + page.guideVerticalOffset
                horizontalAlignment: Text.AlignHCenter
                text: "上传宠物照片，AI 为你生成独一无二的数字分身"
                font.pixelSize: 14
                font.letterSpacing: 0.28
                color: "#666666"
            }
            Rectangle {
                objectName: "tryNowButton"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 415 + page.guideVerticalOffset
                width: 306
                height: 52
                radius: 26
                color: tryArea.containsMouse ? "#303030" : "#212121"
                Behavior on color { ColorAnimation { duration: 120 } }
                Text {
                    anchors.centerIn: parent
                    text: "开始体验"
                    color: "white"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                MouseArea {
                    id: tryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.tryNow()
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 498 + page.guideVerticalOffset
                Text { text: "已有账号？"; color: "#999999"; font.pixelSize: 12 }
                Text {
                    objectName: "loginExistingLink"
                    text: "登录"
                    color: "#666666"
                    font.pixelSize: 12
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.loginExisting()
                    }
                }
            }
        }
    }
}
