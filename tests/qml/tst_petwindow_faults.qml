import QtQuick
import QtTest
import QtMultimedia
import Pawsel.Client
import Pawsel.Application
import Pawsel.Test

// The pet window with bad input: packages that cannot give the clip asked for, and a screen that
// goes away while the breath fog shows. The pet keeps what it showed (or nothing), never fails
// or fills a window with something that takes clicks.
TestCase {
    id: testCase
    name: "PetWindowFaults"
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

    SignalSpy { id: failedSpy; signalName: "playbackFailed" }
    SignalSpy { id: approachSpy; signalName: "screenApproachEvent" }

    function init() {
        AppController.clearCalls()
        AppController.petPresentationReady = true
        settings = Fixtures.createSettings()
        settings.petVisible = true
        runtime = Fixtures.createRuntime(settings)
        media = Fixtures.createMedia()
        bubble = Fixtures.createBubble()
        AppController.registerActorMedia("primary", media)
        failedSpy.clear()
        failedSpy.target = runtime
        approachSpy.clear()
        approachSpy.target = runtime
    }

    function cleanup() {
        AppController.petPresentationReady = false
    }

    // A package whose clip has colour only (no side-by-side file with its alpha half), and one
    // without the gaze atlas.
    function badPackage(kind) {
        if (kind === "no alpha half") {
            Fixtures.writeFile("colour-only/videos.json",
                               JSON.stringify({ videos: { "Base_3": { "rgb": "Base_3.mp4" } } }))
            Fixtures.writeFile("colour-only/rgb/Base_3.mp4", "colour only")
            return { dir: Fixtures.temporaryPath() + "/colour-only", key: "Base_3" }
        }
        const dir = Fixtures.makeClipPackage("no-atlas", Fixtures.testClip("stall.mp4"), "Base_1")
        return { dir: dir, key: "mouse_follow" }
    }

    function test_failed_load_keeps_what_is_shown_data() {
        return [
            { tag: "clip without an alpha half, over a clip", kind: "no alpha half", shown: true },
            { tag: "clip without an alpha half, first", kind: "no alpha half", shown: false },
            { tag: "package without a gaze atlas, over a clip", kind: "no atlas", shown: true },
            { tag: "package without a gaze atlas, first", kind: "no atlas", shown: false },
        ]
    }

    // The load fails: over a clip, that clip plays on in its generation; with nothing shown yet,
    // the window stays transparent. Neither is a playback failure.
    function test_failed_load_keeps_what_is_shown(data) {
        const win = createTemporaryObject(windowComponent, testCase)
        verify(win)
        const bad = badPackage(data.kind)
        if (data.shown) {
            verify(Fixtures.loadDemoClip(media, "Base_1"))
            tryVerify(function() { return win.presentationFrameReady }, 15000)
        }
        const generation = win.mediaSourceGeneration
        const source = media.primarySource
        verify(!Fixtures.loadClip(media, bad.dir, bad.key))
        verify(media.lastError !== "")
        verify(!media.mouseAtlas)
        wait(200)
        verify(!win.presentation.showMouseAtlas)
        verify(!win.playbackFailed)
        compare(failedSpy.count, 0)
        if (data.shown) {
            compare(media.primarySource, source)
            compare(win.mediaSourceGeneration, generation)
            verify(win.presentationFrameReady)
            verify(win.presentation.showLiveVideo)
            compare(win.rgbPipeline.player.playbackState, MediaPlayer.PlayingState)
        } else {
            verify(!media.playable)
            verify(!win.presentation.showLiveVideo && !win.presentation.showHeldVideo)
            verify(!findChild(win.contentItem, "petVideoCompositeSource").visible)
        }
    }

    // The screen under the pet goes away while the fog of its screen approach shows (the program
    // gives the runtime the remaining screen's area): the approach is cancelled and the fog
    // window goes with it. While it showed it never took input.
    function test_fog_removed_when_the_screen_goes() {
        const win = createTemporaryObject(windowComponent, testCase)
        verify(win)
        verify(Fixtures.startScreenApproach(runtime), "the demo pet approaches the screen")
        Fixtures.bindRuntimeToMedia(runtime, media)
        compare(String(media.declaredAnimationKey).toLowerCase(), "interaction_3_approach")
        const fogWindow = findChild(win, "screenApproachFogWindow")
        verify(fogWindow)
        verify(fogWindow.flags & Qt.WindowTransparentForInput)
        tryVerify(function() { return fogWindow.visible }, 15000, "fog phase " + fogWindow.effect.phase)
        verify(runtime.screenApproaching)
        const anchor = fogWindow.frozenGeometry
        runtime.availableGeometry = Qt.rect(1920, 0, 1280, 1024)
        let reasons = []
        for (let i = 0; i < approachSpy.count; ++i)
            reasons.push(approachSpy.signalArguments[i][0] + ":" + approachSpy.signalArguments[i][1])
        verify(reasons.indexOf("screen_approach_aborted:screen_changed") >= 0, reasons.join(", "))
        tryVerify(function() { return !fogWindow.visible }, 5000)
        compare(fogWindow.effect.phase, "idle")
        verify(!fogWindow.anchorCaptured)
        // Late progress of the same playback does not bring it back.
        wait(300)
        verify(!fogWindow.visible)
        verify(anchor.width > 0)
        verify(!win.playbackFailed)
    }
}
