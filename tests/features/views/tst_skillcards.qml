import QtQuick
import QtTest
import Pawsel.Client

// The list by resource state: each card's text, whether it can be chosen (to explain itself) and
// its spinner, and the list's summary line.
Item {
    id: host
    width: 800
    height: 700

    SkillCard {
        id: card
        width: 120
        height: 150
        playing: false
    }

    QtObject {
        id: skillsStandIn
        property bool opened: true
        property string selectedSkill: ""
        property string phase: "preview"
        property string hint: ""
        property var skills: []
        property int learnedCount: 2
        signal changed()
        signal trainingSucceeded(string skillName)
        function available(skill) { return false }
        function select(skill) { return false }
        function back() {}
        function train() { return false }
        function close(reason) {}
    }

    SkillPanel {
        id: panel
        x: 200
        controller: skillsStandIn
        width: 420
        height: 600
    }

    TestCase {
        name: "SkillCards"
        when: windowShown

        function test_cardByState_data() {
            return [
                { tag: "generating", state: "generating", text: "生成中", enabled: true, spinner: true },
                { tag: "preparing", state: "preparing", text: "动作还在准备中...", enabled: true, spinner: true },
                { tag: "failed", state: "failed", text: "生成失败", enabled: true, spinner: false },
                { tag: "unknown", state: "unknown", text: "正在获取本领状态", enabled: true, spinner: false },
                { tag: "unavailable", state: "unavailable", text: "暂不可用", enabled: false, spinner: false }
            ]
        }

        function test_cardByState(data) {
            card.skill = { id: "sit", name: "坐下", available: false, learned: false, resourceState: data.state }
            const status = findChild(card, "skillCardStatus")
            verify(status.visible)
            compare(status.text, data.text)
            compare(card.enabled, data.enabled)
            compare(findChild(card, "skillCardSpinner").visible, data.spinner)
            compare(findChild(card, "skillCardName").text, "坐下")
        }

        function test_availableCardShowsNoState() {
            card.skill = { id: "sit", name: "坐下", available: true, learned: true, resourceState: "available", cardSource: "" }
            verify(card.enabled)
            verify(!findChild(card, "skillCardStatus").visible)
            verify(!findChild(card, "skillCardSpinner").visible)
        }

        function entry(id, state) {
            return { id: id, name: id, available: state === "available", learned: false, resourceState: state }
        }

        function test_summary_data() {
            return [
                { tag: "all available", states: ["available", "available", "available", "available", "available"],
                  text: "已学会 2/5" },
                { tag: "one generating", states: ["available", "generating", "unknown", "available", "available"],
                  text: "正在生成本领，完成后即可体验" },
                { tag: "one preparing", states: ["unknown", "available", "available", "available", "preparing"],
                  text: "正在生成本领，完成后即可体验" },
                { tag: "one being fetched", states: ["available", "unknown", "failed", "available", "available"],
                  text: "正在获取本领状态" },
                { tag: "failed and unavailable", states: ["failed", "unavailable", "available", "available", "available"],
                  text: "已学会 2/5" }
            ]
        }

        function test_summary(data) {
            const ids = ["belly", "sit", "stand", "hands", "away"]
            skillsStandIn.skills = ids.map(function (id, i) { return entry(id, data.states[i]) })
            compare(findChild(panel, "skillPanelSummary").text, data.text)
        }
    }
}
