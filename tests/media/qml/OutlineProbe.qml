import QtQuick

// The alpha_outline shader around a picture, as the toy visual and the room furniture use it.
Item {
    id: root
    width: 58
    height: 58
    property url picture
    property real exteriorOnly: 0

    Image {
        id: image
        x: -1000
        width: 40
        height: 40
        source: root.picture
        smooth: false
    }

    ShaderEffect {
        anchors.fill: parent
        property variant source: image
        property real sourceWidthPixels: 40
        property real sourceHeightPixels: 40
        property real paddingPixels: 9
        property real outlineWidthPixels: 6
        property real edgeSoftnessPixels: 3
        property real exteriorOnly: root.exteriorOnly
        fragmentShader: "qrc:/shaders/alpha_outline.frag.qsb"
    }
}
