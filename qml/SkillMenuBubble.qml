import QtQuick

// One bubble of the skill command menu: it flies from the pet to its place, grows with its label
// while hovered once landed, and sends its command on a left click when usable.
Item {
    id: bubble

    property var menu: null
    property int index: 0

    readonly property var item: bubble.menu ? bubble.menu.items[bubble.index] : ({ id: "", label: "", x: 0, y: 0, size: 0, edge: "" })
    readonly property real reveal: bubble.menu ? bubble.menu.reveal(bubble.index, bubble.menu.entranceProgress) : 0
    readonly property point centre: bubble.menu ? bubble.menu.flightPoint(bubble.index, bubble.reveal) : Qt.point(0, 0)
    readonly property bool usable: bubble.menu !== null
                                   && bubble.menu.availabilityRevision >= 0 && bubble.menu.bubbleUsable(bubble.item.id)
    readonly property bool landed: bubble.reveal >= 1
    readonly property bool expanded: bubble.landed && hover.containsMouse && bubble.usable
    readonly property bool opensLeft: bubble.menu !== null && bubble.menu.opensLeft(bubble.index)
    // Qt Quick's software renderer draws no shader: there the capsule is a plain rounded rectangle.
    readonly property bool softwareRenderer: GraphicsInfo.api === GraphicsInfo.Software

    objectName: "skillMenuItem_" + bubble.item.id
    width: bubble.expanded ? 120 : bubble.item.size
    height: bubble.expanded ? 60 : bubble.item.size
    x: bubble.opensLeft ? bubble.centre.x + bubble.item.size / 2 - bubble.width : bubble.centre.x - bubble.item.size / 2
    y: bubble.item.id === "away" && bubble.expanded
       ? bubble.centre.y - bubble.item.size / 2 - (bubble.height - bubble.item.size) / 4
       : bubble.centre.y - bubble.height / 2
    opacity: Math.min(1, 5 * bubble.reveal)
    scale: 0.5 + 0.5 * (1 - Math.pow(1 - bubble.reveal, 3))
    Behavior on width { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    Behavior on height { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

    ShaderEffect {
        visible: !bubble.softwareRenderer
        anchors.fill: parent
        anchors.margins: -12
        property size capsuleSize: Qt.size(bubble.width, bubble.height)
        property point outwardDirection: bubble.item.edge === "right" ? Qt.point(1, 0)
                                         : bubble.item.edge === "left" ? Qt.point(-1, 0)
                                         : bubble.item.edge === "up" ? Qt.point(0, -1) : Qt.point(0, 1)
        property real paddingPixels: 12
        // The capsule's outline, for cutting the menu's window where the desktop does not composite.
        readonly property real radius: Math.min(width, height) / 2
        property color baseColor: bubble.expanded ? "#FFFFFF" : "#40000000"
        property real glowOpacity: bubble.expanded ? 1 : 0
        fragmentShader: "qrc:/shaders/skill_menu_edge.frag.qsb"
    }

    // The software renderer's capsule: the same colours, the hovered one with a thin white halo.
    Rectangle {
        visible: bubble.softwareRenderer && bubble.expanded
        anchors.fill: parent
        anchors.margins: -3
        radius: Math.min(width, height) / 2
        color: "#38FFFFFF"
    }
    Rectangle {
        objectName: "skillMenuCapsule"
        visible: bubble.softwareRenderer
        anchors.fill: parent
        radius: Math.min(width, height) / 2
        color: bubble.expanded ? "#FFFFFF" : "#40000000"
    }

    Image {
        id: icon
        height: bubble.height * 0.6
        width: icon.height
        anchors.verticalCenter: bubble.verticalCenter
        x: bubble.expanded ? 8 : (bubble.width - icon.width) / 2
        source: bubble.menu ? "qrc:/scene/skill-menu/" + bubble.menu.iconSet + "-" + bubble.item.id + ".png" : ""
        opacity: bubble.expanded ? 1 : (bubble.usable ? 0.6 : 0.18)
        fillMode: Image.PreserveAspectFit
    }

    Text {
        anchors.left: icon.right
        anchors.leftMargin: 4
        anchors.verticalCenter: bubble.verticalCenter
        text: bubble.item.label
        color: "#7A4C27"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        opacity: bubble.expanded ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }

    MouseArea {
        id: hover
        objectName: "skillMenuItemInput"
        anchors.fill: bubble
        enabled: bubble.landed
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // An item that cannot be chosen keeps the normal arrow.
        cursorShape: bubble.usable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                bubble.menu.close()
            } else if (bubble.usable) {
                const skill = bubble.item.id
                bubble.menu.close()
                bubble.menu.command(skill)
            }
        }
    }
}
