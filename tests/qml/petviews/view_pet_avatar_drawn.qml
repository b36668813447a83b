import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application 1.0

// The custom pet's avatar as the screen shows it (under X; run on the hardware path with its mask
// effect and on the software renderer with its canvas), in the capsule and in the pet switcher:
// cut to its round frame and scaled smoothly.
Item {
    id: root
    width: 1024
    height: 640

    Component {
        id: pageComponent
        PetPage { anchors.fill: parent }
    }

    TestCase {
        name: "PetAvatarDrawn"
        when: windowShown

        function findNamed(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findNamed(children[i], name)
                if (found)
                    return found
            }
            return null
        }

        // Single-pixel black and white stripes: scaled down smoothly they blend to grey.
        readonly property url stripes: Qt.resolvedUrl("stripes_photo.png")

        function profile() {
            return { id: "p1", name: "Mimi", avatarStatus: "success", userId: "u1", birthday: 0, gender: "",
                     personality: "", ownerCall: "", avatarSource: stripes, species: "cat",
                     desktopToyReady: false, presentationReady: true }
        }

        // The disc of `size` at the item's top left corner shows the photo blended to grey all
        // over, and the corners of its box show the white around it.
        function verifyRoundAndSmooth(item, size, background) {
            const origin = item.mapToItem(root, 0, 0)
            let image = null
            const at = (x, y) => image.pixel(Math.round(origin.x + x), Math.round(origin.y + y))
            const grey = c => Math.abs(c.r - 0.5) < 0.2 && Math.abs(c.g - 0.5) < 0.2 && Math.abs(c.b - 0.5) < 0.2
            const c = size / 2
            tryVerify(() => { image = grabImage(root); return grey(at(c, c)) }, 10000, "the photo is drawn")
            const inner = size * 0.33
            for (let y = c - inner; y <= c + inner; y += 3) {
                for (let x = c - inner; x <= c + inner; ++x)
                    verify(grey(at(x, y)), "blended at %1,%2: %3".arg(x).arg(y).arg(at(x, y)))
            }
            for (const corner of [[1, 1], [size - 2, 1], [1, size - 2], [size - 2, size - 2],
                                  [size * 0.1, size * 0.1], [size * 0.9, size * 0.9]]) {
                const p = at(corner[0], corner[1])
                verify(p.r > background && p.g > background && p.b > background,
                       "corner %1 is %2".arg(corner).arg(p))
            }
        }

        function init() {
            AppController.currentPetPhotoSource = stripes
            PetProfiles.profiles = [profile()]
            PetProfiles.currentProfile = profile()
        }

        function test_capsuleAvatar() {
            AppSettings.selectedPetId = "p1"
            const page = createTemporaryObject(pageComponent, root)
            tryCompare(findNamed(page, "petAvatarPicture"), "visible", true, 10000)
            verifyRoundAndSmooth(findNamed(page, "petAvatar"), 56, 0.9)
        }

        function test_switcherAvatar() {
            AppSettings.selectedPetId = ""
            const page = createTemporaryObject(pageComponent, root)
            page.petSwitcherExpanded = true
            const choice = findNamed(page, "petChoice_custom")
            tryCompare(choice, "visible", true)
            tryCompare(choice, "reveal", 1, 5000)
            tryCompare(findNamed(page, "petSwitcherTray"), "revealed", 1, 5000)
            // The 48 photo sits in the middle of the 56 frame; around it the frame's white shows.
            verifyRoundAndSmooth(findNamed(page, "petChoiceAvatar_custom"), 48, 0.85)
        }
    }
}
