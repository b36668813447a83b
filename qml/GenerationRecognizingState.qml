pragma ComponentBehavior: Bound
import QtQuick
import Pawsel.Client

// Recognizing the main photo and uploading the reference photos: the carousel of the chosen
// photos, sparkles over it, and what is happening.
Item {
    id: view

    property var page
    readonly property bool uploading: page ? page.phase === page.uploadingPhase : false
    readonly property var sources: page ? page.carouselSources : []
    readonly property alias carouselRunning: carouselTimer.running

    Timer {
        id: carouselTimer
        interval: 3000
        repeat: true
        running: view.visible && view.WindowExposure.shown && view.sources.length > 1
        onTriggered: view.page.carouselIndex = (view.page.carouselIndex + 1) % view.sources.length
    }

    Image {
        objectName: "photoFrameShadow"
        x: 137.5 - 20
        y: 106.5 - 20
        width: 320 + 40
        height: 427 + 40
        source: "qrc:/generation/photo-frame-shadow.svg"
    }

    Rectangle {
        x: 137.5
        y: 106.5
        width: 320
        height: 427
        radius: 24
        color: "white"
        GenerationRoundedPhoto {
            anchors.fill: parent
            anchors.margins: 6
            cornerRadius: 18
            contentScale: 1.072
            source: view.sources.length > 0 ? view.sources[Math.min(view.page.carouselIndex, view.sources.length - 1)] : ""
        }
        // White dots on a grid turned slightly about the frame's centre, larger and brighter
        // towards the bottom of the photo.
        Canvas {
            id: dotGrid
            objectName: "recognitionDotGrid"
            anchors.fill: parent
            visible: view.visible
            onVisibleChanged: if (visible) requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const w = width
                const h = height
                const angle = -0.18
                const cos = Math.cos(angle)
                const sin = Math.sin(angle)
                const cx = w / 2
                const cy = h / 2
                ctx.fillStyle = "white"
                for (let row = -8; row <= 47; ++row) {
                    for (let column = -8; column <= 37; ++column) {
                        const gx = column * 11.8 - cx
                        const gy = row * 11.6 - cy
                        const x = cx + gx * cos - gy * sin
                        const y = cy + gx * sin + gy * cos
                        if (x < -3 || y < -3 || x > w + 3 || y > h + 3)
                            continue
                        const p = Math.max(0, Math.min(1, y / h))
                        ctx.globalAlpha = 0.48 + 0.16 * p
                        ctx.beginPath()
                        ctx.arc(x, y, 0.85 + 0.55 * p, 0, 2 * Math.PI)
                        ctx.fill()
                    }
                }
            }
        }
        Repeater {
            model: [[66, 153], [213, 250], [102, 303], [260, 79], [189, 192], [289, 338], [21, 17]]
            Image {
                required property var modelData
                required property int index
                x: modelData[0]
                y: modelData[1]
                width: index === 6 ? 6 : 8.5
                height: width
                source: index === 6 ? "qrc:/generation/recognition-star-small.svg" : "qrc:/generation/recognition-star-large.svg"
                SequentialAnimation on opacity {
                    running: view.visible && view.WindowExposure.shown
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.35; to: 1; duration: 750 }
                    NumberAnimation { from: 1; to: 0.35; duration: 750 }
                }
            }
        }
    }

    Row {
        objectName: "carouselDots"
        x: 137.5 + (320 - width) / 2
        y: 106.5 + 427 + 16
        spacing: 6
        Repeater {
            model: view.sources.length
            Rectangle {
                required property int index
                width: index === view.page.carouselIndex ? 10 : 6
                height: 6
                radius: 3
                color: index === view.page.carouselIndex ? "#1A1A1A" : "#D9D9D9"
                Behavior on width { NumberAnimation { duration: 260 } }
                MouseArea { anchors.fill: parent; onClicked: view.page.carouselIndex = parent.index }
            }
        }
    }

    Column {
        x: 552
        y: 280
        spacing: 12
        Text {
            objectName: "recognizingTitle"
            text: view.uploading ? "正在上传辅助参考图..." : "正在辨认这只小可爱..."
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: "#1A1A1A"
        }
        Text {
            text: view.uploading ? "上传完成后会自动进入下一步" : "AI 正在识别照片中的宠物品种"
            font.pixelSize: 14
            color: "#595959"
        }
    }
}
