import QtQuick
import Pawsel.Client

// An animated soap bubble: a large breathing bubble that two small bubbles rise into and merge
// with, half a cycle apart, with a picture (or a text) in the large bubble.
Item {
    id: bubbleItem

    property string text: ""
    property url imageSource: "qrc:/scene/frisbee-no-shadow.png"
    property real imageScale: 1
    property bool active: false
    property bool looping: false
    property bool sourceAtBottom: true
    property int mergeDuration: 5100
    property real mergeProgress: 0
    property real breathPhase: 0
    readonly property bool running: mergeAnimation.running || mergeSteps.running
    readonly property real largeBubbleDiameter: 168
    readonly property real bubbleCenterX: 98
    readonly property real bubbleCenterY: sourceAtBottom ? 92 : height - 92

    readonly property real firstProgress: looping ? (mergeProgress + 0.5) % 1 : Math.min(1, mergeProgress + 0.5)
    readonly property real tailProgress: looping ? mergeProgress % 1 : mergeProgress
    readonly property vector4d firstCircle: circleAt(firstProgress)
    readonly property vector4d tailCircle: circleAt(tailProgress)
    // Qt Quick's software renderer draws no shader: there the bubbles are plain glass discs with a
    // light rim (they overlap instead of flowing together, and the large one does not breathe).
    readonly property bool softwareRenderer: GraphicsInfo.api === GraphicsInfo.Software

    implicitWidth: 230
    implicitHeight: 209
    width: implicitWidth
    height: implicitHeight

    function easedProgress(p) {
        return p * p * p * (p * (6 * p - 15) + 10)
    }

    // Centre and radius of a small bubble at progress p of its life.
    function circleAt(p) {
        const e = easedProgress(p)
        const cx = 202 + (139 - 202) * e
        let cy = 179.5 + (133 - 179.5) * e
        if (!sourceAtBottom)
            cy = height - cy
        const radius = (9 + 25 * Math.min(1, p / 0.65)) * Math.min(1, p / 0.08)
                       * Math.max(0, Math.min(1, (1 - p) / 0.15))
        return Qt.vector4d(cx, cy, radius, 0)
    }

    function restartMerge() {
        mergeAnimation.stop()
        mergeSteps.stop()
        if (!active)
            mergeProgress = 0
        mergeAnimation.loops = looping ? Animation.Infinite : 1
        if (active && visible && WindowExposure.shown) {
            Qt.callLater(function() {
                if (!bubbleItem.active || !bubbleItem.visible || !bubbleItem.WindowExposure.shown
                        || mergeAnimation.running || mergeSteps.running)
                    return
                if (bubbleItem.softwareRenderer) {
                    bubbleItem.mergeProgress = 0
                    mergeSteps.startedAt = Date.now()
                    mergeSteps.start()
                } else {
                    mergeAnimation.start()
                }
            })
        }
    }

    onActiveChanged: restartMerge()
    onVisibleChanged: restartMerge()
    WindowExposure.onShownChanged: restartMerge()
    onLoopingChanged: restartMerge()
    Component.onCompleted: restartMerge()

    NumberAnimation {
        id: mergeAnimation
        target: bubbleItem
        property: "mergeProgress"
        from: 0
        to: 1
        duration: bubbleItem.mergeDuration
    }

    // On the software renderer, which paints the window again for each change, the rise moves in
    // steps of 40 ms instead of at every frame of the display (the small discs move about half a
    // pixel a step).
    Timer {
        id: mergeSteps
        interval: 40
        repeat: true
        property real startedAt: 0
        onTriggered: {
            const progress = (Date.now() - startedAt) / bubbleItem.mergeDuration
            if (bubbleItem.looping) {
                bubbleItem.mergeProgress = progress % 1
            } else {
                bubbleItem.mergeProgress = Math.min(1, progress)
                if (progress >= 1)
                    stop()
            }
        }
    }

    NumberAnimation {
        target: bubbleItem
        property: "breathPhase"
        from: 0
        to: 2 * Math.PI
        duration: 3230
        loops: Animation.Infinite
        running: bubbleItem.active && bubbleItem.visible && bubbleItem.WindowExposure.shown
                 && !bubbleItem.softwareRenderer
    }

    ShaderEffect {
        objectName: "bubbleMergeSurface"
        visible: !bubbleItem.softwareRenderer
        anchors.fill: parent
        property size viewportSize: Qt.size(width, height)
        property vector4d mainCircle: Qt.vector4d(98, bubbleItem.bubbleCenterY, 84, 0)
        property vector4d smallCircle: bubbleItem.firstCircle
        property vector4d tailCircle: bubbleItem.tailCircle
        property real phase: bubbleItem.breathPhase
        property color baseColor: Qt.rgba(0, 0, 0, 0.2)
        property color edgeColor: Qt.rgba(1, 1, 1, 0.8)
        property real edgeWidth: 10
        property point keyLightDirection: Qt.point(-0.7, -0.7)
        property point fillLightDirection: Qt.point(0.6, 0.8)
        fragmentShader: "qrc:/shaders/bubble_merge.frag.qsb"
    }

    // The software renderer's bubbles: each a disc of the shader's size (0.88 or 0.9 times as high as
    // wide) in its glass colour, the large one with a faint light rim.
    component GlassDisc: Rectangle {
        id: disc
        property vector4d circle
        property real heightRatio: 0.9
        property bool drawn: false
        visible: disc.drawn && disc.circle.z > 0.01
        x: disc.circle.x - disc.circle.z
        y: disc.circle.y - disc.circle.z
        width: 2 * disc.circle.z
        height: disc.width
        radius: disc.width / 2
        color: Qt.rgba(0, 0, 0, 0.2)
        antialiasing: true
        transform: Scale { origin.x: disc.circle.z; origin.y: disc.circle.z; yScale: disc.heightRatio }
    }
    GlassDisc { drawn: bubbleItem.softwareRenderer; circle: bubbleItem.firstCircle }
    GlassDisc { drawn: bubbleItem.softwareRenderer; circle: bubbleItem.tailCircle }
    GlassDisc {
        objectName: "bubbleMergeSoftwareSurface"
        drawn: bubbleItem.softwareRenderer
        circle: Qt.vector4d(98, bubbleItem.bubbleCenterY, 84, 0)
        heightRatio: 0.88
        border.color: Qt.rgba(1, 1, 1, 0.6)
        border.width: 2.5
    }

    Image {
        objectName: "bubbleMergePicture"
        visible: bubbleItem.text.length === 0
        width: bubbleItem.largeBubbleDiameter * 0.72 * bubbleItem.imageScale
        height: width
        x: bubbleItem.bubbleCenterX - width / 2
        y: bubbleItem.bubbleCenterY - height / 2
        // Held in memory only while the bubble shows.
        source: bubbleItem.visible ? bubbleItem.imageSource : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    Text {
        objectName: "bubbleMergeText"
        visible: bubbleItem.text.length > 0
        width: bubbleItem.largeBubbleDiameter * 0.68
        x: bubbleItem.bubbleCenterX - width / 2
        y: bubbleItem.bubbleCenterY - height / 2
        text: bubbleItem.text
        color: "#314858"
        font.pixelSize: 13
        font.weight: Font.Medium
        lineHeight: 1.2
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
