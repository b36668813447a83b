import QtQuick

// The speech bubble of the pet home page: a message of up to two lines (three without an
// action) and an optional pill button. With `followSceneCover` its rectangle is given in the
// 1024 × 640 reference viewport of the room and stays over the same room point, scaled like the
// room, as the view changes size.
Item {
    id: speech

    property rect sceneRect: Qt.rect(0, 0, 238, 158)
    property bool followSceneCover: true
    property size sceneSourceSize: Qt.size(1536, 1024)
    property size referenceViewportSize: Qt.size(1024, 640)
    property real verticalOffset: -20
    property bool hasAction: false
    property string message: ""
    property string actionText: ""
    property real actionWidth: 72
    property bool shown: true

    // The room's cover scale now and in the reference viewport.
    readonly property real coverScale: parent ? Math.max(parent.width / sceneSourceSize.width,
                                                         parent.height / sceneSourceSize.height) : 1
    readonly property real referenceCoverScale: Math.max(referenceViewportSize.width / sceneSourceSize.width,
                                                         referenceViewportSize.height / sceneSourceSize.height)
    readonly property real bubbleScale: followSceneCover && referenceCoverScale > 0 ? coverScale / referenceCoverScale : 1
    // The room point under the rectangle's top centre, and where it lies in the view now.
    readonly property real anchorSceneX: (sceneRect.x + sceneRect.width / 2 - referenceViewportSize.width / 2)
                                         / referenceCoverScale + sceneSourceSize.width / 2
    readonly property real anchorSceneY: (sceneRect.y - referenceViewportSize.height / 2) / referenceCoverScale
                                         + sceneSourceSize.height / 2
    readonly property real anchorViewX: parent ? parent.width / 2 + (anchorSceneX - sceneSourceSize.width / 2) * coverScale : 0
    readonly property real anchorViewY: parent ? parent.height / 2 + (anchorSceneY - sceneSourceSize.height / 2) * coverScale : 0

    signal actionRequested()

    width: sceneRect.width
    height: sceneRect.height
    transformOrigin: Item.Top
    scale: bubbleScale
    x: followSceneCover ? anchorViewX - width / 2 : sceneRect.x
    y: followSceneCover ? anchorViewY + verticalOffset * bubbleScale : sceneRect.y + verticalOffset
    opacity: shown ? 1 : 0
    visible: opacity > 0
    enabled: shown

    Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.bottomMargin: 12
        radius: 20
        color: "white"
        border.color: "#14000000"
    }
    // The tail under the bubble, towards the pet.
    Rectangle {
        width: 16
        height: 16
        rotation: 45
        color: "white"
        x: parent.width / 2 - 8
        y: body.height - 9
    }

    Text {
        objectName: "speechMessage"
        x: 16
        y: speech.hasAction ? 20 : 18
        width: parent.width - 32
        height: speech.hasAction ? 48 : 72
        text: speech.message
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: speech.hasAction ? 2 : 3
        elide: Text.ElideRight
        font.pixelSize: 14
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
        color: "#212121"
    }

    Rectangle {
        id: action
        objectName: "speechAction"
        visible: speech.hasAction
        width: speech.actionWidth
        height: 24
        radius: 12
        x: (parent.width - width) / 2
        y: 88
        color: actionArea.pressed ? "#E0644A" : (actionArea.containsMouse ? "#F58A72" : "#F2785C")

        Text {
            anchors.centerIn: parent
            text: speech.actionText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        MouseArea {
            id: actionArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            enabled: speech.shown && speech.hasAction
            onClicked: speech.actionRequested()
        }
    }
}
