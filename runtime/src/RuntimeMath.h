#pragma once

#include <QPointF>
#include <QRectF>
#include <QtNumeric>

#include <cmath>
#include <limits>

// Small numeric helpers shared by the runtime models.
namespace runtime_math {

// Fuzzy equality of two coordinates: where either is 0 they may differ by 1e-12, otherwise their
// difference times 1e12 may not exceed the smaller magnitude.
inline bool fuzzyEqual(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return std::fabs(a - b) <= 1e-12;
    return std::fabs(a - b) * 1e12 <= std::min(std::fabs(a), std::fabs(b));
}

inline bool fuzzyEqual(const QPointF &a, const QPointF &b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y());
}

inline bool fuzzyEqual(const QRectF &a, const QRectF &b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width())
        && fuzzyEqual(a.height(), b.height());
}

inline bool finite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

inline bool finite(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
        && std::isfinite(r.height());
}

inline bool positiveSize(const QRectF &r)
{
    return r.width() > 0 && r.height() > 0;
}

// later - earlier for timestamps from outside (any 64-bit values): saturates at the 64-bit
// limits instead of overflowing.
inline qint64 timeBetween(qint64 earlier, qint64 later)
{
    qint64 difference = 0;
    if (qSubOverflow(later, earlier, &difference))
        return later < earlier ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return difference;
}

// Seconds to whole milliseconds, half away from zero, never negative; NaN counts as 0 and
// values beyond the 64-bit range saturate.
inline qint64 secondsToMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0))
        return 0;
    if (ms >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(ms);
}

// Rounds half away from zero into a 64-bit integer, saturating; NaN gives 0.
inline qint64 roundToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    const double r = std::round(value);
    if (r >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (r <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(r);
}

} // namespace runtime_math
