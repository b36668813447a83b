#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QVideoFrame>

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
    static bool maskPixelOpaque(const QColor &colour);
    // Reads one pixel of the frame's alpha half; when the frame cannot be read, answers with
    // the body-shaped ellipse (ellipseFallback) or "not opaque".
    static bool mixedVideoFrameOpaqueAt(QVideoFrame frame, const QPointF &point, const QSizeF &size,
                                        bool mirrored, bool ellipseFallback);
};
