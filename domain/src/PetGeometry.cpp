#include <domain/PetGeometry.h>

#include <algorithm>
#include <cmath>

namespace pawsel::domain {

namespace {

double clampAxis(double wanted, double extent, double start, double length)
{
    double limit = start + length - extent;
    // A NaN limit (NaN size or rectangle) falls back to the rectangle's start.
    if (!(limit >= start))
        limit = start;
    if (std::isnan(wanted))
        return start;
    return std::max(std::min(limit, wanted), start);
}

} // namespace

QPointF PetGeometry::clampTopLeft(const QPointF &wanted, const QSizeF &size, const QRectF &rectangle)
{
    return QPointF(clampAxis(wanted.x(), size.width(), rectangle.left(), rectangle.width()),
                   clampAxis(wanted.y(), size.height(), rectangle.top(), rectangle.height()));
}

} // namespace pawsel::domain
