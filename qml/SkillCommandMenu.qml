import QtQuick
import QtQuick.Controls.Basic

// A pop-up of four skill bubbles that fly out from the pet. A left click on a usable bubble closes
// the menu and emits command(skill); the host decides what to do with it.
Popup {
    id: root
    objectName: "skillCommandMenu"

    signal command(string skill)

    property var skillController: null
    property string petSpecies: "cat"
    property var allowed: function (skill) {
        return root.skillController !== null && root.skillController.available(skill)
    }
    property rect petBounds: Qt.rect(0, 0, 256, 256)
    property real restingOffsetX: 0
    property bool avoidLeftEdge: false
    property real leftEdgeMargin: 12
    // Move the menu down so that no bubble, also grown under the pointer, reaches above
    // topEdgeMargin (the host's coordinates): the host's controls there stay uncovered.
    property bool avoidTopEdge: false
    property real topEdgeMargin: 0
    property int availabilityRevision: 0
    property real entranceProgress: 0

    readonly property real menuScale: 1.5
    readonly property size expandedSize: Qt.size(120, 60)
    readonly property real leftExpansionInset: 22.5
    readonly property real topShadowInset: 12
    readonly property point anchorPoint: Qt.point(152, 108)
    readonly property point groupCentre: Qt.point(110, 100)
    readonly property int flightDuration: 1040
    readonly property int stagger: 160
    readonly property int entranceDuration: flightDuration + 3 * stagger
    readonly property string iconSet: String(root.petSpecies).trim().toLowerCase() === "cat" ? "cat" : "dog"
    readonly property var items: [
        { id: "sit", label: "坐下", x: 124, y: 80, size: 56, edge: "right" },
        { id: "stand", label: "站起来", x: 115, y: 22, size: 48, edge: "up" },
        { id: "hands", label: "握个手", x: 68, y: 60, size: 48, edge: "left" },
        { id: "away", label: "睡一会儿", x: 83, y: 116, size: 36, edge: "down" }
    ]
    property real edgeShift: 0

    x: root.placement(root.petBounds).x
    y: root.avoidTopEdge ? Math.max(root.placement(root.petBounds).y, root.topEdgeMargin - root.highestReach() * root.menuScale)
                         : root.placement(root.petBounds).y
    width: root.placement(root.petBounds).width
    height: root.placement(root.petBounds).height
    margins: 12 * root.menuScale
    padding: 0
    modal: false
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: null

    onAboutToShow: {
        root.availabilityRevision += 1
        entrance.restart()
    }
    onAboutToHide: {
        entrance.stop()
        root.entranceProgress = 0
    }

    Connections {
        target: root.skillController
        ignoreUnknownSignals: true
        function onChanged() { root.availabilityRevision += 1 }
    }

    NumberAnimation {
        id: entrance
        target: root
        property: "entranceProgress"
        from: 0
        to: 1
        duration: root.entranceDuration
    }

    // Where the menu goes for a pet in the given bounds (host coordinates): its anchor just inside
    // the pet's top left corner, the bubbles flying out up and to the left of it.
    function placement(bounds) {
        return Qt.rect(bounds.x + bounds.width * 22 / 256 - (root.anchorPoint.x + root.leftExpansionInset) * root.menuScale,
                       bounds.y + bounds.height * 8 / 256 - (root.anchorPoint.y + root.topShadowInset) * root.menuScale,
                       (256 + root.leftExpansionInset) * root.menuScale,
                       (184 + root.topShadowInset) * root.menuScale)
    }
    // How far below the menu's top its highest bubble reaches up, grown or not (logical units).
    function highestReach() {
        let top = Infinity
        for (const item of root.items)
            top = Math.min(top, item.y + item.size / 2 - Math.max(item.size, root.expandedSize.height) / 2)
        return root.topShadowInset + top
    }
    // Whether a point of the given item lies on one of the bubbles, as they are drawn now.
    function bubbleAt(item, px, py) {
        if (!root.visible)
            return false
        for (const bubble of [bubble0, bubble1, bubble2, bubble3]) {
            const local = bubble.mapFromItem(item, px, py)
            if (bubble.opacity > 0 && bubble.contains(local))
                return true
        }
        return false
    }

    // Item i's reveal in 0..1 for an entrance progress.
    function reveal(index, progress) {
        return Math.max(0, Math.min(1, (progress * root.entranceDuration - index * root.stagger) / root.flightDuration))
    }
    function quadratic(a, c, b, t) {
        return Qt.point((1 - t) * (1 - t) * a.x + 2 * (1 - t) * t * c.x + t * t * b.x,
                        (1 - t) * (1 - t) * a.y + 2 * (1 - t) * t * c.y + t * t * b.y)
    }
    // Centre of item i on its flight from the origin (194, 148) to its final centre.
    function flightPoint(index, r) {
        const item = root.items[index]
        const finalCentre = Qt.point(item.x + item.size / 2, item.y + item.size / 2)
        const origin = Qt.point(194, 148)
        if (item.id === "away")
            return root.quadratic(origin, Qt.point(136, 126), finalCentre, 1 - Math.pow(1 - r, 3))
        const c = root.groupCentre
        const startAngle = -170 * Math.PI / 180
        if (r < 0.32) {
            const onCircle = Qt.point(c.x + 52 * Math.cos(startAngle), c.y + 52 * Math.sin(startAngle))
            return root.quadratic(origin, Qt.point(85, 142), onCircle, r / 0.32)
        }
        const t = 1 - Math.pow(1 - (r - 0.32) / 0.68, 3)
        let endAngle = Math.atan2(finalCentre.y - c.y, finalCentre.x - c.x)
        const endRadius = Math.hypot(finalCentre.x - c.x, finalCentre.y - c.y)
        const angle = startAngle + (endAngle - startAngle) * t
        const radius = 52 + (endRadius - 52) * t
        return Qt.point(c.x + radius * Math.cos(angle), c.y + radius * Math.sin(angle))
    }
    function bubbleUsable(skill) {
        root.availabilityRevision
        return root.allowed(skill) === true
    }
    function opensLeft(index) {
        const item = root.items[index]
        return item.x + item.size / 2 < root.groupCentre.x
    }
    // Left edge of item i's expanded bubble in the final layout (logical units).
    function expandedLeft(index) {
        const item = root.items[index]
        const centreX = item.x + item.size / 2
        return root.opensLeft(index) ? centreX + item.size / 2 - root.expandedSize.width
                                     : centreX - item.size / 2
    }
    function computeEdgeShift() {
        if (!root.avoidLeftEdge || !root.visible)
            return 0
        const host = root.parent && root.parent.Window ? root.parent.Window.window : null
        const contentX = host && host.contentItem ? host.contentItem.mapToItem(null, 0, 0).x : 0
        const boundary = Math.max(root.leftEdgeMargin, contentX + 12 * root.menuScale)
        const groupOrigin = root.x + root.leftExpansionInset * root.menuScale + root.restingOffsetX
        let shift = 0
        const bubbles = [bubble0, bubble1, bubble2, bubble3]
        for (let i = 0; i < bubbles.length; ++i) {
            if (!bubbles[i].expanded)
                continue
            shift = Math.max(shift, boundary - groupOrigin - root.expandedLeft(i) * root.menuScale)
        }
        return shift
    }
    onVisibleChanged: root.edgeShift = root.computeEdgeShift()
    Behavior on edgeShift { NumberAnimation { duration: 150 } }

    Item {
        id: content
        anchors.fill: parent
        // Clicks on the transparent area close the menu and never reach the pet.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressed: (mouse) => { mouse.accepted = true }
            onClicked: root.close()
        }

        Item {
            id: group
            x: root.leftExpansionInset * root.menuScale + root.restingOffsetX + root.edgeShift
            y: root.topShadowInset * root.menuScale
            width: 256
            height: 184
            scale: root.menuScale
            transformOrigin: Item.TopLeft

            SkillMenuBubble { id: bubble0; menu: root; index: 0 }
            SkillMenuBubble { id: bubble1; menu: root; index: 1 }
            SkillMenuBubble { id: bubble2; menu: root; index: 2 }
            SkillMenuBubble { id: bubble3; menu: root; index: 3 }
        }
    }
}
