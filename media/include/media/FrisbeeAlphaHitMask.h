#pragma once

#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QUrl>

class QWindow;

// A QML item that turns a picture with an alpha channel (a toy, a piece of furniture) into a
// pointer hit test: a point is inside only where the picture, fitted into the item preserving
// its aspect ratio and optionally rotated about the item's centre, has an alpha of at least
// alphaThreshold. Also reports the opaque bounding box as fractions of the item and builds
// window input masks. GUI thread only.
class FrisbeeAlphaHitMask : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int alphaThreshold READ alphaThreshold WRITE setAlphaThreshold NOTIFY alphaThresholdChanged)
    Q_PROPERTY(QRectF normalizedOpaqueBounds READ normalizedOpaqueBounds NOTIFY normalizedOpaqueBoundsChanged)
    Q_PROPERTY(double maskRotation READ maskRotation WRITE setMaskRotation NOTIFY maskRotationChanged)
    Q_PROPERTY(int windowMaskPadding READ windowMaskPadding WRITE setWindowMaskPadding NOTIFY windowMaskPaddingChanged)

public:
    explicit FrisbeeAlphaHitMask(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    int alphaThreshold() const { return m_alphaThreshold; }
    void setAlphaThreshold(int threshold);
    QRectF normalizedOpaqueBounds() const { return m_normalizedOpaqueBounds; }
    double maskRotation() const { return m_maskRotation; }
    void setMaskRotation(double degrees);
    int windowMaskPadding() const { return m_windowMaskPadding; }
    void setWindowMaskPadding(int padding);

    bool contains(const QPointF &point) const override;
    bool applyToWindow(QWindow *window) const;
    QRegion baseWindowMask(const QSize &size) const;
    void invalidateBaseWindowMask();
    void updateNormalizedOpaqueBounds();

    // The picture's alpha channel (Format_Alpha8); null when it cannot be read.
    static QImage loadImage(const QUrl &url);
    static QRegion imageMask(const QImage &image, const QSize &size, int threshold);
    static QRegion rotatedMask(const QRegion &region, const QSize &size, double degrees, int padding);
    static QRegion windowMask(const QUrl &url, const QSize &size, double degrees, int threshold);
    static bool pixelAcceptsInput(const QImage &image, int x, int y, int threshold);

signals:
    void sourceChanged();
    void alphaThresholdChanged();
    void normalizedOpaqueBoundsChanged();
    void maskRotationChanged();
    void windowMaskPaddingChanged();

private:
    QUrl m_source;
    QImage m_image;
    int m_alphaThreshold = 8;
    double m_maskRotation = 0;
    int m_windowMaskPadding = 0;
    QRectF m_normalizedOpaqueBounds{0, 0, 1, 1};
    mutable QSize m_baseMaskSize{-1, -1};
    mutable QRegion m_baseMask;
};
