import QtQuick
import Pawsel.Client
import Qt5Compat.GraphicalEffects

// A pet's photo cut to the circle inscribed in the item, cropped to fill and scaled smoothly: it
// is decoded at twice the size it takes on the screen, filtered with mipmaps and drawn through a
// mask layer of the screen's resolution, so that its edge is round and soft. The software
// renderer (and a CPU rasterizer, where layers are costly) paints it on a canvas instead. The inner items are named
// after this item's objectName ("<name>Photo", "<name>Software").
Item {
    id: avatar

    property url source: ""
    readonly property alias status: photo.status
    readonly property bool softwareRenderer: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer
    readonly property real pixelScale: Math.max(1, Screen.devicePixelRatio)

    Rectangle {
        id: roundMask
        anchors.fill: parent
        radius: Math.min(width, height) / 2
        antialiasing: true
        visible: false
    }

    Image {
        id: photo
        objectName: avatar.objectName + "Photo"
        anchors.fill: parent
        source: avatar.source
        sourceSize: Qt.size(Math.ceil(avatar.width * avatar.pixelScale * 2), Math.ceil(avatar.height * avatar.pixelScale * 2))
        fillMode: Image.PreserveAspectCrop
        smooth: true
        mipmap: true
        cache: false
        asynchronous: true
        visible: status === Image.Ready && !avatar.softwareRenderer
        layer.enabled: visible
        layer.smooth: true
        layer.textureSize: Qt.size(Math.ceil(avatar.width * avatar.pixelScale), Math.ceil(avatar.height * avatar.pixelScale))
        layer.effect: OpacityMask {
            maskSource: roundMask // qmllint disable unqualified
        }
    }

    SoftwareCircularAvatar {
        objectName: avatar.objectName + "Software"
        anchors.fill: parent
        visible: photo.status === Image.Ready && avatar.softwareRenderer
        avatarImage: visible ? photo : null
    }
}
