import QtQuick
import Pawsel.Client

// The pet's home: wall, floor, the food bowl and the bed, drawn on a 1536 x 1024 canvas that
// covers the view (`crop`) or is stretched onto it. The bed and the bowl take clicks and pets
// dropped from the desktop on their opaque pixels only, while the scene is interactive and shows
// its furniture. With a home controller the pet sleeps in the bed or eats at the bowl here: its
// clip lies over that piece of furniture, which fades out as the clip fades in.
Item {
    id: scene

    property bool interactive: true
    property bool crop: true
    property bool furnitureVisible: true
    // Whether the furniture keeps its drawn pictures (on a CPU rasterizer: each render copies them).
    property bool furnitureCached: RenderingEnvironment.softwareRasterizer
    property var homeSleep: null
    property string petSpecies: "cat"

    readonly property real coverScale: Math.max(width / 1536, height / 1024)
    // Where the covering canvas's top left lies in the view (negative where it is cropped).
    readonly property real coverOffsetX: (width - 1536 * coverScale) / 2
    readonly property real coverOffsetY: (height - 1024 * coverScale) / 2
    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property bool eatingAtHome: homeSleep !== null && homeSleep.active === true && homeSleep.phase === "eating"
    readonly property real furnitureOpacity: furnitureLevel
    property real furnitureLevel: furnitureVisible ? 1 : 0
    Behavior on furnitureLevel { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    signal bedClicked()
    signal bowlClicked()
    signal bedPetDropped()
    signal bowlPetDropped()

    // Whether a global point lies inside the scene's view.
    function containsPetDrop(point) {
        const local = mapFromGlobal(point.x, point.y)
        return local.x >= 0 && local.y >= 0 && local.x < width && local.y < height
    }

    // 0 none, 1 the bed, 2 the bowl: what a pet dropped at this global point would land on.
    function petDropTarget(point) {
        if (!visible || !interactive || !furnitureVisible || !containsPetDrop(point))
            return 0
        if (bed.containsGlobalPoint(point))
            return 1
        if (bowl.containsGlobalPoint(point))
            return 2
        return 0
    }

    function updatePetDrag(point, dragging) {
        const target = dragging ? petDropTarget(point) : 0
        bed.dragHovered = target === 1
        bowl.dragHovered = target === 2
    }

    function acceptPetDrop(point) {
        const target = petDropTarget(point)
        clearDragHover()
        if (target === 1) {
            bedPetDropped()
            return true
        }
        if (target === 2) {
            bowlPetDropped()
            return true
        }
        return false
    }

    function clearDragHover() {
        bed.dragHovered = false
        bowl.dragHovered = false
    }

    onVisibleChanged: if (!visible) clearDragHover()
    onInteractiveChanged: if (!interactive) clearDragHover()
    onFurnitureVisibleChanged: if (!furnitureVisible) clearDragHover()

    clip: true

    Item {
        id: room
        objectName: "petRoomCanvas"
        width: 1536
        height: 1024
        transformOrigin: Item.TopLeft
        x: scene.crop ? scene.coverOffsetX : 0
        y: scene.crop ? scene.coverOffsetY : 0
        transform: Scale {
            xScale: scene.crop ? scene.coverScale : scene.width / 1536
            yScale: scene.crop ? scene.coverScale : scene.height / 1024
        }

        // Wall, floor and furniture. On a CPU rasterizer each piece of furniture is drawn once
        // into a picture of the box it paints, at its size on screen, and redrawn only when it
        // changes; wall and floor are plain fills (far cheaper there than a picture of the room):
        // a clip playing over the room then costs little more than the clip.
        Item {
            id: backdrop
            objectName: "petRoomBackdrop"
            width: 1536
            height: 1024
            readonly property size pixelScale: Qt.size((scene.crop ? scene.coverScale : scene.width / 1536) * scene.pixelRatio,
                                                       (scene.crop ? scene.coverScale : scene.height / 1024) * scene.pixelRatio)
            Rectangle {
                objectName: "petRoomWall"
                width: 1536
                height: 502.4
                gradient: Gradient {
                    GradientStop { position: 0; color: "#FBE9DF" }
                    GradientStop { position: 1; color: "#F6DACB" }
                }
            }
            Rectangle {
                objectName: "petRoomFloor"
                y: 502.4
                width: 1536
                height: 1024 - 502.4
                gradient: Gradient {
                    GradientStop { position: 0; color: "#E9C3A8" }
                    GradientStop { position: 1; color: "#DDB092" }
                }
            }

            RoomFurniture {
                id: bowl
                objectName: "petRoomBowl"
                x: 0
                y: 205
                width: 819.2
                height: 819.2
                fullAsset: true
                assetSize: Qt.size(1536, 1536)
                source: "qrc:/scene/room/bowl.svg"
                picturesShown: scene.visible
                shadowSource: "qrc:/scene/room/bowl-shadow.svg"
                cached: scene.furnitureCached
                pixelScale: backdrop.pixelScale
                interactive: scene.interactive && scene.furnitureVisible && !scene.eatingAtHome
                opacity: scene.furnitureLevel * (1 - homePet.coverOf("eating"))
                visible: scene.furnitureLevel > 0
                onClicked: scene.bowlClicked()
            }

            RoomFurniture {
                id: bed
                objectName: "petRoomBed"
                x: 750
                y: 452
                // The box of the artwork's opaque part, 819.2 units for the whole canvas.
                width: 819.2 * (boundsKnown ? opaqueBounds.width : 1)
                height: 819.2 * (boundsKnown ? opaqueBounds.height : 1)
                assetSize: Qt.size(1536, 1536)
                source: "qrc:/scene/room/bed.svg"
                picturesShown: scene.visible
                shadowSource: "qrc:/scene/room/bed-shadow.svg"
                cached: scene.furnitureCached
                pixelScale: backdrop.pixelScale
                interactive: scene.interactive && scene.furnitureVisible
                // Transparent under the sleeping pet's clip (which brings its own bed), but a click on
                // the bed around the pet still wakes it.
                opacity: scene.furnitureLevel * (1 - homePet.coverOf("sleeping"))
                visible: scene.furnitureLevel > 0
                onClicked: scene.bedClicked()
            }
        }

        // The pet at home, over the bowl's whole image while it eats and over the bed's otherwise
        // (the picture of the phase it shows, so that a switch fades out where it was).
        HomeSleepPet {
            id: homePet
            objectName: "homeSleepPet"
            readonly property bool atBowl: presentedPhase === "eating"
            readonly property rect bedImage: Qt.rect(bed.x + bed.imageBounds.x, bed.y + bed.imageBounds.y,
                                                     bed.imageBounds.width, bed.imageBounds.height)
            x: atBowl ? bowl.x : bedImage.x
            y: atBowl ? bowl.y : bedImage.y
            width: atBowl ? bowl.width : bedImage.width
            height: atBowl ? bowl.height : bedImage.height
            homeSleep: scene.homeSleep
            interactive: scene.interactive
            alignBodyBottom: false

            // How far the clip of this phase covers its piece of furniture (0 to 1).
            function coverOf(phase) {
                return presentedPhase === phase ? videoOpacity : 0
            }
        }
    }
}
