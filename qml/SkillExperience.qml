import QtQuick
import Pawsel.Client

// The overlay of the skill page over the pet page: the page pet (played from the controller's
// clips, walking out to the window's edge for "away"), the training guide, the command menu and
// wheel input on the pet, and the panel.
Item {
    id: root

    required property var controller
    property string petName: ""
    property string petSpecies: "dog"
    property real menuLeftMargin: 32
    // The skill entry button's box in the overlay's coordinates (empty: no entry button). The
    // panel's arrow points at its centre; the training guide keeps clear of it.
    property rect entryBounds: Qt.rect(0, 0, 0, 0)
    // The bottom of the host page's controls along its top (the pet's name capsule): the command
    // menu opens below it.
    property real topControlsBottom: 0
    readonly property bool hasEntry: root.entryBounds.width > 0 && root.entryBounds.height > 0

    readonly property bool opened: root.controller.opened === true

    // The page's pet (390 × 390) and panel (420 × 560) at their own size in a default window; in
    // a smaller one both shrink alike so that the pet stays left of the panel and the panel keeps
    // 40 px above and below, clear of the title bar and its caption buttons.
    readonly property real panelMargin: 24
    readonly property real verticalClearance: 40
    readonly property real pageScale: Math.max(0.1, Math.min(1,
        (root.width - root.menuLeftMargin - root.panelMargin - 16) / (390 + 420),
        (root.height - 2 * root.verticalClearance) / 560))
    readonly property real panelHeight: 560 * root.pageScale
    // The panel is centred between the clearances, but never so high that the entry button's
    // centre passes below the panel's left side: the arrow on that side then points level at it.
    readonly property real panelTop: {
        const centred = (root.height - root.panelHeight) / 2
        const lowest = root.height - root.verticalClearance - root.panelHeight
        const level = root.hasEntry
                ? root.entryBounds.y + root.entryBounds.height / 2 - root.panelHeight + 28 * root.pageScale
                : centred
        return Math.max(root.verticalClearance, Math.min(lowest, Math.max(centred, level)))
    }
    readonly property string displayName: String(root.petName).trim() !== "" ? String(root.petName).trim() : "它"

    // Held sleep frame: the bed clip stays on the pet until it has faded out, even when the
    // controller already presents the next clip.
    property bool holdingSleepFrame: false
    // True for one turn of the event loop at the bed clip's first frame: the pet jumps to
    // transparent, then fades the bed clip in.
    property bool sleepFadeFromTransparent: false
    property url heldSource
    property var heldGeneration: -1
    property bool entranceReady: false
    property bool facingLeft: false
    property real walkOffset: 0
    property var walkGeneration: -1

    // The training guide's title for the pet called `petName`.
    function guideTitleFor(petName) {
        const names = { belly: "翻肚皮", sit: "坐下", stand: "站起来", hands: "握个手", away: "去睡会儿" }
        const name = names[root.controller.selectedSkill] || ""
        return root.controller.selectedSkill === "hands" ? "试着和%1%2".arg(petName).arg(name)
                                                         : "试着让%1%2".arg(petName).arg(name)
    }
    readonly property string guideTitle: root.guideTitleFor(root.displayName)
    readonly property string guideInstruction: {
        switch (root.controller.selectedSkill) {
        case "belly": return "左键点击宠物，试试看～"
        case "sit": return "向下滚动，教它坐下～"
        case "stand": return "向上滚动，教它站起来～"
        default: return "右键打开指令菜单，试试看～"
        }
    }

    visible: root.opened || panel.opacity > 0 || pet.opacity > 0

    onOpenedChanged: {
        if (!root.opened) {
            menu.close()
            root.entranceReady = false
            root.holdingSleepFrame = false
            root.sleepFadeFromTransparent = false
            root.stopWalk()
        }
    }
    onVisibleChanged: if (!root.visible) menu.close()

    Connections {
        target: root.controller
        function onChanged() {
            if (root.controller.listExiting)
                menu.close()
        }
    }
    property string lastSelection: ""
    Connections {
        target: root.controller
        function onChanged() {
            if (root.controller.selectedSkill !== root.lastSelection) {
                root.lastSelection = root.controller.selectedSkill
                menu.close()
            }
        }
    }

    function stopWalk() {
        walk.stop()
        root.walkOffset = 0
        root.walkGeneration = -1
    }

    // The offset that puts the pet's right edge one pixel beyond the window content's left edge.
    // The pet's box is taken from its place in the overlay: its own mirroring (it faces left while
    // it walks out) would map its left corner to the right edge of the box.
    function walkTarget() {
        const origin = root.mapToItem(null, pet.x, 0)
        return -(origin.x - root.walkOffset + pet.width + 1)
    }

    // The held sleep frame has faded out: the controller's clip takes over and fades in on its own
    // first frame.
    function releaseSleepFrame() {
        if (!root.holdingSleepFrame)
            return
        root.entranceReady = false
        root.holdingSleepFrame = false
    }

    function startWalk(generation) {
        const target = root.walkTarget()
        const distance = Math.max(0, root.walkOffset - target)
        walk.stop()
        walk.from = root.walkOffset
        walk.to = Math.min(root.walkOffset, target)
        walk.duration = Math.max(1, distance / (pet.width / 2) * 1000)
        root.walkGeneration = generation
        walk.start()
    }

    NumberAnimation {
        id: walk
        target: root
        property: "walkOffset"
        easing.type: Easing.Linear
        onFinished: {
            const generation = root.walkGeneration
            if (!root.controller.listExiting || generation !== root.controller.playbackGeneration)
                return
            if (root.walkOffset - root.walkTarget() > 0.1)
                root.startWalk(generation)
            else
                root.controller.finishListExit(generation)
        }
    }

    function handleDecoded(generation) {
        if (generation !== pet.generation || generation !== root.controller.playbackGeneration)
            return
        if (root.controller.sleeping && !root.holdingSleepFrame) {
            pet.opacityAnimationEnabled = false
            root.sleepFadeFromTransparent = true
            pet.opacityAnimationEnabled = true
            Qt.callLater(function () { root.sleepFadeFromTransparent = false })
            root.heldSource = root.controller.source
            root.heldGeneration = generation
            root.holdingSleepFrame = true
        }
        root.facingLeft = root.controller.listFacingLeft
        root.entranceReady = true
        root.controller.noteFrame(generation)
        if (root.controller.listExiting) {
            if (root.walkGeneration !== generation)
                root.startWalk(generation)
        } else {
            root.stopWalk()
        }
    }

    SkillDemoVideo {
        id: pet
        objectName: "skillPagePet"
        property bool opacityAnimationEnabled: true
        width: 390 * root.pageScale
        height: 390 * root.pageScale
        x: root.menuLeftMargin + root.walkOffset
        anchors.verticalCenter: parent.verticalCenter
        readonly property bool holding: root.opened && root.holdingSleepFrame
                                        && (root.controller.playbackGeneration !== root.heldGeneration
                                            || String(root.controller.source) !== String(root.heldSource))
        source: holding ? root.heldSource : root.controller.source
        preloadSource: holding ? "" : root.controller.preloadSource
        generation: holding ? root.heldGeneration : root.controller.playbackGeneration
        active: root.opened
        looping: false
        hitTestingEnabled: true
        opacity: root.opened && root.entranceReady && !pet.holding && !root.sleepFadeFromTransparent ? 1 : 0
        transform: Scale { origin.x: pet.width / 2; xScale: root.facingLeft ? -1 : 1 }
        Behavior on opacity {
            enabled: pet.opacityAnimationEnabled
            NumberAnimation { duration: 200 }
        }
        onOpacityChanged: {
            if (opacity === 0 && pet.holding)
                root.releaseSleepFrame()
        }
        onHoldingChanged: {
            if (holding && opacity === 0)
                Qt.callLater(function () { if (pet.holding && pet.opacity === 0) root.releaseSleepFrame() })
        }
        onDecoded: (generation) => root.handleDecoded(generation)
        onBoundary: (generation) => { if (root.opened) root.controller.playbackBoundary(generation) }
        onFailed: (generation) => { if (root.opened) root.controller.playbackFailed(generation) }

        MouseArea {
            id: petInput
            objectName: "skillPagePetInput"
            anchors.fill: parent
            enabled: root.opened && !pet.holding
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            containmentMask: pet.inputMask
            property point pressAt
            property bool dragged: false
            onPressed: (mouse) => { pressAt = Qt.point(mouse.x, mouse.y); dragged = false }
            onPositionChanged: (mouse) => {
                if (Math.hypot(mouse.x - pressAt.x, mouse.y - pressAt.y) >= Qt.styleHints.startDragDistance)
                    dragged = true
            }
            onClicked: (mouse) => {
                if (dragged)
                    return
                if (mouse.button === Qt.RightButton) {
                    if (menu.opened) menu.close(); else menu.open()
                } else {
                    root.controller.input("belly")
                }
            }
            SkillWheelInput {
                enabled: root.opened
                onCommand: (skill) => root.controller.input(skill)
            }
        }
    }

    SkillCommandMenu {
        id: menu
        parent: root
        skillController: root.controller
        petSpecies: root.petSpecies
        petBounds: Qt.rect(pet.x, pet.y, pet.width, pet.height)
        avoidLeftEdge: true
        avoidTopEdge: true
        topEdgeMargin: root.topControlsBottom + 12
        onCommand: (skill) => root.controller.input(skill)
    }

    // The training guide: the gesture, the title and the instruction in one row under the pet,
    // level with the entry button and right of it, short of the panel's arrow. Above the pet the
    // pet's name capsule would lie under it.
    Row {
        id: guide
        objectName: "skillTrainingGuide"
        readonly property real leftmost: root.hasEntry ? root.entryBounds.x + root.entryBounds.width + 16
                                                       : root.menuLeftMargin
        // Where the panel's arrow ends on the left.
        readonly property real rightmost: panel.x + panel.width * (1 - panel.scale) - 12 * panel.scale - 12
        visible: root.opened && root.controller.phase === "waiting"
        spacing: 12
        x: Math.max(guide.leftmost, Math.min(root.menuLeftMargin + pet.width / 2 - guide.width / 2,
                                             guide.rightmost - guide.width))
        y: Math.max(pet.y + pet.height + 4,
                    root.hasEntry ? root.entryBounds.y + root.entryBounds.height / 2 - guide.height / 2 : 0)

        SkillGestureIllustration {
            id: guideGesture
            namePrefix: "skillTrainingGuide"
            anchors.verticalCenter: parent.verticalCenter
            skill: root.controller.selectedSkill
            paced: true
        }
        Column {
            id: guideTexts
            readonly property real widest: Math.max(0, guide.rightmost - guide.leftmost - guideGesture.width - guide.spacing)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            width: Math.min(Math.max(guideTitle.implicitWidth, guideInstruction.implicitWidth), guideTexts.widest)
            // A long name is shortened before the title is: the skill's name stays whole.
            TextMetrics {
                id: guideTitleFrame
                font: guideTitle.font
                text: root.guideTitleFor("")
            }
            TextMetrics {
                id: guideTitleName
                font: guideTitle.font
                text: root.displayName
                elide: Text.ElideRight
                elideWidth: Math.max(0, guideTexts.widest - guideTitleFrame.advanceWidth - 1)
            }
            Text {
                id: guideTitle
                objectName: "skillTrainingGuideTitle"
                width: parent.width
                elide: Text.ElideRight
                text: root.guideTitleFor(guideTitleName.elidedText)
                font.pixelSize: 16
                color: "#3D2A18"
            }
            Text {
                id: guideInstruction
                objectName: "skillTrainingGuideInstruction"
                width: parent.width
                elide: Text.ElideRight
                text: root.guideInstruction
                font.pixelSize: 13
                color: "#8C6A4A"
            }
        }
    }

    // The previews draw their frames along with the pet's (or on the panel's own beat while the
    // pet draws none), and the guide's gesture moves on with them.
    Connections {
        target: pet
        function onFrameTaken() { panel.presentPreviews() }
    }

    SkillPanel {
        id: panel
        objectName: "skillPanel"
        controller: root.controller
        petName: root.petName
        petSpecies: root.petSpecies
        retainClosedDetail: true
        previewsPaced: true
        onPreviewsPresented: (now) => {
            if (guide.visible)
                guideGesture.step(now)
        }
        // The entry button's centre in the panel's own units (the geometry it depends on named,
        // for the binding).
        readonly property point entryCentre: {
            const geometry = [panel.x, panel.y, panel.width, panel.height, panel.scale, root.entryBounds]
            if (!root.hasEntry || geometry.length === 0)
                return Qt.point(panel.width / 2, panel.height + 1)
            return panel.mapFromItem(root, root.entryBounds.x + root.entryBounds.width / 2,
                                     root.entryBounds.y + root.entryBounds.height / 2)
        }
        arrowCenterX: panel.entryCentre.x
        arrowCenterY: panel.entryCentre.y
        width: 420
        height: 560
        scale: root.pageScale
        transformOrigin: Item.TopRight
        anchors.right: parent.right
        anchors.rightMargin: root.panelMargin
        y: root.panelTop
    }
}
