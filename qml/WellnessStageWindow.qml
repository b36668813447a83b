import QtQuick
import QtQuick.Window
import QtMultimedia
import Pawsel.Client

// The transparent stage over the pet's screen area on which a rest session's clips play, at the
// pet's own place and size or enlarged in the middle, in place of the desktop pet window. The rest
// reminder owns the player; this window presents its frames and keeps geometry and input right.
Window {
    id: stageWindow
    title: "悬宠小伴"

    required property var wellness
    required property var runtime
    property var petWindow: null

    readonly property bool pointerCaptured: petInput.pressed
    readonly property bool presentationRequested: wellness.playbackActive === true || wellness.restoringDesktop === true
    // Qt Quick's software renderer draws neither the video output nor a shader: there the session's
    // frames go straight to the video compositor, which composes them with their alpha half itself.
    readonly property bool softwareRenderer: petVisual.GraphicsInfo.api === GraphicsInfo.Software

    color: "transparent"
    flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowTransparentForInput
           | Qt.WindowDoesNotAcceptFocus | Qt.NoDropShadowWindowHint
    visible: false
    x: runtime ? runtime.availableGeometry.x : 0
    y: runtime ? runtime.availableGeometry.y : 0
    width: runtime ? Math.max(1, runtime.availableGeometry.width) : 1
    height: runtime ? Math.max(1, runtime.availableGeometry.height) : 1

    function synchronizeSurface() {
        if (!runtime)
            return
        if (petWindow && petWindow.screen && petWindow.screen !== stageWindow.screen)
            stageWindow.screen = petWindow.screen
        const area = runtime.availableGeometry
        width = Math.max(1, area.width)
        height = Math.max(1, area.height)
        x = area.x
        y = area.y
    }

    function cancelForDisplayChange() {
        if (visible || wellness.trialActive === true)
            wellness.cancel("display_changed")
    }

    onPresentationRequestedChanged: {
        if (presentationRequested)
            synchronizeSurface()
        visible = presentationRequested
    }
    onVisibleChanged: if (visible) synchronizeSurface()
    onClosing: wellness.cancel("close")

    Connections {
        target: stageWindow.runtime
        function onAvailableGeometryChanged() { stageWindow.cancelForDisplayChange() }
    }

    Connections {
        target: stageWindow.petWindow
        ignoreUnknownSignals: true
        function onScreenChanged() { stageWindow.cancelForDisplayChange() }
    }

    Item {
        id: petVisual
        objectName: "wellnessPetVisual"

        property real aspect: 1
        property size retainedFrameSize: Qt.size(0, 0)

        visible: stageWindow.wellness.replacesDesktop === true
        height: stageWindow.wellness.smallPet ? stageWindow.runtime.petExtent
                                              : Math.min(0.9 * stageWindow.height, 0.9 * stageWindow.width / aspect)
        width: height * aspect
        x: stageWindow.wellness.smallPet ? stageWindow.runtime.position.x - stageWindow.x
                                         : (stageWindow.width - width) / 2
        y: stageWindow.wellness.smallPet ? stageWindow.runtime.position.y - stageWindow.y
                                         : (stageWindow.height - height) / 2 - 0.02 * stageWindow.height

        MouseArea {
            id: petInput
            objectName: "wellnessPetInput"
            anchors.fill: parent
            enabled: stageWindow.wellness.presentationVisible === true
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) { wheel.accepted = true }
        }

        PetVideoTextureSizing {
            id: sizing
            objectName: "wellnessVideoTextureSizing"
            viewportSize: Qt.size(petVisual.width, petVisual.height)
            devicePixelRatio: stageWindow.screen ? stageWindow.screen.devicePixelRatio : 1
            mixedSideBySide: true
            preservePrimaryFrameResolution: true
            primaryFrameSize: petVisual.retainedFrameSize
        }

        VideoOutput {
            id: videoOutput
            width: petVisual.width * 2
            height: petVisual.height
            fillMode: VideoOutput.Stretch
            Component.onCompleted: stageWindow.wellness.attachSink(videoSink)
            Component.onDestruction: stageWindow.wellness.attachSink(null)
            onSourceRectChanged: {
                if (sourceRect.height > 0) {
                    petVisual.aspect = sourceRect.width / (2 * sourceRect.height)
                    petVisual.retainedFrameSize = Qt.size(sourceRect.width, sourceRect.height)
                }
            }
        }

        ShaderEffectSource {
            id: heldTexture
            objectName: "wellnessHeldTexture"
            sourceItem: videoOutput
            textureSize: sizing.primaryTextureSize
            hideSource: true
            smooth: true
            live: stageWindow.visible && stageWindow.wellness.presentationReady === true
                  && !stageWindow.softwareRenderer
            visible: false
        }

        ShaderEffect {
            objectName: "wellnessPresentedPet"
            visible: !stageWindow.softwareRenderer
            anchors.fill: parent
            property variant source: heldTexture
            property size sourceTextureSize: sizing.primaryTextureSize
            property real mirrorX: 0
            opacity: stageWindow.wellness.presentationVisible === true ? 1 : 0
            fragmentShader: "qrc:/shaders/mixed_alpha.frag.qsb"
        }

        MixedVideoCompositor {
            objectName: "wellnessSoftwarePresentedPet"
            anchors.fill: parent
            visible: stageWindow.softwareRenderer
            videoSink: stageWindow.softwareRenderer ? videoOutput.videoSink : null
            live: stageWindow.visible && stageWindow.wellness.presentationReady === true
            opacity: stageWindow.wellness.presentationVisible === true ? 1 : 0
        }
    }
}
