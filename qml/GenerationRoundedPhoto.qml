import QtQuick
import Pawsel.Client

// A photo cropped to fill (or fitted) and scaled by `contentScale`, masked to a rounded rectangle
// of `cornerRadius`. The mask is drawn in a texture of the item's size times the screen's pixel
// ratio, with four samples; the software renderer clips to the rectangle instead.
Item {
    id: photo

    property url source: ""
    property real cornerRadius: 8
    property int fillMode: Image.PreserveAspectCrop
    property real contentScale: 1
    readonly property alias status: image.status

    readonly property real pixelRatio: Math.max(1, Screen.devicePixelRatio)
    readonly property bool masked: !(GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer)

    Rectangle {
        id: maskShape
        anchors.fill: parent
        radius: photo.cornerRadius
        visible: false
    }

    Item {
        id: content
        anchors.fill: parent
        clip: true
        layer.enabled: photo.masked
        layer.samples: 4
        layer.textureSize: Qt.size(Math.ceil(photo.width * photo.pixelRatio), Math.ceil(photo.height * photo.pixelRatio))
        layer.samplerName: "layerSource"
        layer.effect: ShaderEffectLoader {
            effect: "OpacityMaskEffect.qml"
            effectProperties: ({maskSource: maskShape}) // qmllint disable unqualified
        }

        Image {
            id: image
            objectName: "generationRoundedPhotoImage"
            anchors.centerIn: parent
            width: parent.width
            height: parent.height
            scale: photo.contentScale
            source: photo.source
            fillMode: photo.fillMode
            asynchronous: true
            cache: false
            smooth: true
        }
    }
}
