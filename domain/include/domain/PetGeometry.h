#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace pawsel::domain {

class PetGeometry {
public:
    // Moves a box of the given size the least distance that puts it inside the rectangle. A box
    // larger than the rectangle sits at its left (top) edge; a NaN wanted coordinate yields the
    // rectangle's edge.
    static QPointF clampTopLeft(const QPointF &wanted, const QSizeF &size, const QRectF &rectangle);
};

} // namespace pawsel::domain
