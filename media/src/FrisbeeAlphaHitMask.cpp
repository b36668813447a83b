/*
 * A Qt Quick item that hit-tests and masks input by the alpha of an image drawn aspect-fit,
 * centred in the item and rotated about its centre. The source is loaded once into an Alpha8 copy,
 * and contains undoes the rotation on the point and then compares one pixel against the threshold.
 * For windows, an unrotated run-length region at the item's rounded size is cached until the size,
 * source or threshold changes; it is then rotated, padded, moved to the item's scene position and
 * clipped to the window. Any change of source, threshold, rotation or size recomputes the rotated
 * opaque box as fractions of the item size.
 */
#include <media/FrisbeeAlphaHitMask.h>

#include "MediaHelpers.h"


#include <QTransform>
#include <QWindow>

#include <cmath>
#include <optional>
#include <utility>

using pawsel::media_detail::roundHalfAway;

namespace {

// Where a target coordinate falls in the source picture when the picture is fitted into the
// target preserving its aspect ratio and centred; nothing when it falls beside the picture.
struct Fit
{
    double offsetX = 0, offsetY = 0, drawnWidth = 0, drawnHeight = 0;
    int imageWidth = 0, imageHeight = 0;

    // Scale s is the smaller of the two ratios: a 100×50 image in a 200×200 target gives s=2,
    // drawn 200×100, offsetY=50. Callers check that the image is non-empty before building one.
    Fit(const QSize &image, double width, double height)
        : imageWidth(image.width())
        , imageHeight(image.height())
    {
        const double s = std::min(width / imageWidth, height / imageHeight);
        drawnWidth = imageWidth * s;
        drawnHeight = imageHeight * s;
        offsetX = (width - drawnWidth) / 2;
        offsetY = (height - drawnHeight) / 2;
    }

    static std::optional<int> map(double v, double offset, double drawn, int extent)
    {
        // The range is half-open, and the negated form also rejects NaN. Continuing the example,
        // y=50 maps to row 0 and y=149.9 to row 49; the clamp covers rounding at the far edge.
        if (!(v >= offset && v < offset + drawn) || drawn <= 0)
            return std::nullopt;
        const int i = int(std::floor((v - offset) * extent / drawn));
        return std::clamp(i, 0, extent - 1);
    }
    std::optional<int> column(double x) const { return map(x, offsetX, drawnWidth, imageWidth); }
    std::optional<int> row(double y) const { return map(y, offsetY, drawnHeight, imageHeight); }
};


// Equal as the toolkit's fuzzy comparison, also when one side is 0.
bool fuzzyEqual(double a, double b)
{
    // A relative test against 0 would accept only an exact 0, so an absolute tolerance of 1e-12 is
    // used when either side is zero.
    if (a == 0 || b == 0)
        return std::abs(a - b) <= 1e-12;
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

QRegion grown(const QRegion &region, int padding)
{
    if (padding <= 0)
        return region;
    QRegion out;
    // Each rectangle grows by padding on every side, and overlapping rectangles merge in the
    // union.
    for (const QRect &r : region)
        out += r.adjusted(-padding, -padding, padding, padding);
    return out;
}

} // namespace

FrisbeeAlphaHitMask::FrisbeeAlphaHitMask(QQuickItem *parent)
    : QQuickItem(parent)
{
    // The normalised bounds depend on the rounded item size, so they are refreshed on every size
    // change.
    connect(this, &QQuickItem::widthChanged, this, &FrisbeeAlphaHitMask::updateNormalizedOpaqueBounds);
    connect(this, &QQuickItem::heightChanged, this, &FrisbeeAlphaHitMask::updateNormalizedOpaqueBounds);
}

void FrisbeeAlphaHitMask::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_image = loadImage(source);
    // The cached mask is dropped before the bounds are recomputed, so a request at the same size
    // cannot reuse the old image's region.
    invalidateBaseWindowMask();
    updateNormalizedOpaqueBounds();
    emit sourceChanged();
}

void FrisbeeAlphaHitMask::setAlphaThreshold(int threshold)
{
    threshold = std::clamp(threshold, 0, 255);
    if (threshold == m_alphaThreshold)
        return;
    m_alphaThreshold = threshold;
    invalidateBaseWindowMask();
    updateNormalizedOpaqueBounds();
    emit alphaThresholdChanged();
}

void FrisbeeAlphaHitMask::setMaskRotation(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    // Stored in the range [0, 360): -90 becomes 270 and 720 becomes 0. Non-finite values are
    // ignored. The cached mask is not touched, because it is kept unrotated.
    double normalised = std::fmod(degrees, 360.0);
    if (normalised < 0)
        normalised += 360.0;
    if (std::abs(normalised - m_maskRotation) <= 1e-12)
        return;
    m_maskRotation = normalised;
    updateNormalizedOpaqueBounds();
    emit maskRotationChanged();
}

void FrisbeeAlphaHitMask::setWindowMaskPadding(int padding)
{
    padding = std::max(padding, 0);
    if (padding == m_windowMaskPadding)
        return;
    // Takes effect at the next applyToWindow; nothing is recomputed here.
    m_windowMaskPadding = padding;
    emit windowMaskPaddingChanged();
}

bool FrisbeeAlphaHitMask::contains(const QPointF &point) const
{
    const double w = width(), h = height();
    // Points outside the unrotated item box are rejected before any rotation, so a rotated opaque
    // corner that sticks out of the box is never hit.
    if (point.x() < 0 || point.y() < 0 || point.x() >= w || point.y() >= h)
        return false;
    // Rotating by the negative angle about the item centre takes the point back into the unrotated
    // image frame.
    QTransform back;
    back.translate(w / 2, h / 2);
    back.rotate(-m_maskRotation);
    back.translate(-w / 2, -h / 2);
    const QPointF p = back.map(point);
    if (m_image.isNull() || m_image.width() < 1 || m_image.height() < 1 || w <= 0 || h <= 0)
        return false;
    const Fit fit(m_image.size(), w, h);
    const auto column = fit.column(p.x());
    const auto row = fit.row(p.y());
    return column && row && pixelAcceptsInput(m_image, *column, *row, m_alphaThreshold);
}

bool FrisbeeAlphaHitMask::pixelAcceptsInput(const QImage &image, int x, int y, int threshold)
{
    if (image.isNull() || !image.valid(x, y))
        return false;
    // A threshold of 0 accepts every valid pixel, transparent ones included.
    return qAlpha(image.pixel(x, y)) >= threshold;
}

QImage FrisbeeAlphaHitMask::loadImage(const QUrl &url)
{
    QImage image;
    // qrc URLs become ":/path" resource paths and local files are loaded by path; any other
    // non-empty URL is tried as its text.
    if (url.scheme() == QLatin1String("qrc"))
        image.load(QLatin1Char(':') + url.path(QUrl::FullyDecoded));
    else if (url.isLocalFile())
        image.load(url.toLocalFile());
    else if (!url.isEmpty())
        image.load(url.toString());
    // Only the alpha is ever read: a quarter of the picture's memory, kept for as long as the item.
    return image.isNull() ? QImage() : std::move(image).convertToFormat(QImage::Format_Alpha8);
}

QRegion FrisbeeAlphaHitMask::imageMask(const QImage &image, const QSize &size, int threshold)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || size.width() <= 0 || size.height() <= 0)
        return {};
    // In Alpha8 each byte of a scan line is one alpha value, which the row scan below relies on.
    const QImage alpha = image.format() == QImage::Format_Alpha8 ? image : image.convertToFormat(QImage::Format_Alpha8);
    threshold = std::clamp(threshold, 0, 255);
    const Fit fit(alpha.size(), size.width(), size.height());
    // The source column is computed once per target column; -1 marks columns beside the picture.
    std::vector<int> columns(size_t(size.width()), -1);
    for (int j = 0; j < size.width(); ++j)
        columns[size_t(j)] = fit.column(j).value_or(-1);
    QRegion region;
    for (int i = 0; i < size.height(); ++i) {
        const auto row = fit.row(i);
        if (!row)
            continue;
        const uchar *line = alpha.constScanLine(*row);
        int runStart = -1;
        // Runs one past the last column so that a run reaching the right edge is closed. Opaque
        // columns 3–7 on row i give QRect(3, i, 5, 1).
        for (int j = 0; j <= size.width(); ++j) {
            const bool opaque = j < size.width() && columns[size_t(j)] >= 0
                && line[columns[size_t(j)]] >= threshold;
            if (opaque && runStart < 0)
                runStart = j;
            if (!opaque && runStart >= 0) {
                region += QRect(QPoint(runStart, i), QPoint(j - 1, i));
                runStart = -1;
            }
        }
    }
    return region;
}

QRegion FrisbeeAlphaHitMask::rotatedMask(const QRegion &region, const QSize &size, double degrees, int padding)
{
    if (region.isEmpty() || size.width() <= 0 || size.height() <= 0)
        return {};
    QRegion result = region;
    // Rotation is about the centre of the size and is skipped for zero. After rotating, the region
    // is grown and clipped to the size, so parts rotated out of the box are lost.
    if (std::isfinite(degrees) && std::abs(degrees) > 1e-12) {
        QTransform t;
        t.translate(size.width() / 2.0, size.height() / 2.0);
        t.rotate(degrees);
        t.translate(-size.width() / 2.0, -size.height() / 2.0);
        result = t.map(region);
    }
    return grown(result, std::max(padding, 0)) & QRect(QPoint(0, 0), size);
}

QRegion FrisbeeAlphaHitMask::windowMask(const QUrl &url, const QSize &size, double degrees, int threshold)
{
    const QImage image = loadImage(url);
    if (image.isNull() || size.width() <= 0 || size.height() <= 0)
        return {};
    // Loads the image on every call and pads by 2 pixels, the same padding applyToWindow uses
    // before its own extra padding.
    return rotatedMask(imageMask(image, size, threshold), size, degrees, 2);
}

QRegion FrisbeeAlphaHitMask::baseWindowMask(const QSize &size) const
{
    // The cache is keyed only by size, so the two cache members are written from this const
    // method. The size (-1, -1) set on invalidation matches no real request, which forces a
    // rebuild.
    if (size != m_baseMaskSize) {
        m_baseMaskSize = size;
        m_baseMask = imageMask(m_image, size, m_alphaThreshold);
    }
    return m_baseMask;
}

void FrisbeeAlphaHitMask::invalidateBaseWindowMask()
{
    m_baseMaskSize = QSize(-1, -1);
    m_baseMask = QRegion();
}

bool FrisbeeAlphaHitMask::applyToWindow(QWindow *window) const
{
    if (!window || window->width() <= 0 || window->height() <= 0)
        return false;
    // Each side is at least 1, so the cached mask is built for a positive size even for a
    // collapsed item.
    const QSize itemSize(std::max(1, roundHalfAway(width())), std::max(1, roundHalfAway(height())));
    QRegion mask = rotatedMask(baseWindowMask(itemSize), itemSize, m_maskRotation, 2);
    const QPointF origin = mapToScene(QPointF(0, 0));
    // Moves the item-local mask to the item's scene position, rounded half away from zero, before
    // the window padding and the clip to the window.
    mask.translate(roundHalfAway(origin.x()), roundHalfAway(origin.y()));
    mask = grown(mask, m_windowMaskPadding);
    window->setMask(mask & QRect(QPoint(0, 0), window->size()));
    return true;
}

void FrisbeeAlphaHitMask::updateNormalizedOpaqueBounds()
{
    // The whole item (0, 0, 1, 1) is kept when there is no image or nothing is opaque.
    QRectF candidate(0, 0, 1, 1);
    if (!m_image.isNull()) {
        QSize maskSize(std::max(1, roundHalfAway(width())), std::max(1, roundHalfAway(height())));
        // Before the item has a size, the image's own size is used so the fractions still mean
        // something.
        if (width() <= 0 || height() <= 0)
            maskSize = m_image.size();
        // No padding here, unlike the window mask. A box spanning columns 10–29 of 100 gives x=0.1
        // and width=0.2.
        const QRect box =
            rotatedMask(imageMask(m_image, maskSize, m_alphaThreshold), maskSize, m_maskRotation, 0).boundingRect();
        if (!box.isEmpty())
            candidate = QRectF(double(box.left()) / maskSize.width(), double(box.top()) / maskSize.height(),
                               double(box.width()) / maskSize.width(), double(box.height()) / maskSize.height());
    }
    if (fuzzyEqual(candidate.x(), m_normalizedOpaqueBounds.x())
        && fuzzyEqual(candidate.y(), m_normalizedOpaqueBounds.y())
        && fuzzyEqual(candidate.width(), m_normalizedOpaqueBounds.width())
        && fuzzyEqual(candidate.height(), m_normalizedOpaqueBounds.height()))
        return;
    m_normalizedOpaqueBounds = candidate;
    emit normalizedOpaqueBoundsChanged();
}
