#include <media/PetFrameHitTest.h>

#include "MediaHelpers.h"

#include <QImageReader>
#include <QVideoFrameFormat>

#include <cmath>
#include <cstring>
#include <optional>

namespace {

constexpr int OpaqueAbove8 = 25;
constexpr int OpaqueAbove16 = 6681;

double fraction(double position, double extent)
{
    const double divisor = (std::isnan(extent) || extent <= 1.0) ? 1.0 : extent;
    const double f = position / divisor;
    if (!(f > 0.0)) // zero, negative and not a number
        return 0.0;
    return f > 1.0 ? 1.0 : f;
}

int cellOffset(double f, int extent)
{
    int c = static_cast<int>(std::floor(f * extent));
    c = std::min(c, extent - 1);
    return std::max(c, 0);
}

QRect alphaHalf(int width, int height)
{
    const int left = width / 2;
    return QRect(QPoint(left, 0), QPoint(width - 1, height - 1));
}

bool ellipseAnswer(const QPointF &point, const QSizeF &size, bool ellipseFallback)
{
    if (!ellipseFallback)
        return false;
    const double nx = size.width() > 1 ? point.x() / size.width() : point.x();
    const double ny = size.height() > 1 ? point.y() / size.height() : point.y();
    const double dx = (nx - 0.5) / 0.46;
    const double dy = (ny - 0.52) / 0.48;
    return dx * dx + dy * dy <= 1.0;
}

} // namespace

QPoint PetFrameHitTest::boundedSample(const QPointF &point, const QSizeF &size, const QRect &rect)
{
    const double fx = fraction(point.x(), size.width());
    const double fy = fraction(point.y(), size.height());
    return QPoint(rect.left() + cellOffset(fx, rect.width()), rect.top() + cellOffset(fy, rect.height()));
}

bool PetFrameHitTest::maskPixelOpaque(const QColor &colour)
{
    return colour.red() > OpaqueAbove8;
}

bool PetFrameHitTest::mixedFrameOpaqueAt(const QImage &image, const QPointF &point, const QSizeF &size)
{
    if (image.isNull() || image.width() < 2)
        return true;
    const QPoint p = boundedSample(point, size, alphaHalf(image.width(), image.height()));
    return maskPixelOpaque(image.pixelColor(p));
}

bool PetFrameHitTest::alphaFrameOpaqueAt(const QImage &image, const QPointF &point, const QSizeF &size)
{
    if (image.isNull())
        return true;
    return maskPixelOpaque(image.pixelColor(boundedSample(point, size, image.rect())));
}

std::optional<QPoint> PetFrameHitTest::atlasSample(const QSize &atlas, int frameIndex, int columns, int rows,
                                                   const QPointF &point, const QSizeF &size)
{
    if (atlas.isEmpty() || columns <= 0 || rows <= 0)
        return std::nullopt;
    const int cellWidth = atlas.width() / columns;
    const int cellHeight = atlas.height() / rows;
    if (cellWidth <= 0 || cellHeight <= 0)
        return std::nullopt;
    const qint64 last = qint64(columns) * rows - 1;
    const int index = int(std::clamp<qint64>(frameIndex, 0, last));
    const QRect cell((index % columns) * cellWidth, (index / columns) * cellHeight, cellWidth, cellHeight);
    return boundedSample(point, size, cell);
}

bool PetFrameHitTest::atlasOpaqueAt(const QImage &atlas, int frameIndex, int columns, int rows,
                                    const QPointF &point, const QSizeF &size)
{
    const std::optional<QPoint> sample = atlasSample(atlas.size(), frameIndex, columns, rows, point, size);
    return !sample || atlas.pixelColor(*sample).alpha() > OpaqueAbove8;
}

bool PetFrameHitTest::mixedVideoFrameOpaqueAt(QVideoFrame frame, const QPointF &point, const QSizeF &size,
                                              bool mirrored, bool ellipseFallback)
{
    if (!frame.isValid() || frame.width() < 2 || frame.height() <= 0)
        return ellipseAnswer(point, size, ellipseFallback);
    const pawsel::media_detail::ScopedFrameMap mapping(frame);
    if (!mapping.readable())
        return ellipseAnswer(point, size, ellipseFallback);

    QPointF sampled = point;
    if (mirrored)
        sampled.setX(size.width() - point.x());
    const QPoint p = boundedSample(sampled, size, alphaHalf(frame.width(), frame.height()));

    std::optional<bool> verdict;
    const QVideoFrame &mappedFrame = frame;
    const uchar *plane = mappedFrame.planeCount() > 0 ? mappedFrame.bits(0) : nullptr;
    const int stride = frame.planeCount() > 0 ? frame.bytesPerLine(0) : 0;
    const qsizetype mapped = frame.planeCount() > 0 ? frame.mappedBytes(0) : 0;
    if (plane && stride > 0 && qsizetype(stride) * (p.y() + 1) <= mapped) {
        const uchar *row = plane + qsizetype(stride) * p.y();
        const auto word = [row](int index) {
            quint16 value;
            std::memcpy(&value, row + 2 * qsizetype(index), sizeof value);
            return value;
        };
        switch (frame.pixelFormat()) {
        case QVideoFrameFormat::Format_UYVY:
            verdict = row[2 * p.x() + 1] > OpaqueAbove8;
            break;
        case QVideoFrameFormat::Format_YUYV:
            verdict = row[2 * p.x()] > OpaqueAbove8;
            break;
        case QVideoFrameFormat::Format_Y16:
        case QVideoFrameFormat::Format_P010:
        case QVideoFrameFormat::Format_P016:
        case QVideoFrameFormat::Format_YUV420P10:
            verdict = word(p.x()) > OpaqueAbove16;
            break;
        case QVideoFrameFormat::Format_YUV420P:
        case QVideoFrameFormat::Format_YUV422P:
        case QVideoFrameFormat::Format_YV12:
        case QVideoFrameFormat::Format_NV12:
        case QVideoFrameFormat::Format_NV21:
        case QVideoFrameFormat::Format_IMC1:
        case QVideoFrameFormat::Format_IMC2:
        case QVideoFrameFormat::Format_IMC3:
        case QVideoFrameFormat::Format_IMC4:
        case QVideoFrameFormat::Format_Y8:
            verdict = row[p.x()] > OpaqueAbove8;
            break;
        default: {
            const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
            if (format != QImage::Format_Invalid) {
                const QImage view(plane, frame.width(), frame.height(), stride, format);
                verdict = view.pixelColor(p).red() > OpaqueAbove8;
            }
            break;
        }
        }
    }
    return verdict ? *verdict : ellipseAnswer(point, size, ellipseFallback);
}

AtlasAlphaMask::AtlasAlphaMask(const QImage &atlas)
{
    if (atlas.isNull())
        return;
    m_size = atlas.size();
    m_stride = (qsizetype(m_size.width()) + 7) / 8;
    m_bits = QByteArray(m_stride * m_size.height(), '\0');
    auto *bits = reinterpret_cast<uchar *>(m_bits.data());
    const auto set = [bits, stride = m_stride](int x, int y) { bits[stride * y + x / 8] |= uchar(1u << (x % 8)); };
    // Pictures of up to eight bits of alpha read through 32-bit ARGB (the same alpha the pixel
    // colour gives); deeper ones pixel by pixel, through the colour as the image test reads it.
    if (atlas.depth() <= 32 && atlas.pixelFormat().alphaSize() <= 8) {
        const QImage argb = atlas.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < m_size.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            for (int x = 0; x < m_size.width(); ++x) {
                if (qAlpha(line[x]) > OpaqueAbove8)
                    set(x, y);
            }
        }
        return;
    }
    for (int y = 0; y < m_size.height(); ++y) {
        for (int x = 0; x < m_size.width(); ++x) {
            if (atlas.pixelColor(x, y).alpha() > OpaqueAbove8)
                set(x, y);
        }
    }
}

AtlasAlphaMask AtlasAlphaMask::fromFile(const QString &fileName)
{
    QImageReader reader(fileName);
    return AtlasAlphaMask(reader.read());
}

bool AtlasAlphaMask::opaquePixel(QPoint pixel) const
{
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= m_size.width() || pixel.y() >= m_size.height())
        return false;
    return (uchar(m_bits[m_stride * pixel.y() + pixel.x() / 8]) >> (pixel.x() % 8)) & 1u;
}

bool AtlasAlphaMask::opaqueAt(int frameIndex, int columns, int rows, const QPointF &point, const QSizeF &size) const
{
    const std::optional<QPoint> sample = PetFrameHitTest::atlasSample(m_size, frameIndex, columns, rows, point, size);
    return !sample || opaquePixel(*sample);
}
