import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest
import Pawsel.Test

// A real clip through SkillVideo: decoded and boundary events carry the generation they played,
// a superseded generation never reports, a non-looping clip is reported at every play-through,
// a looping clip plays on with the player it has, and a clip that stops delivering frames fails
// once.
Item {
    id: host
    width: 300
    height: 300

    SkillVideo {
        id: video
        width: 256
        height: 256
        looping: false
        hitTestingEnabled: true
    }
    SignalSpy { id: decoded; target: video; signalName: "decoded" }
    SignalSpy { id: boundary; target: video; signalName: "boundary" }
    SignalSpy { id: failed; target: video; signalName: "failed" }

    SkillVideo {
        id: looper
        x: 150
        width: 128
        height: 128
        active: false
        looping: true
    }
    SignalSpy { id: looperBoundary; target: looper; signalName: "boundary" }
    SignalSpy { id: looperDecoded; target: looper; signalName: "decoded" }
    SignalSpy { id: looperFrameSize; target: looper; signalName: "frameSizeChanged" }

    // A player whose GUI thread is held up at the first frame of its clip for longer than the clip
    // plays: the end of the media is taken before the first frame's 50 ms warm-up has run.
    Component {
        id: starvedVideo
        SkillVideo {
            width: 256
            height: 256
            looping: false
            property var events: []
            property bool stalled: false
            onFrameSizeChanged: {
                if (stalled || frameSize.width <= 0)
                    return
                stalled = true
                const until = Date.now() + 2500
                while (Date.now() < until) {}
            }
            onDecoded: (generation) => events.push("decoded " + generation)
            onBoundary: (generation) => events.push("boundary " + generation)
            onFailed: (generation) => events.push("failed " + generation)
        }
    }

    TestCase {
        name: "SkillVideo"
        when: windowShown

        function test_generationsAndPlayThroughs() {
            video.generation = 1
            video.source = Activities.clip("Connect_3")
            tryCompare(decoded, "count", 1, 20000)
            compare(decoded.signalArguments[0][0], 1)
            verify(video.frameReady)
            tryVerify(function () { return boundary.count >= 1 }, 20000)
            compare(boundary.signalArguments[0][0], 1)
            tryVerify(function () { return decoded.count >= 2 }, 20000) // the next play-through
            tryVerify(function () { return boundary.count >= 2 }, 20000) // ... plays to its end
            compare(boundary.signalArguments[1][0], 1)
            // A new generation: events of generation 1 are never reported again.
            video.generation = 2
            video.source = Activities.clip("Base_4")
            const before = boundary.count
            tryVerify(function () { return decoded.signalArguments[decoded.count - 1][0] === 2 }, 20000)
            tryVerify(function () { return boundary.count > before }, 20000)
            for (let i = before; i < boundary.count; ++i)
                compare(boundary.signalArguments[i][0], 2)
            compare(failed.count, 0)
        }

        // Each play-through of a looping clip starts over on the player that played the one before:
        // the clip is not loaded again (a stopped or reloaded player publishes an empty frame, so
        // the frame size would change), one boundary and one decoded per play-through.
        function test_loopPlaysOnWithItsPlayer() {
            looper.generation = 5
            looper.source = Activities.clip("Connect_5_R") // 0.96 s
            const started = Date.now()
            looper.active = true
            tryCompare(looperDecoded, "count", 1, 20000)
            compare(looperFrameSize.count, 1)
            tryVerify(function () { return looperBoundary.count >= 3 }, 30000)
            tryVerify(function () { return looperDecoded.count >= 4 }, 20000)
            const playThroughs = (Date.now() - started) / 960
            verify(looperBoundary.count <= Math.ceil(playThroughs),
                   looperBoundary.count + " boundaries in " + playThroughs.toFixed(2) + " play-throughs")
            compare(looperFrameSize.count, 1)
            verify(looper.frameSize.width > 0)
            for (let i = 0; i < looperBoundary.count; ++i)
                compare(looperBoundary.signalArguments[i][0], 5)
            looper.active = false
        }

        function test_missingClipDoesNotReportDecoded() {
            decoded.clear()
            failed.clear()
            video.generation = 7
            video.source = "file:///nonexistent/clip.mp4"
            tryVerify(function () { return failed.count > 0 }, 20000)
            compare(failed.signalArguments[failed.count - 1][0], 7)
            compare(decoded.count, 0)
        }

        // "stall.mp4" shows ten frames, then none for 20 s while its clock runs on.
        function test_stalledClipFailsOnceAndStops() {
            decoded.clear()
            failed.clear()
            video.generation = 8
            video.source = "file://" + Fixtures.testClip("stall.mp4")
            tryCompare(decoded, "count", 1, 20000)
            tryVerify(function () { return failed.count > 0 }, 20000)
            compare(failed.signalArguments[0][0], 8)
            verify(!video.frameReady)
            compare(video.loadedGeneration, -1)
            wait(2500) // the watchdog is off now
            compare(failed.count, 1)
        }

        // The play-through showed a frame, so it is decoded and then ends: it is neither left
        // standing at its end until the stall watchdog fails it nor reported ended before decoded.
        function test_endTakenBeforeTheWarmUp() {
            const starved = createTemporaryObject(starvedVideo, host, { generation: 3 })
            starved.source = Activities.clip("Connect_5_R") // 0.96 s
            tryVerify(function () { return starved.stalled }, 20000)
            tryVerify(function () { return starved.events.length >= 2 }, 8000)
            compare(starved.events.slice(0, 2), ["decoded 3", "boundary 3"])
        }
    }
}
