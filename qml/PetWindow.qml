import QtQuick
import QtQuick.Window
import QtMultimedia
import Pawsel.Client

// One pet actor on the desktop: a transparent, frameless, always-on-top window of the pet's extent
// in which the pet's current clip plays (colour | alpha side by side, composed in one pass from the
// decoded frame by the video compositor), or a cell of the gaze atlas. A new clip decodes behind
// the last presented frame, which stays on screen until the new clip's first frame is admitted. Two pipelines: the active one and a
// standby one that prepares the next clip. Every deferred step carries the generation it was made
// for and gives up when the pet window has moved on to another one.
Window {
    id: petWindow
    title: "悬宠小伴"

    required property string actorId
    required property var runtime
    required property var media
    required property var bubble
    required property var settings
    required property var controller
    property string petSpecies: "cat"
    property var wellness: null
    property var homeSleep: null
    // The controller's skill view controller, when the creator does not give one.
    property var skills: controller && controller.skills ? controller.skills : null
    property int skillWheelDirection: 0

    // The skill menu and wheel views of the activities. The window hosts whatever component is
    // given here; without one (null), right clicks open nothing and the wheel is ignored.
    property Component skillMenuComponent: Component { SkillCommandMenu {} }
    property Component skillWheelComponent: Component { SkillWheelInput {} }

    signal petDropped(point globalPosition)
    signal petDragHover(point globalPosition, bool dragging)

    readonly property bool primaryActor: actorId === "primary"
    readonly property var perch: primaryActor ? controller : null

    // Visibility (the desktop shell may override it).
    readonly property bool ownVisibility: ((settings && settings.petVisible) || (wellness !== null && wellness.trialActive))
                                          && !controller.onboardingPending
                                          && !(skills && skills.opened)
                                          && !(primaryActor && controller.externalWindowHidden)
    // What the creating shell adds to the window's own rule (the pet at home, a rest session that
    // replaces the desktop pet); the window is shown by both together and by nothing else.
    property bool shellVisibility: true
    readonly property bool shownByRule: ownVisibility && shellVisibility

    // Derived states.
    readonly property bool skillPaused: skills ? skills.opened === true : false
    readonly property bool systemSuspended: controller.systemSuspended === true
    readonly property bool playbackSuspended: skillPaused || systemSuspended
    readonly property bool externalWindowFollowing: perch !== null && perch.externalWindowFollowing === true
    readonly property bool externalWindowSequenceActive: perch !== null && perch.externalWindowSequenceActive === true
    readonly property bool movementSuspended: playbackSuspended || externalWindowFollowing || externalWindowSequenceActive
    readonly property bool externalWindowResponding: externalWindowFollowing && perch.externalWindowResponding === true
    readonly property bool presentationLooping: externalWindowFollowing ? !externalWindowResponding
                                                : externalWindowSequenceActive ? perch.externalWindowSequenceLooping === true
                                                : runtime.animationLooping
    readonly property bool shouldPlay: visible && !playbackSuspended && !runtime.animationLocked
                                       && !runtime.assetBlocked && media.playable
    readonly property bool effectiveMirrorHorizontally: media.mirrorHorizontally !== runtime.interactionMirroredHorizontally

    // Playback state.
    property bool playbackFailed: false
    property var mediaSourceGeneration: 0
    property var readyFrameGeneration: -1
    property var presentationFrameGeneration: -1
    property bool mediaSwitchPending: false
    property var pendingMediaSourceGeneration: -1
    property int playbackStalledForMs: 0
    property int rgbFrameSequence: 0
    property int lastRgbFrameSequence: 0
    property int activePipelineIndex: 0
    property bool preparedHandoff: false
    property url failedPreloadSource
    property var failedPreloadGeneration: -1
    property var suspendedBoundaryGeneration: -1
    property var suspendedLoopGeneration: -1
    property var suspendedErrorGeneration: -1
    readonly property bool firstFrameReady: playbackPolicy.frameReadyForCurrentSource
    readonly property bool presentationFrameReady: firstFrameReady && presentationFrameGeneration === mediaSourceGeneration

    // Timing.
    property int framePresentationWarmupMs: 50
    property int mirroredCatchFadeDurationMs: 300
    property int firstFrameTimeoutMs: 8000
    property int playbackStallTimeoutMs: 6000
    property int playbackProgressIntervalMs: 1000
    property int mediaRetryIntervalMs: 500
    property int mediaOutputDetachDelayMs: 16

    // Gaze atlas.
    property url retainedMouseAtlasSource
    property int retainedMouseAtlasFrame: 0
    property bool mouseAtlasWasActive: false
    property bool mouseAtlasHandoffPending: false
    readonly property int currentMouseAtlasFrame: runtime.mouseAtlasFrame
    readonly property int presentedMouseAtlasFrame: media.mouseAtlas ? currentMouseAtlasFrame : retainedMouseAtlasFrame
    readonly property bool effectiveMouseAtlas: media.mouseAtlas || mouseAtlasHandoffPending
                                                || (runtime.catWandInteractionPresentationPending
                                                    && retainedMouseAtlasSource.toString() !== "")
    readonly property url effectiveMouseAtlasSource: media.mouseAtlas ? media.mouseAtlasSource : retainedMouseAtlasSource
    // The atlas picture is decoded when the atlas is first shown and kept until the window has
    // settled on something else (a reload without a hand-off, or the hand-off's video frame).
    property bool mouseAtlasPictureWanted: false
    onEffectiveMouseAtlasChanged: if (effectiveMouseAtlas) mouseAtlasPictureWanted = true

    // Screen approach reporting (primary actor).
    property var screenApproachSourceRevision: -1
    property var screenApproachDrawnGeneration: -1
    property var screenApproachReportedGeneration: -1

    // Desktop restore gate and perch frame reports (primary actor).
    property bool desktopRestoreArmed: false
    property var desktopRestoreDrawnGeneration: -1
    property var perchDrawnGeneration: -1
    property var perchReportedGeneration: -1
    readonly property bool desktopRestorePending: (wellness !== null && wellness.restoringDesktop === true)
                                                  || (homeSleep !== null && homeSleep.restoringDesktop === true)

    // Mirrored-catch crossfade.
    property var mirroredCatchGeneration: -1
    property bool mirroredCatchPending: false
    property bool mirroredCatchSnapshotTaken: false

    // Walking.
    property real roamVisualX: 0
    readonly property bool roamActive: runtime.roamingMovementActive
    readonly property real petVisualX: roamActive ? roamVisualX : x
    readonly property rect roamArea: runtime.availableGeometry
    // Where the picture sits inside the window while it walks, written together with the window's
    // position (applyRoamPosition) on whole pixels: while the window itself can follow the walk a
    // move changes nothing in the scene and costs no render; only past the area's edges does the
    // picture move inside the window.
    property real roamContentOffset: 0
    property real roamLeftInset: 0
    property real roamRightInset: 0
    readonly property real roamVisibleWidth: Math.max(0, width - roamLeftInset - roamRightInset)
    readonly property real roamViewportX: roamContentOffset + roamLeftInset

    // Pointer.
    property bool pointerDragging: false
    property real pressScreenX: 0
    property real pressScreenY: 0
    readonly property real dragStartDistance: Math.max(1, Application.styleHints.startDragDistance)

    // For the program's diagnostics and the tests: what is shown and how playback is judged.
    readonly property QtObject presentation: framePresentation
    readonly property QtObject policy: playbackPolicy

    // The active and the standby pipeline.
    readonly property Item rgbPipeline: activePipelineIndex === 0 ? pipelineA : pipelineB
    readonly property Item standbyPipeline: activePipelineIndex === 0 ? pipelineB : pipelineA

    objectName: primaryActor ? "petWindow" : "petWindow-" + actorId
    width: Math.max(1, runtime.petExtent)
    height: Math.max(1, runtime.petExtent)
    color: "transparent"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowDoesNotAcceptFocus
    visible: shownByRule

    function generationText(generation) {
        return String(generation)
    }

    // ---------------------------------------------------------------- presentation

    function presentCurrentFrame() {
        if (playbackSuspended || !firstFrameReady)
            return
        const generation = mediaSourceGeneration
        if (externalWindowFollowing) {
            if (!controller.prepareExternalWindowFrame(generation))
                return
            if (generation !== mediaSourceGeneration)
                return
        }
        runtime.presentFrisbeeCatch()
        runtime.presentCatWandInteraction()
        presentationFrameGeneration = mediaSourceGeneration
        preparedHandoff = false
        mouseAtlasHandoffPending = false
        releaseUnusedMouseAtlasPicture()
        Qt.callLater(function() {
            if (mirroredCatchPending && mirroredCatchSnapshotTaken && generation === mediaSourceGeneration)
                startMirroredCatchTransition()
        })
    }

    function synchronizeMouseAtlasHandoff() {
        if (media.mouseAtlas) {
            retainedMouseAtlasSource = media.mouseAtlasSource
            retainedMouseAtlasFrame = currentMouseAtlasFrame
            mouseAtlasWasActive = true
            mouseAtlasHandoffPending = false
        } else if (mouseAtlasWasActive) {
            mouseAtlasHandoffPending = media.playable && retainedMouseAtlasSource.toString() !== ""
            mouseAtlasWasActive = false
        }
    }

    function releaseUnusedMouseAtlasPicture() {
        if (effectiveMouseAtlas || !mouseAtlasPictureWanted)
            return
        mouseAtlasPictureWanted = false
        // Its 32 MiB texture and the allocations around its decoding are freed meanwhile.
        if (controller && typeof controller.releaseFreedMemorySoon === "function")
            controller.releaseFreedMemorySoon()
    }

    function dropRetainedPresentation() {
        clearStandbyPipeline()
        preparedHandoff = false
        failedPreloadSource = ""
        failedPreloadGeneration = -1
        retainedMouseAtlasSource = ""
        retainedMouseAtlasFrame = 0
        mouseAtlasWasActive = false
        mouseAtlasHandoffPending = false
        releaseUnusedMouseAtlasPicture()
    }

    function beginMirroredCatchCrossfade(generation) {
        mirroredCatchGeneration = generation
        mirroredCatchPending = true
        mirroredCatchSnapshotTaken = false
        mirroredCatchTransition.stop()
        incomingLayer.opacity = 1
        outgoingFrame.opacity = 1
        outgoingFrame.visible = true
        outgoingFrame.scheduleUpdate()
        mirroredCatchSnapshotTimer.restart()
    }

    function startMirroredCatchTransition() {
        if (playbackSuspended || !mirroredCatchPending)
            return
        if (mirroredCatchTransition.paused)
            mirroredCatchTransition.resume()
        else if (!mirroredCatchTransition.running)
            mirroredCatchTransition.start()
    }

    // ---------------------------------------------------------------- playback pipeline

    function reloadPlayback(allowPreparedHandoff, preserveRetryCount) {
        screenApproachSourceRevision = runtime.playbackRevision > 0 ? runtime.playbackRevision : -1
        screenApproachDrawnGeneration = -1
        screenApproachReportedGeneration = -1
        const previousGeneration = mediaSourceGeneration
        const keptRetryCount = preserveRetryCount ? playbackPolicy.retryCount : 0
        if (!allowPreparedHandoff)
            clearStandbyPipeline()
        preparedHandoff = false
        synchronizeMouseAtlasHandoff()
        releaseUnusedMouseAtlasPicture()
        retryTimer.stop()
        warmupTimer.stop()
        presentationFrameGeneration = -1
        stopPlaybackWatchdogs()
        suspendedBoundaryGeneration = -1
        suspendedLoopGeneration = -1
        suspendedErrorGeneration = -1
        startFrameGeneration()
        if (!allowPreparedHandoff)
            console.info("media_playback_reload revision=" + generationText(mediaSourceGeneration)
                         + " reason=" + (preserveRetryCount ? "retry" : "system_resume"))
        playbackPolicy.retryCount = keptRetryCount
        rgbFrameSequence = 0
        lastRgbFrameSequence = 0
        playbackFailed = false
        beginMediaSwitch(previousGeneration)
        Qt.callLater(synchronizePreload)
    }

    function startFrameGeneration() {
        readyFrameGeneration = -1
        mediaSourceGeneration = media.startFrameGeneration()
    }

    function beginMediaSwitch(previousGeneration) {
        const generation = mediaSourceGeneration
        console.info(JSON.stringify({ event: "media_switch_begin", generation: generation }))
        const pipeline = rgbPipeline
        if (!pipeline || !pipeline.player || !pipeline.output)
            return
        if (adoptPreparedPipeline(previousGeneration))
            return
        clearStandbyPipeline()
        outputRebindTimer.stop()
        pendingMediaSourceGeneration = generation
        mediaSwitchPending = true
        stopPlaybackWatchdogs()
        pipeline.generation = generation
        pipeline.lastPosition = 0
        pipeline.ownRewind = true
        pipeline.awaitingLoopFrame = false
        pipeline.playWhenReady = shouldPlay && !playbackFailed
        pipeline.restartPositionWhenReady = true
        unloadPlayer(pipeline)
        outputRebindTimer.restart()
    }

    function finishMediaSwitch() {
        const generation = mediaSourceGeneration
        if (!mediaSwitchPending || pendingMediaSourceGeneration !== generation)
            return
        const pipeline = rgbPipeline
        attachVideoSinks()
        if (media.playable && media.primarySource.toString() !== "") {
            pipeline.player.source = media.primarySource
            pipeline.player.videoOutput = pipeline.output.videoSink
        }
        mediaSwitchPending = false
        restartPlayback()
        console.info(JSON.stringify({ event: "media_switch_returned", generation: generation }))
    }

    // shownFrame: the frame the active sink already shows for the current generation (a prepared
    // pipeline taken over), as its frame watch received it.
    function attachVideoSinks(shownFrame) {
        const pipeline = rgbPipeline
        if (!pipeline || !pipeline.output)
            return
        if (shownFrame === undefined)
            controller.attachPetVideoSink(actorId, pipeline.output.videoSink, mediaSourceGeneration)
        else
            controller.attachPetVideoSink(actorId, pipeline.output.videoSink, mediaSourceGeneration, shownFrame)
    }

    // Lets a pipeline's player go of its clip. Its sink is detached first: that waits for the
    // player's rendering thread, which a stop would otherwise wake to publish a frame into the sink
    // while the stop publishes its empty frame there from this thread (this Qt does both for a
    // paused player). What the sink showed stays; the frame watch forgets it.
    function unloadPlayer(pipeline) {
        pipeline.player.videoOutput = null
        pipeline.player.stop()
        pipeline.player.source = ""
        pipeline.frameWatch.forget()
    }

    function windowPeekPreparationPossible() {
        return externalWindowSequenceActive && !playbackSuspended && visible
                && perch !== null && perch.externalWindowPreparationId > 0
    }

    function synchronizePreload() {
        const preparationId = perch !== null ? perch.externalWindowPreparationId : 0
        const preparationSource = perch !== null ? perch.externalWindowPreparationSource : ""
        const preparing = preparationId > 0 && preparationSource.toString() !== ""
        const wanted = preparing ? preparationSource : media.preloadSource
        const standby = standbyPipeline
        if ((!shouldPlay && !(preparing && windowPeekPreparationPossible()))
                || (externalWindowFollowing && !preparing)
                || wanted.toString() === ""
                || (!preparing && wanted.toString() === media.primarySource.toString())) {
            clearStandbyPipeline()
            return
        }
        if (standby.preloading && standby.preparedSource.toString() === wanted.toString()
                && standby.preloadForGeneration === mediaSourceGeneration
                && standby.windowFollowRequest === (preparing ? preparationId : 0))
            return
        if (!preparing && failedPreloadGeneration === mediaSourceGeneration
                && failedPreloadSource.toString() === wanted.toString())
            return
        clearStandbyPipeline()
        standby.generation = -1
        standby.preloadForGeneration = mediaSourceGeneration
        standby.preloadIdentity = media.presentationResetGeneration
        standby.windowFollowRequest = preparing ? preparationId : 0
        standby.preparedSource = wanted
        standby.preloading = true
        standby.player.videoOutput = standby.output.videoSink
        standby.player.source = wanted
    }

    function clearStandbyPipeline() {
        const standby = standbyPipeline
        if (!standby || !standby.player)
            return
        standby.preloading = false
        standby.preloadFrameReady = false
        standby.followCommitQueued = false
        standby.awaitingLoopFrame = false
        standby.preparedSource = ""
        standby.preloadForGeneration = -1
        standby.windowFollowRequest = 0
        unloadPlayer(standby)
    }

    function preloadStartAllowed(pipeline) {
        const status = pipeline.player.mediaStatus
        return (status === MediaPlayer.LoadedMedia || status === MediaPlayer.BufferingMedia
                || status === MediaPlayer.BufferedMedia || status === MediaPlayer.EndOfMedia)
                && (shouldPlay || windowPeekPreparationPossible())
    }

    function queueWindowFollowCommit(pipeline) {
        if (pipeline.followCommitQueued)
            return
        pipeline.followCommitQueued = true
        const request = pipeline.windowFollowRequest
        const generation = pipeline.preloadForGeneration
        const source = pipeline.preparedSource.toString()
        Qt.callLater(function() {
            pipeline.followCommitQueued = false
            const stillWanted = shouldPlay || windowPeekPreparationPossible()
            if (!stillWanted || externalWindowFollowing || pipeline !== standbyPipeline || !pipeline.preloading
                    || !pipeline.preloadFrameReady || pipeline.windowFollowRequest !== request
                    || perch === null || perch.externalWindowPreparationId !== request
                    || generation !== mediaSourceGeneration || pipeline.preparedSource.toString() !== source)
                return
            if (!controller.reportExternalWindowFollowPrepared(request, generation)
                    && perch.externalWindowPreparationId === request)
                controller.reportExternalWindowPreparationFailed(request)
        })
    }

    function handlePreloadFrame(pipeline) {
        if (!pipeline.preloading || pipeline.preloadFrameReady)
            return
        if (pipeline.player.source.toString() !== pipeline.preparedSource.toString())
            return
        // The size of the frame reported, as the watch received it: the sink itself is not read
        // while its player publishes.
        const size = pipeline.frameWatch.lastFrameSize()
        if (!(size.width > 0))
            return
        pipeline.preloadFrameReady = true
        pipeline.player.pause()
        if (pipeline.windowFollowRequest > 0)
            queueWindowFollowCommit(pipeline)
    }

    function handlePreloadError(pipeline) {
        const request = pipeline.windowFollowRequest
        failedPreloadSource = pipeline.preparedSource
        failedPreloadGeneration = pipeline.preloadForGeneration
        clearStandbyPipeline()
        if (request > 0)
            controller.reportExternalWindowPreparationFailed(request)
    }

    function adoptPreparedPipeline(previousGeneration) {
        const standby = standbyPipeline
        if (!shouldPlay || !standby.preloading)
            return false
        if (standby.windowFollowRequest > 0 && !standby.preloadFrameReady)
            return false
        if (standby.preloadForGeneration !== previousGeneration
                || standby.preloadIdentity !== media.presentationResetGeneration
                || standby.preparedSource.toString() !== media.primarySource.toString())
            return false
        const previous = rgbPipeline
        // The frame the prepared sink shows, as its frame watch received it on this thread.
        const shownFrame = standby.frameWatch.lastFrame()
        outputRebindTimer.stop()
        activePipelineIndex = activePipelineIndex === 0 ? 1 : 0
        const adopted = rgbPipeline
        adopted.preloading = false
        adopted.preloadForGeneration = -1
        adopted.windowFollowRequest = 0
        adopted.generation = mediaSourceGeneration
        adopted.lastPosition = adopted.player.position
        adopted.awaitingLoopFrame = false
        adopted.restartPositionWhenReady = false
        adopted.playWhenReady = shouldPlay
        mediaSwitchPending = false
        preparedHandoff = true
        previous.player.pause()
        presentedFrame.adoptFrame(shownFrame)
        attachVideoSinks(shownFrame)
        if (firstFrameReady)
            presentCurrentFrame()
        updatePlayback()
        return true
    }

    function restartPlayback() {
        playbackPolicy.beginAttempt()
        stopPlaybackWatchdogs()
        readyFrameGeneration = -1
        media.resetFrameState()
        const pipeline = rgbPipeline
        if (pipeline && pipeline.player && !mediaSwitchPending) {
            const generation = mediaSourceGeneration
            pipeline.awaitingLoopFrame = false
            pipeline.playWhenReady = shouldPlay && !playbackFailed
            pipeline.restartPositionWhenReady = true
            pipeline.lastPosition = 0
            pipeline.ownRewind = true
            // No stop: its player has just been given the clip, and tryStartPlayback rewinds it by
            // position (a stop with the sink attached races the player's rendering thread).
            Qt.callLater(function() {
                if (generation === mediaSourceGeneration)
                    tryStartPlayback()
            })
        }
    }

    // A looping clip plays on from its start without stopping its player: the decoder, the frame
    // state and the presented frame stay, so the picture runs on across the wrap. Until the player
    // has shown a frame of the new cycle, the ends of media it reports again belong to the old one.
    function loopPlayback() {
        const pipeline = rgbPipeline
        if (!pipeline || !pipeline.player || mediaSwitchPending)
            return
        playbackPolicy.beginAttempt()
        pipeline.awaitingLoopFrame = true
        pipeline.lastPosition = 0
        pipeline.ownRewind = true
        pipeline.playWhenReady = shouldPlay && !playbackFailed
        pipeline.restartPositionWhenReady = true
        tryStartPlayback()
    }

    function suspensionMarksCurrent() {
        const generation = mediaSourceGeneration
        return suspendedBoundaryGeneration === generation || suspendedLoopGeneration === generation
                || suspendedErrorGeneration === generation
    }

    function tryStartPlayback() {
        const pipeline = rgbPipeline
        if (!pipeline || !pipeline.player || mediaSwitchPending || !pipeline.playWhenReady)
            return
        if (pipeline.generation !== mediaSourceGeneration || !shouldPlay || playbackFailed || suspensionMarksCurrent())
            return
        const player = pipeline.player
        if (player.source.toString() === "" || player.source.toString() !== media.primarySource.toString())
            return
        const status = player.mediaStatus
        if (status !== MediaPlayer.LoadedMedia && status !== MediaPlayer.BufferingMedia
                && status !== MediaPlayer.BufferedMedia && status !== MediaPlayer.EndOfMedia)
            return
        if (pipeline.restartPositionWhenReady) {
            pipeline.restartPositionWhenReady = false
            pipeline.lastPosition = 0
            pipeline.ownRewind = true
            player.position = 0
        }
        player.play()
    }

    function updatePlayback() {
        const pipeline = rgbPipeline
        if (!pipeline || !pipeline.player)
            return
        if (mediaSwitchPending) {
            pipeline.playWhenReady = shouldPlay && !playbackFailed
            return
        }
        if (shouldPlay && !playbackFailed) {
            pipeline.playWhenReady = true
            tryStartPlayback()
        } else {
            pipeline.playWhenReady = false
            stopPlaybackWatchdogs()
            pipeline.player.pause()
        }
    }

    // Until the first frame of the source has come, only the first-frame watchdog runs: the
    // progress watchdog counts frames that stop coming, and counting the ones that never came
    // would give up on a slow first frame after the shorter stall timeout.
    function startPlaybackWatchdogs() {
        if (!shouldPlay || playbackFailed)
            return
        if (!firstFrameReady) {
            progressWatchdog.stop()
            firstFrameWatchdog.restart()
            return
        }
        firstFrameWatchdog.stop()
        if (!progressWatchdog.running) {
            lastRgbFrameSequence = rgbFrameSequence
            playbackStalledForMs = 0
            playbackPolicy.resetProgress()
            progressWatchdog.start()
        }
    }

    function stopPlaybackWatchdogs() {
        firstFrameWatchdog.stop()
        progressWatchdog.stop()
        playbackStalledForMs = 0
    }

    function observePlaybackProgress(playing, position, duration) {
        const progressed = playing && rgbFrameSequence > lastRgbFrameSequence
        if (progressed) {
            lastRgbFrameSequence = rgbFrameSequence
            if (!playbackPolicy.observePositionProgress(position, duration, playbackProgressIntervalMs,
                                                        playbackStallTimeoutMs)) {
                playbackStalledForMs = playbackStallTimeoutMs
                handlePlaybackError()
                return false
            }
            playbackStalledForMs = 0
            return true
        }
        playbackStalledForMs += playbackProgressIntervalMs
        if (playbackStalledForMs >= playbackStallTimeoutMs) {
            stopPlaybackWatchdogs()
            handlePlaybackError()
            return false
        }
        return true
    }

    function handlePlaybackPositionChanged(pipeline, position, duration) {
        if (systemSuspended || externalWindowFollowing)
            return
        // The window's own rewinds (the end-of-media restart, a new clip, a retry) are never wraps;
        // only a player that loops by itself wraps.
        if (pipeline.ownRewind || pipeline.awaitingLoopFrame) {
            pipeline.lastPosition = 0
            if (pipeline.player.playbackState === MediaPlayer.PlayingState)
                pipeline.ownRewind = false
            return
        }
        const previous = pipeline.lastPosition
        pipeline.lastPosition = position
        if (pipeline.generation !== mediaSourceGeneration || !runtime.animationLooping)
            return
        if (!(duration > 0) || previous < 0.75 * duration || position > 0.25 * duration)
            return
        if (runtime.dragging || runtime.assetBlocked)
            return
        if (playbackSuspended)
            suspendedLoopGeneration = mediaSourceGeneration
        else
            runtime.animationBoundary()
    }

    function handlePlaybackError() {
        if (systemSuspended)
            return
        if (playbackSuspended) {
            suspendedErrorGeneration = mediaSourceGeneration
            return
        }
        if (runtime.assetBlocked) {
            retryTimer.stop()
            stopPlaybackWatchdogs()
            return
        }
        playbackPolicy.handlePlaybackError()
    }

    function advanceAnimationBoundary(generation) {
        runtime.animationBoundary()
        if (runtime.animationLooping && generation === mediaSourceGeneration)
            loopPlayback()
    }

    function resumeSuspendedPlayback() {
        if (playbackSuspended)
            return
        const generation = mediaSourceGeneration
        const errorMark = suspendedErrorGeneration
        const boundaryMark = suspendedBoundaryGeneration
        const loopMark = suspendedLoopGeneration
        suspendedErrorGeneration = -1
        suspendedBoundaryGeneration = -1
        suspendedLoopGeneration = -1
        if (errorMark === generation)
            handlePlaybackError()
        else if (boundaryMark === generation)
            playbackPolicy.handleEndOfMedia()
        else if (loopMark === generation)
            runtime.animationBoundary()
        if (firstFrameReady && presentationFrameGeneration !== mediaSourceGeneration) {
            if (preparedHandoff)
                presentCurrentFrame()
            else
                warmupTimer.restart()
        }
        if (mirroredCatchPending && !mirroredCatchSnapshotTaken && mirroredCatchGeneration === mediaSourceGeneration)
            mirroredCatchSnapshotTimer.restart()
        else if (mirroredCatchPending && mirroredCatchSnapshotTaken && presentationFrameReady)
            startMirroredCatchTransition()
        if (playbackFailed)
            retryTimer.restart()
        updatePlayback()
    }

    function handlePlayerStatus(pipeline) {
        if (systemSuspended)
            return
        if (pipeline === standbyPipeline) {
            if (pipeline.preloading && !pipeline.preloadFrameReady && preloadStartAllowed(pipeline))
                pipeline.player.play()
            return
        }
        if (pipeline.player.mediaStatus === MediaPlayer.EndOfMedia && pipeline.generation === mediaSourceGeneration) {
            // The old cycle's end, reported again by a player that has not yet started the new
            // one: start it again, it is no new cycle.
            if (pipeline.awaitingLoopFrame) {
                const generation = mediaSourceGeneration
                pipeline.restartPositionWhenReady = true
                pipeline.playWhenReady = shouldPlay && !playbackFailed
                Qt.callLater(function() {
                    if (generation === mediaSourceGeneration)
                        tryStartPlayback()
                })
                return
            }
            pipeline.lastPosition = 0
            pipeline.ownRewind = true
            playbackPolicy.handleEndOfMedia()
            return
        }
        tryStartPlayback()
    }

    function handlePlayerState(pipeline) {
        if (pipeline !== rgbPipeline || pipeline.generation !== mediaSourceGeneration)
            return
        if (pipeline.player.playbackState === MediaPlayer.PlayingState) {
            pipeline.playWhenReady = false
            startPlaybackWatchdogs()
        } else if (pipeline.playWhenReady) {
            const generation = mediaSourceGeneration
            Qt.callLater(function() {
                if (generation === mediaSourceGeneration)
                    tryStartPlayback()
            })
        }
    }

    // A player may report an error from inside the call that set its source; its source must not
    // change again before that call has returned (the media backend crashes). The error is
    // handled on the next event-loop turn, if the pipeline still plays what failed.
    function handlePlayerError(pipeline) {
        if (pipeline === standbyPipeline) {
            if (!pipeline.preloading)
                return
            const preparedSource = pipeline.preparedSource.toString()
            const preparedFor = pipeline.preloadForGeneration
            const request = pipeline.windowFollowRequest
            Qt.callLater(function() {
                if (pipeline === standbyPipeline && pipeline.preloading
                        && pipeline.preparedSource.toString() === preparedSource
                        && pipeline.preloadForGeneration === preparedFor && pipeline.windowFollowRequest === request)
                    handlePreloadError(pipeline)
            })
            return
        }
        const generation = mediaSourceGeneration
        if (pipeline.generation !== generation)
            return
        pipeline.playWhenReady = false
        Qt.callLater(function() {
            if (pipeline === rgbPipeline && pipeline.generation === generation && generation === mediaSourceGeneration)
                handlePlaybackError()
        })
    }

    function handlePlayerFrame(pipeline) {
        if (systemSuspended)
            return
        if (pipeline === standbyPipeline) {
            handlePreloadFrame(pipeline)
            return
        }
        if (pipeline.generation !== mediaSourceGeneration)
            return
        rgbFrameSequence += 1
        // The old cycle's last frame may still come in after its end: a frame of the new cycle
        // comes from a playing player.
        if (pipeline.awaitingLoopFrame && pipeline.player.playbackState === MediaPlayer.PlayingState
                && pipeline.player.mediaStatus !== MediaPlayer.EndOfMedia)
            pipeline.awaitingLoopFrame = false
    }

    // ---------------------------------------------------------------- frame swaps

    function reportScreenApproachFrame() {
        const generation = mediaSourceGeneration
        if (!primaryActor || !runtime.screenApproaching || !visible || !(opacity > 0) || !presentationFrameReady
                || playbackSuspended || screenApproachSourceRevision !== runtime.playbackRevision
                || String(media.declaredAnimationKey).toLowerCase() !== "interaction_3_approach"
                || screenApproachReportedGeneration === generation)
            return
        if (screenApproachDrawnGeneration !== generation) {
            screenApproachDrawnGeneration = generation
            petWindow.requestUpdate()
            return
        }
        screenApproachReportedGeneration = generation
        runtime.reportScreenApproachPresented(screenApproachSourceRevision)
    }

    function synchronizeDesktopRestoreGate() {
        if (!desktopRestorePending) {
            desktopRestoreArmed = false
            desktopRestoreDrawnGeneration = -1
            return
        }
        if (desktopRestoreArmed)
            return
        desktopRestoreArmed = true
        desktopRestoreDrawnGeneration = -1
        presentationFrameGeneration = -1
        framePresentation.hasPresentedVideoFrame = false
        // A frame that is already admitted is presented again, so that the gate sees it drawn.
        if (firstFrameReady && !playbackSuspended)
            warmupTimer.restart()
    }

    function reportDesktopRestoreFrame() {
        if (!desktopRestorePending || !desktopRestoreArmed || !presentationFrameReady || playbackFailed)
            return
        const generation = mediaSourceGeneration
        if (desktopRestoreDrawnGeneration !== generation) {
            desktopRestoreDrawnGeneration = generation
            petWindow.requestUpdate()
            return
        }
        desktopRestoreArmed = false
        if (homeSleep !== null && homeSleep.restoringDesktop)
            homeSleep.completeDesktopRestore()
        else if (wellness !== null)
            wellness.completeDesktopRestore()
    }

    function reportPerchFrame() {
        if (!primaryActor || !(externalWindowFollowing || externalWindowSequenceActive) || !visible
                || !presentationFrameReady || playbackSuspended)
            return
        const generation = mediaSourceGeneration
        if (perchReportedGeneration === generation)
            return
        const report = function() {
            if (externalWindowFollowing)
                controller.reportExternalWindowFollowPresented(generation)
            else
                controller.reportExternalWindowSequencePresented(generation)
        }
        if (controller.externalWindowAwaitingFrame) {
            if (perchDrawnGeneration !== generation) {
                perchDrawnGeneration = generation
            } else {
                report()
            }
            petWindow.requestUpdate()
            return
        }
        perchReportedGeneration = generation
        report()
    }

    onFrameSwapped: {
        reportScreenApproachFrame()
        reportDesktopRestoreFrame()
        reportPerchFrame()
    }

    // ---------------------------------------------------------------- walking

    function writePetPosition(position) {
        y = position.y
        if (roamActive) {
            roamVisualX = position.x
            applyRoamPosition()
        } else {
            x = position.x
        }
    }

    function applyRoamPosition() {
        if (!roamActive) {
            setRoamLayout(0, 0, 0)
            return
        }
        const area = runtime.availableGeometry
        const right = area.x + area.width
        const drawnX = Math.round(roamVisualX)
        const windowX = Math.round(Math.max(area.x, Math.min(roamVisualX, Math.max(area.x, right - width))))
        x = windowX
        setRoamLayout(drawnX - windowX, Math.max(0, area.x - drawnX), Math.max(0, drawnX + width - right))
        runtime.reportRoamWindowPosition(Qt.point(roamVisualX, y))
    }

    // Set after the window's position, never as bindings on the walk: an item moved and moved back
    // in between still draws again.
    function setRoamLayout(offset, leftInset, rightInset) {
        roamContentOffset = offset
        roamLeftInset = leftInset
        roamRightInset = rightInset
    }
    onRoamAreaChanged: applyRoamPosition()
    onWidthChanged: applyRoamPosition()

    function walkWaitsForFrame() {
        return media.playable && !presentationFrameReady
    }

    function startRoamSegment() {
        if (runtime.assetBlocked || !roamActive || walkWaitsForFrame())
            return
        roamAnimation.stop()
        writePetPosition(runtime.roamSegmentStart)
        roamAnimation.from = runtime.roamSegmentStart.x
        roamAnimation.to = runtime.roamTarget.x
        roamAnimation.duration = Math.max(1, runtime.roamSegmentDuration)
        roamAnimation.restart()
        if (movementSuspended)
            roamAnimation.pause()
    }

    function stopRoamAt(positionX) {
        if (roamAnimation.running)
            roamAnimation.stop()
        runtime.setPosition(Qt.point(positionX, y))
    }

    onRoamVisualXChanged: applyRoamPosition()
    onRoamActiveChanged: {
        if (roamActive) {
            roamVisualX = x
            applyRoamPosition()
        } else {
            if (roamAnimation.running) {
                roamAnimation.stop()
                runtime.setPosition(Qt.point(roamVisualX, y))
            }
            x = Math.round(roamVisualX)
            applyRoamPosition()
        }
    }
    onMovementSuspendedChanged: {
        if (movementSuspended) {
            if (roamAnimation.running)
                roamAnimation.pause()
            if (mirroredCatchTransition.running)
                mirroredCatchTransition.pause()
        } else if (roamAnimation.paused && (!media.playable || presentationFrameReady)) {
            roamAnimation.resume()
        }
    }
    onPresentationFrameReadyChanged: {
        if (!roamActive)
            return
        if (!presentationFrameReady) {
            if (roamAnimation.running && !roamAnimation.paused)
                roamAnimation.pause()
        } else if (roamAnimation.paused) {
            if (!movementSuspended)
                roamAnimation.resume()
        } else if (!roamAnimation.running) {
            startRoamSegment()
        }
    }

    // The walk from `from` to `to` over `duration` ms, with the controls of an animation (restart,
    // stop, pause, resume, finished). It steps the window with each new video frame the pet draws
    // (or every 33 ms while it draws none) instead of running an animation: while an animation
    // runs the render loop syncs the window at every display frame, and each of those syncs drew
    // the unchanged pet again; stepped with the frames, a step past the area's edges that moves the
    // picture inside the window draws with the frame.
    QtObject {
        id: roamAnimation
        objectName: "petRoamAnimation"
        property real from: 0
        property real to: 0
        property int duration: 1
        property bool running: false
        property bool paused: false
        // Time walked before the current stretch, and when the current stretch began.
        property real walkedMs: 0
        property real stretchStartMs: 0
        signal finished()

        readonly property Timer ticker: Timer {
            interval: 33
            repeat: true
            running: roamAnimation.running && !roamAnimation.paused && !presentedFrame.live
            onTriggered: roamAnimation.step()
        }
        readonly property Connections frameSteps: Connections {
            target: presentedFrame
            function onTakenFramesChanged() {
                if (roamAnimation.running && !roamAnimation.paused)
                    roamAnimation.step()
            }
        }

        function stretchMs() {
            return running && !paused ? Math.max(0, Date.now() - stretchStartMs) : 0
        }
        function step() {
            const progress = Math.min(1, (walkedMs + stretchMs()) / Math.max(1, duration))
            petWindow.roamVisualX = from + (to - from) * progress
            if (progress < 1)
                return
            running = false
            paused = false
            finished()
        }
        function restart() {
            running = false
            paused = false
            walkedMs = 0
            stretchStartMs = Date.now()
            petWindow.roamVisualX = from
            running = true
        }
        function stop() {
            running = false
            paused = false
        }
        function pause() {
            if (!running || paused)
                return
            walkedMs += stretchMs()
            paused = true
        }
        function resume() {
            if (!running || !paused)
                return
            stretchStartMs = Date.now()
            paused = false
        }
        onFinished: {
            if (petWindow.runtime.assetBlocked || !petWindow.roamActive)
                return
            if (petWindow.runtime.roamReturning)
                petWindow.runtime.completeRoamRoute()
            else
                petWindow.runtime.advanceRoamRoute()
        }
    }

    // ---------------------------------------------------------------- pointer

    function shouldStartPointerDrag(screenX, screenY) {
        return Math.hypot(screenX - pressScreenX, screenY - pressScreenY) >= dragStartDistance
    }

    function pinPetWhereSeen() {
        if (roamAnimation.running)
            roamAnimation.stop()
        runtime.setPosition(Qt.point(petVisualX, y))
    }

    function cancelPointerInteraction() {
        petDragHover(Qt.point(0, 0), false)
        if (pointerDragging && bubble)
            bubble.resume()
        pointerDragging = false
        controller.setPetPointerCaptured(false)
    }

    function closeSkillMenu() {
        if (skillMenuLoader.item && skillMenuLoader.item.visible)
            skillMenuLoader.item.close()
    }

    readonly property bool skillMenuVisible: skillMenuLoader.item !== null && skillMenuLoader.item.visible === true
    // The skill menu's own window (the controller hit-tests it with the pet window).
    readonly property var skillMenuWindow: skillMenuHost

    // ---------------------------------------------------------------- reactions

    Connections {
        target: petWindow.media
        function onMediaChanged() { petWindow.reloadPlayback(true, false) }
        function onFrameReadyChanged() {
            if (petWindow.media.frameReady) {
                petWindow.readyFrameGeneration = petWindow.mediaSourceGeneration
                petWindow.presentationFrameGeneration = -1
                if (petWindow.preparedHandoff)
                    petWindow.presentCurrentFrame()
                else
                    warmupTimer.restart()
                petWindow.startPlaybackWatchdogs()
            } else {
                warmupTimer.stop()
                petWindow.presentationFrameGeneration = -1
                progressWatchdog.stop()
                if (petWindow.shouldPlay && !petWindow.playbackFailed)
                    firstFrameWatchdog.restart()
            }
        }
        function onPresentationResetGenerationChanged() { petWindow.dropRetainedPresentation() }
    }

    Connections {
        target: petWindow.runtime
        function onPositionChanged() {
            if (!roamAnimation.running || roamAnimation.paused)
                petWindow.writePetPosition(petWindow.runtime.position)
        }
        function onMouseAtlasFrameChanged() {
            if (petWindow.media.mouseAtlas)
                petWindow.retainedMouseAtlasFrame = petWindow.currentMouseAtlasFrame
        }
        function onRoamRouteChanged() {
            if (!petWindow.runtime.assetBlocked && petWindow.roamActive)
                petWindow.startRoamSegment()
        }
        function onAnimationChanged() {
            const runtime = petWindow.runtime
            if (runtime.animationLocked || runtime.assetBlocked) {
                if (runtime.animationLocked)
                    petWindow.cancelPointerInteraction()
                if (roamAnimation.running) {
                    roamAnimation.stop()
                    runtime.setPosition(Qt.point(petWindow.petVisualX, petWindow.y))
                }
                return
            }
            if (!petWindow.roamActive) {
                if (roamAnimation.running) {
                    roamAnimation.stop()
                    runtime.setPosition(Qt.point(petWindow.roamVisualX, petWindow.y))
                }
                return
            }
            if (!roamAnimation.running || Math.abs(roamAnimation.to - runtime.roamTarget.x) > 0.01)
                petWindow.startRoamSegment()
        }
        function onAssetBlockedChanged() {
            if (petWindow.runtime.assetBlocked) {
                if (roamAnimation.running) {
                    roamAnimation.stop()
                    petWindow.runtime.setPosition(Qt.point(petWindow.petVisualX, petWindow.y))
                }
            } else if (petWindow.roamActive) {
                petWindow.startRoamSegment()
            }
        }
        function onRoamInterruptionPositionRequested(position) {
            roamAnimation.stop()
            petWindow.writePetPosition(position)
        }
        function onStateChanged() {
            if (!petWindow.runtime.dragging && petWindow.pointerDragging)
                petWindow.cancelPointerInteraction()
        }
        function onScreenApproachEvent(event, reason) {
            if (event !== "screen_approach_aborted")
                return
            if (["user_hidden", "screen_changed", "system_lock", "system_sleep", "application_exit",
                 "resource_changed", "playback_failed"].indexOf(reason) >= 0)
                fogWindow.cancel()
        }
    }

    Connections {
        target: petWindow.wellness
        ignoreUnknownSignals: true
        function onChanged() { petWindow.synchronizeDesktopRestoreGate() }
    }

    Connections {
        target: petWindow.homeSleep
        ignoreUnknownSignals: true
        function onChanged() { petWindow.synchronizeDesktopRestoreGate() }
    }

    Connections {
        target: petWindow.controller
        ignoreUnknownSignals: true
        function onExternalWindowPreparationChanged() { Qt.callLater(petWindow.synchronizePreload) }
        function onDesktopSkillMenuChanged() {
            if (!petWindow.controller.desktopSkillMenuOpen)
                petWindow.closeSkillMenu()
        }
    }

    Connections {
        target: petWindow.skills
        ignoreUnknownSignals: true
        function onChanged() {
            if (!petWindow.skills || petWindow.skills.opened)
                petWindow.closeSkillMenu()
        }
    }

    onSkillsChanged: if (!skills) closeSkillMenu()

    onShouldPlayChanged: {
        if (!shouldPlay)
            retryTimer.stop()
        updatePlayback()
        Qt.callLater(synchronizePreload)
    }

    onSystemSuspendedChanged: {
        if (systemSuspended) {
            retryTimer.stop()
            stopPlaybackWatchdogs()
            clearStandbyPipeline()
        } else {
            reloadPlayback(false, false)
        }
    }

    onPlaybackSuspendedChanged: {
        if (!playbackSuspended)
            Qt.callLater(resumeSuspendedPlayback)
    }

    onVisibleChanged: {
        if (!visible) {
            perchDrawnGeneration = -1
            perchReportedGeneration = -1
        }
    }

    onExternalWindowFollowingChanged: {
        if (!externalWindowFollowing) {
            perchDrawnGeneration = -1
            perchReportedGeneration = -1
            // A frame held back for a perch anchor that was never committed is shown now: nothing
            // else would present it before the next clip.
            if (firstFrameReady && presentationFrameGeneration !== mediaSourceGeneration && !playbackSuspended
                    && !warmupTimer.running)
                warmupTimer.restart()
        }
    }

    readonly property bool runtimeScreenApproaching: runtime.screenApproaching
    onRuntimeScreenApproachingChanged: {
        if (runtimeScreenApproaching) {
            cancelPointerInteraction()
        } else {
            screenApproachDrawnGeneration = -1
            screenApproachReportedGeneration = -1
        }
    }

    PetPlaybackPolicy {
        id: playbackPolicy
        objectName: "petPlaybackPolicy"
        looping: petWindow.presentationLooping
        dragging: petWindow.runtime.dragging
        sourceRevision: petWindow.mediaSourceGeneration
        readyFrameRevision: petWindow.readyFrameGeneration
        rawFrameReady: petWindow.media.frameReady

        onReplayRequested: {
            if (petWindow.playbackSuspended) {
                petWindow.suspendedBoundaryGeneration = petWindow.mediaSourceGeneration
                return
            }
            if (petWindow.runtime.assetBlocked)
                return
            petWindow.playbackFailed = false
            petWindow.loopPlayback()
        }
        onAdvanceRequested: {
            const generation = petWindow.mediaSourceGeneration
            if (petWindow.playbackSuspended) {
                petWindow.suspendedBoundaryGeneration = generation
                return
            }
            if (petWindow.runtime.assetBlocked)
                return
            if (petWindow.externalWindowFollowing) {
                if (petWindow.externalWindowResponding)
                    petWindow.controller.reportExternalWindowResponseEnded(generation)
                else
                    petWindow.loopPlayback()
                return
            }
            // A looping step of the sequence (the pet's own loop, handed back) plays on as the
            // pet's loop does: where the player does not loop by itself, its end is the wrap.
            if (petWindow.externalWindowSequenceActive && !petWindow.presentationLooping) {
                petWindow.controller.reportExternalWindowSequenceBoundary(generation)
                return
            }
            if (petWindow.runtime.interactionMirroredHorizontally) {
                if (!petWindow.mirroredCatchPending)
                    petWindow.beginMirroredCatchCrossfade(generation)
                return
            }
            petWindow.advanceAnimationBoundary(generation)
        }
        onRetryRequested: {
            if (petWindow.runtime.screenApproaching) {
                retryTimer.stop()
                petWindow.stopPlaybackWatchdogs()
                petWindow.playbackFailed = true
                petWindow.runtime.animationPlaybackFailed()
                return
            }
            if (petWindow.runtime.assetBlocked) {
                retryTimer.stop()
                petWindow.stopPlaybackWatchdogs()
                return
            }
            petWindow.playbackFailed = true
            petWindow.updatePlayback()
            retryTimer.restart()
        }
        onFailureRequested: {
            retryTimer.stop()
            if (petWindow.runtime.assetBlocked) {
                petWindow.stopPlaybackWatchdogs()
                return
            }
            petWindow.playbackFailed = true
            petWindow.updatePlayback()
            if (petWindow.externalWindowFollowing || petWindow.externalWindowSequenceActive)
                petWindow.controller.reportExternalWindowPlaybackFailure()
            else
                petWindow.runtime.animationPlaybackFailed()
        }
    }

    PetFramePresentation {
        id: framePresentation
        // A frame no longer held is released.
        onHasPresentedVideoFrameChanged: if (!hasPresentedVideoFrame) presentedFrame.release()
        playable: petWindow.media.playable
        frameReady: petWindow.presentationFrameReady
        playbackFailed: petWindow.playbackFailed
        mouseAtlas: petWindow.effectiveMouseAtlas
        mouseAtlasLoaded: atlasImage.status === Image.Ready || atlasImage.status === Image.Error
        staticFallbackAvailable: petWindow.media.fallbackSource.toString() !== ""
        resetGeneration: petWindow.media.presentationResetGeneration
    }

    Timer {
        id: warmupTimer
        objectName: "petFramePresentationWarmup"
        interval: petWindow.framePresentationWarmupMs
        onTriggered: petWindow.presentCurrentFrame()
    }

    Timer {
        id: firstFrameWatchdog
        objectName: "petFirstFrameWatchdog"
        interval: petWindow.firstFrameTimeoutMs
        onTriggered: petWindow.handlePlaybackError()
    }

    Timer {
        id: progressWatchdog
        objectName: "petPlaybackProgressWatchdog"
        interval: petWindow.playbackProgressIntervalMs
        repeat: true
        onTriggered: {
            const pipeline = petWindow.rgbPipeline
            if (!petWindow.shouldPlay || petWindow.playbackFailed || !pipeline || !pipeline.player) {
                petWindow.stopPlaybackWatchdogs()
                return
            }
            const player = pipeline.player
            petWindow.observePlaybackProgress(player.playbackState === MediaPlayer.PlayingState,
                                              player.position, player.duration)
        }
    }

    Timer {
        id: retryTimer
        objectName: "petMediaRetry"
        interval: petWindow.mediaRetryIntervalMs
        onTriggered: {
            if (petWindow.shouldPlay)
                petWindow.reloadPlayback(false, true)
        }
    }

    Timer {
        id: outputRebindTimer
        objectName: "petMediaOutputRebind"
        interval: petWindow.mediaOutputDetachDelayMs
        onTriggered: petWindow.finishMediaSwitch()
    }

    Timer {
        id: mirroredCatchSnapshotTimer
        interval: 16
        onTriggered: {
            if (petWindow.playbackSuspended || !petWindow.mirroredCatchPending)
                return
            incomingLayer.opacity = 0
            petWindow.mirroredCatchSnapshotTaken = true
            petWindow.advanceAnimationBoundary(petWindow.mirroredCatchGeneration)
        }
    }

    ParallelAnimation {
        id: mirroredCatchTransition
        NumberAnimation {
            target: outgoingFrame
            property: "opacity"
            from: 1
            to: 0
            duration: petWindow.mirroredCatchFadeDurationMs
            easing.type: Easing.InOutCubic
        }
        NumberAnimation {
            target: incomingLayer
            property: "opacity"
            from: 0
            to: 1
            duration: petWindow.mirroredCatchFadeDurationMs
            easing.type: Easing.InOutCubic
        }
        onFinished: {
            outgoingFrame.visible = false
            petWindow.mirroredCatchPending = false
            petWindow.mirroredCatchSnapshotTaken = false
        }
    }

    // ---------------------------------------------------------------- scene

    component Pipeline: Item {
        id: pipe
        property bool active: false
        property var generation: 0
        property real lastPosition: 0
        property bool ownRewind: false
        property bool awaitingLoopFrame: false
        property bool playWhenReady: false
        property bool restartPositionWhenReady: false
        property bool preloading: false
        property bool preloadFrameReady: false
        property var preloadForGeneration: -1
        property var preloadIdentity: -1
        property url preparedSource
        property var windowFollowRequest: 0
        property bool followCommitQueued: false
        property bool loopWanted: false
        readonly property alias player: mediaPlayer
        readonly property alias output: videoOutput
        readonly property alias frameWatch: frameWatch

        signal playerStatusChanged()
        signal playerStateChanged()
        signal failed()
        signal frameArrived()
        signal positionMoved(real position, real duration)

        anchors.fill: parent

        // The player's frames: the window's compositor draws those of the active pipeline, the
        // controller reads them for the hit test.
        QtObject {
            id: videoOutput
            readonly property VideoSink videoSink: VideoSink {}
        }

        MediaPlayer {
            id: mediaPlayer
            objectName: pipe.active ? "petPrimaryMediaPlayer" : "petPreparedMediaPlayer"
            loops: !pipe.preloading && pipe.loopWanted ? MediaPlayer.Infinite : 1
            onMediaStatusChanged: pipe.playerStatusChanged()
            onPlaybackStateChanged: pipe.playerStateChanged()
            onErrorOccurred: pipe.failed()
            onPositionChanged: function(position) { pipe.positionMoved(position, mediaPlayer.duration) }
        }

        // Each frame the sink publishes on the player's thread, told here on this one.
        VideoFrameWatch {
            id: frameWatch
            videoSink: videoOutput.videoSink
            onFrameArrived: pipe.frameArrived()
        }
    }

    Item {
        id: compositeSource
        objectName: "petVideoCompositeSource"
        anchors.fill: parent
        visible: petWindow.firstFrameReady

        Pipeline {
            id: pipelineA
            active: petWindow.activePipelineIndex === 0
            loopWanted: petWindow.presentationLooping
            onPlayerStatusChanged: petWindow.handlePlayerStatus(pipelineA)
            onPlayerStateChanged: petWindow.handlePlayerState(pipelineA)
            onFailed: petWindow.handlePlayerError(pipelineA)
            onFrameArrived: petWindow.handlePlayerFrame(pipelineA)
            onPositionMoved: function(position, duration) {
                if (pipelineA === petWindow.rgbPipeline && !pipelineA.preloading)
                    petWindow.handlePlaybackPositionChanged(pipelineA, position, duration)
            }
        }

        Pipeline {
            id: pipelineB
            active: petWindow.activePipelineIndex === 1
            loopWanted: petWindow.presentationLooping
            onPlayerStatusChanged: petWindow.handlePlayerStatus(pipelineB)
            onPlayerStateChanged: petWindow.handlePlayerState(pipelineB)
            onFailed: petWindow.handlePlayerError(pipelineB)
            onFrameArrived: petWindow.handlePlayerFrame(pipelineB)
            onPositionMoved: function(position, duration) {
                if (pipelineB === petWindow.rgbPipeline && !pipelineB.preloading)
                    petWindow.handlePlaybackPositionChanged(pipelineB, position, duration)
            }
        }
    }

    Item {
        id: walkingViewport
        objectName: "petMirroredCatchTransitionLayer"
        x: petWindow.roamViewportX
        width: petWindow.roamVisibleWidth
        height: petWindow.height
        clip: true

        Item {
            id: incomingLayer
            objectName: "petMirroredCatchIncomingLayer"
            x: -petWindow.roamLeftInset
            width: petWindow.width
            height: petWindow.height

            // Live only while a frame of the current clip is admitted: otherwise it keeps the last
            // presented frame (held between clips) and draws nothing new.
            MixedVideoCompositor {
                id: presentedFrame
                objectName: "petPresentedVideoFrame"
                anchors.fill: parent
                videoSink: petWindow.rgbPipeline ? petWindow.rgbPipeline.output.videoSink : null
                live: petWindow.presentationFrameReady && !petWindow.playbackSuspended
                sideBySide: petWindow.media.mixedSideBySide
                mirrored: petWindow.effectiveMirrorHorizontally
                opacity: framePresentation.showLiveVideo || framePresentation.showHeldVideo ? 1 : 0
            }

            Item {
                id: atlasView
                objectName: "petMouseAtlasView"
                anchors.fill: parent
                clip: true
                visible: framePresentation.showMouseAtlas

                Image {
                    id: atlasImage
                    objectName: "petMouseAtlasImage"
                    width: petWindow.width * 16
                    height: petWindow.height * 8
                    x: -(petWindow.presentedMouseAtlasFrame % 16) * petWindow.width
                    y: -Math.floor(petWindow.presentedMouseAtlasFrame / 16) * petWindow.height
                    // Decoded at the size it is drawn and only while it is shown (the texture keeps
                    // the pixels, not the image): released once the hand-off back to video has
                    // presented the video's frame.
                    source: petWindow.mouseAtlasPictureWanted
                            ? GazeAtlasImages.imageSource(petWindow.effectiveMouseAtlasSource) : ""
                    sourceSize: Qt.size(width, height)
                    fillMode: Image.Stretch
                    asynchronous: true
                    cache: false
                    smooth: false
                }
            }

            Image {
                objectName: "petStaticFallback"
                anchors.fill: parent
                anchors.margins: petWindow.width * 0.08
                source: petWindow.media.fallbackSource
                fillMode: Image.PreserveAspectFit
                visible: framePresentation.showStaticFallback
            }
        }

        ShaderEffectSource {
            id: outgoingFrame
            objectName: "petMirroredCatchOutgoingFrame"
            x: incomingLayer.x
            width: incomingLayer.width
            height: incomingLayer.height
            sourceItem: incomingLayer
            live: false
            visible: false
            opacity: 0
        }
    }

    // ---------------------------------------------------------------- input

    MouseArea {
        id: pointerArea
        objectName: "petPointerArea"

        property bool dismissesMenu: false
        property bool menuClosedInCurrentEvent: false
        property bool followPress: false
        property var followPressGeneration: -1

        readonly property real followedHeight: petWindow.externalWindowFollowing
                                                && petWindow.controller.externalWindowInteractionHeight >= 0
                                                ? Math.max(0, Math.min(petWindow.height,
                                                                       petWindow.controller.externalWindowInteractionHeight))
                                                : petWindow.height

        x: petWindow.roamViewportX
        width: petWindow.roamVisibleWidth
        height: followedHeight
        enabled: petWindow.controller.petPresentationReady === true && !petWindow.skillPaused
                 && !petWindow.runtime.screenApproaching
                 && (!petWindow.externalWindowSequenceActive || petWindow.externalWindowFollowing)
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: Qt.ArrowCursor

        function desktopPoint(mouse) {
            return Qt.point(petWindow.x + pointerArea.x + mouse.x, petWindow.y + mouse.y)
        }

        onPressed: function(mouse) {
            followPress = petWindow.externalWindowFollowing
            followPressGeneration = petWindow.mediaSourceGeneration
            if (followPress)
                return
            menuOpenTimer.stop()
            if (menuShowTimer.running) {
                menuShowTimer.stop()
                petWindow.controller.setDesktopSkillMenuOpen(false)
            }
            dismissesMenu = petWindow.skillMenuVisible || menuClosedInCurrentEvent
            petWindow.closeSkillMenu()
            if (mouse.button === Qt.RightButton)
                return
            petWindow.controller.setPetPointerCaptured(true)
            if (!dismissesMenu && !petWindow.runtime.skillAwayActive)
                petWindow.pinPetWhereSeen()
            petWindow.pointerDragging = false
            const point = desktopPoint(mouse)
            petWindow.pressScreenX = point.x
            petWindow.pressScreenY = point.y
        }

        onPositionChanged: function(mouse) {
            if (!(mouse.buttons & Qt.LeftButton) || followPress || !pressed)
                return
            const point = desktopPoint(mouse)
            if (!petWindow.pointerDragging && petWindow.shouldStartPointerDrag(point.x, point.y)) {
                if (dismissesMenu || petWindow.runtime.skillAwayActive)
                    petWindow.pinPetWhereSeen()
                petWindow.pointerDragging = true
                petWindow.runtime.beginDrag()
                if (petWindow.bubble)
                    petWindow.bubble.pause()
            }
            if (petWindow.pointerDragging) {
                petWindow.runtime.dragToCursor()
                petWindow.petDragHover(point, true)
            }
        }

        onReleased: function(mouse) {
            if (followPress || petWindow.externalWindowFollowing) {
                const began = followPress
                if (!began)
                    petWindow.controller.setPetPointerCaptured(false)
                if (began && mouse.button === Qt.LeftButton
                        && followPressGeneration === petWindow.mediaSourceGeneration
                        && petWindow.presentationFrameReady && !petWindow.playbackSuspended)
                    petWindow.controller.requestExternalWindowResponse(followPressGeneration)
                followPress = false
                return
            }
            if (mouse.button === Qt.RightButton) {
                if (!dismissesMenu)
                    menuOpenTimer.restart()
                dismissesMenu = false
                return
            }
            const dragged = petWindow.pointerDragging
            const dropPoint = pointerArea.mapToGlobal(mouse.x, mouse.y)
            if (dragged)
                petWindow.runtime.endDrag()
            else if (!dismissesMenu)
                petWindow.runtime.interact()
            if (dragged && petWindow.bubble)
                petWindow.bubble.resume()
            petWindow.pointerDragging = false
            dismissesMenu = false
            petWindow.controller.setPetPointerCaptured(false)
            petWindow.petDragHover(dropPoint, false)
            if (dragged)
                petWindow.petDropped(dropPoint)
        }

        onCanceled: {
            followPress = false
            petWindow.petDragHover(Qt.point(0, 0), false)
            if (petWindow.pointerDragging) {
                petWindow.runtime.cancelDrag()
                if (petWindow.bubble)
                    petWindow.bubble.resume()
            }
            petWindow.pointerDragging = false
            dismissesMenu = false
            petWindow.controller.setPetPointerCaptured(false)
        }

        Timer {
            id: menuOpenTimer
            interval: 0
            onTriggered: {
                if (!petWindow.visible || !pointerArea.enabled || pointerArea.pressed || petWindow.pointerDragging)
                    return
                petWindow.controller.setDesktopSkillMenuOpen(true)
                menuShowTimer.restart()
            }
        }

        Timer {
            id: menuShowTimer
            interval: 0
            onTriggered: {
                if (petWindow.visible && pointerArea.enabled && !pointerArea.pressed && !petWindow.pointerDragging
                        && petWindow.controller.desktopSkillMenuOpen && skillMenuLoader.item) {
                    petWindow.controller.setDesktopSkillMenuOpen(true)
                    skillMenuLoader.item.open()
                } else {
                    petWindow.controller.setDesktopSkillMenuOpen(false)
                }
            }
        }
    }

    // The skill menu opens in a window of its own over the pet: it is larger than the pet and its
    // bubbles fly out past the pet's top left corner, where the pet window would cut them off. The
    // window holds the menu with its margins on every side, follows the pet area and stays inside
    // the pet's screen area. The controller's hit test lets it take input only on the bubbles and
    // over the pet window, so clicks beside the pet still reach the windows below.
    Window {
        id: skillMenuHost
        title: "悬宠小伴"
        objectName: "petSkillMenuWindow"

        readonly property var menu: skillMenuLoader.item
        readonly property int inset: menu ? Math.ceil(menu.margins) + 1 : 0
        readonly property point petOrigin: Qt.point(petWindow.x + pointerArea.x, petWindow.y + pointerArea.y)
        readonly property rect menuRect: menu ? menu.placement(Qt.rect(0, 0, pointerArea.width, pointerArea.height))
                                              : Qt.rect(0, 0, 1, 1)
        readonly property rect area: petWindow.runtime.availableGeometry
        property bool wasActive: false

        function clamp(value, low, high) {
            return Math.max(low, Math.min(value, Math.max(low, high)))
        }

        // Whether the window takes a press at this point of its own (the controller's hit test).
        function acceptsInputAt(px, py) {
            return menu !== null && menu.visible === true && menu.bubbleAt(contentItem, px, py)
        }

        screen: petWindow.screen
        width: Math.ceil(menuRect.width) + 2 * inset
        height: Math.ceil(menuRect.height) + 2 * inset
        x: area.width > 0 ? clamp(Math.floor(petOrigin.x + menuRect.x) - inset, area.x, area.x + area.width - width)
                          : Math.floor(petOrigin.x + menuRect.x) - inset
        y: area.height > 0 ? clamp(Math.floor(petOrigin.y + menuRect.y) - inset, area.y, area.y + area.height - height)
                           : Math.floor(petOrigin.y + menuRect.y) - inset
        color: "transparent"
        flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool
        visible: petWindow.visible && menu !== null && menu.visible === true

        onVisibleChanged: {
            wasActive = false
            if (visible) {
                raise()
                requestActivate()
            }
        }
        // A press on another application takes the focus away: the menu closes, as it does for
        // a press on the pet or on its own transparent area.
        onActiveChanged: {
            if (active)
                wasActive = true
            else if (wasActive && menu && menu.visible)
                menu.close()
        }

        Loader {
            id: skillMenuLoader
            objectName: "petSkillMenuLoader"
            sourceComponent: petWindow.skillMenuComponent
            onLoaded: {
                const menu = item
                menu.parent = skillMenuHost.contentItem
                // The pet area inside this window: the menu places itself beside it.
                menu.petBounds = Qt.binding(function() {
                    return Qt.rect(skillMenuHost.petOrigin.x - skillMenuHost.x,
                                   skillMenuHost.petOrigin.y - skillMenuHost.y,
                                   pointerArea.width, pointerArea.height)
                })
                menu.skillController = Qt.binding(function() { return petWindow.skills })
                menu.petSpecies = Qt.binding(function() { return petWindow.petSpecies })
                menu.allowed = function(skill) {
                    return petWindow.skills !== null && petWindow.controller.desktopSkillAvailable(skill)
                }
                menu.command.connect(function(skill) { petWindow.controller.requestDesktopMenuSkill(skill) })
                menu.aboutToShow.connect(function() { petWindow.controller.setDesktopSkillMenuOpen(true) })
                menu.closed.connect(function() {
                    pointerArea.menuClosedInCurrentEvent = true
                    Qt.callLater(function() { pointerArea.menuClosedInCurrentEvent = false })
                    petWindow.controller.setDesktopSkillMenuOpen(false)
                })
            }
        }
    }

    // Hosts the wheel input (a pointer handler without target over the whole window). A handler
    // only takes its item's events once it is given that item as its parent after creation: a
    // Loader would leave it deaf.
    Item {
        id: skillWheelHost
        objectName: "petSkillWheelHost"
        anchors.fill: parent

        property QtObject input: null

        function rebuild() {
            if (input) {
                input.enabled = false
                input.destroy()
                input = null
            }
            if (!petWindow.skillWheelComponent)
                return
            const created = petWindow.skillWheelComponent.createObject(null)
            if (!created)
                return
            created.parent = skillWheelHost
            created.objectName = "petSkillWheelInput"
            created.enabled = Qt.binding(function() {
                return petWindow.controller.petPresentationReady === true && !petWindow.externalWindowFollowing
                        && !petWindow.externalWindowSequenceActive && !petWindow.runtime.screenApproaching
                        && !petWindow.pointerDragging && petWindow.skills !== null
            })
            created.command.connect(function(skill) { petWindow.controller.requestDesktopSkill(skill) })
            input = created
        }

        Component.onCompleted: rebuild()
    }

    onSkillWheelComponentChanged: skillWheelHost.rebuild()

    // ---------------------------------------------------------------- breath fog

    readonly property rect fogBounds: runtime.screenApproachFogBounds.width > 0 ? runtime.screenApproachFogBounds
                                                                                 : Qt.rect(0, 0, 1, 1)
    readonly property point fogOffset: runtime.screenApproachFogOffset

    ScreenApproachFogWindow {
        id: fogWindow
        playbackId: petWindow.screenApproachSourceRevision
        contextKey: petWindow.settings ? petWindow.settings.userId + ":" + petWindow.settings.selectedPetId : ":"
        retentionAllowed: petWindow.primaryActor && petWindow.settings && petWindow.settings.petVisible === true
                          && !petWindow.controller.onboardingPending && !petWindow.playbackSuspended
                          && !petWindow.playbackFailed
        sourceGeometry: Qt.rect(
            petWindow.x + petWindow.width * (petWindow.effectiveMirrorHorizontally
                                             ? 1 - petWindow.fogBounds.x - petWindow.fogBounds.width
                                             : petWindow.fogBounds.x) + petWindow.fogOffset.x,
            petWindow.y + petWindow.height * petWindow.fogBounds.y + petWindow.fogOffset.y,
            petWindow.width * petWindow.fogBounds.width,
            petWindow.height * petWindow.fogBounds.height)
        effectActive: petWindow.primaryActor && petWindow.runtime.screenApproaching && petWindow.visible
                      && petWindow.opacity > 0 && petWindow.presentationFrameReady && !petWindow.playbackSuspended
                      && !petWindow.mediaSwitchPending && !petWindow.playbackFailed
                      && !petWindow.runtime.animationLocked && !petWindow.externalWindowSequenceActive
                      && petWindow.screenApproachSourceRevision === petWindow.runtime.playbackRevision
                      && petWindow.screenApproachReportedGeneration === petWindow.mediaSourceGeneration
                      && String(petWindow.media.declaredAnimationKey).toLowerCase() === "interaction_3_approach"
                      && petWindow.rgbPipeline !== null
                      && petWindow.rgbPipeline.player.source.toString() === petWindow.media.primarySource.toString()
        positionMs: petWindow.rgbPipeline ? petWindow.rgbPipeline.player.position : 0
        durationMs: petWindow.rgbPipeline ? petWindow.rgbPipeline.player.duration : 0
    }

    // ---------------------------------------------------------------- life cycle

    Component.onCompleted: {
        writePetPosition(runtime.position)
        synchronizeMouseAtlasHandoff()
        startFrameGeneration()
        const pipeline = rgbPipeline
        pipeline.generation = mediaSourceGeneration
        pipeline.player.source = media.primarySource
        pipeline.player.videoOutput = pipeline.output.videoSink
        attachVideoSinks()
        restartPlayback()
        synchronizeDesktopRestoreGate()
    }

    Component.onDestruction: {
        if (menuShowTimer.running)
            controller.setDesktopSkillMenuOpen(false)
        outputRebindTimer.stop()
        for (const pipeline of [pipelineA, pipelineB])
            unloadPlayer(pipeline)
    }
}
