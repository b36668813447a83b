import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

// The page pet decodes the announced next clip ahead; a failing preload leaves the clip on screen
// alone and is not tried again in the same generation.
Item {
    id: host
    width: 400
    height: 400

    SkillDemoVideo {
        id: demo
        width: 390
        height: 390
        hitTestingEnabled: true
    }
    SignalSpy { id: decoded; target: demo; signalName: "decoded" }
    SignalSpy { id: failed; target: demo; signalName: "failed" }

    TestCase {
        name: "SkillDemoVideo"
        when: windowShown

        function test_failingPreloadDoesNotDisturbTheClip() {
            failed.clear()
            demo.generation = 10
            demo.source = Activities.clip("Standby_1")
            demo.preloadSource = "file:///nonexistent/clip.mp4"
            tryVerify(function () { return String(demo.failedPreloadSource) !== "" }, 20000)
            compare(demo.failedPreloadGeneration, 10)
            compare(String(demo.preparedSource), "")
            compare(failed.count, 0)
            tryVerify(function () { return demo.frameReady }, 20000)
        }
    }
}
