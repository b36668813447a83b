#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <QVideoFrame>

#include <optional>

class AtlasAlphaMask;

// Opacity tests on the pictures a pet window shows: side-by-side frames (colour left, alpha matte
// right) as images or live video frames, plain mattes and gaze atlas cells. A point is given in
// the coordinates of the item that shows the picture stretched to its size. An 8-bit sample is
// opaque above 25, a 16-bit one above 6681. Stateless; any thread.
class PetFrameHitTest
{
public:
    PetFrameHitTest() = delete;

    static QPoint boundedSample(const QPointF &point, const QSizeF &size, const QRect &rect);
    static bool mixedFrameOpaqueAt(const QImage &image, const QPointF &point, const QSizeF &size);
    static bool alphaFrameOpaqueAt(const QImage &image, const QPointF &point, const QSizeF &size);
    static bool atlasOpaqueAt(const QImage &atlas, int frameIndex, int columns, int rows,
                              const QPointF &point, const QSizeF &size);
    // The atlas pixel sampled for a point of cell frameIndex (clamped to the cells) shown at size;
    // none when an atlas of that size has no cells.
    static std::optional<QPoint> atlasSample(const QSize &atlas, int frameIndex, int columns, int rows,
                                             const QPointF &point, const QSizeF &size);
    static bool maskPixelOpaque(const QColor &colour);
    // Reads one pixel of the frame's alpha half; when the frame cannot be read, answers with
    // the body-shaped ellipse (ellipseFallback) or "not opaque".
    static bool mixedVideoFrameOpaqueAt(QVideoFrame frame, const QPointF &point, const QSizeF &size,
                                        bool mirrored, bool ellipseFallback);
    // The opaque part of the picture shown stretched to size, at that resolution: exactly the
    // integer points that the tests above find opaque. Nothing when the picture cannot be read.
    static std::optional<QRegion> mixedVideoFrameOpaqueRegion(QVideoFrame frame, const QSize &size, bool mirrored);
    // The hit test's verdict at every integer point of the picture shown stretched to size, one
    // byte per point row by row (1 where opaque): equal masks give equal regions. Nothing when the
    // picture cannot be read.
    static std::optional<QByteArray> mixedVideoFrameOpaqueMask(QVideoFrame frame, const QSize &size, bool mirrored);
    // The same verdicts written into mask, whose bytes are reused when it has them to itself (a
    // caller that reads a frame at a time keeps one buffer). False, the mask undefined, when the
    // picture cannot be read.
    static bool mixedVideoFrameOpaqueMask(QVideoFrame frame, const QSize &size, bool mirrored, QByteArray &mask);
    // The opaque points of a mask of that size as a region (empty when the mask has another size).
    static QRegion opaqueMaskRegion(const QByteArray &mask, const QSize &size);
    // The opaque part of gaze atlas cell frameIndex shown stretched to size, as the mask answers
    // for its points. Nothing when the mask has no cells (no picture yet).
    static std::optional<QRegion> atlasOpaqueRegion(const AtlasAlphaMask &atlas, int frameIndex, int columns,
                                                    int rows, const QSize &size);
};

// The opacity of a gaze atlas at one bit per pixel (set where its alpha is opaque, above 25),
// made once from the decoded picture: it answers as PetFrameHitTest::atlasOpaqueAt on that
// picture, in a 32nd of its memory. A null mask (no picture) answers "opaque", as a null image.
class AtlasAlphaMask
{
public:
    AtlasAlphaMask() = default;
    explicit AtlasAlphaMask(const QImage &atlas);
    // Decodes a picture file (a path or a ":/" resource) and keeps only its mask; null when the
    // file cannot be read. Any thread.
    static AtlasAlphaMask fromFile(const QString &fileName);

    bool isNull() const { return m_size.isEmpty(); }
    QSize size() const { return m_size; }
    qsizetype byteCount() const { return m_bits.size(); }
    bool opaquePixel(QPoint pixel) const;
    bool opaqueAt(int frameIndex, int columns, int rows, const QPointF &point, const QSizeF &size) const;

private:
    QSize m_size;
    qsizetype m_stride = 0;
    QByteArray m_bits;
};
