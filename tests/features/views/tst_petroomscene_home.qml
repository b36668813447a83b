import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.ActivityTest

// The room scene hosts the pet at home for the real home controller: its clip over the bed while
// it sleeps and over the bowl while it eats, the furniture under it fading out, the bowl out of
// reach while the pet eats at it.
Item {
    id: host
    width: 960
    height: 640

    property QtObject home: Activities.createHomeSleep()

    Component {
        id: sceneComponent
        PetRoomScene {
            width: 960
            height: 640
            homeSleep: host.home
        }
    }

    TestCase {
        name: "PetRoomSceneHome"
        when: windowShown

        function cleanup() {
            if (host.home.restoringDesktop)
                host.home.completeDesktopRestore()
        }

        // The rectangle of an item in the room canvas's coordinates.
        function inRoom(scene, item, rect) {
            const canvas = findChild(scene, "petRoomCanvas")
            const point = item.mapToItem(canvas, rect.x, rect.y)
            return Qt.rect(point.x, point.y, rect.width, rect.height)
        }

        function test_theViewTakesTheHomesSink() {
            // Without a room the home has no sink: a request is refused.
            verify(!host.home.active)
            host.home.start()
            verify(!host.home.active)
            const scene = createTemporaryObject(sceneComponent, host)
            verify(findChild(scene, "homeSleepPet"))
            host.home.start()
            verify(host.home.active)
            tryVerify(function () { return host.home.presentationReady }, 20000)
            host.home.wake()
            tryVerify(function () { return !host.home.active }, 3000)
        }

        function test_sleepsOverTheBedAndEatsOverTheBowl_data() {
            return [{tag: "sleeping", eat: false, furniture: "petRoomBed", other: "petRoomBowl"},
                    {tag: "eating", eat: true, furniture: "petRoomBowl", other: "petRoomBed"}]
        }

        function test_sleepsOverTheBedAndEatsOverTheBowl(data) {
            const scene = createTemporaryObject(sceneComponent, host)
            const pet = findChild(scene, "homeSleepPet")
            const furniture = findChild(scene, data.furniture)
            const other = findChild(scene, data.other)
            tryVerify(function () { return findChild(scene, "petRoomBed").boundsKnown })
            compare(pet.alignBodyBottom, false)

            if (data.eat)
                host.home.eat()
            else
                host.home.start()
            verify(host.home.active)
            tryCompare(pet, "videoOpacity", 1, 20000)
            compare(pet.presentedPhase, data.tag)
            // Over the whole image of its piece of furniture, which has faded out under it; the
            // other piece stays as it was.
            const image = inRoom(scene, furniture, furniture.imageBounds)
            const view = inRoom(scene, pet, Qt.rect(0, 0, pet.width, pet.height))
            fuzzyCompare(view.x, image.x, 0.5)
            fuzzyCompare(view.y, image.y, 0.5)
            fuzzyCompare(view.width, image.width, 0.5)
            fuzzyCompare(view.height, image.height, 0.5)
            tryCompare(furniture, "opacity", 0, 2000)
            compare(other.opacity, 1)
            // The bowl is out of reach while the pet eats at it; the bed takes a click that wakes
            // a sleeping pet.
            compare(findChild(scene, "petRoomBowl").interactive, !data.eat)
            verify(findChild(scene, "petRoomBed").interactive)
            verify(findChild(scene, "petRoomBed").visible)

            host.home.wake()
            tryVerify(function () { return !host.home.active }, 3000)
            tryCompare(furniture, "opacity", 1, 2000)
            verify(findChild(scene, "petRoomBowl").interactive)
        }
    }
}
