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

        Image {
            objectName: "roomFurnitureShadow"
            anchors.fill: parent
            source: furniture.picturesShown ? furniture.shadowSource : ""
            sourceSize: Qt.size(512, 512)
            smooth: true
            opacity: 1 - furniture.hoverLevel
        }

        Image {
            id: artwork
            objectName: "roomFurnitureArtwork"
            anchors.fill: parent
            source: !furniture.picturesShown ? ""
                    : String(furniture.replacementSource).length > 0 ? furniture.replacementSource : furniture.source
            sourceSize: Qt.size(768, 768)
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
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
