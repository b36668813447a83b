import QtQuick

// One of the shader effects at a time, on a 120 x 80 window (128 x 88 for the menu capsule).
Item {
    id: root
    width: mode === "menu" ? 128 : 120
    height: mode === "menu" ? 88 : 80
    property string mode
    property real amount: 0
    property url picture

    Image {
        id: image
        x: -1000
        width: 120
        height: 80
        source: root.picture
        smooth: false
    }

    ShaderEffect {
        visible: root.mode === "wand"
        anchors.fill: parent
        mesh: GridMesh { resolution: Qt.size(32, 32) }
        property variant source: image
        property real bend: root.amount
        property real itemWidth: width
        property real itemHeight: height
        property real contentLeft: 0
        property real contentTop: 0
        property real contentWidth: width
        property real contentHeight: height
        property real assetScale: 1
        vertexShader: "qrc:/shaders/cat_wand_elastic.vert.qsb"
        fragmentShader: "qrc:/shaders/cat_wand_elastic.frag.qsb"
    }

    ShaderEffect {
        visible: root.mode === "bubble"
        anchors.fill: parent
        property vector2d viewportSize: Qt.vector2d(width, height)
        property vector4d mainCircle: Qt.vector4d(60, 40, 22, 0)
        property vector4d smallCircle: Qt.vector4d(104, 40, root.amount, 0)
        property vector4d tailCircle: Qt.vector4d(0, 0, 0, 0)
        property real phase: 0
        property color baseColor: Qt.rgba(0, 0, 0, 0.2)
        property color edgeColor: Qt.rgba(1, 1, 1, 0.8)
        property real edgeWidth: 10
        property vector2d keyLightDirection: Qt.vector2d(-0.7, -0.7)
        property vector2d fillLightDirection: Qt.vector2d(0.6, 0.8)
        fragmentShader: "qrc:/shaders/bubble_merge.frag.qsb"
    }

    ShaderEffect {
        visible: root.mode === "ambient"
        anchors.fill: parent
        property real phase: root.amount
        fragmentShader: "qrc:/shaders/account_ambient.frag.qsb"
    }

    ShaderEffect {
        visible: root.mode === "menu"
        anchors.fill: parent
        property vector2d capsuleSize: Qt.vector2d(80, 40)
        property vector2d outwardDirection: Qt.vector2d(1, 0)
        property real paddingPixels: 24
        property color baseColor: "#FFFFFF"
        property real glowOpacity: root.amount
        fragmentShader: "qrc:/shaders/skill_menu_edge.frag.qsb"
    }
}
