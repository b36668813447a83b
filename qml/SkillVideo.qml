import QtQuick
import QtMultimedia
import Pawsel.Client
import Pawsel.Application

// One player of one side-by-side skill clip, with a held last frame, a pixel hit mask and events
// tagged with the generation of the clip they concern: decoded (a stable first frame of a
// play-through), boundary (the end of a play-through; looping clips start over) and failed
// (decoder error or no frame for more than 10 s).
Item {
    id: root

    property url source
    property var generation: 0
    property bool active: visible
    property bool retainFrame: false
    property bool looping: true
    property bool frameReady: false
    property var loadedGeneration: -1
    property real lastFrameAt: 0
    property bool cycleDecoded: false
    // A new play-through was started from the clip's start and has not shown a frame yet: the
    // ends of media the player reports meanwhile belong to the one before.
    property bool awaitingLoopFrame: false
    property bool hitTestingEnabled: false
    property bool holdAtFirstFrame: false
    // Paced: a new frame is drawn only when takeLatestFrame() asks (the host shares renders).
    property bool paced: false
    // A looping clip that, once played through, is drawn again from the pictures kept of that
    // play-through while the player rests (where the compositor keeps them: a preview drawn smaller
    // than its clip, on the software renderer). Boundaries are not reported meanwhile.
    property bool replaysLoop: false
    property int presentationReset: 0
    property alias inputMask: mask
    // Aspect (half width to height) of the last clip that showed a frame; kept while the next loads.
    property real boxAspect: 1
    property var clock: function () { return Date.now() }

    signal decoded(var generation)
    signal boundary(var generation)
    signal failed(var generation)
    // A new frame was taken for drawing.
    signal frameTaken()

    readonly property bool current: root.isCurrent()
    // Size of the latest frame as the compositor took it on this thread. The sink's own
    // videoSize is never read here: this Qt emits the sink's videoSizeChanged while it holds the
    // sink's lock, on the thread that delivers the frame (this one inside play, pause and
    // setPosition on the FFmpeg back end), and a binding on videoSize then waits on that lock for
    // ever.
    readonly property size frameSize: compositor.offeredFrameSize

    // Whether the player plays this item's clip of its generation. The player's handlers ask
    // afresh: it reports a clip that cannot be opened from inside the source change, before the
    // binding of current has seen the new source.
    function isCurrent() {
        return root.active && root.loadedGeneration === root.generation && String(player.source) === String(root.source)
    }

    function takeLatestFrame() {
        compositor.takeLatest()
    }

    // The clip started over after a whole play-through the compositor kept: the player rests.
    function restOnKeptLoop() {
        if (!root.isCurrent() || !root.looping || !root.frameReady || root.holdAtFirstFrame)
            return
        if (compositor.replayLoop()) {
            rewind.stop()
            player.pause()
        }
    }

    // The kept play-through was forgotten while the clip is still the one loaded: it plays on.
    function resumeAfterKeptLoop() {
        if (root.isCurrent() && !root.holdAtFirstFrame && player.playbackState === MediaPlayer.PausedState)
            player.play()
    }

    function freeze() {
        warmUp.stop()
        warmUp.mediaEnded = false
        root.frameReady = false
    }

    // The end of a decoded play-through: a boundary, then the next play-through of a clip that is
    // still the one loaded.
    function endPlayThrough() {
        const generation = root.loadedGeneration
        const clip = String(root.source)
        root.freeze()
        root.cycleDecoded = false
        root.boundary(generation)
        if (root.active && root.loadedGeneration === generation && String(root.source) === clip) {
            rewind.forGeneration = generation
            rewind.forSource = clip
            rewind.start()
        }
    }

    // Lets the player go of its clip. The sink is detached first: that waits for the player's
    // rendering thread, which a stop of a paused player would otherwise wake to publish a frame
    // into the sink while the stop publishes its empty frame there from this thread.
    function unload() {
        player.videoOutput = null
        player.stop()
        player.source = ""
        player.videoOutput = sink
    }

    function reload() {
        mask.clear()
        root.freeze()
        loader.stop()
        rewind.stop()
        failure.stop()
        root.cycleDecoded = false
        root.awaitingLoopFrame = false
        root.loadedGeneration = -1
        compositor.forgetLoop()
        if (!root.active && root.retainFrame) {
            player.pause()
            return
        }
        if (!root.active)
            root.presentationReset += 1
        root.unload()
        if (root.active && String(root.source) !== "")
            loader.start()
    }

    onSourceChanged: reload()
    onGenerationChanged: reload()
    onActiveChanged: reload()
    // A player that waited on its first frame (a preloaded clip) plays on once it is released.
    onHoldAtFirstFrameChanged: {
        if (!root.holdAtFirstFrame && root.current && player.playbackState === MediaPlayer.PausedState)
            player.play()
    }
    Component.onCompleted: {
        reload()
        attachHitMask()
    }
    onHitTestingEnabledChanged: attachHitMask()

    // The hit mask follows the sink only while hit testing is on, and starts from the frame the
    // compositor received last instead of reading the sink's current frame.
    function attachHitMask() {
        mask.videoSink = root.hitTestingEnabled ? sink : null
        if (mask.videoSink)
            mask.adoptFrame(compositor.latestFrame())
    }

    Timer {
        id: loader
        interval: 16
        onTriggered: {
            root.loadedGeneration = root.generation
            root.lastFrameAt = root.clock()
            player.source = root.source
        }
    }

    // Starts the next play-through from the clip's start, on the next turn of the event loop and
    // only if the clip is still the one loaded. The player keeps its decoder: loading the clip
    // again would open the file, probe the hardware decoders and start new decoding threads at
    // every play-through. The FFmpeg back end of this Qt reports the end of the media again for a
    // short while after such a restart, before the first frame of the new play-through: each of
    // those ends starts it again (awaitingLoopFrame), none is taken as a play-through.
    Timer {
        id: rewind
        interval: 0
        property var forGeneration: -1
        property string forSource: ""
        onTriggered: {
            if (!root.isCurrent() || root.loadedGeneration !== forGeneration || String(root.source) !== forSource
                    || compositor.replaying)
                return
            root.lastFrameAt = root.clock()
            root.awaitingLoopFrame = true
            player.position = 0
            player.play()
        }
    }

    // Reports a player error on the next turn of the event loop: a clip that cannot be opened is
    // reported from inside the player's source change, where a host that loads another clip at
    // once would re-enter the player (the FFmpeg back end crashes). Reported once: the loaded
    // generation is forgotten, which also stops the stall watchdog.
    Timer {
        id: failure
        interval: 0
        property var forGeneration: -1
        onTriggered: {
            if (!root.isCurrent() || root.loadedGeneration !== forGeneration)
                return
            root.freeze()
            root.loadedGeneration = -1
            root.failed(forGeneration)
        }
    }

    // A first frame is decoded once it has stood for 50 ms. A busy GUI thread can take the end of
    // a short clip before that: the end then waits for the warm-up and follows the decoded event.
    Timer {
        id: warmUp
        interval: 50
        property var forGeneration: -1
        property bool mediaEnded: false
        onTriggered: {
            const ended = mediaEnded
            mediaEnded = false
            if (forGeneration !== root.loadedGeneration || !root.isCurrent())
                return
            root.frameReady = true
            root.cycleDecoded = true
            root.decoded(root.loadedGeneration)
            if (ended && root.isCurrent() && root.loadedGeneration === forGeneration && root.cycleDecoded
                    && player.mediaStatus === MediaPlayer.EndOfMedia)
                root.endPlayThrough()
        }
    }

    Timer {
        id: watchdog
        interval: 1000
        repeat: true
        running: root.current && !(player.playbackState === MediaPlayer.PausedState && root.frameReady)
        onTriggered: {
            if (root.clock() - root.lastFrameAt <= 10000)
                return
            const generation = root.loadedGeneration
            root.freeze()
            root.loadedGeneration = -1
            root.unload()
            root.failed(generation)
        }
    }

    VideoSink {
        id: sink
    }

    MediaPlayer {
        id: player
        videoOutput: sink
        loops: root.looping ? MediaPlayer.Infinite : 1
        onMediaStatusChanged: {
            if (!root.isCurrent())
                return
            if (mediaStatus === MediaPlayer.LoadedMedia) {
                if (!rewind.running) // the clip is about to be loaded again
                    play()
            } else if (mediaStatus === MediaPlayer.EndOfMedia) {
                if (root.awaitingLoopFrame) {
                    rewind.forGeneration = root.loadedGeneration
                    rewind.forSource = String(root.source)
                    rewind.restart()
                } else if (root.cycleDecoded)
                    root.endPlayThrough()
                else if (warmUp.running && warmUp.forGeneration === root.loadedGeneration)
                    warmUp.mediaEnded = true
            }
        }
        onPlaybackStateChanged: {
            // A restart that the player ended again at once, with no new report of the end.
            if (root.awaitingLoopFrame && root.isCurrent() && playbackState === MediaPlayer.StoppedState
                    && mediaStatus === MediaPlayer.EndOfMedia) {
                rewind.forGeneration = root.loadedGeneration
                rewind.forSource = String(root.source)
                rewind.restart()
            }
        }
        onErrorOccurred: {
            if (!root.isCurrent())
                return
            failure.forGeneration = root.loadedGeneration
            failure.start()
        }
    }

    Connections {
        target: compositor
        function onFrameOffered() {
            if (!root.isCurrent())
                return
            const size = root.frameSize
            if (size.width <= 0 || size.height <= 0) {
                root.freeze()
                return
            }
            // The last frame of the play-through before may still come in after its end: a frame of
            // the new one comes from a playing player.
            if (root.awaitingLoopFrame) {
                if (player.playbackState !== MediaPlayer.PlayingState || player.mediaStatus === MediaPlayer.EndOfMedia)
                    return
                root.awaitingLoopFrame = false
            }
            root.lastFrameAt = root.clock()
            if (root.holdAtFirstFrame)
                player.pause()
            if (!root.frameReady && !warmUp.running) {
                warmUp.forGeneration = root.loadedGeneration
                warmUp.start()
            }
        }
    }

    onPresentationResetChanged: compositor.release()
    onFrameReadyChanged: {
        const size = root.frameSize
        if (root.frameReady && size.width > 0 && size.height > 0)
            root.boxAspect = size.width / (2 * size.height)
    }

    PetFramePresentation {
        id: presentation
        playable: root.active
        frameReady: root.frameReady
        resetGeneration: root.presentationReset
    }

    Item {
        id: box
        width: Math.min(root.width, root.height * root.boxAspect)
        height: root.boxAspect > 0 ? width / root.boxAspect : 0
        anchors.centerIn: parent
        visible: (root.active || root.retainFrame)
                 && (presentation.showLiveVideo || presentation.showHeldVideo)

        // One pass straight into the window, only when a new frame is taken; while not live it
        // keeps the last frame drawn (the held frame).
        MixedVideoCompositor {
            id: compositor
            anchors.fill: parent
            videoSink: sink
            live: root.active && root.frameReady
            paced: root.paced
            replaysLoop: root.replaysLoop && root.looping
            onTakenFramesChanged: root.frameTaken()
            onLoopRecorded: root.restOnKeptLoop()
            onReplayingChanged: if (!replaying) root.resumeAfterKeptLoop()
        }
    }

    VideoFrameHitMask {
        id: mask
        x: box.x
        y: box.y
        width: box.width
        height: box.height
        frameRect: Qt.rect(0, 0, box.width, box.height)
        enabled: root.hitTestingEnabled && root.active && root.frameReady
    }
}
