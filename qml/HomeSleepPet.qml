import QtQuick
import QtMultimedia
import Pawsel.Client

// The pet sleeping in its bed or eating at its bowl in the room scene. Plays the home
// controller's clips through its own video output, composes the colour and alpha halves into a
// transparent picture, holds the last picture while it fades out, lets clicks on the pet's opaque
// pixels wake it, and tells the controller when the fade-out of a return has finished.
Item {
    id: root

    property var homeSleep: null
    property bool interactive: true
    property bool alignBodyBottom: true

    readonly property bool decodedReady: root.homeSleep !== null && root.homeSleep.presentationReady === true
    readonly property bool returning: root.homeSleep !== null && root.homeSleep.returning === true
    readonly property bool activityActive: root.homeSleep !== null && root.homeSleep.active === true && !root.returning
    readonly property real videoOpacity: visual.opacity
    readonly property rect displayBounds: presentation.hasPresentedVideoFrame ? root.presentedBounds
                                                                                : Qt.rect(0, 0, root.width, root.height)

    property bool presentationReady: false
    property int presentationReset: 0
    property bool switchingVideo: false
    property string presentedPhase: ""
    property rect presentedBounds: Qt.rect(0, 0, 0, 0)
    property real presentedBodyBottom: 1

    // Geometry of the side-by-side source: one half's aspect and the frame's size (of the frame
    // the sink published last, as the compositor saw it on this thread).
    readonly property size frameSize: compositor.offeredFrameSize
    readonly property real sourceAspect: frameSize.height > 0 ? frameSize.width / (2 * frameSize.height) : 1

    visible: root.activityActive || visual.opacity > 0

    VideoSink {
        id: sink
    }

    PetFramePresentation {
        id: presentation
        objectName: "homeFramePresentation"
        playable: root.activityActive
        frameReady: root.presentationReady
        resetGeneration: root.presentationReset
    }

    Timer {
        id: warmUp
        interval: 50
        onTriggered: {
            if (!root.decodedReady || !root.activityActive)
                return
            if (presentation.hasPresentedVideoFrame && visual.opacity > 0
                    && root.presentedPhase !== root.homeSleep.phase)
                root.switchingVideo = true
            else
                root.presentDecodedFrame()
        }
    }

    function presentDecodedFrame() {
        if (!root.decodedReady || !root.activityActive)
            return
        root.presentedPhase = root.homeSleep.phase
        root.presentedBounds = Qt.rect(0, 0, root.width, root.height)
        root.presentedBodyBottom = root.alignBodyBottom && root.presentedPhase === "sleeping"
                                   ? root.homeSleep.sleepBodyBottom : 1
        root.presentationReady = true
        root.switchingVideo = false
    }

    function finishReturn() {
        if (root.returning && visual.opacity === 0 && root.homeSleep)
            root.homeSleep.completeReturn()
    }

    onDecodedReadyChanged: {
        warmUp.stop()
        root.presentationReady = false
        if (root.decodedReady && root.activityActive)
            warmUp.start()
    }
    onActivityActiveChanged: {
        if (root.activityActive)
            return
        warmUp.stop()
        root.presentationReady = false
        root.switchingVideo = false
        if (visual.opacity === 0)
            root.presentationReset += 1
    }
    onReturningChanged: {
        if (root.returning && visual.opacity === 0)
            Qt.callLater(root.finishReturn)
    }
    onHomeSleepChanged: {
        if (root.homeSleep)
            root.homeSleep.attachSink(sink)
    }
    Component.onCompleted: {
        if (root.homeSleep)
            root.homeSleep.attachSink(sink)
    }
    Component.onDestruction: {
        if (root.homeSleep)
            root.homeSleep.attachSink(null)
    }

    Item {
        id: visual
        readonly property rect bounds: root.displayBounds
        width: Math.min(bounds.width, bounds.height * root.sourceAspect)
        height: root.sourceAspect > 0 ? width / root.sourceAspect : 0
        x: bounds.x + (bounds.width - width) / 2
        y: bounds.y + bounds.height - height * root.presentedBodyBottom
        opacity: root.activityActive && !root.switchingVideo && presentation.hasPresentedVideoFrame ? 1 : 0

        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }

        onOpacityChanged: {
            if (opacity !== 0)
                return
            if (!root.activityActive) {
                root.presentationReset += 1
                Qt.callLater(root.finishReturn)
            } else if (root.switchingVideo && !warmUp.running) {
                root.presentDecodedFrame()
            }
        }

        // One pass straight into the window, only when a new frame is taken; while the
        // presentation is not ready it keeps the last frame drawn (held through the fade-out).
        MixedVideoCompositor {
            id: compositor
            anchors.fill: parent
            videoSink: sink
            live: root.presentationReady && root.visible
            opacity: presentation.showLiveVideo || presentation.showHeldVideo ? 1 : 0
        }

        MouseArea {
            id: input
            objectName: "homeSleepPetInput"
            anchors.fill: parent
            enabled: root.interactive && root.activityActive && !root.switchingVideo
            visible: enabled
            cursorShape: Qt.PointingHandCursor
            // Only the pet's opaque pixels take the press; elsewhere it goes on to the furniture below.
            onPressed: (mouse) => {
                mouse.accepted = root.homeSleep !== null && input.width > 0 && input.height > 0
                    && root.homeSleep.containsSleepBody(Qt.point(mouse.x / input.width, mouse.y / input.height))
            }
            onClicked: root.homeSleep.wake()
        }
    }
}
