#include <media/PetFrameHitTest.h>

#include "MediaHelpers.h"

#include <QByteArray>
#include <QImageReader>
#include <QVideoFrameFormat>

#include <algorithm>
#include <vector>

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

// The alpha half's samples of a mapped frame, read from its first plane: 8- and 16-bit samples
// straight from the bytes, other pixel formats through an image over the plane.
class MappedAlpha
{
public:
    explicit MappedAlpha(const QVideoFrame &frame)
    {
        if (frame.planeCount() <= 0)
            return;
        m_plane = frame.bits(0);
        m_stride = frame.bytesPerLine(0);
        m_mapped = frame.mappedBytes(0);
        if (!m_plane || m_stride <= 0)
            return;
        switch (frame.pixelFormat()) {
        case QVideoFrameFormat::Format_UYVY:
            m_kind = Kind::Byte;
            m_step = 2;
            m_offset = 1;
            break;
        case QVideoFrameFormat::Format_YUYV:
            m_kind = Kind::Byte;
            m_step = 2;
            break;
        case QVideoFrameFormat::Format_Y16:
        case QVideoFrameFormat::Format_P010:
        case QVideoFrameFormat::Format_P016:
        case QVideoFrameFormat::Format_YUV420P10:
            m_kind = Kind::Word;
            m_step = 2;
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
            m_kind = Kind::Byte;
            break;
        default: {
            const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
            if (format == QImage::Format_Invalid)
                return;
            m_kind = Kind::Image;
            m_view = QImage(m_plane, frame.width(), frame.height(), m_stride, format);
            break;
        }
        }
    }

    bool readable() const { return m_kind != Kind::None; }
    // The start of row y; null when the row lies beyond the mapped bytes.
    const uchar *row(int y) const
    {
        return readable() && qsizetype(m_stride) * (y + 1) <= m_mapped ? m_plane + qsizetype(m_stride) * y : nullptr;
    }
    // Whether the sample at column x of a row from row() is opaque.
    bool opaque(const uchar *row, int x, int y) const
    {
        switch (m_kind) {
        case Kind::Byte:
            return row[qsizetype(m_step) * x + m_offset] > OpaqueAbove8;
        case Kind::Word: {
            quint16 value;
            std::memcpy(&value, row + qsizetype(m_step) * x, sizeof value);
            return value > OpaqueAbove16;
        }
        case Kind::Image:
            return m_view.pixelColor(x, y).red() > OpaqueAbove8;
        case Kind::None:
            break;
        }
        return false;
    }
    // The verdicts for the given columns of a row from row(), the format looked at once. Columns
    // one sample apart (direction 1 or -1: a picture shown at its own width, mirrored or not) are
    // read as one run of bytes.
    void opaqueColumns(const uchar *row, const std::vector<int> &columns, int direction, int y, char *out) const
    {
        const size_t count = columns.size();
        if (m_kind == Kind::Byte) {
            if (m_step == 1 && direction == 1 && count > 0) {
                const uchar *samples = row + columns.front();
                for (size_t i = 0; i < count; ++i)
                    out[i] = samples[i] > OpaqueAbove8;
                return;
            }
            if (m_step == 1 && direction == -1 && count > 0) {
                const uchar *samples = row + columns.back();
                for (size_t i = 0; i < count; ++i)
                    out[count - 1 - i] = samples[i] > OpaqueAbove8;
                return;
            }
            for (size_t i = 0; i < count; ++i)
                out[i] = row[qsizetype(m_step) * columns[i] + m_offset] > OpaqueAbove8;
            return;
        }
        for (size_t i = 0; i < count; ++i)
            out[i] = opaque(row, columns[i], y);
    }
    std::optional<bool> opaqueAt(const QPoint &p) const
    {
        const uchar *line = row(p.y());
        if (!line)
            return std::nullopt;
        return opaque(line, p.x(), p.y());
    }

private:
    enum class Kind { None, Byte, Word, Image };
    const uchar *m_plane = nullptr;
    int m_stride = 0;
    qsizetype m_mapped = 0;
    Kind m_kind = Kind::None;
    int m_step = 1;
    int m_offset = 0;
    QImage m_view;
};

// The picture's pixel under each column and each row of a size x size view of the rect stretched
// to it (the sample of boundedSample, which treats x and y alike and apart). direction is 1 when
// each column samples the pixel right of the one before, -1 when the one left of it, else 0.
struct SampleGrid
{
    std::vector<int> columns;
    std::vector<int> rows;
    int direction = 0;

    SampleGrid(const QSize &size, const QRect &rect, bool mirrored)
    {
        const QSizeF extent(size);
        for (int x = 0; x < size.width(); ++x)
            columns.push_back(PetFrameHitTest::boundedSample(QPointF(mirrored ? extent.width() - x : x, 0), extent, rect).x());
        for (int y = 0; y < size.height(); ++y)
            rows.push_back(PetFrameHitTest::boundedSample(QPointF(0, y), extent, rect).y());
        for (const int step : {1, -1}) {
            bool stepping = true;
            for (size_t i = 1; i < columns.size() && stepping; ++i)
                stepping = columns[i] == columns[i - 1] + step;
            if (stepping) {
                direction = step;
                break;
            }
        }
    }
};

// The grid of the latest view asked for on this thread: a pet window asks about the same view,
// at the same size, for each of its frames.
const SampleGrid &sampleGrid(const QSize &size, const QRect &rect, bool mirrored)
{
    struct Cached
    {
        QSize size;
        QRect rect;
        bool mirrored = false;
        std::optional<SampleGrid> grid;
    };
    thread_local Cached cached;
    if (!cached.grid || cached.size != size || cached.rect != rect || cached.mirrored != mirrored) {
        cached.grid.emplace(size, rect, mirrored);
        cached.size = size;
        cached.rect = rect;
        cached.mirrored = mirrored;
    }
    return *cached.grid;
}

// read(alpha, half) over the mapped alpha half of a side-by-side frame; nothing when the frame
// cannot be read.
template<typename Result, typename Read>
std::optional<Result> readAlphaHalf(QVideoFrame &frame, Read read)
{
    if (!frame.isValid() || frame.width() < 2 || frame.height() <= 0)
        return std::nullopt;
    const pawsel::media_detail::ScopedFrameMap mapping(frame);
    if (!mapping.readable())
        return std::nullopt;
    const MappedAlpha alpha(frame);
    if (!alpha.readable())
        return std::nullopt;
    return read(alpha, alphaHalf(frame.width(), frame.height()));
}

// The verdicts of a size x size picture into mask, one byte per point row by row (1 where
// opaque); the mask's bytes are reused when it has them to itself. readRow(y, opaque) fills
// opaque with the row's width of verdicts; false when a row cannot be read.
template<typename ReadRow>
bool fillOpaqueMask(QByteArray &mask, const QSize &size, ReadRow readRow)
{
    mask.resize(qsizetype(size.width()) * size.height());
    char *bytes = mask.data();
    for (int y = 0; y < size.height(); ++y) {
        if (!readRow(y, bytes + qsizetype(y) * size.width()))
            return false;
    }
    return true;
}

template<typename ReadRow>
std::optional<QByteArray> opaqueMask(const QSize &size, ReadRow readRow)
{
    QByteArray mask;
    if (!fillOpaqueMask(mask, size, readRow))
        return std::nullopt;
    return mask;
}

// The rectangle of cell frameIndex (clamped to the cells) of an atlas of that size; none when it
// has no cells.
std::optional<QRect> atlasCell(const QSize &atlas, int frameIndex, int columns, int rows)
{
    if (atlas.isEmpty() || columns <= 0 || rows <= 0)
        return std::nullopt;
    const int cellWidth = atlas.width() / columns;
    const int cellHeight = atlas.height() / rows;
    if (cellWidth <= 0 || cellHeight <= 0)
        return std::nullopt;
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
    const std::optional<bool> verdict = MappedAlpha(frame).opaqueAt(p);
    return verdict ? *verdict : ellipseAnswer(point, size, ellipseFallback);
}

std::optional<QRegion> PetFrameHitTest::mixedVideoFrameOpaqueRegion(QVideoFrame frame, const QSize &size,
                                                                    bool mirrored)
{
    if (size.isEmpty())
        return QRegion();
    const std::optional<QByteArray> mask = mixedVideoFrameOpaqueMask(frame, size, mirrored);
    if (!mask)
        return std::nullopt;
    return opaqueMaskRegion(*mask, size);
}

std::optional<QByteArray> PetFrameHitTest::mixedVideoFrameOpaqueMask(QVideoFrame frame, const QSize &size,
                                                                     bool mirrored)
{
    QByteArray mask;
    if (!mixedVideoFrameOpaqueMask(std::move(frame), size, mirrored, mask))
        return std::nullopt;
    return mask;
}

bool PetFrameHitTest::mixedVideoFrameOpaqueMask(QVideoFrame frame, const QSize &size, bool mirrored, QByteArray &mask)
{
    if (size.isEmpty()) {
        mask.clear();
        return true;
    }
    return readAlphaHalf<bool>(frame, [&](const MappedAlpha &alpha, const QRect &half) {
               const SampleGrid &grid = sampleGrid(size, half, mirrored);
               return fillOpaqueMask(mask, size, [&](int y, char *opaque) {
                   const int row = grid.rows[size_t(y)];
                   const uchar *line = alpha.row(row);
                   if (!line)
                       return false;
                   alpha.opaqueColumns(line, grid.columns, grid.direction, row, opaque);
                   return true;
               });
           })
        .value_or(false);
}

QRegion PetFrameHitTest::opaqueMaskRegion(const QByteArray &mask, const QSize &size)
{
    const qsizetype width = size.width();
    if (size.isEmpty() || mask.size() != width * size.height())
        return QRegion();
    // One rectangle per run of opaque points in a row; rows with the same verdicts as the row
    // above only make the band of rectangles taller.
    std::vector<QRect> rects;
    size_t bandStart = 0;
    int bandRows = 0;
    const auto closeBand = [&] {
        for (size_t i = bandStart; i < rects.size(); ++i)
            rects[i].setHeight(bandRows);
    };
    const char *previous = nullptr;
    for (int y = 0; y < size.height(); ++y) {
        const char *row = mask.constData() + qsizetype(y) * width;
        if (previous && std::memcmp(row, previous, size_t(width)) == 0) {
            ++bandRows;
            continue;
        }
        closeBand();
        bandStart = rects.size();
        bandRows = 1;
        previous = row;
        const char *end = row + width;
        for (const char *at = row; at < end;) {
            const auto *start = static_cast<const char *>(std::memchr(at, 1, size_t(end - at)));
            if (!start)
                break;
            const auto *stop = static_cast<const char *>(std::memchr(start, 0, size_t(end - start)));
            if (!stop)
                stop = end;
            rects.emplace_back(int(start - row), y, int(stop - start), 1);
            at = stop;
        }
    }
    closeBand();
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

std::optional<QRegion> PetFrameHitTest::atlasOpaqueRegion(const AtlasAlphaMask &atlas, int frameIndex, int columns,
                                                          int rows, const QSize &size)
{
    if (size.isEmpty())
        return QRegion();
    const std::optional<QRect> cell = atlasCell(atlas.size(), frameIndex, columns, rows);
    if (!cell)
        return std::nullopt;
    const SampleGrid &grid = sampleGrid(size, *cell, false);
    const std::optional<QByteArray> mask = opaqueMask(size, [&](int y, char *opaque) {
        const int row = grid.rows[size_t(y)];
        for (size_t x = 0; x < grid.columns.size(); ++x)
            opaque[x] = atlas.opaquePixel(QPoint(grid.columns[x], row));
        return true;
    });
    return opaqueMaskRegion(*mask, size);
}

std::optional<QPoint> PetFrameHitTest::atlasSample(const QSize &atlas, int frameIndex, int columns, int rows,
                                                   const QPointF &point, const QSizeF &size)
{
    const std::optional<QRect> cell = atlasCell(atlas, frameIndex, columns, rows);
    if (!cell)
        return std::nullopt;
    return boundedSample(point, size, *cell);
}

bool PetFrameHitTest::atlasOpaqueAt(const QImage &atlas, int frameIndex, int columns, int rows,
                                    const QPointF &point, const QSizeF &size)
{
    const std::optional<QPoint> sample = atlasSample(atlas.size(), frameIndex, columns, rows, point, size);
    return !sample || atlas.pixelColor(*sample).alpha() > OpaqueAbove8;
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
