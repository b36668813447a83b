import QtQuick
import QtTest
import Pawsel.Client

// Retry counting, stall verdicts and the frame/texture helpers of the pet window.
TestCase {
    id: testCase
    name: "PetPlaybackHelpers"

    Component { id: policyComponent; PetPlaybackPolicy {} }
    Component { id: presentationComponent; PetFramePresentation {} }
    Component { id: sizingComponent; PetVideoTextureSizing { viewportSize: Qt.size(256, 256) } }

    SignalSpy { id: retrySpy; signalName: "retryRequested" }
    SignalSpy { id: failureSpy; signalName: "failureRequested" }
    SignalSpy { id: replaySpy; signalName: "replayRequested" }
    SignalSpy { id: advanceSpy; signalName: "advanceRequested" }

    function makePolicy() {
        const policy = createTemporaryObject(policyComponent, testCase)
        for (const spy of [retrySpy, failureSpy, replaySpy, advanceSpy]) {
            spy.clear()
            spy.target = policy
        }
        return policy
    }

    function test_three_failures_reach_the_failure_path() {
        const policy = makePolicy()
        policy.sourceRevision = 4
        ignoreWarning("media_playback_failed revision=4 retry=0")
        policy.handlePlaybackError()
        // A second error of the same attempt is not counted.
        compare(policy.handlePlaybackError(), "")
        compare(retrySpy.count, 1)
        // Each retry is a reload of the same source that keeps the count.
        for (const retry of [1, 2]) {
            policy.beginAttempt()
            ignoreWarning("media_playback_failed revision=4 retry=" + retry)
            policy.handlePlaybackError()
        }
        compare(retrySpy.count, 2)
        compare(failureSpy.count, 1)
        // A new source starts again from zero retries.
        policy.sourceRevision = 5
        compare(policy.retryCount, 0)
        verify(!policy.attemptFailed)
    }

    function test_end_of_media() {
        const policy = makePolicy()
        policy.handleEndOfMedia()
        compare(advanceSpy.count, 1)
        policy.looping = true
        policy.handleEndOfMedia()
        compare(advanceSpy.count, 2)
        policy.dragging = true
        policy.handleEndOfMedia()
        compare(replaySpy.count, 1)
    }

    function test_position_progress_data() {
        return [
            { tag: "short clip never judged", duration: 1500, positions: [100, 100, 100, 100, 100, 100], verdict: true },
            { tag: "10 s clip within 900 ms is a stall", duration: 10000, positions: [1000, 1300, 1600, 1900, 1200, 1500], verdict: false },
            { tag: "10 s clip spanning 1000 ms is progress", duration: 10000, positions: [1000, 1300, 1600, 2000, 1200, 1500], verdict: true },
            { tag: "3 s loop sampled twice per clip", duration: 3000, positions: [0, 1000, 2000, 0, 1000, 2000], verdict: true },
            { tag: "stuck partial loop", duration: 3000, positions: [500, 700, 500, 700, 500, 700], verdict: false }
        ]
    }

    function test_position_progress(data) {
        const policy = makePolicy()
        for (let i = 0; i < data.positions.length - 1; ++i)
            verify(policy.observePositionProgress(data.positions[i], data.duration, 1000, 6000))
        compare(policy.observePositionProgress(data.positions[data.positions.length - 1], data.duration, 1000, 6000),
                data.verdict)
        // The window starts anew after each verdict.
        compare(policy.progressWindowMs, 0)
        verify(policy.observePositionProgress(NaN, data.duration, 1000, 6000))
    }

    function test_frame_ready_only_for_current_source() {
        const policy = makePolicy()
        policy.sourceRevision = 3
        policy.readyFrameRevision = 2
        policy.rawFrameReady = true
        verify(!policy.frameReadyForCurrentSource)
        policy.readyFrameRevision = 3
        verify(policy.frameReadyForCurrentSource)
    }

    function test_held_frame_and_reset() {
        const presentation = createTemporaryObject(presentationComponent, testCase)
        verify(!presentation.showHeldVideo)
        presentation.playable = true
        presentation.frameReady = true
        verify(presentation.showLiveVideo)
        verify(presentation.hasPresentedVideoFrame)
        // Between clips the last frame is held.
        presentation.frameReady = false
        verify(!presentation.showLiveVideo)
        verify(presentation.showHeldVideo)
        // A failed source keeps the held frame too.
        presentation.frameReady = true
        presentation.playbackFailed = true
        verify(presentation.showHeldVideo)
        // After a media reset nothing is held.
        presentation.resetGeneration = 1
        verify(!presentation.showHeldVideo)
        verify(!presentation.showStaticFallback)
        presentation.staticFallbackAvailable = true
        verify(!presentation.showStaticFallback)
        // The atlas wins over video.
        presentation.playbackFailed = false
        presentation.mouseAtlas = true
        verify(presentation.showMouseAtlas)
        verify(!presentation.showLiveVideo)
    }

    function test_texture_sizes() {
        const sizing = createTemporaryObject(sizingComponent, testCase, {
            devicePixelRatio: 1.5, mixedSideBySide: true, primaryFrameSize: Qt.size(1024, 512),
            preservePrimaryFrameResolution: true
        })
        compare(sizing.primaryTextureSize, Qt.size(1024, 512))
        compare(sizing.presentationTextureSize, Qt.size(384, 384))
        sizing.preservePrimaryFrameResolution = false
        compare(sizing.primaryTextureSize, Qt.size(1024, 512))
        sizing.primaryFrameSize = Qt.size(0, 0)
        compare(sizing.primaryTextureSize, Qt.size(768, 384))
        sizing.devicePixelRatio = NaN
        compare(sizing.presentationTextureSize, Qt.size(256, 256))
    }
}
