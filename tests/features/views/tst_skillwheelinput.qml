import QtQuick
import QtTest
import Pawsel.Client

// The wheel rules as a table: a 120-unit detent, 40 px within 180 ms, a 500 ms cooldown; an
// event whose delta is no number sends nothing.
Item {
    id: host
    width: 200
    height: 200

    property real now: 0

    SkillWheelInput {
        id: wheel
        clock: function () { return host.now }
    }

    SignalSpy { id: commands; target: wheel; signalName: "command" }

    TestCase {
        name: "SkillWheelInput"
        when: windowShown

        function init() {
            host.now = 10000
            wheel.resetGesture()
            wheel.cooldownUntil = -1
            commands.clear()
        }

        // Each event: [time offset ms, angle delta, pixel delta, inverted, native direction].
        function test_rules_data() {
            return [
                { tag: "one mouse detent up", events: [[0, 120, 0, false, 0]], expected: ["stand"] },
                { tag: "one mouse detent down", events: [[0, -120, 0, false, 0]], expected: ["sit"] },
                { tag: "inverted detent", events: [[0, 120, 0, true, 0]], expected: ["sit"] },
                { tag: "native direction wins", events: [[0, 120, 0, true, 1]], expected: ["stand"] },
                { tag: "native direction down", events: [[0, 0, 50, false, -1]], expected: ["sit"] },
                { tag: "half a detent", events: [[0, 60, 0, false, 0]], expected: [] },
                { tag: "swipe of 40 px", events: [[0, 0, 15, false, 0], [60, 0, 15, false, 0], [170, 0, 10, false, 0]],
                  expected: ["stand"] },
                { tag: "39 px in 180 ms", events: [[0, 0, 20, false, 0], [100, 0, 19, false, 0]], expected: [] },
                { tag: "40 px spread over 200 ms", events: [[0, 0, 30, false, 0], [180, 0, 10, false, 0]], expected: [] },
                { tag: "inertial tail within 500 ms", events: [[0, 120, 0, false, 0], [100, 0, 60, false, 0],
                                                              [499, 0, 60, false, 0]], expected: ["stand"] },
                { tag: "after the cooldown", events: [[0, 120, 0, false, 0], [500, -120, 0, false, 0]],
                  expected: ["stand", "sit"] },
                { tag: "angle beats pixels", events: [[0, -120, 80, false, 0]], expected: ["sit"] },
                { tag: "NaN angle", events: [[0, NaN, 0, false, 0]], expected: [] },
                { tag: "NaN pixels beside a detent", events: [[0, 120, NaN, false, 0]], expected: [] },
                { tag: "infinite pixels", events: [[0, 0, Infinity, false, 0]], expected: [] },
                { tag: "minus infinite angle", events: [[0, -Infinity, 0, false, 0]], expected: [] },
                { tag: "NaN amid a swipe", events: [[0, 0, 25, false, 0], [50, NaN, NaN, false, 0],
                                                   [100, 0, 15, false, 0]], expected: ["stand"] }
            ]
        }

        function test_rules(data) {
            init()
            const start = host.now
            for (let i = 0; i < data.events.length; ++i) {
                const e = data.events[i]
                host.now = start + e[0]
                wheel.handleWheel(e[1], e[2], e[3], e[4])
            }
            const sent = []
            for (let i = 0; i < commands.count; ++i)
                sent.push(commands.signalArguments[i][0])
            compare(sent, data.expected)
        }

        function test_realWheelEventsAreAccepted() {
            wheel.clock = function () { return Date.now() }
            mouseWheel(host, 100, 100, 0, 120)
            compare(commands.count, 1)
            compare(commands.signalArguments[0][0], "stand")
            mouseWheel(host, 100, 100, 0, -120)
            compare(commands.count, 1) // cooldown
            wheel.clock = function () { return host.now }
        }
    }
}
