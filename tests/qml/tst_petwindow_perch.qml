import QtQuick
import QtTest
import QtMultimedia
import Pawsel.Client
import Pawsel.Application
import Pawsel.Test

// The pet window while the pet perches on another window: frame reports to the controller, the
// anchor it must commit before a new frame shows, clip ends and failures that go to the perch
// sequence instead of the runtime, clips prepared for the next perch step, and input over the
// followed window's band.
TestCase {
    id: testCase
    name: "PetWindowPerch"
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
    SignalSpy { id: clickSpy; signalName: "interactionIntent" }

    function resetPerch() {
        AppController.externalWindowFollowing = false
        AppController.externalWindowSequenceActive = false
        AppController.externalWindowResponding = false
        AppController.externalWindowSequenceLooping = false
        AppController.externalWindowAwaitingFrame = false
        AppController.externalWindowHidden = false
        AppController.externalWindowInteractionHeight = -1
        AppController.externalWindowPreparationId = 0
        AppController.externalWindowPreparationSource = ""
        AppController.prepareFrameAnswer = true
        AppController.followPreparedAnswer = true
    }

    function init() {
        resetPerch()
        AppController.petPresentationReady = true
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
        clickSpy.clear()
        clickSpy.target = runtime
    }

    function cleanup() {
        resetPerch()
    }

    // A window showing the demo pet's clip, presented.
    function presentedWindow(clip) {
        const win = createTemporaryObject(windowComponent, testCase)
        verify(win)
        verify(Fixtures.loadDemoClip(media, clip))
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        return win
    }

    function callsFor(name, generation) {
        return AppController.argsOf(name).filter(function(args) { return args[0] === generation }).length
    }

    // The source URL of a clip of the demo pet.
    function demoClipSource(clip) {
        const probe = Fixtures.createMedia()
        verify(Fixtures.loadDemoClip(probe, clip))
        return probe.primarySource
    }

    function test_frame_reports_data() {
        return [
            { tag: "following a window", following: true, call: "reportExternalWindowFollowPresented" },
            { tag: "perch sequence", following: false, call: "reportExternalWindowSequencePresented" },
        ]
    }

    // One report per presented generation; while the controller awaits a frame, the first swap of
    // a generation is only remembered and every later one reported, until it stops awaiting. A
    // surface shown again reports its first real swap again.
    function test_frame_reports(data) {
        const win = presentedWindow("Base_1")
        const first = win.mediaSourceGeneration
        AppController.externalWindowFollowing = data.following
        AppController.externalWindowSequenceActive = !data.following
        win.requestUpdate()
        tryVerify(function() { return callsFor(data.call, first) === 1 }, 5000)
        for (let i = 0; i < 3; ++i) {
            win.requestUpdate()
            wait(50)
        }
        compare(callsFor(data.call, first), 1)

        AppController.externalWindowAwaitingFrame = true
        let swapsSincePresented = 0
        let swapsAtFirstReport = -1
        let second = -1
        const countSwap = function() {
            if (second < 0 || win.mediaSourceGeneration !== second || !win.presentationFrameReady)
                return
            swapsSincePresented += 1
            if (swapsAtFirstReport < 0 && callsFor(data.call, second) > 0)
                swapsAtFirstReport = swapsSincePresented
        }
        win.frameSwapped.connect(countSwap)
        verify(Fixtures.loadDemoClip(media, "Base_3"))
        second = win.mediaSourceGeneration
        verify(second !== first)
        tryVerify(function() { return callsFor(data.call, second) >= 3 }, 15000)
        verify(swapsAtFirstReport >= 2, "first reported on swap " + swapsAtFirstReport)
        AppController.externalWindowAwaitingFrame = false
        win.requestUpdate()
        wait(100)
        const settled = callsFor(data.call, second)
        for (let i = 0; i < 3; ++i) {
            win.requestUpdate()
            wait(50)
        }
        win.frameSwapped.disconnect(countSwap)
        compare(callsFor(data.call, second), settled)

        AppController.externalWindowHidden = true
        tryVerify(function() { return !win.visible && win.perchReportedGeneration === -1 }, 5000)
        AppController.externalWindowHidden = false
        tryVerify(function() {
            win.requestUpdate()
            return callsFor(data.call, second) > settled
        }, 5000, "reports " + callsFor(data.call, second) + " after " + settled)
        compare(callsFor(data.call, second), settled + 1)
    }

    // While following, a new frame shows only once the controller has committed the perch anchor
    // for its generation; until then the previous frame stays. When the follow ends instead, the
    // held-back frame is shown.
    function test_uncommitted_anchor_keeps_the_previous_frame() {
        const win = presentedWindow("Base_1")
        AppController.externalWindowFollowing = true
        AppController.prepareFrameAnswer = false
        verify(Fixtures.loadDemoClip(media, "Base_3"))
        const generation = win.mediaSourceGeneration
        tryVerify(function() { return win.firstFrameReady }, 15000)
        tryVerify(function() { return callsFor("prepareExternalWindowFrame", generation) > 0 }, 5000)
        wait(2 * win.framePresentationWarmupMs)
        verify(!win.presentationFrameReady)
        verify(win.presentation.showHeldVideo)
        // The controller refuses once the follow has ended; the pet on the desktop then shows the
        // frame it holds back instead of freezing.
        AppController.externalWindowFollowing = false
        tryVerify(function() { return win.presentationFrameReady }, 5000)
        compare(win.presentationFrameGeneration, generation)
    }

    function test_clip_ends_go_to_the_perch_data() {
        return [
            { tag: "response clip ended", following: true, responding: true, sequence: false,
              call: "reportExternalWindowResponseEnded" },
            { tag: "sequence clip ended", following: false, responding: false, sequence: true,
              sequenceLooping: false, call: "reportExternalWindowSequenceBoundary" },
            // The pet's own loop handed back at the end of a sequence: it plays on, its ends are
            // the runtime's as on the desktop.
            { tag: "looping sequence clip plays on", following: false, responding: false, sequence: true,
              sequenceLooping: true, call: "", runtimeHears: true },
            { tag: "look pose loops without wraps", following: true, responding: false, sequence: false,
              call: "" },
        ]
    }

    // The ends of perch clips go to the controller with their generation; the runtime's own clip
    // chain never hears of them (but for its own loop handed back).
    function test_clip_ends_go_to_the_perch(data) {
        const win = presentedWindow("Base_1")
        AppController.externalWindowFollowing = data.following
        AppController.externalWindowResponding = data.responding
        AppController.externalWindowSequenceActive = data.sequence
        AppController.externalWindowSequenceLooping = data.sequenceLooping === true
        verify(Fixtures.loadDemoClip(media, "Base_4"))
        const generation = win.mediaSourceGeneration
        tryVerify(function() { return win.presentationFrameReady }, 15000)
        const player = win.rgbPipeline.player
        const cycleMs = Math.max(500, player.duration)
        if (data.call !== "") {
            tryVerify(function() { return callsFor(data.call, generation) === 1 }, cycleMs * 3 + 10000)
        } else {
            compare(player.loops, MediaPlayer.Infinite)
            wait(cycleMs * 2 + 500)
            verify(player.playbackState === MediaPlayer.PlayingState)
            verify(!win.playbackFailed)
        }
        if (data.runtimeHears)
            verify(boundarySpy.count >= 1)
        else
            compare(boundarySpy.count, 0)
        for (const name of ["reportExternalWindowResponseEnded", "reportExternalWindowSequenceBoundary"]) {
            if (name !== data.call)
                compare(AppController.count(name), 0)
        }
    }

    function test_failures_while_perching_go_to_the_controller_data() {
        return [
            { tag: "following", following: true },
            { tag: "perch sequence", following: false },
        ]
    }

    function test_failures_while_perching_go_to_the_controller(data) {
        const win = createTemporaryObject(windowComponent, testCase)
        win.firstFrameTimeoutMs = 300
        win.mediaRetryIntervalMs = 50
        AppController.externalWindowFollowing = data.following
        AppController.externalWindowSequenceActive = !data.following
        const dir = Fixtures.temporaryPath() + "/corrupt-perch"
        Fixtures.writeFile("corrupt-perch/videos.json", JSON.stringify({ videos: { "Base_1": { "mixed": "Base_1.mp4" } } }))
        Fixtures.writeFile("corrupt-perch/mixed/Base_1.mp4", "not a video")
        for (const retry of [0, 1, 2])
            ignoreWarning(new RegExp("media_playback_failed revision=\\d+ retry=" + retry))
        verify(Fixtures.loadClip(media, dir, "Base_1"))
        tryVerify(function() { return AppController.count("reportExternalWindowPlaybackFailure") === 1 }, 30000)
        verify(win.playbackFailed)
        compare(failedSpy.count, 0)
    }

    function test_clip_prepared_for_the_next_perch_step_data() {
        return [
            { tag: "prepared and adopted", source: "Base_3", answer: true, prepared: 1, failed: 0 },
            { tag: "refused by the controller", source: "Base_3", answer: false, prepared: 1, failed: 1 },
            { tag: "broken clip", source: "broken", answer: true, prepared: 0, failed: 1 },
        ]
    }

    // A perch sequence asks for the next step's clip to be decoded in the standby pipeline: its
    // first frame is reported (or its failure), the current clip plays on untouched, and when the
    // step begins the prepared pipeline is taken over.
    function test_clip_prepared_for_the_next_perch_step(data) {
        const win = presentedWindow("Base_1")
        AppController.externalWindowSequenceActive = true
        AppController.followPreparedAnswer = data.answer
        const current = win.mediaSourceGeneration
        const active = win.rgbPipeline
        const source = data.source === "broken"
                ? "file://" + Fixtures.writeFile("broken-step.mp4", "not a video") : demoClipSource(data.source)
        AppController.externalWindowPreparationSource = source
        AppController.externalWindowPreparationId = 7
        if (data.prepared)
            tryVerify(function() { return AppController.count("reportExternalWindowFollowPrepared") === 1 }, 15000)
        if (data.failed)
            tryVerify(function() { return AppController.count("reportExternalWindowPreparationFailed") === 1 }, 15000)
        wait(100)
        compare(AppController.count("reportExternalWindowFollowPrepared"), data.prepared)
        compare(AppController.count("reportExternalWindowPreparationFailed"), data.failed)
        if (data.prepared)
            compare(AppController.argsOf("reportExternalWindowFollowPrepared")[0], [7, current])
        if (data.failed)
            compare(AppController.argsOf("reportExternalWindowPreparationFailed")[0], [7])
        // The current clip is untouched.
        verify(win.rgbPipeline === active)
        compare(win.mediaSourceGeneration, current)
        verify(win.presentationFrameReady && !win.playbackFailed)
        if (!data.answer || !data.prepared)
            return
        const prepared = win.standbyPipeline
        verify(prepared.preloadFrameReady)
        AppController.clearCalls()
        verify(Fixtures.loadDemoClip(media, data.source))
        verify(win.rgbPipeline === prepared)
        verify(!win.mediaSwitchPending)
        compare(AppController.argsOf("attachPetVideoSink")[0][3], true)
        tryVerify(function() { return win.presentationFrameReady }, 15000)
    }

    // While following, only the band the controller names takes input, and a click there asks the
    // perched pet to respond instead of starting a drag or a click on the desktop pet.
    function test_input_while_following() {
        const win = presentedWindow("Base_1")
        AppController.externalWindowFollowing = true
        AppController.externalWindowInteractionHeight = 40
        const area = findChild(win.contentItem, "petPointerArea")
        compare(area.height, 40)
        AppController.externalWindowInteractionHeight = 1000
        compare(area.height, win.height)
        AppController.externalWindowInteractionHeight = 40
        AppController.clearCalls()
        const generation = win.mediaSourceGeneration
        mouseClick(area, area.width / 2, 20)
        compare(AppController.argsOf("requestExternalWindowResponse"), [[generation]])
        compare(AppController.count("setPetPointerCaptured"), 0)
        compare(clickSpy.count, 0)
        // A right click while following opens no menu.
        mouseClick(area, area.width / 2, 20, Qt.RightButton)
        wait(50)
        compare(AppController.count("setDesktopSkillMenuOpen"), 0)
        compare(AppController.argsOf("requestExternalWindowResponse").length, 1)
    }
}
