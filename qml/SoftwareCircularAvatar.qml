import QtQuick

// A round avatar painted on a canvas, for the software renderer, which has no mask effect: the
// given image item's picture, cropped to fill (or fitted) and clipped to the inscribed circle.
Canvas {
    id: avatar

    // The Image item whose source is drawn; its fill mode and alignment are followed.
    property Image avatarImage: null
    property url loadedSource: ""

    readonly property url wantedSource: avatarImage && avatarImage.status === Image.Ready ? avatarImage.source : ""

    function reload() {
        if (loadedSource.toString() !== "" && loadedSource !== wantedSource)
            unloadImage(loadedSource)
        loadedSource = wantedSource
        if (wantedSource.toString() !== "" && !isImageLoaded(wantedSource))
            loadImage(wantedSource)
        requestPaint()
    }

    onWantedSourceChanged: reload()
    onImageLoaded: requestPaint()
    onAvailableChanged: requestPaint()
    onVisibleChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    Component.onCompleted: reload()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.clearRect(0, 0, width, height)
        const source = String(wantedSource)
        if (!avatarImage || source.toString() === "" || !isImageLoaded(source))
            return
        // The loaded picture's own size (the item may show it scaled down).
        const picture = ctx.createImageData(source)
        const sourceWidth = picture ? picture.width : 0
        const sourceHeight = picture ? picture.height : 0
        if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0)
            return
        ctx.save()
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
        ctx.closePath()
        ctx.clip()
        const horizontal = avatarImage.horizontalAlignment
        const vertical = avatarImage.verticalAlignment
        const align = (space, flag, start, end) => flag === start ? 0 : (flag === end ? space : space / 2)
        if (avatarImage.fillMode === Image.PreserveAspectFit) {
            const ratio = Math.min(width / sourceWidth, height / sourceHeight)
            const drawWidth = sourceWidth * ratio
            const drawHeight = sourceHeight * ratio
            ctx.drawImage(source, align(width - drawWidth, horizontal, Image.AlignLeft, Image.AlignRight),
                          align(height - drawHeight, vertical, Image.AlignTop, Image.AlignBottom), drawWidth, drawHeight)
        } else {
            const ratio = Math.max(width / sourceWidth, height / sourceHeight)
            const partWidth = width / ratio
            const partHeight = height / ratio
            ctx.drawImage(source, align(sourceWidth - partWidth, horizontal, Image.AlignLeft, Image.AlignRight),
                          align(sourceHeight - partHeight, vertical, Image.AlignTop, Image.AlignBottom),
                          partWidth, partHeight, 0, 0, width, height)
        }
        ctx.restore()
    }
}
