#include <media/PetFrameHitTest.h>

#include "MediaHelpers.h"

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

bool PetFrameHitTest::atlasOpaqueAt(const QImage &atlas, int frameIndex, int columns, int rows,
                                    const QPointF &point, const QSizeF &size)
{
    if (atlas.isNull() || columns <= 0 || rows <= 0)
        return true;
    const int cellWidth = atlas.width() / columns;
    const int cellHeight = atlas.height() / rows;
    if (cellWidth <= 0 || cellHeight <= 0)
        return true;
    const qint64 last = qint64(columns) * rows - 1;
    const int index = int(std::clamp<qint64>(frameIndex, 0, last));
    const QRect cell((index % columns) * cellWidth, (index / columns) * cellHeight, cellWidth, cellHeight);
    return atlas.pixelColor(boundedSample(point, size, cell)).alpha() > OpaqueAbove8;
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
