import QtQuick
import QtQuick.Window
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The toy resting in the control panel's pet room, placed from the model's dock centre on the
// room's 1536 x 1024 canvas; dragging it pulls the toy out of the panel onto the desktop. The
// room's cover transform (scale and offsets of the canvas in the dock's parent) defaults to a
// canvas covering the parent; the panel binds it to the room it lies on.
Item {
    id: dock

    required property var model
    property bool interactive: true
    property string toyKind: "frisbee"
    readonly property url noShadowSource: toyKind === "catWand" ? "qrc:/scene/cat-wand-no-shadow.png"
                                                                : "qrc:/scene/frisbee-no-shadow.png"
    readonly property real roomWidth: parent ? parent.width : 1536
    readonly property real roomHeight: parent ? parent.height : 1024
    property real sceneScale: Math.max(roomWidth / 1536, roomHeight / 1024)
    property real sceneOffsetX: (roomWidth - 1536 * sceneScale) / 2
    property real sceneOffsetY: (roomHeight - 1024 * sceneScale) / 2
    readonly property real toySizeScale: toyKind === "frisbee" ? 0.68 : 0.85
    readonly property real visualExtent: 200 * model.petScale * toySizeScale
    readonly property point draggedLocalTopLeft: {
        const window = dock.Window.window
        const global = model.globalTopLeft
        if (!parent || !window)
            return global
        return parent.mapFromGlobal(global.x, global.y)
    }
    property real pointerOffsetX: 0
    property real pointerOffsetY: 0
    readonly property bool followsPointer: model.phase === FrisbeeMotionModel.DraggingFromDock || model.desktopHandoffPending

    width: visualExtent
    height: visualExtent
    x: followsPointer ? draggedLocalTopLeft.x : sceneOffsetX + 1536 * model.dockCenter.x * sceneScale - width / 2
    y: followsPointer ? draggedLocalTopLeft.y : sceneOffsetY + (960 * model.dockCenter.y + 32) * sceneScale - height / 2
    visible: toyKind !== "hidden" && (model.dockInputVisible || model.dockVisualVisible)
    containmentMask: hitMask

    function windowPoint(sceneX, sceneY) {
        return dock.mapToItem(null, sceneX, sceneY)
    }

    function globalPoint(windowX, windowY) {
        const window = dock.Window.window
        return window ? Qt.point(window.x + windowX, window.y + windowY) : Qt.point(windowX, windowY)
    }

    function globalTopLeft() {
        const local = dock.mapToItem(null, 0, 0)
        return globalPoint(local.x, local.y)
    }

    function availableGeometry() {
        const window = dock.Window.window
        const screen = window ? window.screen : null
        if (screen)
            return Qt.rect(screen.virtualX, screen.virtualY, screen.desktopAvailableWidth, screen.desktopAvailableHeight)
        return Qt.rect(0, 0, 1920, 1080)
    }

    function panelContains(position) {
        const window = dock.Window.window
        if (!window)
            return true
        const size = model.visualSize
        const bounds = model.visualOpaqueBounds
        const left = position.x + bounds.x * size
        const top = position.y + bounds.y * size
        return left >= window.x && top >= window.y && left + bounds.width * size <= window.x + window.width
                && top + bounds.height * size <= window.y + window.height
    }

    function dockCenterFor(position) {
        if (!parent)
            return model.dockCenter
        const s = model.visualSize
        const window = dock.Window.window
        const local = window ? parent.mapFromGlobal(position.x + s / 2, position.y + s / 2)
                             : Qt.point(position.x + s / 2, position.y + s / 2)
        return Qt.point((local.x - sceneOffsetX) / sceneScale / 1536, ((local.y - sceneOffsetY) / sceneScale - 32) / 960)
    }

    function updateDockedDragAtScene(scenePosition) {
        const window = dock.Window.window
        const cursor = window ? Qt.point(window.x + scenePosition.x, window.y + scenePosition.y) : scenePosition
        const position = Qt.point(cursor.x - pointerOffsetX, cursor.y - pointerOffsetY)
        const inside = panelContains(position)
        model.updateDrag(position, inside ? dockCenterFor(position) : model.dockCenter, inside, Date.now())
    }

    FrisbeeVisual {
        objectName: "frisbeeDockVisual"
        anchors.fill: parent
        toyKind: dock.toyKind
        visible: dock.model.dockVisualVisible
        picturesShown: dock.visible
        overBackdrop: true
        interactionActive: hover.hovered || drag.active || dock.model.dragging
        outlineActive: hover.hovered
    }

    FrisbeeAlphaHitMask {
        id: hitMask
        objectName: "frisbeeDockHitMask"
        anchors.fill: parent
        source: dock.noShadowSource
    }

    HoverHandler {
        id: hover
        enabled: dock.interactive && dock.model.dockInputVisible
        cursorShape: Qt.PointingHandCursor
    }

    DragHandler {
        id: drag
        target: null
        enabled: dock.interactive && dock.model.dockInputVisible
        acceptedButtons: Qt.LeftButton
        dragThreshold: 1
        cursorShape: Qt.PointingHandCursor
        onActiveChanged: {
            if (active) {
                const topLeft = dock.mapToItem(null, 0, 0)
                dock.pointerOffsetX = centroid.scenePressPosition.x - topLeft.x
                dock.pointerOffsetY = centroid.scenePressPosition.y - topLeft.y
                if (dock.model.beginDockedDrag(dock.globalTopLeft(), dock.visualExtent, Date.now()))
                    dock.updateDockedDragAtScene(centroid.scenePosition)
            } else if (dock.model.phase === FrisbeeMotionModel.DraggingFromDock) {
                dock.model.endDrag(Date.now(), dock.availableGeometry())
            }
        }
        onCentroidChanged: {
            if (active)
                dock.updateDockedDragAtScene(centroid.scenePosition)
        }
    }
}
