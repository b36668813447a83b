import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

// The page pet decodes the announced next clip ahead: when the controller presents it with the
// next generation, the prepared player is shown at once, decoded is emitted for the new
// generation and the clip plays on from its held first frame to its end. A failing preload
// leaves the clip on screen alone and is not tried again in the same generation.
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
    SignalSpy { id: boundary; target: demo; signalName: "boundary" }
    SignalSpy { id: failed; target: demo; signalName: "failed" }

    TestCase {
        name: "SkillDemoVideo"
        when: windowShown

        function init() {
            demo.preloadSource = ""
            demo.source = ""
            demo.generation = 0
            wait(0) // the deferred synchronisation forgets the old clips
            decoded.clear()
            boundary.clear()
            failed.clear()
        }

        function lastArgument(spy) {
            return spy.signalArguments[spy.count - 1][0]
        }

        function test_preloadedClipIsShownWithTheNextGeneration() {
            demo.generation = 1
            demo.source = Activities.clip("Standby_2")
            demo.preloadSource = Activities.clip("Connect_5_R")
            tryVerify(function () { return decoded.count >= 1 }, 20000)
            compare(decoded.signalArguments[0][0], 1)
            // The next clip is prepared on the second player and held at its first frame.
            const second = findChild(demo, "skillDemoSecondPlayer")
            tryVerify(function () {
                return String(demo.preparedSource) === String(Activities.clip("Connect_5_R")) && second.frameReady
            }, 20000)
            verify(!demo.usingPrepared)
            const before = decoded.count
            const boundariesBefore = boundary.count
            demo.generation = 2
            demo.source = Activities.clip("Connect_5_R")
            demo.preloadSource = ""
            tryVerify(function () { return decoded.count > before }, 20000)
            compare(lastArgument(decoded), 2)
            verify(demo.usingPrepared)
            verify(demo.frameReady)
            // Released from its first frame, the shown player plays the clip to its end.
            tryVerify(function () { return boundary.count > boundariesBefore }, 20000)
            for (let i = boundariesBefore; i < boundary.count; ++i)
                compare(boundary.signalArguments[i][0], 2)
            compare(failed.count, 0)
        }

        function test_failingPreloadDoesNotDisturbTheClip() {
            demo.generation = 10
            demo.source = Activities.clip("Standby_1")
            demo.preloadSource = "file:///nonexistent/clip.mp4"
            tryVerify(function () { return String(demo.failedPreloadSource) !== "" }, 20000)
            compare(demo.failedPreloadGeneration, 10)
            compare(String(demo.preparedSource), "")
            compare(failed.count, 0)
            tryVerify(function () { return demo.frameReady }, 20000)
            // Not tried again in this generation.
            demo.preloadSource = ""
            demo.preloadSource = "file:///nonexistent/clip.mp4"
            wait(50)
            compare(String(demo.preparedSource), "")
            compare(failed.count, 0)
        }
    }
}
