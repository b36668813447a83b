import QtQuick
import Pawsel.Client
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// A piece of furniture of the pet's room (bed, bowl): its artwork over a soft shadow. Only the
// artwork's opaque pixels take hover, taps and pet drops; hovering (pointer or a dragged pet)
// fades the shadow out and a white rim in. With `fullAsset` the item shows the whole artwork
// canvas; otherwise it is the artwork's opaque bounding box. The artworks are drawn on a 1536-unit
// square canvas and stored at a quarter of that size, which is plenty for the hit test.
Item {
    id: furniture

    required property url source
    required property url shadowSource
    required property size assetSize
    // Drawn instead of the artwork; the hit mask stays that of `source`.
    property url replacementSource: ""
    property bool interactive: true
    property bool fullAsset: false
    // False while nothing of the room can show (another page of the panel): the artwork and its
    // shadow are not held in memory then. The hit test and the bounds come from `source` anyway.
    property bool picturesShown: true
    property bool dragHovered: false
    // With `cached` (CPU rasterizers) the shadow and the artwork are drawn once into a picture of
    // the box they paint and that picture is copied pixel for pixel at each render, redrawn only
    // when they change. `pixelScale`: device pixels per unit of the parent's coordinates, whose
    // origin lies on a device pixel; the box is widened to whole device pixels.
    property bool cached: false
    property size pixelScale: Qt.size(1, 1)

    readonly property bool hovered: interactive && area.containsMouse
    // The opaque part of the artwork as fractions of the artwork's canvas.
    readonly property rect opaqueBounds: hitMask.normalizedOpaqueBounds
    // Where the artwork's whole canvas lies, in this item's coordinates.
    readonly property rect imageBounds: Qt.rect(imageFrame.x, imageFrame.y, imageFrame.width, imageFrame.height)
    readonly property real hoverProgress: hoverLevel

    property real hoverLevel: (hovered || dragHovered) ? 1 : 0
    Behavior on hoverLevel { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

    signal clicked()

    // Whether a point in global (screen) coordinates lies on the artwork's opaque pixels.
    function containsGlobalPoint(point) {
        const local = hitMask.mapFromGlobal(point.x, point.y)
        return hitMask.contains(local)
    }

    readonly property bool boundsKnown: opaqueBounds.width > 0 && opaqueBounds.height > 0

    Item {
        id: imageFrame
        readonly property bool cropped: !furniture.fullAsset && furniture.boundsKnown
        width: cropped ? furniture.width / furniture.opaqueBounds.width : furniture.width
        height: cropped ? furniture.height / furniture.opaqueBounds.height : furniture.height
        x: cropped ? -furniture.opaqueBounds.x * width : 0
        y: cropped ? -furniture.opaqueBounds.y * height : 0

        // The box the shadow and the artwork paint (any alpha, two device pixels more on each
        // side for their filtering), in this frame's coordinates, on the parent's pixel grid.
        readonly property rect paintedBox: {
            const shadow = shadowPaint.normalizedOpaqueBounds
            const art = artworkPaint.normalizedOpaqueBounds
            const sx = furniture.pixelScale.width
            const sy = furniture.pixelScale.height
            const w = imageFrame.width
            const h = imageFrame.height
            if (!(shadow.width > 0 && art.width > 0) || !(sx > 0 && sy > 0))
                return Qt.rect(0, 0, w, h)
            // The frame's origin in the parent's coordinates.
            const ox = furniture.x + imageFrame.x
            const oy = furniture.y + imageFrame.y
            const left = Math.floor((ox + Math.min(shadow.x, art.x) * w) * sx - 2) / sx
            const top = Math.floor((oy + Math.min(shadow.y, art.y) * h) * sy - 2) / sy
            const right = Math.ceil((ox + Math.max(shadow.x + shadow.width, art.x + art.width) * w) * sx + 2) / sx
            const bottom = Math.ceil((oy + Math.max(shadow.y + shadow.height, art.y + art.height) * h) * sy + 2) / sy
            return Qt.rect(left - ox, top - oy, right - left, bottom - top)
        }

        Item {
            id: painted
            objectName: "roomFurniturePainted"
            x: furniture.cached ? imageFrame.paintedBox.x : 0
            y: furniture.cached ? imageFrame.paintedBox.y : 0
            width: furniture.cached ? imageFrame.paintedBox.width : imageFrame.width
            height: furniture.cached ? imageFrame.paintedBox.height : imageFrame.height
            layer.enabled: furniture.cached
            // The picture has the size it takes on screen: copied without filtering.
            layer.smooth: false
            layer.textureSize: Qt.size(Math.round(width * furniture.pixelScale.width),
                                       Math.round(height * furniture.pixelScale.height))

            Image {
                objectName: "roomFurnitureShadow"
                x: -painted.x
                y: -painted.y
                width: imageFrame.width
                height: imageFrame.height
                source: furniture.picturesShown ? furniture.shadowSource : ""
                sourceSize: Qt.size(512, 512)
                smooth: true
                opacity: 1 - furniture.hoverLevel
            }

            Image {
                id: artwork
                objectName: "roomFurnitureArtwork"
                x: -painted.x
                y: -painted.y
                width: imageFrame.width
                height: imageFrame.height
                source: !furniture.picturesShown ? ""
                        : String(furniture.replacementSource).length > 0 ? furniture.replacementSource : furniture.source
                sourceSize: Qt.size(768, 768)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
        }

        Loader {
            anchors.fill: parent
            active: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer) && furniture.hoverLevel > 0
            sourceComponent: ShaderEffect {
                readonly property real textureScale: artwork.sourceSize.width / Math.max(1, imageFrame.width)
                property variant source: artwork
                property real sourceWidthPixels: artwork.sourceSize.width
                property real sourceHeightPixels: artwork.sourceSize.height
                property real paddingPixels: 0
                property real outlineWidthPixels: 6.5 * textureScale
                property real edgeSoftnessPixels: 3.25 * textureScale
                property real exteriorOnly: 1
                opacity: furniture.hoverLevel
                fragmentShader: "qrc:/shaders/alpha_outline.frag.qsb"
            }
        }

        FrisbeeAlphaHitMask {
            id: hitMask
            anchors.fill: parent
            source: furniture.source
        }
        // What the shadow and the artwork paint at all, for the cached picture's box.
        FrisbeeAlphaHitMask {
            id: shadowPaint
            anchors.fill: parent
            alphaThreshold: 1
            source: furniture.cached ? furniture.shadowSource : ""
        }
        FrisbeeAlphaHitMask {
            id: artworkPaint
            anchors.fill: parent
            alphaThreshold: 1
            source: !furniture.cached ? ""
                    : String(furniture.replacementSource).length > 0 ? furniture.replacementSource : furniture.source
        }

        MouseArea {
            id: area
            anchors.fill: parent
            enabled: furniture.interactive
            hoverEnabled: true
            containmentMask: hitMask
            cursorShape: Qt.PointingHandCursor
            onClicked: furniture.clicked()
        }
    }
}
