#pragma once

#include <QHash>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>

#include <cmath>

// Where the desktop pet's command menu puts its bubbles, for whole-program tests that click them.
// The bubbles rest at these centres of the menu's logical layout, scaled by 1.5 on the desktop;
// the layout's anchor (152, 108) lies 22, 8 into the pet.
namespace skillmenu {

inline QPointF layoutCentre(const QString &skill)
{
    static const QHash<QString, QPointF> centres{{QStringLiteral("sit"), {152, 108}},
                                                 {QStringLiteral("stand"), {139, 46}},
                                                 {QStringLiteral("hands"), {92, 84}},
                                                 {QStringLiteral("away"), {101, 134}}};
    return centres.value(skill);
}

// The menu as a window of its own over the pet: (256 + 22.5) × 1.5 by (184 + 12) × 1.5 with
// 18-pixel margins and one more pixel on every side.
inline QSize menuWindowSize()
{
    return QSize(int(std::ceil((256 + 22.5) * 1.5)) + 2 * 19, int(std::ceil((184 + 12) * 1.5)) + 2 * 19);
}

// Where a bubble lands on the desktop for a pet window at petTopLeft.
inline QPoint bubbleOnDesktop(const QPoint &petTopLeft, const QString &skill)
{
    const QPointF centre = QPointF(petTopLeft) + QPointF(22, 8) + (layoutCentre(skill) - QPointF(152, 108)) * 1.5;
    return centre.toPoint();
}

} // namespace skillmenu
