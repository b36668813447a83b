import QtQuick
import QtTest
import Pawsel.Client

Item {
    id: root
    width: 960
    height: 600

    Component {
        id: sceneComponent
        PetRoomScene {
            width: 960
            height: 600
        }
    }

    SignalSpy { id: bedClicks; signalName: "bedClicked" }
    SignalSpy { id: bowlClicks; signalName: "bowlClicked" }
    SignalSpy { id: bedDrops; signalName: "bedPetDropped" }
    SignalSpy { id: bowlDrops; signalName: "bowlPetDropped" }

    TestCase {
        name: "PetRoomScene"
        when: windowShown

        property var scene: null

        function init() {
            scene = createTemporaryObject(sceneComponent, root)
            for (const spy of [bedClicks, bowlClicks, bedDrops, bowlDrops]) {
                spy.target = scene
                spy.clear()
            }
            const bed = findChild(scene, "petRoomBed")
            // The bed's box follows its artwork's opaque part once the picture is read.
            tryVerify(() => bed.boundsKnown && bed.width < 819.2)
        }

        // A point of a piece of furniture's artwork canvas (fractions) in the item's coordinates.
        function onArtwork(furniture, fx, fy) {
            const bounds = furniture.imageBounds
            return Qt.point(bounds.x + fx * bounds.width, bounds.y + fy * bounds.height)
        }

        function globalOf(item, point) {
            return item.mapToGlobal(point.x, point.y)
        }

        // The furniture's pictures are held only while the room can show: hidden, it holds none
        // and still knows its furniture's shape; shown again, it draws them as before.
        function test_picturesFollowTheRoomsVisibility() {
            const furniture = [findChild(scene, "petRoomBed"), findChild(scene, "petRoomBowl")]
            const pictures = []
            for (const piece of furniture) {
                pictures.push(findChild(piece, "roomFurnitureArtwork"), findChild(piece, "roomFurnitureShadow"))
            }
            for (const picture of pictures)
                compare(picture.status, Image.Ready)
            scene.visible = false
            for (const picture of pictures) {
                compare(picture.status, Image.Null)
                compare(String(picture.source), "")
            }
            verify(furniture[0].boundsKnown)
            scene.visible = true
            for (const picture of pictures) {
                tryCompare(picture, "status", Image.Ready)
                verify(picture.paintedWidth > 0)
            }
        }

        function test_roomCoversTheView() {
            const canvas = findChild(scene, "petRoomCanvas")
            // Cover: the 1536 x 1024 canvas scaled by max(960 / 1536, 600 / 1024), centred.
            compare(scene.coverScale, 0.625)
            fuzzyCompare(canvas.y, (600 - 1024 * 0.625) / 2, 0.001)
            scene.crop = false
            compare(canvas.x, 0)
            compare(canvas.y, 0)
        }

        function test_dropTargetsFollowTheOpaquePixels() {
            const bed = findChild(scene, "petRoomBed")
            const bowl = findChild(scene, "petRoomBowl")
            const onBed = globalOf(bed, onArtwork(bed, 0.5, 0.58))
            const bedCorner = globalOf(bed, Qt.point(2, 2))
            const onBowl = globalOf(bowl, onArtwork(bowl, 0.5, 0.66))
            compare(scene.petDropTarget(onBed), 1)
            // A transparent corner of the bed's box is no bed.
            compare(scene.petDropTarget(bedCorner), 0)
            compare(scene.petDropTarget(onBowl), 2)
            compare(scene.petDropTarget(globalOf(scene, Qt.point(-5, 10))), 0)

            scene.updatePetDrag(onBed, true)
            verify(bed.dragHovered && !bowl.dragHovered)
            verify(scene.acceptPetDrop(onBed))
            compare(bedDrops.count, 1)
            verify(!bed.dragHovered)
            verify(scene.acceptPetDrop(onBowl))
            compare(bowlDrops.count, 1)
            verify(!scene.acceptPetDrop(bedCorner))
        }

        function test_noDropsWhileNotTakingInput_data() {
            return [
                { tag: "not interactive", property: "interactive" },
                { tag: "furniture hidden", property: "furnitureVisible" },
                { tag: "invisible", property: "visible" }
            ]
        }

        function test_noDropsWhileNotTakingInput(data) {
            const bed = findChild(scene, "petRoomBed")
            const onBed = globalOf(bed, onArtwork(bed, 0.5, 0.58))
            scene.updatePetDrag(onBed, true)
            verify(bed.dragHovered)
            scene[data.property] = false
            verify(!bed.dragHovered)
            compare(scene.petDropTarget(onBed), 0)
            verify(!scene.acceptPetDrop(onBed))
            compare(bedDrops.count, 0)
        }

        function test_clicksOnlyOnTheArtwork() {
            const bed = findChild(scene, "petRoomBed")
            const bowl = findChild(scene, "petRoomBowl")
            const onBed = onArtwork(bed, 0.5, 0.58)
            mouseClick(bed, onBed.x, onBed.y)
            compare(bedClicks.count, 1)
            mouseClick(bed, 2, 2)
            compare(bedClicks.count, 1)
            compare(bowlClicks.count, 0)
            const onBowl = onArtwork(bowl, 0.5, 0.66)
            mouseClick(bowl, onBowl.x, onBowl.y)
            compare(bowlClicks.count, 1)
            scene.interactive = false
            mouseClick(bed, onBed.x, onBed.y)
            compare(bedClicks.count, 1)
        }
    }
}
