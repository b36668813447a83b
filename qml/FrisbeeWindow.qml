import QtQuick
import QtQuick.Window
import Pawsel.Application
import Pawsel.Client

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified
// qmllint disable signal

// The desktop window of the detached toy: drag and throw, the 16 ms flight clock and the 50 ms
// cat-wand clock, the fade-in after the pet's catch, the arrival report and the "put back" menu.
Window {
    id: toyWindow
    title: "悬宠小伴"

    required property var model
    required property var panelWindow
    required property string toyKind
    property var petRuntime: null
    property real pointerOffsetX: 0
    property real pointerOffsetY: 0
    property int previousModelPhase: -1
    property int catchRevealDurationMs: 300
    readonly property real renderPadding: toyVisual.renderPaddingPixels
    readonly property bool desktopInputEnabled: model.desktopWindowAcceptsInput
    readonly property bool pointerCaptured: pointerArea.pressed
    readonly property string designFontFamily: "Microsoft YaHei UI"
    readonly property alias alphaHitMask: hitMask
    readonly property alias contextMenuWindow: contextMenu
    property real lastFlightTick: 0
    property bool takeOutReported: false

    objectName: "frisbeeWindow"
    color: "transparent"
    // Set once; only the input transparency is switched later, one flag at a time.
    flags: Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool
           | Qt.WindowDoesNotAcceptFocus | Qt.WindowTransparentForInput
    x: Math.round(model.globalTopLeft.x - renderPadding)
    y: Math.round(model.globalTopLeft.y - renderPadding)
    width: Math.max(1, Math.round(model.visualSize + 2 * renderPadding))
    height: Math.max(1, Math.round(model.visualSize + 2 * renderPadding))
    visible: toyKind !== "hidden" && model.desktopWindowVisible

    function setWindowFlag(flag, on) {
        const current = flags
        const wanted = on ? (current | flag) : (current & ~flag)
        if (wanted !== current)
            flags = wanted
    }

    function availableGeometry() {
        if (petRuntime)
            return petRuntime.availableGeometry
        if (toyWindow.screen)
            return Qt.rect(toyWindow.screen.virtualX, toyWindow.screen.virtualY,
                           toyWindow.screen.desktopAvailableWidth, toyWindow.screen.desktopAvailableHeight)
        return Qt.rect(0, 0, 1920, 1080)
    }

    function roomTransform(width, height) {
        const scale = Math.max(width / 1536, height / 1024)
        return { scale: scale, offsetX: (width - 1536 * scale) / 2, offsetY: (height - 1024 * scale) / 2 }
    }

    function panelAccepts(position) {
        const panel = panelWindow
        if (!panel || !panel.visible || panel.visibility === Window.Minimized || !panel.active
                || Navigation.currentRoute !== Navigation.Pet)
            return false
        const size = model.visualSize
        const bounds = model.visualOpaqueBounds
        const left = position.x + bounds.x * size
        const top = position.y + bounds.y * size
        const right = left + bounds.width * size
        const bottom = top + bounds.height * size
        return left >= panel.x && top >= panel.y && right <= panel.x + panel.width && bottom <= panel.y + panel.height
    }

    function dockCenterFor(position) {
        const panel = panelWindow
        if (!panel)
            return model.dockCenter
        const room = roomTransform(panel.width, panel.height)
        const s = model.visualSize
        return Qt.point((position.x + s / 2 - panel.x - room.offsetX) / room.scale / 1536,
                        ((position.y + s / 2 - panel.y - room.offsetY) / room.scale - 32) / 960)
    }

    function updateDetachedDrag(mouse) {
        const cursorX = toyWindow.x + renderPadding + mouse.x
        const cursorY = toyWindow.y + renderPadding + mouse.y
        const position = Qt.point(cursorX - pointerOffsetX, cursorY - pointerOffsetY)
        const inside = panelAccepts(position)
        model.updateDrag(position, inside ? dockCenterFor(position) : model.dockCenter, inside, Date.now())
    }

    function synchronizeVisualOpaqueBounds() {
        Qt.callLater(function() { toyWindow.model.visualOpaqueBounds = hitMask.normalizedOpaqueBounds })
    }

    function synchronizeRevealTransition() {
        const phase = model.phase
        if (previousModelPhase === FrisbeeMotionModel.CaughtHidden && phase === FrisbeeMotionModel.Detached) {
            toyVisual.opacity = 0
            revealAnimation.restart()
        } else if (phase !== FrisbeeMotionModel.Detached) {
            revealAnimation.stop()
            toyVisual.opacity = 1
        }
        previousModelPhase = phase
    }

    // Opens the menu with its top left at a point of this window, kept whole on the desktop.
    function openContextMenu(localX, localY) {
        const area = availableGeometry()
        const menu = contextMenu.menuRect
        const left = Math.max(area.x, Math.min(toyWindow.x + localX, area.x + area.width - menu.width))
        const top = Math.max(area.y, Math.min(toyWindow.y + localY, area.y + area.height - menu.height))
        contextMenu.x = Math.round(left - menu.x)
        contextMenu.y = Math.round(top - menu.y)
        contextMenu.menuOpen = true
    }

    onDesktopInputEnabledChanged: setWindowFlag(Qt.WindowTransparentForInput, !desktopInputEnabled)
    onVisibleChanged: {
        if (visible)
            Qt.callLater(function() { if (toyWindow !== null && toyWindow.visible) toyWindow.raise() })
        else
            contextMenu.dismiss()
    }
    onWidthChanged: clampIfResting()
    onHeightChanged: clampIfResting()
    // The toy has arrived on the desktop once this window shows it. The take-out is reported
    // once per trip out of the dock: a toy dragged out and then thrown hands over twice.
    onFrameSwapped: {
        if (visible && model.confirmDesktopFramePresented() && !takeOutReported) {
            takeOutReported = true
            ToyEvents.takenOut()
        }
    }

    function clampIfResting() {
        if (visible && !model.dragging && !model.flying)
            model.clampToBounds(availableGeometry())
    }

    Connections {
        target: toyWindow.model
        function onStateChanged() {
            toyWindow.synchronizeRevealTransition()
            if (toyWindow.model.phase === FrisbeeMotionModel.Docked)
                toyWindow.takeOutReported = false
            // A pending hand-off waits for a frame of this window: make sure one comes.
            if (toyWindow.visible && toyWindow.model.desktopHandoffPending)
                toyWindow.update()
        }
    }

    Component.onCompleted: {
        setWindowFlag(Qt.WindowTransparentForInput, !desktopInputEnabled)
        previousModelPhase = model.phase
        synchronizeVisualOpaqueBounds()
    }

    Timer {
        id: flightClock
        objectName: "frisbeeFlightClock"
        interval: 16
        repeat: true
        running: toyWindow.model.flying && !toyWindow.model.desktopHandoffPending
        onRunningChanged: if (running) toyWindow.lastFlightTick = Date.now()
        onTriggered: {
            const now = Date.now()
            toyWindow.model.advancePhysics(Math.min(0.05, (now - toyWindow.lastFlightTick) / 1000),
                                           toyWindow.availableGeometry())
            toyWindow.lastFlightTick = now
        }
    }

    Timer {
        id: catWandClock
        objectName: "catWandInteractionClock"
        interval: 50
        repeat: true
        running: toyWindow.model.catWandInteractionClockActive
        onTriggered: toyWindow.model.advanceCatWandInteraction(Date.now())
    }

    NumberAnimation {
        id: revealAnimation
        target: toyVisual
        property: "opacity"
        from: 0
        to: 1
        duration: toyWindow.catchRevealDurationMs
        easing.type: Easing.OutCubic
    }

    FrisbeeVisual {
        id: toyVisual
        objectName: "frisbeeVisual"
        x: toyWindow.renderPadding
        y: toyWindow.renderPadding
        width: toyWindow.model.visualSize
        height: toyWindow.model.visualSize
        toyKind: toyWindow.toyKind
        picturesShown: toyWindow.visible
        motionVelocity: toyWindow.model.velocity
        interactionActive: pointerArea.pressed || toyWindow.model.dragging
        outlineActive: pointerArea.containsMouse
    }

    MouseArea {
        id: pointerArea
        objectName: "frisbeePointerArea"
        x: toyWindow.renderPadding
        y: toyWindow.renderPadding
        width: toyWindow.model.visualSize
        height: toyWindow.model.visualSize
        containmentMask: hitMask
        enabled: toyWindow.desktopInputEnabled
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor

        // At the area's own origin: an item asks its containment mask with the item's coordinates
        // less the mask's position, so a mask beside the area at the padding would be asked about
        // the wrong pixels.
        FrisbeeAlphaHitMask {
            id: hitMask
            objectName: "frisbeeAlphaHitMask"
            anchors.fill: parent
            source: toyVisual.noShadowSource
            windowMaskPadding: Math.ceil((toyVisual.interactionScaleCompensation - 1) * toyWindow.model.visualSize / 2)
                               + (Math.abs(toyVisual.elasticBend) > 0.002 ? Math.ceil(toyWindow.renderPadding) : 0)
            onNormalizedOpaqueBoundsChanged: toyWindow.synchronizeVisualOpaqueBounds()
        }

        onPressed: function(mouse) {
            contextMenu.dismiss()
            if (mouse.button === Qt.RightButton) {
                toyWindow.openContextMenu(mouse.x + toyWindow.renderPadding, mouse.y + toyWindow.renderPadding)
                return
            }
            toyWindow.pointerOffsetX = mouse.x
            toyWindow.pointerOffsetY = mouse.y
            toyWindow.model.beginDetachedDrag(Date.now())
        }
        onPositionChanged: function(mouse) {
            if (pressed && (mouse.buttons & Qt.LeftButton))
                toyWindow.updateDetachedDrag(mouse)
        }
        onReleased: function(mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            toyWindow.updateDetachedDrag(mouse)
            toyWindow.model.endDrag(Date.now(), toyWindow.availableGeometry())
        }
        onCanceled: toyWindow.model.cancelDrag(Date.now(), toyWindow.availableGeometry())
    }

    // The menu is a popup window of its own, so that it is drawn whole beside the small toy
    // window and takes the pointer wherever it is drawn. It holds the menu with room for its
    // shadow; a press outside the menu (on its shadow or anywhere else) or Escape closes it.
    Window {
        id: contextMenu
        title: "悬宠小伴"
        objectName: "frisbeeContextMenu"

        readonly property int menuWidth: 96
        readonly property int menuPadding: 2
        readonly property int itemHeight: 36
        readonly property int shadowRadius: 26
        readonly property int shadowOffset: 4
        // The menu inside this window, and where it lies on the desktop.
        readonly property rect menuRect: Qt.rect(shadowRadius, shadowRadius - shadowOffset, menuWidth,
                                                 itemHeight + 2 * menuPadding)
        readonly property rect desktopMenuRect: Qt.rect(x + menuRect.x, y + menuRect.y, menuRect.width, menuRect.height)
        readonly property bool hovered: putAwayArea.containsMouse
        property bool menuOpen: false

        function dismiss() { menuOpen = false }

        function choosePutAway() {
            dismiss()
            ToyEvents.putAway()
            toyWindow.model.resetDocked()
        }

        // No transient parent: a window does not hide while its transient parent is hidden, and
        // this menu must close with the toy.
        Component.onCompleted: transientParent = null
        flags: Qt.Popup | Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint
        color: "transparent"
        width: menuWidth + 2 * shadowRadius
        height: menuRect.height + 2 * shadowRadius
        visible: menuOpen && toyWindow.visible

        PopupInputGrab {
            objectName: "frisbeeContextMenuGrab"
            window: contextMenu
            active: contextMenu.visible
            onPressedOutside: contextMenu.dismiss()
            onEscapePressed: contextMenu.dismiss()
        }

        // A press on the shadow is a press outside the menu.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: contextMenu.dismiss()
        }

        Rectangle {
            id: menuBackground
            objectName: "frisbeeContextMenuBackground"
            x: contextMenu.menuRect.x
            y: contextMenu.menuRect.y
            width: contextMenu.menuRect.width
            height: contextMenu.menuRect.height
            radius: 12
            color: "#FAFAFA"
            border.width: 1
            border.color: "#F0F0F0"
            // The shadow's blur is built when its layer is: only once the menu opens, not at start.
            layer.enabled: contextMenu.visible && GraphicsInfo.api !== GraphicsInfo.Software
            layer.samplerName: "layerSource"
            layer.effect: ShaderEffectLoader {
                drawnOnCpuRasterizer: true
                effect: "DropShadowEffect.qml"
                effectProperties: ({color: "#1A000000", radius: contextMenu.shadowRadius,
                                    samples: 2 * contextMenu.shadowRadius + 1,
                                    verticalOffset: contextMenu.shadowOffset, transparentBorder: true})
            }

            MouseArea {
                id: putAwayArea
                objectName: "frisbeePutAwayArea"
                x: contextMenu.menuPadding
                y: contextMenu.menuPadding
                width: parent.width - 2 * contextMenu.menuPadding
                height: contextMenu.itemHeight
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton
                Accessible.name: "收回小窝"
                Accessible.role: Accessible.MenuItem
                onClicked: contextMenu.choosePutAway()

                Rectangle {
                    objectName: "frisbeePutAwayItem"
                    anchors.fill: parent
                    radius: 8
                    color: putAwayArea.containsMouse ? "#F0F0F0" : "transparent"
                }

                Text {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "收回小窝"
                    color: "#212121"
                    font.pixelSize: 12
                    font.weight: Font.Normal
                    font.family: toyWindow.designFontFamily
                }
            }
        }
    }
}
