import QtQuick
import Pawsel.Client

// The loaded shader item reads the phase by the background's id; without the bound-component rule
// the linter counts that as unqualified.
// qmllint disable unqualified

// The slowly breathing pink and blue glow behind the sign-in card. The software renderer gets a
// fixed gradient instead of the shader. (Not a bound-component file: Qt 6.4 refuses to let the
// loader create its inline shader item from a bound component.)
Rectangle {
    id: background

    property real ambientGlowPhase
    readonly property int ambientGlowPhaseDuration: 5000
    readonly property bool softwareRenderer: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer

    radius: 12
    color: "#FFFCFC"
    clip: true

    SequentialAnimation on ambientGlowPhase {
        // Only while the glow is drawn and its window is on screen.
        running: background.visible && !background.softwareRenderer && background.WindowExposure.shown
        loops: Animation.Infinite
        NumberAnimation {
            from: 0
            to: 1
            duration: background.ambientGlowPhaseDuration
            easing.type: Easing.InOutSine
        }
        NumberAnimation {
            from: 1
            to: 0
            duration: background.ambientGlowPhaseDuration
            easing.type: Easing.InOutSine
        }
    }

    Item {
        id: canvas
        width: 960
        height: 640
        anchors.centerIn: parent
        scale: Math.max(background.width / 960, background.height / 640)

        Loader {
            anchors.fill: parent
            active: !background.softwareRenderer
            sourceComponent: ShaderEffect {
                property real phase: background.ambientGlowPhase
                fragmentShader: "qrc:/shaders/account_ambient.frag.qsb"
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: background.softwareRenderer
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#A6FFD1D2" }
                GradientStop { position: 0.5; color: "#00FFFCFC" }
                GradientStop { position: 1; color: "#A69CCCFF" }
            }
        }
    }
}
