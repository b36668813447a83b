/*
 * Converts decoded video frames to RGB32 images on the processor. convertMapped maps the frame and
 * converts planar and semi-planar YUV by hand with a fixed-point matrix; it passes other formats
 * through QImage when Qt has an equivalent image format. frameToRgb32 falls back to the frame's
 * own toImage whenever that direct path yields a null image.
 */
#include "FrameToImage.h"

#include "MediaHelpers.h"

#include <QVideoFrameFormat>

#include <algorithm>

namespace pawsel::media_detail {
namespace {

inline uchar clampByte(int v)
{
    return uchar(std::clamp(v, 0, 255));
}

// BT.601 in fixed point (16.16).
inline QRgb yuvToRgb(int y, int u, int v, bool fullRange)
{
    // Limited range stretches luma from 16 to 0 and from 235 to 255: y=235 gives
    // c=219*76309=16711671, which is 255 after the shift.
    const int c = fullRange ? y * 65536 : (y - 16) * 76309;
    const int d = u - 128, e = v - 128;
    // Adding 32768 rounds to nearest before the shift; results outside 0–255 are clamped.
    const int r = (c + 104597 * e + 32768) >> 16;
    const int g = (c - 25675 * d - 53279 * e + 32768) >> 16;
    const int b = (c + 132201 * d + 32768) >> 16;
    return qRgb(clampByte(r), clampByte(g), clampByte(b));
}

// Reads the frame's planes directly; a null image when it cannot be mapped or its format is
// not handled here.
QImage convertMapped(QVideoFrame &frame)
{
    const ScopedFrameMap mapping(frame);
    if (!mapping.readable())
        return {};
    // Read through a const reference, so only the read-only bits() overload is used.
    const QVideoFrame &mapped = frame;
    const int w = frame.width(), h = frame.height();
    const auto format = frame.pixelFormat();
    const bool fullRange = frame.surfaceFormat().colorRange() == QVideoFrameFormat::ColorRange_Full;
    QImage image;
    // Checks that the plane exists, is mapped, and that stride times rows fits the mapped size, so
    // the loops below stay inside the mapping. A 4:2:0 frame 5 rows high needs 3 chroma rows.
    const auto planeRows = [&](int plane, int rows) {
        return plane < frame.planeCount() && mapped.bits(plane)
            && qsizetype(frame.bytesPerLine(plane)) * rows <= frame.mappedBytes(plane);
    };

    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_YUV422P: {
        // 4:2:0 formats halve the chroma rows as well as the columns; 4:2:2 halves only the
        // columns.
        const bool vertical = format != QVideoFrameFormat::Format_YUV422P;
        const int chromaRows = vertical ? (h + 1) / 2 : h;
        if (!planeRows(0, h) || !planeRows(1, chromaRows) || !planeRows(2, chromaRows))
            break;
        // YV12 stores V before U, so the two chroma plane indices swap.
        const int up = format == QVideoFrameFormat::Format_YV12 ? 2 : 1;
        const int vp = format == QVideoFrameFormat::Format_YV12 ? 1 : 2;
        image = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            const uchar *ly = mapped.bits(0) + qsizetype(frame.bytesPerLine(0)) * y;
            const int cy = vertical ? y / 2 : y;
            const uchar *lu = mapped.bits(up) + qsizetype(frame.bytesPerLine(up)) * cy;
            const uchar *lv = mapped.bits(vp) + qsizetype(frame.bytesPerLine(vp)) * cy;
            QRgb *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = yuvToRgb(ly[x], lu[x / 2], lv[x / 2], fullRange);
        }
        break;
    }
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21: {
        if (!planeRows(0, h) || !planeRows(1, (h + 1) / 2))
            break;
        // NV12 interleaves U then V, NV21 V then U; uo selects the U byte within each pair.
        const int uo = format == QVideoFrameFormat::Format_NV12 ? 0 : 1;
        image = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            const uchar *ly = mapped.bits(0) + qsizetype(frame.bytesPerLine(0)) * y;
            const uchar *lc = mapped.bits(1) + qsizetype(frame.bytesPerLine(1)) * (y / 2);
            QRgb *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = yuvToRgb(ly[x], lc[(x / 2) * 2 + uo], lc[(x / 2) * 2 + 1 - uo], fullRange);
        }
        break;
    }
    default: {
        // Wraps plane 0 without copying and converts it. A format with no single-image equivalent
        // gives Format_Invalid and leaves the image null, which triggers the fallback.
        const QImage::Format imageFormat = QVideoFrameFormat::imageFormatFromPixelFormat(format);
        if (imageFormat != QImage::Format_Invalid && planeRows(0, h)) {
            const QImage view(mapped.bits(0), w, h, frame.bytesPerLine(0), imageFormat);
            image = view.convertToFormat(QImage::Format_RGB32);
        }
        break;
    }
    }
    return image;
}

} // namespace

QImage frameToRgb32(const QVideoFrame &source)
{
    // Mapping needs a non-const handle, so a local handle is made from the source.
    QVideoFrame frame = source;
    if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0)
        return {};
    QImage image = convertMapped(frame);
    if (image.isNull()) {
        // Reached when mapping fails, a plane is too short, or the format is not handled above.
        image = source.toImage();
        if (!image.isNull())
            image = image.convertToFormat(QImage::Format_RGB32);
    }
    return image;
}

} // namespace pawsel::media_detail
