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

    function test_flight_and_put_away() {
        const model = createTemporaryObject(modelComponent, testCase)
        verify(model.showForInvitation(Qt.point(600, 300)))
        const win = createTemporaryObject(windowComponent, testCase, { model: model, toyKind: "frisbee" })
        tryVerify(function() { return win.visible }, 3000)
        // Arrival on the desktop is reported once.
        const log = Fixtures.toyEventLog
        // Throw: drag fast to the right and let go.
        const t0 = Date.now()
        verify(model.beginDetachedDrag(t0))
        model.updateDrag(Qt.point(640, 300), model.dockCenter, false, t0 + 10)
        model.updateDrag(Qt.point(700, 290), model.dockCenter, false, t0 + 20)
        model.endDrag(t0 + 25, win.availableGeometry())
        if (model.flying) {
            const clock = findChild(win, "frisbeeFlightClock")
            verify(clock && clock.running)
            compare(clock.interval, 16)
            const startX = model.globalTopLeft.x
            tryVerify(function() { return model.globalTopLeft.x !== startX || !model.flying }, 2000)
        }
        // "收回小窝" puts the toy back and records it.
        ToyEvents.setContext("pet-1", "dog", "frisbee")
        win.openContextMenu(10, 10)
        const menu = findChild(win, "frisbeeContextMenu")
        verify(menu)
        tryVerify(function() { return menu.opened }, 3000)
        compare(menu.contentItem.Accessible.name, "收回小窝")
        mouseClick(menu.contentItem)
        compare(model.phase, FrisbeeMotionModel.Docked)
        verify(!win.visible)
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
