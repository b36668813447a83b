import QtQuick
import Pawsel.Client

// A shimmering placeholder with a short label.
Rectangle {
    id: block

    property string label: ""

    color: "#F5F5F5"
    clip: true

    Rectangle {
        id: band
        width: Math.max(48, block.width * 0.48)
        height: block.height * 2.4
        y: -block.height * 0.7
        rotation: -18
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: "#B3FFFFFF" }
            GradientStop { position: 1; color: "transparent" }
        }
        NumberAnimation on x {
            from: -band.width
            to: block.width
            duration: 1400
            loops: Animation.Infinite
            running: block.visible && block.WindowExposure.shown
        }
    }

    Text {
        anchors.centerIn: parent
        text: block.label
        font.pixelSize: 11
        color: "#868686"
    }
}
