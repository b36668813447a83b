#include <media/PetFrameHitTest.h>

#include "MediaHelpers.h"

#include <QList>
#include <QPair>
#include <QVideoFrameFormat>

#include <algorithm>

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

namespace {

// Whether the sample at p of a mapped frame's first plane is opaque; nothing when it cannot be read.
std::optional<bool> mappedSampleOpaque(const QVideoFrame &frame, const QPoint &p)
{
    const uchar *plane = frame.planeCount() > 0 ? frame.bits(0) : nullptr;
    const int stride = frame.planeCount() > 0 ? frame.bytesPerLine(0) : 0;
    const qsizetype mapped = frame.planeCount() > 0 ? frame.mappedBytes(0) : 0;
    if (!plane || stride <= 0 || qsizetype(stride) * (p.y() + 1) > mapped)
        return std::nullopt;
    const uchar *row = plane + qsizetype(stride) * p.y();
    const auto word = [row](int index) {
        quint16 value;
        std::memcpy(&value, row + 2 * qsizetype(index), sizeof value);
        return value;
    };
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_UYVY:
        return row[2 * p.x() + 1] > OpaqueAbove8;
    case QVideoFrameFormat::Format_YUYV:
        return row[2 * p.x()] > OpaqueAbove8;
    case QVideoFrameFormat::Format_Y16:
    case QVideoFrameFormat::Format_P010:
    case QVideoFrameFormat::Format_P016:
    case QVideoFrameFormat::Format_YUV420P10:
        return word(p.x()) > OpaqueAbove16;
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
        return row[p.x()] > OpaqueAbove8;
    default: {
        const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
        if (format == QImage::Format_Invalid)
            return std::nullopt;
        const QImage view(plane, frame.width(), frame.height(), stride, format);
        return view.pixelColor(p).red() > OpaqueAbove8;
    }
    }
}

// The opaque pixels of a size × size picture as a region, one rectangle per run of opaque pixels
// in a row, rows with the same runs merged into one band. Nothing when a pixel cannot be read.
template<typename Opaque>
std::optional<QRegion> opaqueRegion(const QSize &size, Opaque opaqueAt)
{
    QList<QRect> rects;
    QList<QPair<int, int>> previousRuns;
    QList<QPair<int, int>> runs;
    qsizetype bandStart = 0;
    for (int y = 0; y < size.height(); ++y) {
        runs.clear();
        int runStart = -1;
        for (int x = 0; x <= size.width(); ++x) {
            bool opaque = false;
            if (x < size.width()) {
                const std::optional<bool> sample = opaqueAt(x, y);
                if (!sample)
                    return std::nullopt;
                opaque = *sample;
            }
            if (opaque && runStart < 0)
                runStart = x;
            else if (!opaque && runStart >= 0) {
                runs.append({runStart, x - runStart});
                runStart = -1;
            }
        }
        if (y > 0 && runs == previousRuns) {
            for (qsizetype i = bandStart; i < rects.size(); ++i)
                rects[i].setHeight(rects[i].height() + 1);
            continue;
        }
        bandStart = rects.size();
        for (const auto &[x, width] : runs)
            rects.append(QRect(x, y, width, 1));
        previousRuns = runs;
    }
    QRegion region;
    if (!rects.isEmpty())
        region.setRects(rects.constData(), int(rects.size()));
    return region;
}

QRect atlasCell(const QImage &atlas, int frameIndex, int columns, int rows)
{
    if (atlas.isNull() || columns <= 0 || rows <= 0)
        return {};
    const int cellWidth = atlas.width() / columns;
    const int cellHeight = atlas.height() / rows;
    if (cellWidth <= 0 || cellHeight <= 0)
        return {};
    const qint64 last = qint64(columns) * rows - 1;
    const int index = int(std::clamp<qint64>(frameIndex, 0, last));
    return QRect((index % columns) * cellWidth, (index / columns) * cellHeight, cellWidth, cellHeight);
}

} // namespace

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
    const std::optional<bool> verdict = mappedSampleOpaque(frame, p);
    return verdict ? *verdict : ellipseAnswer(point, size, ellipseFallback);
}

std::optional<QRegion> PetFrameHitTest::mixedVideoFrameOpaqueRegion(QVideoFrame frame, const QSize &size,
                                                                    bool mirrored)
{
    if (size.isEmpty())
        return QRegion();
    if (!frame.isValid() || frame.width() < 2 || frame.height() <= 0)
        return std::nullopt;
    const pawsel::media_detail::ScopedFrameMap mapping(frame);
    if (!mapping.readable())
        return std::nullopt;
    const QRect half = alphaHalf(frame.width(), frame.height());
    const QSizeF extent(size);
    return opaqueRegion(size, [&](int x, int y) {
        const QPointF sampled(mirrored ? extent.width() - x : x, y);
        return mappedSampleOpaque(frame, boundedSample(sampled, extent, half));
    });
}

std::optional<QRegion> PetFrameHitTest::atlasOpaqueRegion(const QImage &atlas, int frameIndex, int columns, int rows,
                                                          const QSize &size)
{
    if (size.isEmpty())
        return QRegion();
    const QRect cell = atlasCell(atlas, frameIndex, columns, rows);
    if (cell.isEmpty())
        return std::nullopt;
    const QSizeF extent(size);
    return opaqueRegion(size, [&](int x, int y) -> std::optional<bool> {
        return qAlpha(atlas.pixel(boundedSample(QPointF(x, y), extent, cell))) > OpaqueAbove8;
    });
}

bool PetFrameHitTest::atlasOpaqueAt(const QImage &atlas, int frameIndex, int columns, int rows,
                                    const QPointF &point, const QSizeF &size)
{
    const QRect cell = atlasCell(atlas, frameIndex, columns, rows);
    if (cell.isEmpty())
        return true;
    return atlas.pixelColor(boundedSample(point, size, cell)).alpha() > OpaqueAbove8;
}
