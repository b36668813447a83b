import QtQml

// Texture sizes of the pet's video: the presentation texture at the window's pixel size and the
// primary texture that holds the whole side-by-side frame (both halves).
QtObject {
    required property size viewportSize
    property real devicePixelRatio: 1
    property bool mixedSideBySide: false
    property size primaryFrameSize: Qt.size(0, 0)
    property bool preservePrimaryFrameResolution: false

    readonly property size presentationTextureSize: textureSizeFor(Qt.size(0, 0), 1)
    readonly property size primaryTextureSize: {
        const frame = primaryFrameSize
        if (preservePrimaryFrameResolution && frame.width > 0 && frame.height > 0)
            return Qt.size(Math.ceil(frame.width), Math.ceil(frame.height))
        return textureSizeFor(frame, mixedSideBySide ? 2 : 1)
    }

    function textureSizeFor(frameSize, widthFactor) {
        const ratio = isFinite(devicePixelRatio) ? Math.max(1, devicePixelRatio) : 1
        const viewWidth = isFinite(viewportSize.width) ? viewportSize.width : 1
        const viewHeight = isFinite(viewportSize.height) ? viewportSize.height : 1
        const width = Math.ceil(Math.max(1, viewWidth) * ratio * widthFactor)
        const height = Math.ceil(Math.max(1, viewHeight) * ratio)
        const frameWidth = isFinite(frameSize.width) ? Math.ceil(frameSize.width) : 0
        const frameHeight = isFinite(frameSize.height) ? Math.ceil(frameSize.height) : 0
        return Qt.size(Math.max(width, frameWidth), Math.max(height, frameHeight))
    }
}
