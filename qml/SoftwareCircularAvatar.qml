import QtQuick

// A round avatar painted on a canvas, for the software renderer (and a CPU rasterizer), which has
// no mask effect: the given image item's picture, cropped to fill (or fitted), averaged down to
// the canvas's pixels (each pixel the mean of the picture's pixels under it, so that a large
// picture does not break up in stripes) and cut to the inscribed circle with a soft edge.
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
        if (!avatarImage || source === "" || !isImageLoaded(source) || !visible)
            return
        const picture = ctx.createImageData(source)
        const sourceWidth = picture ? picture.width : 0
        const sourceHeight = picture ? picture.height : 0
        const w = Math.floor(width), h = Math.floor(height)
        if (sourceWidth <= 0 || sourceHeight <= 0 || w <= 0 || h <= 0)
            return
        // Where the picture lies in the canvas: `ratio` canvas pixels per picture pixel.
        const horizontal = avatarImage.horizontalAlignment
        const vertical = avatarImage.verticalAlignment
        const align = (space, flag, start, end) => flag === start ? 0 : (flag === end ? space : space / 2)
        const ratio = avatarImage.fillMode === Image.PreserveAspectFit
                ? Math.min(w / sourceWidth, h / sourceHeight)
                : Math.max(w / sourceWidth, h / sourceHeight)
        const left = align(w - sourceWidth * ratio, horizontal, Image.AlignLeft, Image.AlignRight)
        const top = align(h - sourceHeight * ratio, vertical, Image.AlignTop, Image.AlignBottom)
        const src = picture.data
        const out = ctx.createImageData(w, h)
        const dst = out.data
        const radius = Math.min(w, h) / 2
        for (let y = 0; y < h; ++y) {
            const y0 = Math.max(0, Math.floor((y - top) / ratio))
            const y1 = Math.min(sourceHeight, Math.max(y0 + 1, Math.ceil((y + 1 - top) / ratio)))
            for (let x = 0; x < w; ++x) {
                // Coverage of the pixel by the circle, from its centre's distance to the rim.
                const dx = x + 0.5 - w / 2, dy = y + 0.5 - h / 2
                const cover = Math.max(0, Math.min(1, radius - Math.sqrt(dx * dx + dy * dy) + 0.5))
                const x0 = Math.max(0, Math.floor((x - left) / ratio))
                const x1 = Math.min(sourceWidth, Math.max(x0 + 1, Math.ceil((x + 1 - left) / ratio)))
                if (cover <= 0 || x0 >= sourceWidth || y0 >= sourceHeight)
                    continue
                let r = 0, g = 0, b = 0, a = 0
                for (let sy = y0; sy < y1; ++sy) {
                    for (let sx = x0; sx < x1; ++sx) {
                        const i = 4 * (sy * sourceWidth + sx)
                        const alpha = src[i + 3]
                        r += src[i] * alpha
                        g += src[i + 1] * alpha
                        b += src[i + 2] * alpha
                        a += alpha
                    }
                }
                const o = 4 * (y * w + x)
                if (a > 0) {
                    dst[o] = Math.round(r / a)
                    dst[o + 1] = Math.round(g / a)
                    dst[o + 2] = Math.round(b / a)
                }
                dst[o + 3] = Math.round(cover * a / ((y1 - y0) * (x1 - x0)))
            }
        }
        ctx.drawImage(out, 0, 0)
    }
}
