import QtQuick
import QtTest
import Pawsel.Client

// The breath fog's phases follow the approach clip's progress and then linger on their own.
TestCase {
    id: testCase
    name: "ScreenApproachFog"
    when: windowShown

    Component {
        id: fogComponent
        ScreenApproachFog {
            width: 100
            height: 100
            contextKey: "user:pet"
            // Short linger so the tests run fast; the phase order is what is checked.
        }
    }

    function makeFog(properties) {
        const fog = createTemporaryObject(fogComponent, testCase, properties || {})
        verify(fog)
        return fog
    }

    function test_opacity_ramp_data() {
        return [
            { tag: "before appear", position: 1520, expected: 0 },
            { tag: "halfway", position: 1920, expected: 0.5 },
            { tag: "full", position: 2320, expected: 1 },
            { tag: "after", position: 3900, expected: 1 },
            { tag: "negative", position: -5, expected: 0 },
            { tag: "not finite", position: NaN, expected: 0 }
        ]
    }

    function test_opacity_ramp(data) {
        const fog = makeFog()
        fuzzyCompare(fog.opacityAt(data.position, 4000), data.expected, 1e-9)
        compare(fog.opacityAt(1000, 0), 0)
        compare(fog.opacityAt(1000, Infinity), 0)
    }

    function test_full_run_holds_then_fades() {
        const fog = makeFog({ holdDurationMs: 40, fadeDurationMs: 1000, playbackId: 7 })
        // The fog's picture is held only from the approach's start until its fog is spent.
        const picture = findChild(fog, "screenApproachFogPicture")
        compare(picture.status, Image.Null)
        fog.durationMs = 4000
        fog.active = true
        fog.positionMs = 1000
        compare(fog.phase, "appearing")
        compare(fog.opacity, 0)
        tryCompare(picture, "status", Image.Ready)
        fog.positionMs = 1920
        fuzzyCompare(fog.opacity, 0.5, 1e-9)
        fog.positionMs = 2400
        compare(fog.phase, "holding")
        compare(fog.opacity, 1)
        tryCompare(fog, "phase", "fading", 2000)
        tryCompare(fog, "phase", "spent", 5000)
        compare(fog.opacity, 0)
        compare(picture.status, Image.Null)
        // Late progress of the same playback does not start the fog again.
        fog.positionMs = 2500
        compare(fog.phase, "spent")
    }

    function test_clip_stopped_early_finishes_fade_in() {
        const fog = makeFog({ holdDurationMs: 5000, fadeDurationMs: 5000, playbackId: 3 })
        fog.durationMs = 4000
        fog.active = true
        fog.positionMs = 2000
        fuzzyCompare(fog.opacity, 0.6, 1e-9)
        fog.active = false
        compare(fog.phase, "settling")
        compare(fog.remainingAppearMs, 320)
        tryCompare(fog, "phase", "holding", 2000)
        compare(fog.opacity, 1)
    }

    function test_cancel_and_context() {
        const fog = makeFog({ playbackId: 1 })
        fog.durationMs = 4000
        fog.active = true
        fog.positionMs = 3000
        compare(fog.phase, "holding")
        fog.cancel()
        compare(fog.phase, "idle")
        compare(fog.opacity, 0)
        // Same playback: a cancelled fog stays cancelled.
        fog.positionMs = 3100
        compare(fog.phase, "idle")
        // A new playback starts a new fog.
        fog.playbackId = 2
        compare(fog.phase, "holding")
        // Withdrawn retention and a new context both cancel.
        fog.retentionAllowed = false
        compare(fog.phase, "idle")
        fog.retentionAllowed = true
        fog.playbackId = 3
        fog.positionMs = 3200
        verify(fog.phase !== "idle")
        fog.contextKey = "other:pet"
        compare(fog.phase, "idle")
    }

    function test_stopped_before_showing_leaves_no_fog() {
        const fog = makeFog({ playbackId: 9 })
        fog.durationMs = 4000
        fog.active = true
        fog.positionMs = 1000
        fog.active = false
        compare(fog.phase, "appearing")
        compare(fog.opacity, 0)
        verify(!fog.visible)
    }
}
