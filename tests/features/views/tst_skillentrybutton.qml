import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

Item {
    id: host
    width: 200
    height: 200

    property real now: 0
    property QtObject skills: Activities.createSkills()

    SkillEntryButton {
        id: button
        controller: host.skills
        clock: function () { return host.now }
    }
    SignalSpy { id: triggered; target: button; signalName: "triggered" }

    TestCase {
        name: "SkillEntryButton"
        when: windowShown

        function test_doubleActivationWithin400msCountsOnce() {
            host.now = 5000
            verify(button.activate())
            host.now = 5399
            verify(!button.activate())
            host.now = 5400
            verify(button.activate())
            host.now = 1000 // the clock went backwards: not blocked
            verify(button.activate())
            compare(triggered.count, 3)
        }

        function test_redDotFollowsTheStore() {
            const dot = findChild(button, "skillEntryNewDot")
            verify(dot.visible)
            verify(host.skills.open())
            verify(!dot.visible)
            host.skills.close("entry_toggle")
        }

        // The badge stands on the room's action button surface: it grows under the pointer and
        // shrinks while pressed; a click through it triggers the button.
        function test_surfaceFollowsThePointer() {
            const surface = findChild(button, "skillEntrySurface")
            verify(surface)
            host.now = 100000
            const count = triggered.count
            mouseMove(button, button.width / 2, 20)
            tryVerify(function () { return surface.hovered })
            tryCompare(surface, "scale", 1.02, 2000)
            mousePress(button, button.width / 2, 20)
            verify(surface.pressed)
            tryCompare(surface, "scale", 0.9733, 2000)
            mouseRelease(button, button.width / 2, 20)
            verify(!surface.pressed)
            compare(triggered.count, count + 1)
            mouseMove(host, host.width - 1, host.height - 1)
            tryVerify(function () { return !surface.hovered })
        }

        function test_disabledButtonIgnoresActivation() {
            button.enabled = false
            verify(!button.activate())
            button.enabled = true
        }
    }
}
