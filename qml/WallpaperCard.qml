import QtQuick
import Pawsel.Client
import Qt5Compat.GraphicalEffects
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// One wallpaper tile. `wallpaperItem` is the item map of the card; the usability test and the
// source list are those of `Wallpaper`.
Rectangle {
    id: card

    property int sourceIndex: -1
    property var wallpaperItem: null
    property real cardRadius: 12
    property color cardColor: "#FFFFFF"
    property color cardBorderColor: "#FFFFFF"
    property real cardBorderWidth: 2
    property bool showSource: true
    property bool placeholderOnly: false

    signal previewRequested(int sourceIndex)

    readonly property string source: {
        if (wallpaperItem && wallpaperItem.source)
            return wallpaperItem.source
        if (sourceIndex >= 0 && sourceIndex < Wallpaper.wallpaperSources.length)
            return Wallpaper.wallpaperSources[sourceIndex]
        return ""
    }
    readonly property string status: wallpaperItem && wallpaperItem.status ? wallpaperItem.status : "ready"
    readonly property bool sourceAvailable: showSource && source.length > 0 && Wallpaper.wallpaperSourceUsable(source)
    readonly property bool resourceReady: !placeholderOnly && sourceAvailable && status === "ready"
    readonly property bool ready: resourceReady && image.status === Image.Ready
    readonly property bool loading: resourceReady && image.status !== Image.Ready && image.status !== Image.Error
    readonly property bool generating: !placeholderOnly && !resourceReady

    radius: cardRadius
    color: "transparent"
    z: ready && hover.containsMouse ? 2 : 0
    activeFocusOnTab: ready
    Accessible.role: Accessible.Button
    Accessible.name: placeholderOnly ? "专题壁纸占位" : (ready ? "预览壁纸 %1".arg(sourceIndex + 1) : "壁纸生成中")

    function requestPreview() {
        if (ready)
            previewRequested(sourceIndex)
    }

    Keys.onReturnPressed: requestPreview()
    Keys.onSpacePressed: requestPreview()

    // Lifted while hovered: a soft shadow under the card.
    ShaderEffectLoader {
        objectName: "wallpaperCardShadow"
        anchors.fill: cardFace
        visible: card.ready && hover.containsMouse
        effect: "DropShadowEffect.qml"
        effectProperties: ({source: cardFace, color: "#26000000", radius: 24, samples: 33, verticalOffset: 4})
    }

    Rectangle {
        id: cardFace
        anchors.fill: parent
        radius: card.cardRadius
        color: card.placeholderOnly ? card.cardColor : "#F4F4F4"
        clip: true

        // The picture inside the border, on a rounded rectangle of its own.
        Rectangle {
            id: imageMask
            anchors.fill: image
            radius: Math.max(0, card.cardRadius - card.cardBorderWidth)
            visible: false
        }
        Image {
            id: image
            anchors.fill: parent
            anchors.margins: card.cardBorderWidth
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            mipmap: true
            source: card.resourceReady ? card.source : ""
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 140 } }
            layer.enabled: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer)
            layer.effect: OpacityMask {
                maskSource: imageMask
            }
        }

        WallpaperSkeletonBlock {
            anchors.fill: parent
            visible: card.loading || card.generating
            label: card.generating ? "正在生成壁纸" : "图片加载中"
        }

        Rectangle {
            anchors.fill: parent
            visible: card.resourceReady && image.status === Image.Error
            color: "#F4ECEA"
            Text {
                anchors.centerIn: parent
                text: "▧"
                font.pixelSize: 32
                color: "#B69086"
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: card.cardRadius
        color: "transparent"
        border.width: card.cardBorderWidth
        border.color: card.ready && hover.containsMouse ? "#FF4A00" : card.cardBorderColor
        Behavior on border.color { ColorAnimation { duration: 160 } }
    }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: card.ready
        cursorShape: card.ready ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.requestPreview()
    }
}
