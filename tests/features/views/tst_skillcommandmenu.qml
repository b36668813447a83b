import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

Item {
    id: host
    width: 900
    height: 700

    property QtObject skills: Activities.createSkills()
    property var allowedSkills: ["sit", "stand", "hands"]

    SkillCommandMenu {
        id: menu
        skillController: host.skills
        petBounds: Qt.rect(500, 300, 256, 256)
        allowed: function (skill) { return host.allowedSkills.indexOf(skill) >= 0 }
    }
    SignalSpy { id: commands; target: menu; signalName: "command" }

    TestCase {
        name: "SkillCommandMenu"
        when: windowShown

        function init() {
            commands.clear()
            host.allowedSkills = ["sit", "stand", "hands"]
        }
        function cleanup() {
            menu.close()
            tryCompare(menu, "visible", false)
        }

        function test_placementAndFlight() {
            compare(menu.x, 500 + 22 - (152 + 22.5) * 1.5)
            compare(menu.y, 300 + 8 - (108 + 12) * 1.5)
            compare(menu.reveal(0, 0), 0)
            compare(menu.reveal(3, 1), 1)
            // At reveal 1 every item stands exactly at its final centre.
            for (let i = 0; i < 4; ++i) {
                const item = menu.items[i]
                const p = menu.flightPoint(i, 1)
                fuzzyCompare(p.x, item.x + item.size / 2, 0.001)
                fuzzyCompare(p.y, item.y + item.size / 2, 0.001)
            }
            verify(menu.opensLeft(2))   // "hands" lies left of the group centre
            verify(!menu.opensLeft(0))
        }

        function test_itemsCannotBeClickedWhileTheyFly() {
            menu.open()
            const sit = findChild(menu.contentItem, "skillMenuItem_sit")
            verify(sit)
            verify(!sit.landed)
            mouseClick(sit)
            compare(commands.count, 0)
            tryCompare(menu, "visible", false) // a click during the flight closes the menu
        }

        function test_leftClickOnUsableItemSendsItsCommand() {
            menu.open()
            tryCompare(menu, "entranceProgress", 1, 3000)
            const away = findChild(menu.contentItem, "skillMenuItem_away")
            mouseClick(away) // not usable: nothing
            compare(commands.count, 0)
            verify(menu.visible)
            const hands = findChild(menu.contentItem, "skillMenuItem_hands")
            mouseClick(hands, hands.width / 2, hands.height / 2, Qt.RightButton)
            compare(commands.count, 0)
            tryCompare(menu, "visible", false)
            menu.open()
            tryCompare(menu, "entranceProgress", 1, 3000)
            mouseClick(findChild(menu.contentItem, "skillMenuItem_stand"))
            compare(commands.count, 1)
            compare(commands.signalArguments[0][0], "stand")
            tryCompare(menu, "visible", false)
        }

        function test_availabilityRefreshesWhileOpen() {
            menu.open()
            tryCompare(menu, "entranceProgress", 1, 3000)
            const away = findChild(menu.contentItem, "skillMenuItem_away")
            const awayInput = findChild(away, "skillMenuItemInput")
            verify(!away.usable)
            // A greyed item keeps the normal arrow under the pointer; a usable one shows the hand.
            mouseMove(away, away.width / 2, away.height / 2)
            tryVerify(function () { return awayInput.containsMouse })
            compare(awayInput.cursorShape, Qt.ArrowCursor)
            const sitInput = findChild(findChild(menu.contentItem, "skillMenuItem_sit"), "skillMenuItemInput")
            compare(sitInput.cursorShape, Qt.PointingHandCursor)
            host.allowedSkills = ["sit", "stand", "hands", "away"]
            verify(Activities.markLearned(host.skills, "away")) // the controller reports a change
            verify(away.usable)
            compare(awayInput.cursorShape, Qt.PointingHandCursor)
        }
    }
}
