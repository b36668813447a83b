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
    }
}
