import QtQuick
import QtQuick.Window
import QtTest
import Pawsel.Client
import Pawsel.Application
import Pawsel.Test

// The desktop toy window and the dock on the real motion model: visibility by toy kind, the
// flight clock, panel acceptance, room coordinates and the "收回小窝" menu.
TestCase {
    id: testCase
    name: "ToyWindows"
    when: windowShown

    property var settings
    property var runtime

    Window {
        id: panel
        x: 100
        y: 100
        width: 1536 / 2
        height: 1024 / 2
        Item {
            id: room
            anchors.fill: parent
        }
    }

    Component { id: modelComponent; FrisbeeMotionModel {} }

    Component {
        id: windowComponent
        FrisbeeWindow {
            panelWindow: panel
            petRuntime: testCase.runtime
        }
    }

    Component {
        id: dockComponent
        FrisbeeDock {}
    }

    function init() {
        settings = Fixtures.createSettings()
        runtime = Fixtures.createRuntime(settings)
        Navigation.navigate(Navigation.Pet)
    }

    function test_hidden_kind_hides_everything() {
        const model = createTemporaryObject(modelComponent, testCase)
        verify(model.showForInvitation(Qt.point(400, 300)))
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "hidden" })
        const dock = createTemporaryObject(dockComponent, room, { model: model, toyKind: "hidden" })
        verify(!win.visible)
        verify(!dock.visible)
        win.toyKind = "frisbee"
        compare(win.visible, model.desktopWindowVisible)
    }

    function test_room_coordinates() {
        const model = createTemporaryObject(modelComponent, testCase)
        const dock = createTemporaryObject(dockComponent, room, { model: model, toyKind: "frisbee" })
        compare(dock.sceneScale, 0.5)
        compare(dock.sceneOffsetX, 0)
        compare(dock.sceneOffsetY, 0)
        const c = model.dockCenter
        fuzzyCompare(dock.x, 1536 * c.x * 0.5 - dock.width / 2, 1e-6)
        fuzzyCompare(dock.y, (960 * c.y + 32) * 0.5 - dock.height / 2, 1e-6)
        fuzzyCompare(dock.visualExtent, 200 * model.petScale * 0.68, 1e-6)
        // The desktop window's candidate dock centre inverts the placement.
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        const s = model.visualSize
        const topLeft = Qt.point(panel.x + 1536 * 0.4 * 0.5 - s / 2, panel.y + (960 * 0.6 + 32) * 0.5 - s / 2)
        const centre = win.dockCenterFor(topLeft)
        fuzzyCompare(centre.x, 0.4, 1e-9)
        fuzzyCompare(centre.y, 0.6, 1e-9)
    }

    function test_panel_acceptance_needs_an_active_pet_page() {
        const model = createTemporaryObject(modelComponent, testCase)
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        model.visualOpaqueBounds = Qt.rect(0.1, 0.2, 0.8, 0.6)
        const inside = Qt.point(panel.x + 100, panel.y + 100)
        // The panel is not shown (or not active): never inside.
        verify(!win.panelAccepts(inside))
        panel.show()
        panel.requestActivate()
        tryVerify(function() { return panel.active }, 3000)
        verify(win.panelAccepts(inside))
        // Straddling the edge stays on the desktop.
        verify(!win.panelAccepts(Qt.point(panel.x + panel.width - 20, panel.y + 100)))
        Navigation.navigate(Navigation.Settings)
        verify(!win.panelAccepts(inside))
        Navigation.navigate(Navigation.Pet)
        panel.hide()
        verify(!win.panelAccepts(inside))
    }

    // The reporter's log, with a context so that events are recorded.
    function toyLog() {
        ToyEvents.setContext("pet-1", "dog", "frisbee")
        const log = Fixtures.toyEventLog
        verify(log)
        log.clear()
        return log
    }

    function swapCounter(win) {
        const counter = { swaps: 0 }
        win.frameSwapped.connect(function() { ++counter.swaps })
        return counter
    }

    // Dragged out of the panel, the toy arrives on the desktop when the window has shown it;
    // thrown from there it waits for the window's next frame, then flies on the 16 ms clock.
    // The take-out is reported once for the whole trip.
    function test_throw_from_the_dock() {
        const log = toyLog()
        const model = createTemporaryObject(modelComponent, testCase)
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        const clock = findChild(win, "frisbeeFlightClock")
        compare(clock.interval, 16)
        verify(!win.visible)
        // The toy's pictures are held only while its window shows.
        const pictures = [findChild(win, "frisbeeShadowImage"), findChild(win, "frisbeeNoShadowImage")]
        for (const picture of pictures)
            compare(picture.status, Image.Null)
        const t0 = Date.now()
        verify(model.beginDockedDrag(Qt.point(300, 300), 136, t0))
        verify(model.updateDrag(Qt.point(320, 300), model.dockCenter, false, t0 + 10))
        verify(model.desktopHandoffPending)
        tryVerify(function() { return win.visible && !model.desktopHandoffPending }, 5000)
        for (const picture of pictures)
            tryCompare(picture, "status", Image.Ready)
        compare(log.count("toy_take_out"), 1)

        const swaps = swapCounter(win)
        const t1 = Date.now()
        verify(model.updateDrag(Qt.point(360, 300), model.dockCenter, false, t1))
        verify(model.updateDrag(Qt.point(420, 290), model.dockCenter, false, t1 + 10))
        const before = swaps.swaps
        verify(model.endDrag(t1 + 12, win.availableGeometry()))
        compare(model.phase, FrisbeeMotionModel.Flying)
        // Until the window has shown the thrown toy, it stays where it was let go.
        verify(model.desktopHandoffPending)
        verify(!clock.running)
        const releasedAt = Qt.point(model.globalTopLeft.x, model.globalTopLeft.y)
        compare(releasedAt, Qt.point(420, 290))
        tryVerify(function() { return !model.desktopHandoffPending }, 5000)
        verify(swaps.swaps > before)
        verify(clock.running)
        tryVerify(function() { return model.globalTopLeft.x > releasedAt.x }, 3000)
        // Let more frames pass: the arrival stays reported once.
        const seen = swaps.swaps
        tryVerify(function() { return swaps.swaps > seen + 2 }, 3000)
        compare(log.count("toy_take_out"), 1)
    }

    // Thrown on the desktop, the toy flies at once; the clock integrates at most 0.05 s a tick.
    function test_throw_on_the_desktop_flies() {
        const log = toyLog()
        const model = createTemporaryObject(modelComponent, testCase)
        verify(model.showForInvitation(Qt.point(600, 300)))
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        tryVerify(function() { return win.visible }, 3000)
        const t0 = Date.now()
        const start = Qt.point(model.globalTopLeft.x, model.globalTopLeft.y)
        verify(model.beginDetachedDrag(t0))
        verify(model.updateDrag(Qt.point(start.x + 40, start.y), model.dockCenter, false, t0 + 10))
        verify(model.updateDrag(Qt.point(start.x + 100, start.y - 10), model.dockCenter, false, t0 + 20))
        verify(model.endDrag(t0 + 25, win.availableGeometry()))
        compare(model.phase, FrisbeeMotionModel.Flying)
        verify(!model.desktopHandoffPending)
        const clock = findChild(win, "frisbeeFlightClock")
        verify(clock.running)
        tryVerify(function() { return model.globalTopLeft.x > start.x + 100 }, 3000)
        // An invitation placement is no take-out.
        compare(log.count("toy_take_out"), 0)
        // A 200 ms gap between ticks moves the toy as far as 0.05 s does.
        const at = Qt.point(model.globalTopLeft.x, model.globalTopLeft.y)
        const speed = model.velocity.x
        let stepped = null
        const firstStep = function() {
            if (stepped === null && model.globalTopLeft.x !== at.x)
                stepped = model.globalTopLeft.x - at.x
        }
        model.stateChanged.connect(firstStep)
        win.lastFlightTick = Date.now() - 200
        tryVerify(function() { return stepped !== null }, 3000)
        model.stateChanged.disconnect(firstStep)
        verify(Math.abs(stepped) <= Math.abs(speed) * 0.05 + 1, stepped)
        verify(Math.abs(stepped) >= Math.abs(speed) * 0.03, stepped)
    }

    // "收回小窝" from any phase: the menu closes, the put-away is recorded and the toy docks.
    function test_put_away_data() {
        return [
            { tag: "resting", throwIt: false },
            { tag: "flying", throwIt: true }
        ]
    }

    function test_put_away(data) {
        const log = toyLog()
        const model = createTemporaryObject(modelComponent, testCase)
        verify(model.showForInvitation(Qt.point(600, 300)))
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        tryVerify(function() { return win.visible }, 3000)
        if (data.throwIt) {
            const t0 = Date.now()
            verify(model.beginDetachedDrag(t0))
            verify(model.updateDrag(Qt.point(700, 200), model.dockCenter, false, t0 + 10))
            verify(model.endDrag(t0 + 12, win.availableGeometry()))
            compare(model.phase, FrisbeeMotionModel.Flying)
        }
        win.openContextMenu(10, 10)
        const menu = win.contextMenuWindow
        compare(menu.objectName, "frisbeeContextMenu")
        tryVerify(function() { return menu.visible }, 3000)
        // The menu is a window of its own holding the 96 px menu at the press point.
        compare(menu.desktopMenuRect.width, 96)
        compare(menu.desktopMenuRect.height, 40)
        const item = findChild(menu.contentItem, "frisbeePutAwayArea")
        verify(item)
        compare(item.Accessible.name, "收回小窝")
        compare(item.height, 36)
        mouseClick(item)
        compare(log.count("toy_put_away"), 1)
        compare(model.phase, FrisbeeMotionModel.Docked)
        verify(!menu.visible)
        verify(!win.visible)
    }

    // Opened near the edge of the desktop, the menu stays whole on it; hiding the toy closes it.
    function test_menu_placement_and_closing() {
        const model = createTemporaryObject(modelComponent, testCase)
        verify(model.showForInvitation(Qt.point(600, 300)))
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        tryVerify(function() { return win.visible }, 3000)
        const menu = win.contextMenuWindow
        win.openContextMenu(140, 150)
        tryVerify(function() { return menu.visible }, 3000)
        compare(menu.desktopMenuRect.x, win.x + 140)
        compare(menu.desktopMenuRect.y, win.y + 150)
        win.petRuntime = { availableGeometry: Qt.rect(0, 0, win.x + 150, win.y + 170) }
        win.openContextMenu(140, 150)
        tryCompare(menu.desktopMenuRect, "x", win.x + 150 - 96)
        tryCompare(menu.desktopMenuRect, "y", win.y + 170 - 40)
        win.toyKind = "hidden"
        tryVerify(function() { return !menu.visible }, 3000)
        win.toyKind = "frisbee"
        tryVerify(function() { return win.visible }, 3000)
        verify(!menu.menuOpen)
        verify(!menu.visible)
    }

    // The desktop toy and the dock take the pointer exactly on the picture's opaque pixels: on the
    // wand's thin stick and ball as well as on the frisbee, not on pixels shifted by the padding.
    function test_pointer_taken_on_opaque_pixels_data() {
        return [
            { tag: "cat wand", kind: "catWand" },
            { tag: "frisbee", kind: "frisbee" }
        ]
    }

    function test_pointer_taken_on_opaque_pixels(data) {
        const model = createTemporaryObject(modelComponent, testCase, { catWandMode: data.kind === "catWand" })
        verify(model.showForInvitation(Qt.point(600, 300)))
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: data.kind })
        tryVerify(function() { return win.visible }, 3000)
        const area = findChild(win.contentItem, "frisbeePointerArea")
        const mask = win.alphaHitMask
        verify(area && mask)
        const dock = createTemporaryObject(dockComponent, room, { model: model, toyKind: data.kind })
        model.resetDocked()
        verify(dock.visible)
        const dockMask = findChild(dock, "frisbeeDockHitMask")
        let opaque = 0
        // Points in the middle of pixels, away from the edges where rounding decides.
        for (let y = 1.5; y < area.height; y += 3) {
            for (let x = 1.5; x < area.width; x += 3) {
                const onPicture = mask.contains(mask.mapFromItem(area, x, y))
                opaque += onPicture ? 1 : 0
                compare(area.contains(Qt.point(x, y)), onPicture, "desktop toy at " + x + ", " + y)
                const u = Math.floor(x / area.width * dock.width) + 0.5
                const v = Math.floor(y / area.height * dock.height) + 0.5
                compare(dock.contains(Qt.point(u, v)), dockMask.contains(dockMask.mapFromItem(dock, u, v)),
                        "dock at " + u + ", " + v)
            }
        }
        verify(opaque > 20, opaque)
    }

    function test_cat_wand_clock() {
        const model = createTemporaryObject(modelComponent, testCase, { catWandMode: true })
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "catWand" })
        const clock = findChild(win, "catWandInteractionClock")
        verify(clock)
        compare(clock.interval, 50)
        compare(clock.running, model.catWandInteractionClockActive)
    }
}
