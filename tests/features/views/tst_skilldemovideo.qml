import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

// The page pet decodes the announced next clip ahead: when the controller presents it with the
// next generation, the prepared player is shown at once and decoded is emitted for the new
// generation; a failing preload leaves the clip on screen alone.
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

        function test_preloadedClipIsShownWithTheNextGeneration() {
            demo.generation = 1
            demo.source = Activities.clip("Standby_2")
            demo.preloadSource = Activities.clip("Connect_5_R")
            tryVerify(function () { return decoded.count >= 1 }, 20000)
            compare(decoded.signalArguments[0][0], 1)
            compare(String(demo.preparedSource), String(Activities.clip("Connect_5_R")))
            const second = findChild(demo, "skillDemoSecondPlayer")
            tryVerify(function () { return second.frameReady }, 20000) // held at its first frame
            const before = decoded.count
            demo.generation = 2
            demo.source = Activities.clip("Connect_5_R")
            demo.preloadSource = ""
            tryVerify(function () { return decoded.count > before }, 1000)
            compare(decoded.signalArguments[decoded.count - 1][0], 2)
            verify(demo.usingPrepared)
            verify(demo.frameReady)
            compare(failed.count, 0)
        }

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
