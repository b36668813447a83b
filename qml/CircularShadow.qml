import QtQuick
import Pawsel.Client

// A white circle of the item's size with a soft drop shadow below and to the right.
Item {
    id: shadow

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: Math.min(width, height) / 2
        color: "white"
        visible: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer
    }

    ShaderEffectLoader {
        anchors.fill: disc
        effect: "DropShadowEffect.qml"
        effectProperties: ({source: disc, horizontalOffset: 2, verticalOffset: 2, radius: 20, samples: 41, spread: 0,
                            color: "#14000000"})
    }
}
