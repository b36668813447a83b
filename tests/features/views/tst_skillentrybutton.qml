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

        function test_disabledButtonIgnoresActivation() {
            button.enabled = false
            verify(!button.activate())
            button.enabled = true
        }
    }
}
