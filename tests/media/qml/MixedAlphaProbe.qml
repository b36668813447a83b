import QtQuick
import QtMultimedia

// A side-by-side clip composed with the mixed_alpha shader, as the pet window does.
Item {
    id: root
    width: 160
    height: 160
    property url clip
    property real mirror: 0
    property bool playing: player.playbackState === MediaPlayer.PlayingState

    MediaPlayer {
        id: player
        source: root.clip
        videoOutput: output
        Component.onCompleted: play()
    }

    VideoOutput {
        id: output
        width: 320
        height: 160
        fillMode: VideoOutput.Stretch
    }

    ShaderEffectSource {
        id: frameTexture
        sourceItem: output
        hideSource: true
        live: true
        textureSize: Qt.size(320, 160)
    }

    ShaderEffect {
        objectName: "petMixedVideoShader"
        anchors.fill: parent
        property variant source: frameTexture
        property real mirrorX: root.mirror
        property size sourceTextureSize: Qt.size(320, 160)
        fragmentShader: "qrc:/shaders/mixed_alpha.frag.qsb"
    }
}
