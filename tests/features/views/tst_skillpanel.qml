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
            compare(train.label, "学习该本领")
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

        // The same for the click illustration of "belly": its press (80 ms down, 120 ms up, 2000 ms
        // still) follows the clock at the page's frames, and the window draws no frame of its own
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
            const expected = [[40, 0.5], [40, 1], [60, 0.5], [60, 0], [1000, 0], [1000, 0], [60, 0.75]]
            for (const [step, progress] of expected) {
                now += step
                panel.presentPreviews()
                fuzzyCompare(click.pressProgress, progress, 1e-9)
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

        function test_practisedSkillOffersAnotherRound() {
            verify(Activities.markLearned(host.skills, "stand"))
            verify(host.skills.open())
            verify(host.skills.select("stand"))
            compare(findChild(panel, "skillPanelTrain").label, "再练一次")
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

        function test_closeButton() {
            verify(host.skills.open())
            mouseClick(findChild(panel, "skillPanelClose"))
            verify(!host.skills.opened)
        }
    }
}
