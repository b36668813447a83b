import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

// The room's sleeping pet against the real home controller and the demo pet's clips.
Item {
    id: host
    width: 400
    height: 300

    property QtObject home: Activities.createHomeSleep()

    Component {
        id: petComponent
        HomeSleepPet {
            width: 300
            height: 200
            homeSleep: host.home
        }
    }

    TestCase {
        name: "HomeSleepPet"
        when: windowShown

        // Clicks the first point of a coarse grid that lies on the sleeping body; false when none does.
        function clickBody(input) {
            for (let y = 0.3; y < 0.95; y += 0.1) {
                for (let x = 0.2; x < 0.8; x += 0.1) {
                    if (host.home.containsSleepBody(Qt.point(x, y))) {
                        mouseClick(input, x * input.width, y * input.height)
                        return true
                    }
                }
            }
            return false
        }

        function test_sleepsFadesAndReturns() {
            const pet = createTemporaryObject(petComponent, host)
            verify(pet)
            verify(host.home.ready)
            host.home.start()
            verify(host.home.active)
            tryVerify(function () { return pet.presentationReady }, 20000)
            compare(pet.presentedPhase, "sleeping")
            verify(pet.presentedBodyBottom < 1)
            tryCompare(pet, "videoOpacity", 1, 2000)
            // A click on a transparent corner does not wake the pet; a click on its body does.
            const input = findChild(pet, "homeSleepPetInput")
            mouseClick(input, 2, 2)
            verify(!host.home.returning)
            // Between two play-throughs of the sleep clip the hit test waits for the next first
            // frame: press where the body is as soon as it answers (again, should a press fall on
            // the switch to the next play-through).
            tryVerify(function () { return clickBody(input) && (host.home.returning || !host.home.active) }, 20000)
            // The fade-out completes the return (or the controller's own limit of a second does,
            // on a slow machine); either way the pet fades out.
            tryVerify(function () { return !host.home.active }, 3000)
            tryCompare(pet, "videoOpacity", 0, 3000)
            verify(host.home.restoringDesktop)
            host.home.completeDesktopRestore()
        }

        function test_destroyingTheViewCancelsTheActivity() {
            const pet = createTemporaryObject(petComponent, host)
            host.home.eat()
            verify(host.home.active)
            tryVerify(function () { return host.home.presentationReady }, 20000)
            pet.destroy()
            tryVerify(function () { return !host.home.active }, 2000)
            verify(!host.home.restoringDesktop) // "cancelled" asks for no handshake wait
        }
    }
}
