import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

// The skill page overlay and its page pet on the demo pet's clips: what the pet's pointer and
// decoded events reach the controller with.
Item {
    id: host
    width: 900
    height: 640

    property QtObject skills: Activities.createSkills()

    // Stands for the window's content: moving it right is what widening the window at its left
    // edge does to the overlay.
    Item {
        id: content
        width: host.width
        height: host.height

        SkillExperience {
            id: experience
            anchors.fill: parent
            controller: host.skills
            petName: "zu"
        }
    }

    // A controller that records what the overlay asks of it, for the pointer and event rules.
    Component {
        id: recordingController
        QtObject {
            property bool opened: true
            property string selectedSkill: ""
            property string phase: "preview"
            property string hint: ""
            property var skills: []
            property int learnedCount: 0
            property bool hasNew: false
            property url source: Activities.clip("Standby_1")
            property url preloadSource
            property var playbackGeneration: 1
            property bool listExiting: false
            property bool listFacingLeft: false
            property bool sleeping: false
            property var inputs: []
            property var frames: []
            signal changed()
            signal playbackChanged()
            signal trainingSucceeded(string skillName)
            function input(skill) { inputs.push(skill); return true }
            function noteFrame(generation) { frames.push(generation) }
            function playbackBoundary(generation) {}
            function playbackFailed(generation) {}
            function finishListExit(generation) {}
            function available(skill) { return true }
            function learned(skill) { return false }
            function close(reason) { opened = false }
            function back() {}
            function select(skill) { return false }
            function train() { return false }
        }
    }
    Component {
        id: overlayComponent
        SkillExperience {
            width: 900
            height: 640
        }
    }

    // Where the pet's right edge stood, in window coordinates, when the walk-out ended.
    property real edgeAtExit: NaN
    property bool wasExiting: false
    property Item petItem: null
    // Set: the window grows 150 px to the left once the pet has walked 40 px out.
    property bool growWindowDuringWalk: false
    Connections {
        target: experience
        function onWalkOffsetChanged() {
            if (host.growWindowDuringWalk && experience.walkOffset < -40) {
                host.growWindowDuringWalk = false
                content.x = 150
            }
        }
    }
    Connections {
        target: host.skills
        function onChanged() {
            const pet = host.petItem
            if (pet && host.wasExiting && !host.skills.listExiting)
                host.edgeAtExit = experience.mapToItem(null, pet.x + pet.width, 0).x
            host.wasExiting = host.skills.listExiting
        }
    }

    TestCase {
        name: "SkillExperience"
        when: windowShown

        // The first point of a coarse grid on the pet's opaque pixels, or null.
        function opaquePoint(input) {
            for (let y = 0.2; y < 0.95; y += 0.05)
                for (let x = 0.2; x < 0.85; x += 0.05)
                    if (input.contains(Qt.point(x * input.width, y * input.height)))
                        return Qt.point(x * input.width, y * input.height)
            return null
        }

        function test_pointerAndStaleFrames() {
            const controller = createTemporaryObject(recordingController, host)
            const overlay = createTemporaryObject(overlayComponent, host, { controller: controller })
            const pet = findChild(overlay, "skillPagePet")
            const input = findChild(overlay, "skillPagePetInput")
            tryCompare(pet, "opacity", 1, 20000)
            verify(controller.frames.indexOf(1) >= 0)
            // A decoded event of an older generation neither notes a frame nor turns the pet.
            controller.listFacingLeft = true
            const noted = controller.frames.length
            overlay.handleDecoded(0)
            compare(controller.frames.length, noted)
            verify(!overlay.facingLeft)
            controller.listFacingLeft = false
            // A press that moves as far as a drag triggers nothing; a click is a "belly" command.
            let point = null
            tryVerify(function () { point = opaquePoint(input); return point !== null }, 20000)
            const far = Qt.styleHints.startDragDistance + 4
            mousePress(input, point.x, point.y)
            mouseMove(input, point.x + far, point.y, -1, Qt.LeftButton)
            mouseRelease(input, point.x + far, point.y)
            compare(controller.inputs, [])
            tryVerify(function () { point = opaquePoint(input); return point !== null }, 20000)
            mouseClick(input, point.x, point.y)
            compare(controller.inputs, ["belly"])
            // A press on a transparent corner of the pet is not the pet's.
            mouseClick(input, 1, 1)
            compare(controller.inputs, ["belly"])
            // The overlay goes away while its pet loads the next clip: nothing reaches the controller.
            controller.playbackGeneration = 2
            controller.source = Activities.clip("Base_5")
            overlay.destroy()
            wait(300)
            compare(controller.frames.indexOf(2), -1)
        }

        // While a round waits for the gesture, the guide shows the selected skill's gesture with
        // its title and instruction; the gesture moves only while the guide shows.
        function test_guideShowsTheSkillsGesture_data() {
            return [
                { tag: "belly", skill: "belly", left: true, right: false, scroll: false,
                  title: "试着让zu翻肚皮", instruction: "左键点击宠物，试试看～" },
                { tag: "hands", skill: "hands", left: false, right: true, scroll: false,
                  title: "试着和zu握个手", instruction: "右键打开指令菜单，试试看～" },
                { tag: "away", skill: "away", left: false, right: true, scroll: false,
                  title: "试着让zu去睡会儿", instruction: "右键打开指令菜单，试试看～" },
                { tag: "sit", skill: "sit", left: false, right: false, scroll: true, down: true,
                  title: "试着让zu坐下", instruction: "向下滚动，教它坐下～" },
                { tag: "stand", skill: "stand", left: false, right: false, scroll: true, down: false,
                  title: "试着让zu站起来", instruction: "向上滚动，教它站起来～" }
            ]
        }

        function test_guideShowsTheSkillsGesture(data) {
            const controller = createTemporaryObject(recordingController, host,
                                                     { selectedSkill: data.skill, phase: "waiting" })
            const overlay = createTemporaryObject(overlayComponent, host, { controller: controller, petName: "zu" })
            const guide = findChild(overlay, "skillTrainingGuide")
            verify(guide.visible)
            compare(findChild(guide, "skillTrainingGuideTitle").text, data.title)
            compare(findChild(guide, "skillTrainingGuideInstruction").text, data.instruction)
            const click = findChild(guide, "skillTrainingGuideClickFeedback")
            const arrow = findChild(guide, "skillTrainingGuideScrollArrow")
            const touchpad = findChild(guide, "skillTrainingGuideTouchpad")
            compare(click.visible, !data.scroll)
            compare(click.leftClick, data.left)
            compare(click.rightClick, data.right)
            compare(arrow.visible, data.scroll)
            compare(touchpad.visible, data.scroll)
            if (data.scroll)
                compare(arrow.pointDown, data.down)

            let moved = 0
            const seen = function () { moved = Math.max(moved, data.scroll ? touchpad.swipe : click.pressProgress) }
            const changed = data.scroll ? touchpad.swipeChanged : click.pressProgressChanged
            changed.connect(seen)
            tryVerify(function () { return moved > 0 }, 5000)
            changed.disconnect(seen)

            controller.phase = "action"
            verify(!guide.visible)
            verify(!click.running)
            const swipe = touchpad.swipe
            wait(200)
            compare(touchpad.swipe, swipe)
            overlay.destroy()
            wait(0)
        }

        function test_walkOutToTheEdgeThenSleepAndWake() {
            const pet = findChild(experience, "skillPagePet")
            const input = findChild(experience, "skillPagePetInput")
            host.petItem = pet
            verify(host.skills.open())
            tryCompare(pet, "opacity", 1, 20000) // the entrance: the first frame fades in
            host.growWindowDuringWalk = true
            verify(host.skills.input("away"))
            tryVerify(function () { return host.skills.listExiting }, 30000)
            tryCompare(content, "x", 150, 30000) // walking left, the window grew
            verify(experience.facingLeft)
            tryVerify(function () { return host.skills.sleeping }, 30000)
            // The controller heard of the exit only once the pet had passed the new edge.
            verify(host.edgeAtExit <= -0.9, "right edge at exit: " + host.edgeAtExit)
            verify(host.edgeAtExit > -2, "right edge at exit: " + host.edgeAtExit)
            // The bed clip comes back to the pet's place and fades in from transparent.
            tryCompare(experience, "holdingSleepFrame", true, 20000)
            compare(experience.walkOffset, 0)
            tryCompare(pet, "opacity", 1, 5000)
            // A click on the sleeping pet wakes it: the bed clip fades out and the next clip fades in.
            let point = null
            tryVerify(function () { point = opaquePoint(input); return point !== null }, 20000)
            mouseClick(input, point.x, point.y)
            verify(!host.skills.sleeping)
            tryCompare(experience, "holdingSleepFrame", false, 5000)
            tryVerify(function () { return String(pet.source) === String(host.skills.source) }, 5000)
            tryCompare(pet, "opacity", 1, 20000)
            verify(!experience.facingLeft)
        }
    }
}
