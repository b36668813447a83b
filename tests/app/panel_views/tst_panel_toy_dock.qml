import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

// The toy resting in the panel's room: which toy lies there, where it lies on the room (the room
// covers the window at any shape, and the toy must sit on the same spot of it), and when it can be
// picked up and dragged.
TestCase {
    id: testCase
    name: "PanelToyDock"
    when: windowShown

    Component {
        id: panelComponent
        PanelWindow { hostPages: false }
    }
    Component {
        id: modelComponent
        FrisbeeMotionModel {}
    }
    Component {
        id: skillsComponent
        QtObject { property bool opened: false }
    }
    // The home as the room reads it: the pet asleep in its bed.
    Component {
        id: homeSleepComponent
        QtObject {
            property bool active: true
            property string phase: "sleeping"
            property bool presentationReady: false
            property bool returning: false
            property real sleepBodyBottom: 1
            function attachSink(sink) {}
            function completeReturn() {}
            function containsSleepBody(x, y) { return false }
            function wake() {}
        }
    }

    property var panel: null
    property var model: null

    function init() {
        AppController.reset()
        Session.signIn("u1", "")
        Navigation.navigate(Navigation.Pet)
    }

    function cleanup() {
        if (panel) {
            panel.destroy()
            panel = null
        }
        AppController.skills = null
        AppController.homeSleep = null
        Session.signOut()
    }

    function createPanel(toyKind, size) {
        model = createTemporaryObject(modelComponent, testCase)
        panel = createTemporaryObject(panelComponent, testCase, {
            frisbeeModel: model, sceneToyKind: toyKind,
            width: size ? size.width : 960, height: size ? size.height : 640
        })
        verify(panel !== null)
        compare(Navigation.currentRoute, Navigation.Pet)
        return findChild(panel.contentItem, "panelFrisbeeDock")
    }

    // A toy put down is held still before it is let go: moves that came more than a few
    // milliseconds apart (a loaded machine) measure a speed, and a release at that speed throws.
    // A release over 100 ms after the last move carries none.
    function holdStill() {
        wait(150)
    }

    // A point of the dock (in its own coordinates) on the toy's picture, for a press that takes it.
    function pointOnToy(dock) {
        for (let y = dock.height / 2; y < dock.height; y += 2) {
            for (let x = dock.width / 4; x < dock.width * 3 / 4; x += 2) {
                if (dock.contains(Qt.point(x, y)))
                    return Qt.point(x, y)
            }
        }
        return null
    }

    // A point of the dock's square on no pixel of the picture.
    function pointOffToy(dock) {
        for (let y = 2; y < dock.height; y += 2) {
            for (let x = 2; x < dock.width; x += 2) {
                if (!dock.contains(Qt.point(x, y)))
                    return Qt.point(x, y)
            }
        }
        return null
    }

    function test_toyKind_data() {
        return [
            { tag: "cat", kind: "catWand", shown: true, sizeScale: 0.85, source: "qrc:/scene/cat-wand-no-shadow.png" },
            { tag: "dog", kind: "frisbee", shown: true, sizeScale: 0.68, source: "qrc:/scene/frisbee-no-shadow.png" },
            { tag: "none", kind: "hidden", shown: false }
        ]
    }

    function test_toyKind(data) {
        const dock = createPanel(data.kind)
        verify(dock)
        compare(dock.toyKind, data.kind)
        compare(dock.model, model)
        compare(dock.visible, data.shown)
        if (!data.shown)
            return
        fuzzyCompare(dock.visualExtent, 200 * model.petScale * data.sizeScale, 1e-9)
        compare(dock.noShadowSource, data.source)
        const picture = findChild(dock, "frisbeeDockVisual")
        compare(picture.toyKind, data.kind)
        verify(picture.visible)
        // Out of the dock (the pet took it to the desktop) the room shows no toy.
        verify(model.showForInvitation(Qt.point(300, 300)))
        verify(!dock.visible)
        model.resetDocked()
        verify(dock.visible)
    }

    // Wider and narrower than the room's 3:2 canvas, the room is cropped to cover the window; the
    // toy stays on the same spot of the room, wherever its dock centre puts it.
    function test_dockSitsOnTheRoom_data() {
        return [
            { tag: "fitting", size: Qt.size(960, 640) },
            { tag: "wide", size: Qt.size(1400, 640) },
            { tag: "tall", size: Qt.size(768, 900) }
        ]
    }

    function test_dockSitsOnTheRoom(data) {
        const dock = createPanel("catWand", data.size)
        const canvas = findChild(panel.contentItem, "petRoomCanvas")
        verify(canvas)
        const room = findChild(panel.contentItem, "petRoomScene")
        compare(dock.sceneScale, Math.max(data.size.width / 1536, data.size.height / 1024))
        for (const centre of [model.dockCenter, Qt.point(0.7, 0.35)]) {
            model.dockCenter = centre
            const expected = canvas.mapToItem(room, 1536 * centre.x, 960 * centre.y + 32)
            const actual = dock.mapToItem(room, dock.width / 2, dock.height / 2)
            fuzzyCompare(actual.x, expected.x, 0.01)
            fuzzyCompare(actual.y, expected.y, 0.01)
        }
    }

    function test_pickedUpOnlyOnThePetPage_data() {
        return [
            { tag: "pet page", route: Navigation.Pet, interactive: true },
            { tag: "settings page", route: Navigation.Settings, interactive: false },
            { tag: "wallpaper page", route: Navigation.Wallpaper, interactive: false },
            { tag: "skill page open", route: Navigation.Pet, skills: true, interactive: false },
            { tag: "pet asleep at home", route: Navigation.Pet, homeSleep: true, interactive: false }
        ]
    }

    function test_pickedUpOnlyOnThePetPage(data) {
        const dock = createPanel("catWand")
        panel.show()
        tryCompare(panel, "visible", true)
        if (data.skills)
            AppController.skills = createTemporaryObject(skillsComponent, testCase, { opened: true })
        if (data.homeSleep)
            AppController.homeSleep = createTemporaryObject(homeSleepComponent, testCase)
        Navigation.navigate(data.route)
        compare(dock.interactive, data.interactive)
        const layer = findChild(panel.contentItem, "panelToyDockLayer")
        // Over the pet page once the room is settled; under the pages that slide over the room.
        tryCompare(layer, "z", data.route === Navigation.Pet ? 4 : 0)
        if (data.route !== Navigation.Pet)
            return
        const at = pointOnToy(dock)
        verify(at)
        mousePress(dock, at.x, at.y)
        for (let step = 1; step <= 4; ++step)
            mouseMove(dock, at.x - 6 * step, at.y - 4 * step, -1, Qt.LeftButton)
        compare(model.phase, data.interactive ? FrisbeeMotionModel.DraggingFromDock : FrisbeeMotionModel.Docked)
        holdStill()
        mouseRelease(dock, at.x - 24, at.y - 16)
        compare(model.phase, FrisbeeMotionModel.Docked)
    }

    // Dragged inside the room, the toy follows the pointer and rests where it is let go; a press on
    // a transparent pixel of its square picks nothing up.
    function test_dragInsideTheRoom() {
        const dock = createPanel("catWand", Qt.size(1200, 700))
        panel.show()
        tryCompare(panel, "visible", true)
        const off = pointOffToy(dock)
        verify(off)
        mousePress(dock, off.x, off.y)
        mouseMove(dock, off.x + 10, off.y + 10, -1, Qt.LeftButton)
        mouseMove(dock, off.x + 20, off.y + 20, -1, Qt.LeftButton)
        compare(model.phase, FrisbeeMotionModel.Docked)
        mouseRelease(dock, off.x + 20, off.y + 20)

        const room = findChild(panel.contentItem, "petRoomScene")
        const start = dock.mapToItem(room, 0, 0)
        const at = pointOnToy(dock)
        const grip = dock.mapToItem(room, at.x, at.y)
        mousePress(room, grip.x, grip.y)
        for (let step = 1; step <= 10; ++step)
            mouseMove(room, grip.x + 8 * step, grip.y - 5 * step, -1, Qt.LeftButton)
        compare(model.phase, FrisbeeMotionModel.DraggingFromDock)
        verify(model.dockVisualVisible)
        let now = dock.mapToItem(room, 0, 0)
        fuzzyCompare(now.x, start.x + 80, 1)
        fuzzyCompare(now.y, start.y - 50, 1)
        holdStill()
        mouseRelease(room, grip.x + 80, grip.y - 50)
        compare(model.phase, FrisbeeMotionModel.Docked)
        // At rest on the room at its new dock centre, no longer following the pointer.
        verify(!dock.followsPointer)
        now = dock.mapToItem(room, 0, 0)
        fuzzyCompare(now.x, start.x + 80, 1)
        fuzzyCompare(now.y, start.y - 50, 1)
    }
}
