/*
 * Tolerant comparisons and validity checks for doubles, points and rectangles. Points and
 * rectangles compare field by field through the scalar rule, and a frame is valid only when it is
 * finite, has positive size and its far edges do not overflow.
 */
#include <windowfollow/FuzzyGeometry.h>

#include <cmath>

namespace windowfollow {

bool fuzzyEqual(double a, double b)
{
    // A relative test cannot work when either side is zero, so a fixed absolute bound of 1e-12 is
    // used there.
    if (a == 0 || b == 0)
        return std::abs(a - b) <= 1e-12;
    // Relative tolerance: 1000 and 1000.0000000001 differ by 1e-10, times 1e12 is 100, which is at
    // most 1000, so they count as equal.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

bool fuzzyEqual(const QPointF &a, const QPointF &b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y());
}

bool fuzzyEqual(const QRectF &a, const QRectF &b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width())
        && fuzzyEqual(a.height(), b.height());
}

bool validRect(const QRectF &rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
        && std::isfinite(rect.height()) && rect.width() > 0 && rect.height() > 0;
}

bool validFrame(const QRectF &rect)
{
    // Also rejects edges that overflow, e.g. x = 1e308 with width 1e308 sums to infinity although
    // both parts are finite.
    return validRect(rect) && std::isfinite(rect.x() + rect.width()) && std::isfinite(rect.y() + rect.height());
}

} // namespace windowfollow
