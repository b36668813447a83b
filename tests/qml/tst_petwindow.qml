import QtQuick
import QtTest
import QtMultimedia
import Pawsel.Client
import Pawsel.Application
import Pawsel.Test

// The pet window's playback on the demo pet: generations handed to the controller, held frames
// between clips, loop cycles and their boundaries, retries and failures.
TestCase {
    id: testCase
    name: "PetWindow"
    when: windowShown

    property var settings
    property var runtime
    property var media
    property var bubble

    Component {
        id: windowComponent
        PetWindow {
            actorId: "primary"
            runtime: testCase.runtime
            media: testCase.media
            bubble: testCase.bubble
            settings: testCase.settings
            controller: AppController
        }
    }

    SignalSpy { id: boundarySpy; signalName: "animationBoundaryReached" }
    SignalSpy { id: failedSpy; signalName: "playbackFailed" }

    function init() {
        AppController.clearCalls()
        settings = Fixtures.createSettings()
        settings.petVisible = true
        runtime = Fixtures.createRuntime(settings)
        media = Fixtures.createMedia()
        bubble = Fixtures.createBubble()
        AppController.registerActorMedia("primary", media)
        boundarySpy.clear()
        boundarySpy.target = runtime
        failedSpy.clear()
        failedSpy.target = runtime
    }

    function makeWindow(bound) {
        if (bound === undefined || bound)
            Fixtures.bindRuntimeToMedia(runtime, media)
        const win = createTemporaryObject(windowComponent, testCase)
        verify(win)
        return win
    }

    // Counts the empty frames either pipeline's sink receives. Only a stop of a player whose sink is
    // still attached publishes one, from this thread, while the player's rendering thread may
    // publish into the same sink: the window detaches a sink before it stops its player.
    function emptyFrameCounter(win) {
        const pipelines = [win.rgbPipeline, win.standbyPipeline]
        const counter = { count: 0 }
        const handlers = pipelines.map(function(pipeline) {
            const handler = function() {
                if (!(pipeline.frameWatch.lastFrameSize().width > 0))
                    counter.count += 1
            }
            pipeline.frameWatch.frameArrived.connect(handler)
            return handler
        })
        counter.stop = function() {
            pipelines.forEach(function(pipeline, i) { pipeline.frameWatch.frameArrived.disconnect(handlers[i]) })
        }
        return counter
    }

    function test_active_sink_and_generation_reach_the_controller() {
        const win = makeWindow()
        verify(media.playable)
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        const attached = AppController.argsOf("attachPetVideoSink")
        verify(attached.length >= 1)
        const last = attached[attached.length - 1]
        compare(last[0], "primary")
        compare(last[1], win.rgbPipeline.output.videoSink)
        compare(last[2], win.mediaSourceGeneration)
        compare(AppController.attachedGeneration, win.mediaSourceGeneration)
        verify(win.presentation.showLiveVideo)
    }

    function test_last_frame_held_until_next_clip_is_admitted() {
        const win = makeWindow(false)
        const empties = emptyFrameCounter(win)
        verify(Fixtures.loadDemoClip(media, "Base_1"))
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        // Watch every change: between the clips the window never shows nothing.
        let gaps = 0
        let admittedAt = -1
        let readyAt = -1
        const watch = function() {
            if (!win.presentation.showLiveVideo && !win.presentation.showHeldVideo)
                gaps += 1
        }
        win.presentation.showLiveVideoChanged.connect(watch)
        win.presentation.showHeldVideoChanged.connect(watch)
        const oldGeneration = win.mediaSourceGeneration
        const noteReady = function() { if (media.frameReady && readyAt < 0) readyAt = Date.now() }
        const noteAdmitted = function() { if (win.presentationFrameReady && admittedAt < 0) admittedAt = Date.now() }
        media.frameReadyChanged.connect(noteReady)
        win.presentationFrameReadyChanged.connect(noteAdmitted)
        verify(Fixtures.loadDemoClip(media, "Base_3"))
        verify(win.mediaSourceGeneration !== oldGeneration)
        verify(win.presentation.showHeldVideo)
        tryVerify(function() { return admittedAt > 0 }, 15000)
        media.frameReadyChanged.disconnect(noteReady)
        win.presentationFrameReadyChanged.disconnect(noteAdmitted)
        verify(readyAt > 0)
        verify(admittedAt - readyAt >= 45, "admitted " + (admittedAt - readyAt) + " ms after the frame")
        compare(gaps, 0)
        empties.stop()
        compare(empties.count, 0)
        // After a media reset nothing is held.
        media.reset()
        verify(!win.presentation.showHeldVideo)
        verify(!win.presentation.showLiveVideo)
    }

    // A looping clip ends once per playback of its whole length: the ends of media that a restarted
    // player reports before its first new frame are not cycles. Across its wraps the clip stays
    // presented: no new admission, no held frame, and the pet does not stop for it.
    function test_looping_clip_one_boundary_per_cycle() {
        const win = makeWindow()
        verify(runtime.animationLooping, "the settled clip loops: " + runtime.animationClip)
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        const player = win.rgbPipeline.player
        tryVerify(function() { return player.duration > 0 }, 5000)
        const cycleMs = player.duration
        const generation = win.mediaSourceGeneration
        const boundaries = []
        let presentationLost = 0
        let frameLost = 0
        const noteBoundary = function() { boundaries.push(Date.now()) }
        const notePresentation = function() { if (!win.presentationFrameReady) presentationLost += 1 }
        const noteFrame = function() { if (!media.frameReady) frameLost += 1 }
        runtime.animationBoundaryReached.connect(noteBoundary)
        win.presentationFrameReadyChanged.connect(notePresentation)
        media.frameReadyChanged.connect(noteFrame)
        tryVerify(function() { return boundaries.length >= 5 }, cycleMs * 15 + 20000,
                  "boundaries: " + boundaries.length)
        runtime.animationBoundaryReached.disconnect(noteBoundary)
        win.presentationFrameReadyChanged.disconnect(notePresentation)
        media.frameReadyChanged.disconnect(noteFrame)
        const gaps = []
        for (let i = 1; i < boundaries.length; ++i)
            gaps.push(boundaries[i] - boundaries[i - 1])
        // Four cycles take at least four playbacks of the clip (a loaded machine only adds to it).
        verify(boundaries[4] - boundaries[0] >= 4 * cycleMs * 0.9,
               "4 cycles of " + cycleMs + " ms in " + (boundaries[4] - boundaries[0]) + " ms: " + gaps)
        for (const gap of gaps)
            verify(gap >= cycleMs * 0.6, "a cycle of " + cycleMs + " ms ended after " + gap + " ms: " + gaps)
        compare(win.mediaSourceGeneration, generation)
        compare(presentationLost, 0)
        compare(frameLost, 0)
        verify(!win.playbackFailed)
    }

    function test_failures_retry_twice_then_report_data() {
        return [
            { tag: "reported", nextClip: "" },
            // The program answers the failure with the next clip at once, from inside the failing
            // player's error report.
            { tag: "answered with the next clip at once", nextClip: "Base_1" },
        ]
    }

    function test_failures_retry_twice_then_report(data) {
        const win = makeWindow(false)
        const answer = function() {
            if (data.nextClip === "")
                return
            // The next clip gets the usual time for its first frame on a loaded machine.
            win.firstFrameTimeoutMs = 8000
            Fixtures.loadDemoClip(media, data.nextClip)
        }
        runtime.playbackFailed.connect(answer)
        win.firstFrameTimeoutMs = 300
        win.mediaRetryIntervalMs = 50
        // A clip file that is not a video at all.
        const dir = Fixtures.temporaryPath() + "/corrupt"
        Fixtures.writeFile("corrupt/videos.json", JSON.stringify({ videos: { "Base_1": { "mixed": "Base_1.mp4" } } }))
        Fixtures.writeFile("corrupt/mixed/Base_1.mp4", "not a video at all, just text")
        verify(Fixtures.loadClip(media, dir, "Base_1"))
        verify(media.playable)
        failedSpy.clear()
        for (const retry of [0, 1, 2])
            ignoreWarning(new RegExp("media_playback_failed revision=\\d+ retry=" + retry))
        tryVerify(function() { return failedSpy.count >= 1 }, 30000)
        runtime.playbackFailed.disconnect(answer)
        if (data.nextClip !== "") {
            tryVerify(function() { return win.presentationFrameReady }, 15000)
            verify(!win.playbackFailed)
            compare(win.policy.retryCount, 0)
            return
        }
        verify(win.playbackFailed)
        compare(win.policy.retryCount, 2)
        // Nothing was ever presented: the window stays transparent.
        verify(!win.presentation.showLiveVideo)
        verify(!win.presentation.showHeldVideo)
    }

    function test_missing_clip_keeps_window_transparent() {
        const win = makeWindow(false)
        verify(!Fixtures.loadClip(media, Fixtures.temporaryPath() + "/nowhere", "Base_1"))
        verify(!media.playable)
        wait(100)
        verify(!win.presentation.showLiveVideo)
        verify(!win.presentation.showHeldVideo)
        verify(!win.playbackFailed)
    }

    // A clip whose frames stop while its clock runs on: the progress watchdog gives up after
    // 6000 ms without a new frame and the retry path takes over.
    function test_stall_watchdog() {
        const win = makeWindow(false)
        const dir = Fixtures.makeClipPackage("stalling", Fixtures.testClip("stall.mp4"), "Base_1")
        verify(Fixtures.loadClip(media, dir, "Base_1"))
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        const shownAt = Date.now()
        // Once frames come, the stall check watches them and the first-frame watchdog is done.
        verify(findChild(win, "petPlaybackProgressWatchdog").running)
        verify(!findChild(win, "petFirstFrameWatchdog").running)
        ignoreWarning(new RegExp("media_playback_failed revision=\\d+ retry=0"))
        tryVerify(function() { return win.playbackFailed || win.policy.retryCount > 0 }, 20000)
        const elapsed = Date.now() - shownAt
        verify(elapsed >= 5500, "gave up after " + elapsed + " ms")
        compare(win.policy.retryCount, 1)
    }

    // A clip that plays but never shows a frame (a sound track only): the first-frame watchdog
    // gives up 8000 ms after playing began. The stall check (6000 ms) counts frames that stop
    // coming, not the first one that never came, so it stays out of the way. The retries then
    // time out quickly (shortened) and the runtime hears of the failure.
    function test_first_frame_watchdog() {
        const win = makeWindow(false)
        compare(win.firstFrameTimeoutMs, 8000)
        compare(win.playbackStallTimeoutMs, 6000)
        win.mediaRetryIntervalMs = 50
        const firstFrame = findChild(win, "petFirstFrameWatchdog")
        const progress = findChild(win, "petPlaybackProgressWatchdog")
        compare(firstFrame.interval, 8000)
        const dir = Fixtures.makeClipPackage("silent", Fixtures.testClip("silent.mp4"), "Base_1")
        let playingAt = -1
        let failedAt = -1
        let progressRan = false
        const player = win.rgbPipeline.player
        const notePlaying = function() {
            if (playingAt < 0 && player.playbackState === MediaPlayer.PlayingState)
                playingAt = Date.now()
        }
        const noteFailed = function() {
            if (failedAt < 0 && win.policy.attemptFailed) {
                failedAt = Date.now()
                // The retries need not wait as long.
                win.firstFrameTimeoutMs = 300
            }
        }
        const noteProgress = function() { if (progress.running) progressRan = true }
        player.playbackStateChanged.connect(notePlaying)
        win.policy.attemptFailedChanged.connect(noteFailed)
        progress.runningChanged.connect(noteProgress)
        for (const retry of [0, 1, 2])
            ignoreWarning(new RegExp("media_playback_failed revision=\\d+ retry=" + retry))
        failedSpy.clear()
        verify(Fixtures.loadClip(media, dir, "Base_1"))
        verify(media.playable)
        tryVerify(function() { return failedAt > 0 }, 30000)
        player.playbackStateChanged.disconnect(notePlaying)
        win.policy.attemptFailedChanged.disconnect(noteFailed)
        verify(playingAt > 0)
        const waited = failedAt - playingAt
        verify(waited >= 7900 && waited < 15000, "gave up " + waited + " ms after playing began")
        compare(win.playbackStalledForMs, 0)
        tryVerify(function() { return failedSpy.count === 1 }, 20000)
        progress.runningChanged.disconnect(noteProgress)
        verify(!progressRan, "the stall check ran before the first frame")
        verify(win.playbackFailed)
        compare(win.policy.retryCount, 2)
        verify(!win.presentation.showLiveVideo && !win.presentation.showHeldVideo)
    }

    // The walk-start clip names the walking loop to prepare: the standby pipeline decodes its first
    // frame and pauses; when the loop becomes the clip, that pipeline is adopted as it is (its frame
    // adopted by the controller, shown without the warm-up) instead of a reload.
    function test_prepared_clip_is_adopted() {
        const win = makeWindow(false)
        const empties = emptyFrameCounter(win)
        verify(Fixtures.loadDemoClip(media, "Connect_5_R"))
        const loop = media.preloadSource
        verify(loop.toString() !== "")
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        const prepared = win.standbyPipeline
        tryVerify(function() { return prepared.preloadFrameReady }, 15000)
        compare(prepared.preparedSource, loop)
        compare(prepared.player.playbackState, MediaPlayer.PausedState)
        const warmup = findChild(win, "petFramePresentationWarmup")
        let warmups = 0
        const countWarmup = function() { warmups += 1 }
        warmup.triggered.connect(countWarmup)
        // The picture never goes blank on the way: the walk-start's last frame is held until the
        // adopted frame is shown.
        let gaps = 0
        const watch = function() {
            if (!win.presentation.showLiveVideo && !win.presentation.showHeldVideo)
                gaps += 1
        }
        win.presentation.showLiveVideoChanged.connect(watch)
        win.presentation.showHeldVideoChanged.connect(watch)
        AppController.clearCalls()
        const compositor = findChild(win, "petPresentedVideoFrame")
        const taken = compositor.takenFrames
        verify(Fixtures.loadDemoClip(media, "Base_2_R"))
        compare(media.primarySource, loop)
        // The prepared frame is drawn at once, handed over by the frame watch.
        compare(compositor.takenFrames, taken + 1)
        verify(win.rgbPipeline === prepared)
        verify(!win.mediaSwitchPending)
        verify(!prepared.preloading)
        compare(prepared.generation, win.mediaSourceGeneration)
        const attached = AppController.argsOf("attachPetVideoSink")
        compare(attached.length, 1)
        compare(attached[0][1], prepared.output.videoSink)
        compare(attached[0][2], win.mediaSourceGeneration)
        // The prepared frame is handed over as the window received it.
        compare(attached[0][3], true)
        compare(compositor.videoSink, prepared.output.videoSink)
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        warmup.triggered.disconnect(countWarmup)
        win.presentation.showLiveVideoChanged.disconnect(watch)
        win.presentation.showHeldVideoChanged.disconnect(watch)
        compare(warmups, 0)
        compare(gaps, 0)
        tryCompare(prepared.player, "playbackState", MediaPlayer.PlayingState, 5000)
        // The pipeline it came from is the standby one now, cleared.
        verify(!win.standbyPipeline.preloading)
        tryVerify(function() { return win.standbyPipeline.player.source.toString() === "" }, 5000)
        empties.stop()
        compare(empties.count, 0)
    }

    // A catch played mirrored (the frisbee flew rightwards) must not flip at once to the unmirrored
    // next clip: a snapshot of its last frame fades out over 300 ms while the next clip fades in.
    function test_mirrored_catch_crossfades_into_the_next_clip() {
        Fixtures.setPetSpecies(runtime, "dog")
        const win = makeWindow()
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        const incoming = findChild(win.contentItem, "petMirroredCatchIncomingLayer")
        const outgoing = findChild(win.contentItem, "petMirroredCatchOutgoingFrame")
        verify(runtime.catchFrisbeeAt(Qt.point(700, 450), true))
        tryVerify(function() { return win.effectiveMirrorHorizontally }, 15000)
        // Whenever the picture turns unmirrored, the incoming layer is hidden behind the snapshot.
        let flips = []
        const noteFlip = function() {
            if (!win.effectiveMirrorHorizontally)
                flips.push({ incoming: incoming.opacity, outgoing: outgoing.opacity, shown: outgoing.visible })
        }
        win.effectiveMirrorHorizontallyChanged.connect(noteFlip)
        let fadeStartedAt = -1
        let fadeEndedAt = -1
        const noteFade = function() {
            if (fadeStartedAt < 0 && incoming.opacity > 0 && incoming.opacity < 1)
                fadeStartedAt = Date.now()
            if (fadeStartedAt > 0 && incoming.opacity === 1)
                fadeEndedAt = Date.now()
        }
        incoming.opacityChanged.connect(noteFade)
        tryVerify(function() { return win.mirroredCatchPending }, 15000)
        verify(outgoing.visible)
        tryVerify(function() { return !win.mirroredCatchPending }, 15000)
        win.effectiveMirrorHorizontallyChanged.disconnect(noteFlip)
        incoming.opacityChanged.disconnect(noteFade)
        compare(flips.length, 1)
        compare(flips[0].incoming, 0)
        compare(flips[0].outgoing, 1)
        verify(flips[0].shown)
        verify(fadeStartedAt > 0 && fadeEndedAt > fadeStartedAt)
        verify(fadeEndedAt - fadeStartedAt >= 200, "faded in " + (fadeEndedAt - fadeStartedAt) + " ms")
        verify(!outgoing.visible)
        compare(incoming.opacity, 1)
        verify(!runtime.interactionMirroredHorizontally)
        verify(win.presentationFrameReady)
    }

    // Handing the pet back after a rest session: completed on the second frame swap of a
    // presented generation, never on the first.
    function test_desktop_restore_completes_on_second_swap() {
        const wellness = AppController.wellness
        wellness.restoringDesktop = false
        wellness.clearCalls()
        const win = createTemporaryObject(windowComponent, testCase, { wellness: wellness })
        Fixtures.bindRuntimeToMedia(runtime, media)
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        let swaps = 0
        let completedAtSwap = -1
        const countSwap = function() {
            swaps += 1
            if (completedAtSwap < 0 && wellness.count("completeDesktopRestore") > 0)
                completedAtSwap = swaps
        }
        win.frameSwapped.connect(countSwap)
        wellness.restoringDesktop = true
        // The held texture is released while the restore is pending.
        verify(!win.presentation.hasPresentedVideoFrame)
        tryVerify(function() { return wellness.count("completeDesktopRestore") === 1 }, 10000)
        win.frameSwapped.disconnect(countSwap)
        verify(!wellness.restoringDesktop)
        verify(swaps >= 2, "completed after " + swaps + " swaps")
    }

    // With the activities' skill views: a wheel detent over the pet sends its command to the
    // controller; a right click opens the skill menu once released, and a click on a skill the
    // controller offers sends that skill and closes the menu.
    function test_skill_menu_and_wheel() {
        AppController.petPresentationReady = true
        AppController.availableDesktopSkills = ["sit"]
        const win = makeWindow()
        compare(win.skills, AppController.skills)
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        AppController.clearCalls()
        const wheel = findChild(win.contentItem, "petSkillWheelHost").input
        verify(wheel)
        verify(wheel.enabled)
        mouseWheel(win.contentItem, 128, 128, 0, 120)
        compare(AppController.argsOf("requestDesktopSkill"), [["stand"]])

        runtime.availableGeometry = Qt.rect(0, 0, 1920, 1040)
        runtime.setPosition(Qt.point(900, 500))
        tryCompare(win.skillMenuWindow, "petOrigin", Qt.point(900, 500))
        const area = findChild(win.contentItem, "petPointerArea")
        const menuWindow = win.skillMenuWindow
        const menu = findChild(menuWindow.contentItem, "petSkillMenuLoader").item
        compare(menu.objectName, "skillCommandMenu")
        mousePress(area, area.width / 2, area.height / 2, Qt.RightButton)
        wait(20)
        verify(!menu.visible)
        verify(!menuWindow.visible)
        mouseRelease(area, area.width / 2, area.height / 2, Qt.RightButton)
        tryVerify(function() { return menu.visible && menuWindow.visible })
        verify(AppController.desktopSkillMenuOpen)
        // The menu's window lies over the pet's top left corner, the menu with its margins inside.
        const placed = menu.placement(Qt.rect(0, 0, area.width, area.height))
        verify(menuWindow.x < win.x + placed.x && menuWindow.x + menuWindow.width > win.x + placed.x + placed.width)
        verify(menuWindow.y < win.y + placed.y && menuWindow.y + menuWindow.height > win.y + placed.y + placed.height)
        compare(win.x + area.x, menuWindow.x + menu.petBounds.x)
        tryCompare(menu, "entranceProgress", 1, 5000)
        verify(!findChild(menu.contentItem, "skillMenuItem_away").usable)
        mouseClick(findChild(menu.contentItem, "skillMenuItem_sit"))
        compare(AppController.argsOf("requestDesktopMenuSkill"), [["sit"]])
        tryVerify(function() { return !menu.visible && !AppController.desktopSkillMenuOpen && !menuWindow.visible })
        // By the screen area's top left corner the window stays inside the area.
        runtime.setPosition(Qt.point(40, 30))
        tryCompare(menuWindow, "petOrigin", Qt.point(40, 30))
        compare(menuWindow.x, 0)
        compare(menuWindow.y, 0)
        // While the pet is dragged nothing comes of the wheel (past the wheel's own rest).
        wait(550)
        win.pointerDragging = true
        verify(!wheel.enabled)
        mouseWheel(win.contentItem, 128, 128, 0, -120)
        win.pointerDragging = false
        compare(AppController.argsOf("requestDesktopSkill").length, 1)
        AppController.availableDesktopSkills = []
        AppController.petPresentationReady = false
    }

    // The picture walks past the right edge of the screen area; the native window stays inside it.
    function test_walk_past_the_right_edge() {
        verify(Fixtures.startWalk(runtime), "the demo pet walks")
        const win = makeWindow()
        verify(win.roamActive)
        win.roamVisualX = 1870
        compare(win.x, 1664)
        compare(win.roamViewportX, 206)
        compare(win.roamVisibleWidth, 50)
        compare(findChild(win.contentItem, "petMirroredCatchTransitionLayer").x, 206)
        compare(findChild(win.contentItem, "petPointerArea").width, 50)
    }
}
