import QtQuick
import QtTest
import Pawsel.Client

// The fog window anchors where the fog first appears and stays there while the pet moves.
TestCase {
    id: testCase
    name: "ScreenApproachFogWindow"
    when: windowShown

    Component {
        id: windowComponent
        ScreenApproachFogWindow {
            contextKey: "user:pet"
            playbackId: 5
            durationMs: 4000
        }
    }

    function test_anchor_is_captured_once() {
        const win = createTemporaryObject(windowComponent, testCase, {
            sourceGeometry: Qt.rect(150.6, 132.8, 204.8, 204.8)
        })
        verify(!win.visible)
        compare(win.objectName, "screenApproachFogWindow")
        win.effectActive = true
        win.positionMs = 1000
        verify(!win.anchorCaptured)
        win.positionMs = 2000
        verify(win.anchorCaptured)
        tryCompare(win, "visible", true)
        compare(win.frozenGeometry, Qt.rect(150.6, 132.8, 204.8, 204.8))
        // The pet walks on; the fog stays.
        win.sourceGeometry = Qt.rect(600, 300, 204.8, 204.8)
        compare(win.frozenGeometry, Qt.rect(150.6, 132.8, 204.8, 204.8))
        tryVerify(function() { return Math.abs(win.x - 150.6) < 1 && Math.abs(win.y - 132.8) < 1 })
        // Cancelling removes it and releases the anchor.
        win.cancel()
        verify(!win.anchorCaptured)
        tryCompare(win, "visible", false)
    }

    function test_unusable_geometry_cancels_the_fog_data() {
        return [
            { tag: "not finite", rect: Qt.rect(NaN, 10, 100, 100) },
            { tag: "empty", rect: Qt.rect(10, 10, 0, 100) }
        ]
    }

    function test_unusable_geometry_cancels_the_fog(data) {
        const win = createTemporaryObject(windowComponent, testCase, { sourceGeometry: data.rect })
        win.effectActive = true
        win.positionMs = 3000
        verify(!win.anchorCaptured)
        tryCompare(win.effect, "phase", "idle")
        verify(!win.visible)
        verify(win.width >= 1 && win.height >= 1)
    }
}
