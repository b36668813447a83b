import QtQuick
import QtQuick.Shapes

// One corner piece that rounds the failed photo on the software renderer: a 24 by 24 square
// minus the quarter circle of radius 24 around its far corner, filled with the page colour.
// Rotated by 0, 90, 180 or 270 degrees it covers the top-left, top-right, bottom-right or
// bottom-left corner of the photo.
Shape {
    id: cutout

    property color color: "#FFFFFF"
    readonly property real radius: 24
    // Control distance of the cubic that stands for the quarter circle.
    readonly property real controlDistance: 10.745

    width: radius
    height: radius
    transformOrigin: Item.Center

    ShapePath {
        strokeWidth: -1
        fillColor: cutout.color
        startX: 0
        startY: 0
        PathLine { x: cutout.radius; y: 0 }
        PathCubic {
            x: 0
            y: cutout.radius
            control1X: cutout.controlDistance
            control1Y: 0
            control2X: 0
            control2Y: cutout.controlDistance
        }
        PathLine { x: 0; y: 0 }
    }
}
