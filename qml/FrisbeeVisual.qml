import QtQuick

// The toy picture (frisbee or cat wand) with its resting shadow, a hover outline and, for the cat
// wand, an elastic bend that follows the toy's velocity. The item is the toy square; the drawing
// extends by `renderPaddingPixels` on every side.
Item {
    id: visual

    property bool interactionActive: false
    property bool outlineActive: false
    property string toyKind: "frisbee"
    property point motionVelocity: Qt.point(0, 0)
    readonly property bool catWand: toyKind === "catWand"
    readonly property url shadowSource: catWand ? "qrc:/scene/cat-wand-shadow.png" : "qrc:/scene/frisbee-shadow.png"
    readonly property url noShadowSource: catWand ? "qrc:/scene/cat-wand-no-shadow.png" : "qrc:/scene/frisbee-no-shadow.png"
    property int transitionDuration: 180
    // False while the toy cannot show (its window hidden): its pictures are not held in memory.
    property bool picturesShown: true
    // True where the toy lies over other content (the panel's room): the bent picture is blended
    // over it. In a window of its own, which holds nothing else, it is written as it is.
    property bool overBackdrop: false
    readonly property real frisbeeOutlineWidthPixels: 6.5
    readonly property real catWandOutlineWidthPixels: 4.5
    readonly property real outlineWidthPixels: catWand ? catWandOutlineWidthPixels : frisbeeOutlineWidthPixels
    readonly property real outlineSoftnessPixels: 3.25
    readonly property real catWandAxisX: 0.778
    readonly property real catWandAxisY: 0.628
    property real interactionScaleCompensation: 1.0
    readonly property real renderPaddingPixels: catWand
                                                 ? Math.ceil(0.28 * width + outlineWidthPixels + outlineSoftnessPixels)
                                                 : Math.ceil(outlineWidthPixels + outlineSoftnessPixels)
    readonly property real elasticBendTarget: catWand
                                              ? Math.max(-0.18, Math.min(0.18, (motionVelocity.x * -catWandAxisY
                                                                                + motionVelocity.y * catWandAxisX) / 6000))
                                              : 0
    property real elasticBend: 0
    readonly property real textureScale: Math.max(2.0, Screen.devicePixelRatio)
    readonly property int textureSide: Math.max(1, Math.ceil(Math.max(width, height) * textureScale))
    // Qt Quick's software renderer draws no shader: there the pictures are drawn as they are, without
    // the hover outline and the wand's bend.
    readonly property bool softwareRenderer: GraphicsInfo.api === GraphicsInfo.Software

    Behavior on elasticBend {
        SpringAnimation { spring: 6.0; damping: 0.13; mass: 1.0; epsilon: 0.0005 }
    }
    onElasticBendTargetChanged: if (!softwareRenderer) elasticBend = elasticBendTarget

    Item {
        id: elasticComposite
        objectName: "frisbeeElasticComposite"
        x: -visual.renderPaddingPixels
        y: -visual.renderPaddingPixels
        width: visual.width + 2 * visual.renderPaddingPixels
        height: visual.height + 2 * visual.renderPaddingPixels
        visible: visual.softwareRenderer
        layer.enabled: !visual.softwareRenderer
        layer.smooth: true
        layer.samples: 4
        layer.textureSize: Qt.size(Math.max(1, Math.ceil(width * visual.textureScale)),
                                   Math.max(1, Math.ceil(height * visual.textureScale)))

        Item {
            id: baseVisual
            x: visual.renderPaddingPixels
            y: visual.renderPaddingPixels
            width: visual.width
            height: visual.height

            // The hover outline around the painted area of the picture.
            Item {
                id: outlineArea
                readonly property real grow: visual.outlineWidthPixels + visual.outlineSoftnessPixels
                x: -grow
                y: -grow
                width: baseVisual.width + 2 * grow
                height: baseVisual.height + 2 * grow
                visible: !visual.softwareRenderer
                opacity: visual.outlineActive ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: visual.transitionDuration; easing.type: Easing.OutCubic } }

                Item {
                    id: outlinePaint
                    anchors.fill: parent
                    visible: false
                    Image {
                        x: outlineArea.grow
                        y: outlineArea.grow
                        width: baseVisual.width
                        height: baseVisual.height
                        source: visual.picturesShown ? visual.noShadowSource : ""
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        sourceSize: Qt.size(visual.textureSide, visual.textureSide)
                    }
                }

                ShaderEffectSource {
                    id: outlineSource
                    sourceItem: outlinePaint
                    live: true
                    smooth: true
                    mipmap: false
                    wrapMode: ShaderEffectSource.ClampToEdge
                    textureSize: Qt.size(Math.max(1, Math.ceil(outlineArea.width * visual.textureScale)),
                                         Math.max(1, Math.ceil(outlineArea.height * visual.textureScale)))
                    visible: false
                }

                ShaderEffect {
                    anchors.fill: parent
                    property variant source: outlineSource
                    property real sourceWidthPixels: outlineSource.textureSize.width
                    property real sourceHeightPixels: outlineSource.textureSize.height
                    property real outlineWidthPixels: visual.outlineWidthPixels * visual.textureScale
                    property real edgeSoftnessPixels: visual.outlineSoftnessPixels * visual.textureScale
                    property real paddingPixels: outlineArea.grow * visual.textureScale
                    property real exteriorOnly: 0
                    fragmentShader: "qrc:/shaders/alpha_outline.frag.qsb"
                }
            }

            Image {
                objectName: "frisbeeShadowImage"
                anchors.fill: parent
                source: visual.picturesShown ? visual.shadowSource : ""
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                sourceSize: Qt.size(visual.textureSide, visual.textureSide)
                opacity: visual.interactionActive ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: visual.transitionDuration; easing.type: Easing.OutCubic } }
            }

            Image {
                objectName: "frisbeeNoShadowImage"
                width: parent.width * visual.interactionScaleCompensation
                height: parent.height * visual.interactionScaleCompensation
                anchors.centerIn: parent
                source: visual.picturesShown ? visual.noShadowSource : ""
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                sourceSize: Qt.size(visual.textureSide, visual.textureSide)
                opacity: !visual.catWand || visual.interactionActive ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: visual.transitionDuration; easing.type: Easing.OutCubic } }
            }
        }
    }

    ShaderEffect {
        objectName: "frisbeeElasticSurface"
        visible: !visual.softwareRenderer
        x: elasticComposite.x
        y: elasticComposite.y
        width: elasticComposite.width
        height: elasticComposite.height
        blending: visual.overBackdrop
        mesh: GridMesh { resolution: Qt.size(32, 32) }
        property variant source: elasticComposite
        property real bend: visual.catWand ? visual.elasticBend : 0
        property real itemWidth: width
        property real itemHeight: height
        property real contentLeft: visual.renderPaddingPixels
        property real contentTop: visual.renderPaddingPixels
        property real contentWidth: visual.width
        property real contentHeight: visual.height
        property real assetScale: visual.interactionScaleCompensation
        property point freeEndOffset: Qt.point(-visual.catWandAxisY * bend * width, visual.catWandAxisX * bend * height)
        property real freeEndRotationDegrees: -Math.atan2(2 * bend, Math.hypot(0.36, 0.29)) * 180 / Math.PI
        property point handleOffset: Qt.point(0, 0)
        vertexShader: "qrc:/shaders/cat_wand_elastic.vert.qsb"
        fragmentShader: "qrc:/shaders/cat_wand_elastic.frag.qsb"
    }
}
