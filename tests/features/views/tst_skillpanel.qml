import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

Item {
    id: host
    width: 800
    height: 700

    property QtObject skills: Activities.createSkills()

    SkillPanel {
        id: panel
        controller: host.skills
        petName: "  zu "
        width: 420
        height: 600
    }

    TestCase {
        name: "SkillPanel"
        when: windowShown

        function cleanup() {
            host.skills.close("close")
            panel.visible = true
            panel.clock = function () { return Date.now() }
            panel.previewsPaced = false
        }

        // "stand" trained through to its success: the feedback starts.
        function succeed() {
            verify(host.skills.open())
            verify(host.skills.select("stand"))
            verify(host.skills.train())
            verify(host.skills.input("stand"))
            const generation = host.skills.playbackGeneration
            host.skills.noteFrame(generation)
            host.skills.playbackBoundary(generation)
            compare(host.skills.phase, "completed")
            verify(panel.feedbackVisible)
        }

        function confettiItems() {
            const pieces = findChild(panel, "skillPanelConfetti")
            const items = []
            for (let i = 0; i < pieces.count; ++i)
                items.push(pieces.itemAt(i))
            return items
        }

        function test_listTexts() {
            verify(host.skills.open())
            compare(findChild(panel, "skillPanelTitle").text, "它的小本领")
            compare(findChild(panel, "skillPanelSummary").text, "已学会 0/5")
            verify(findChild(panel, "skillPanelList").visible)
        }

        function test_detailTextsAndTrainButton_data() {
            return [
                { tag: "belly", skill: "belly", instruction: "想看zu翻肚皮吗？鼠标左键轻轻点它一下就好。" },
                { tag: "sit", skill: "sit", instruction: "想让zu坐下吗？把光标移到它身上，两指向下轻扫，或向下滚动鼠标滚轮。" },
                { tag: "hands", skill: "hands", instruction: "想和zu握个手吗？右键点它，选「握手」就好。" },
                { tag: "away", skill: "away",
                  instruction: "让zu去睡会儿吧。右键点它，选「去睡会」，它就会回小窝休息，15 分钟后再回来陪你。" }
            ]
        }

        function test_detailTextsAndTrainButton(data) {
            verify(host.skills.open())
            verify(host.skills.select(data.skill))
            verify(findChild(panel, "skillPanelDetail").visible)
            compare(findChild(panel, "skillPanelInstruction").text, data.instruction)
            const train = findChild(panel, "skillPanelTrain")
            compare(train.text, "学习该本领")
            verify(train.enabled)
            mouseClick(train)
            compare(host.skills.phase, "waiting")
        }

        // On a page that paces its clips the touchpad's swipe steps with the page's frames (1200 ms
        // a swipe) and the window draws no frame of its own for it: with the 50 ms fallback clock,
        // about 20 frames a second, where an animation would draw at every display frame.
        function test_pacedSwipeStepsWithTheFrames() {
            let now = 100000
            panel.clock = function () { return now }
            panel.previewsPaced = true
            verify(host.skills.open())
            verify(host.skills.select("sit"))
            const touchpad = findChild(panel, "skillPanelTouchpad")
            verify(touchpad.visible)
            panel.presentPreviews()
            compare(touchpad.swipe, 0)
            now += 300
            panel.presentPreviews()
            fuzzyCompare(touchpad.swipe, 0.25, 1e-9)
            now += 1200
            panel.presentPreviews()
            fuzzyCompare(touchpad.swipe, 0.25, 1e-9)

            panel.clock = function () { return Date.now() }
            let frames = 0
            const counted = function () { frames += 1 }
            const window = host.Window.window
            window.frameSwapped.connect(counted)
            wait(1500)
            window.frameSwapped.disconnect(counted)
            verify(touchpad.swipe > 0)
            verify(frames <= 45, frames + " frames in 1.5 s")
            panel.previewsPaced = false
        }

        // The same for the click illustration of "belly": its press (80 ms down, 120 ms up with a
        // ripple, 2000 ms still) follows the clock at the page's frames, and the window draws no frame of its own
        // for it, neither for the press nor while it stands still.
        function test_pacedClickStepsWithTheFrames() {
            let now = 100000
            panel.clock = function () { return now }
            panel.previewsPaced = true
            verify(host.skills.open())
            verify(host.skills.select("belly"))
            const click = findChild(panel, "skillPanelClickFeedback")
            verify(click.visible && click.running)
            panel.presentPreviews()
            compare(click.pressProgress, 0)
            // [step, press, ripple]: the ripple spreads over the release only.
            const expected = [[40, 0.5, 0], [40, 1, 0], [60, 0.5, 0.5], [30, 0.25, 0.75], [30, 0, 0],
                              [1000, 0, 0], [1000, 0, 0], [60, 0.75, 0]]
            const ripple = findChild(click, "skillClickRipple")
            for (const [step, progress, spread] of expected) {
                now += step
                panel.presentPreviews()
                fuzzyCompare(click.pressProgress, progress, 1e-9)
                fuzzyCompare(click.rippleProgress, spread, 1e-9)
                compare(ripple.visible, spread > 0)
            }

            panel.clock = function () { return Date.now() }
            let frames = 0
            const counted = function () { frames += 1 }
            const window = host.Window.window
            window.frameSwapped.connect(counted)
            wait(2500)
            window.frameSwapped.disconnect(counted)
            verify(frames <= 75, frames + " frames in 2.5 s")
            panel.previewsPaced = false
        }

        // Unpaced, the right button of "hands" is pressed and released with its ripple by an
        // animation of its own, which stops with the illustration.
        function test_clickRippleOfItsOwn() {
            verify(host.skills.open())
            verify(host.skills.select("hands"))
            const click = findChild(panel, "skillPanelClickFeedback")
            verify(click.rightClick && !click.leftClick && click.running)
            let spread = 0
            const seen = function () { spread = Math.max(spread, click.rippleProgress) }
            click.rippleProgressChanged.connect(seen)
            tryVerify(function () { return spread > 0.5 }, 10000)
            click.rippleProgressChanged.disconnect(seen)
            host.skills.back()
            verify(!click.running)
            compare(click.rippleProgress, 0)
            compare(click.pressProgress, 0)
        }

        function test_practisedSkillOffersAnotherRound() {
            verify(Activities.markLearned(host.skills, "stand"))
            verify(host.skills.open())
            verify(host.skills.select("stand"))
            compare(findChild(panel, "skillPanelTrain").text, "再练一次")
        }

        function test_successFeedbackAndBack() {
            verify(host.skills.open())
            verify(host.skills.select("belly"))
            verify(host.skills.train())
            verify(host.skills.input("belly"))
            const generation = host.skills.playbackGeneration
            host.skills.noteFrame(generation)
            host.skills.playbackBoundary(generation)
            compare(host.skills.phase, "completed")
            verify(panel.feedbackVisible)
            compare(findChild(panel, "skillPanelFeedbackText").text, "zu 学会了翻肚皮本领")
            mouseClick(findChild(panel, "skillPanelBack"))
            compare(host.skills.selectedSkill, "")
            verify(!panel.feedbackVisible)
        }

        // Each piece is a fixed function of its index and the burst's seed: the same pair gives the
        // same piece, another seed another burst; half the pieces start at each lower corner, and
        // a burst holds stars, hearts and small shapes in the five colours.
        function test_confettiPieces() {
            const burst = function (seed) {
                const pieces = []
                for (let i = 0; i < 42; ++i)
                    pieces.push(panel.confettiPiece(i, seed))
                return pieces
            }
            const first = burst(7)
            compare(burst(7), first)
            verify(JSON.stringify(burst(8)) !== JSON.stringify(first))
            let right = 0
            const kinds = {}
            const colours = {}
            for (const piece of first) {
                right += piece.fromRight ? 1 : 0
                kinds[piece.kind] = true
                colours[piece.colour] = true
                verify(piece.size >= 8 && piece.size <= 16, piece.size)
                verify(piece.delay >= 0 && piece.delay < 0.1, piece.delay)
                // It leaves its corner and ends no higher than its peak, inside the panel's width.
                const start = panel.confettiPlace(piece, piece.delay, 420, 560)
                compare(start.x, piece.fromRight ? 420 : 0)
                compare(start.y, 560)
                const peak = panel.confettiPlace(piece, piece.delay + 0.25, 420, 560)
                verify(peak.y < 560 * 0.6, peak.y)
                const end = panel.confettiPlace(piece, 1, 420, 560)
                verify(end.y >= peak.y && end.x > -20 && end.x < 440, JSON.stringify(end))
                compare(end.opacity, 0)
            }
            compare(right, 21)
            verify(kinds.star && kinds.heart && (kinds.square || kinds.circle || kinds.strip), JSON.stringify(kinds))
            compare(Object.keys(colours).length, 5)
        }

        // The burst lasts 3000 ms on the page's clock: its 42 pieces keep their draws while they
        // fly, it ends at 3000 ms with nothing left of it, and the next success draws a new burst.
        function test_burstRunsItsCourse() {
            let now = 100000
            panel.clock = function () { return now }
            panel.previewsPaced = true
            succeed()
            const seed = panel.feedbackSeed
            let items = confettiItems()
            compare(items.length, 42)
            const drawn = JSON.stringify(items.map(item => item.piece))
            const startY = items[0].y
            now += 1000
            panel.presentPreviews()
            fuzzyCompare(panel.confettiProgress, 1 / 3, 1e-9)
            compare(JSON.stringify(confettiItems().map(item => item.piece)), drawn)
            verify(items[0].y < startY)
            now += 1999
            panel.presentPreviews()
            verify(panel.feedbackVisible)
            now += 1
            panel.presentPreviews()
            verify(!panel.feedbackVisible)
            compare(confettiItems().length, 0)
            verify(!findChild(panel, "skillPanelFeedback").visible)
            verify(!findChild(panel, "skillPanelFeedbackClock").running)

            verify(host.skills.train())
            verify(host.skills.input("stand"))
            host.skills.noteFrame(host.skills.playbackGeneration)
            host.skills.playbackBoundary(host.skills.playbackGeneration)
            verify(panel.feedbackVisible)
            verify(panel.feedbackSeed !== seed)
        }

        // Without a page that paces it, the burst runs on its own 40 ms clock for 3000 ms, then
        // that clock stops.
        function test_burstEndsOnItsOwnClock() {
            succeed()
            const started = Date.now()
            verify(findChild(panel, "skillPanelFeedbackClock").running)
            tryVerify(function () { return panel.confettiProgress > 0 }, 5000)
            tryCompare(panel, "feedbackVisible", false, 20000)
            verify(Date.now() - started >= 2990, Date.now() - started)
            verify(!findChild(panel, "skillPanelFeedbackClock").running)
            compare(confettiItems().length, 0)
        }

        function test_feedbackEndsEarly_data() {
            return [
                { tag: "page closes", end: function () { host.skills.close("close") } },
                { tag: "panel hides", end: function () { panel.visible = false } },
                { tag: "selection changes", end: function () { verify(host.skills.select("sit")) } },
                { tag: "waiting again", end: function () { verify(host.skills.train()); compare(host.skills.phase, "waiting") } }
            ]
        }

        function test_feedbackEndsEarly(data) {
            succeed()
            data.end()
            verify(!panel.feedbackVisible)
            compare(confettiItems().length, 0)
            verify(!findChild(panel, "skillPanelFeedbackClock").running)
        }

        // The arrow stands on the side of the panel that faces the entry button: under it at the
        // button's x, or beside it at the button's height; short of the rounded corners.
        function test_arrowFollowsTheEntryButton_data() {
            return [
                { tag: "under", at: Qt.point(200, 700), centre: Qt.point(200, 600), side: "bottom" },
                { tag: "under, near a corner", at: Qt.point(5, 700), centre: Qt.point(28, 600), side: "bottom" },
                { tag: "left", at: Qt.point(-300, 500), centre: Qt.point(0, 500), side: "left" },
                { tag: "left, below the corner", at: Qt.point(-300, 900), centre: Qt.point(0, 572), side: "left" },
                { tag: "right", at: Qt.point(900, 100), centre: Qt.point(420, 100), side: "right" }
            ]
        }

        function test_arrowFollowsTheEntryButton(data) {
            verify(host.skills.open())
            panel.arrowCenterX = data.at.x
            panel.arrowCenterY = data.at.y
            const arrow = findChild(panel, "skillPanelArrow")
            verify(arrow.visible)
            const centre = Qt.point(arrow.x + arrow.width / 2, arrow.y + arrow.height / 2)
            // Its tip shows outside the panel, on that side.
            if (data.side === "bottom") {
                compare(centre.x, data.centre.x)
                verify(arrow.y + arrow.height > panel.height)
            } else {
                compare(centre.y, data.centre.y)
                verify(Math.abs(centre.x - data.centre.x) <= 1)
                verify(data.side === "left" ? arrow.x < 0 : arrow.x + arrow.width > panel.width)
            }
            panel.arrowCenterX = 0
            panel.arrowCenterY = Qt.binding(function () { return panel.height })
        }

        // The list's summary has the pet's species beside it.
        function test_speciesIcon_data() {
            return [
                { tag: "cat", species: "cat", picture: "wellness-cat.png" },
                { tag: "dog", species: "dog", picture: "wellness-dog.png" },
                { tag: "dog, as stored", species: " Dog ", picture: "wellness-dog.png" }
            ]
        }

        function test_speciesIcon(data) {
            panel.petSpecies = data.species
            verify(host.skills.open())
            const icon = findChild(panel, "skillPanelSpeciesIcon")
            verify(icon && icon.visible)
            verify(String(icon.source).endsWith(data.picture), String(icon.source))
            tryCompare(icon, "status", Image.Ready)
            const summary = findChild(panel, "skillPanelSummary")
            verify(icon.x + icon.width <= summary.x)
            panel.petSpecies = "dog"
        }

        function test_closeButton() {
            verify(host.skills.open())
            mouseClick(findChild(panel, "skillPanelClose"))
            verify(!host.skills.opened)
        }
    }
}
