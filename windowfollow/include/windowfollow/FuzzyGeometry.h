#pragma once

#include <QPointF>
#include <QRectF>

// The toolkit's fuzzy comparison, spelled out: when either number is 0 the other must be within
// 1e-12 of it; otherwise their difference times 1e12 must not exceed the smaller magnitude.
namespace windowfollow {

bool fuzzyEqual(double a, double b);
bool fuzzyEqual(const QPointF &a, const QPointF &b);
bool fuzzyEqual(const QRectF &a, const QRectF &b);
// Positive width and height and finite left, top, width and height.
bool validRect(const QRectF &rect);
// validRect, and right and bottom finite as well.
bool validFrame(const QRectF &rect);

} // namespace windowfollow
