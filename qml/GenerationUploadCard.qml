pragma ComponentBehavior: Bound
import QtQuick

// One photo slot of the upload view: empty (dashed outline, guide drawing, plus sign) or filled
// (the photo cropped to fill, with a round "×"). Drops of files reach `dropped`; a tap on an empty
// slot asks for the file dialog.
Item {
    id: card

    property url source
    property url guideSource
    property url plusSource
    property size guideSize: Qt.size(72, 82)
    property real gradientAngle: 138.9153
    readonly property bool filled: source.toString() !== ""
    readonly property bool hovered: area.containsMouse

    signal browseRequested()
    signal removeRequested()
    signal dropped(var urls)

    // The empty slot: a diagonal gradient (at the card's CSS-style gradient angle) under a
    // dashed outline whose dashes and gaps stay 4 units long however thick the outline is.
    Canvas {
        id: emptyBackground
        objectName: "emptySlotBackground"
        anchors.fill: parent
        visible: !card.filled
        readonly property real radius: 16
        property real outlineWidth: card.hovered ? 1.5 : 1
        property color outlineColor: card.hovered ? "#8C8C8C" : "#BFBFBF"
        Behavior on outlineWidth { NumberAnimation { duration: 160 } }
        Behavior on outlineColor { ColorAnimation { duration: 160 } }
        onOutlineWidthChanged: requestPaint()
        onOutlineColorChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        function roundedRect(ctx, inset) {
            const x = inset
            const y = inset
            const w = width - 2 * inset
            const h = height - 2 * inset
            const r = Math.max(0, radius - inset)
            ctx.beginPath()
            ctx.moveTo(x + r, y)
            ctx.lineTo(x + w - r, y)
            ctx.arcTo(x + w, y, x + w, y + r, r)
            ctx.lineTo(x + w, y + h - r)
            ctx.arcTo(x + w, y + h, x + w - r, y + h, r)
            ctx.lineTo(x + r, y + h)
            ctx.arcTo(x, y + h, x, y + h - r, r)
            ctx.lineTo(x, y + r)
            ctx.arcTo(x, y, x + r, y, r)
            ctx.closePath()
        }

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            // The gradient line of a CSS angle: 0 degrees points up, 90 to the right.
            const a = card.gradientAngle * Math.PI / 180
            const dx = Math.sin(a)
            const dy = -Math.cos(a)
            const half = (Math.abs(width * dx) + Math.abs(height * dy)) / 2
            const cx = width / 2
            const cy = height / 2
            const gradient = ctx.createLinearGradient(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half)
            gradient.addColorStop(0.016761, "#FFEAF2")
            gradient.addColorStop(0.64804, "#FFFFFF")
            gradient.addColorStop(0.98534, "#E6F2FF")
            roundedRect(ctx, 0)
            ctx.fillStyle = gradient
            ctx.fill()
            const w = outlineWidth
            roundedRect(ctx, w / 2)
            ctx.lineWidth = w
            ctx.strokeStyle = outlineColor
            // Dash lengths are in units of the line width here.
            ctx.setLineDash([4 / w, 4 / w])
            ctx.stroke()
        }
    }

    Item {
        anchors.fill: parent
        visible: !card.filled

        Image {
            anchors.centerIn: parent
            width: card.guideSize.width
            height: card.guideSize.height
            source: card.guideSource
            fillMode: Image.PreserveAspectFit
        }
        Image {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            source: card.plusSource
        }
    }

    GenerationRoundedPhoto {
        anchors.fill: parent
        visible: card.filled
        source: card.source
        cornerRadius: 16
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: card.filled ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: {
            if (!card.filled)
                card.browseRequested()
        }
    }

    Rectangle {
        objectName: "removeButton"
        visible: card.filled
        width: 24
        height: 24
        radius: 12
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 6
        color: "#99000000"
        Text { anchors.centerIn: parent; text: "×"; color: "white"; font.pixelSize: 16 }
        MouseArea { anchors.fill: parent; onClicked: card.removeRequested() }
    }

    DropArea {
        anchors.fill: parent
        onDropped: (drop) => {
            if (drop.hasUrls)
                card.dropped(drop.urls)
        }
    }
}
