#include <qml/DrawnSceneShape.h>

#include <QColor>
#include <QJSValue>
#include <QPainterPath>
#include <QQuickItem>
#include <QVariant>

#include <cmath>

namespace {

// Whether a rectangle paints nothing of its own: a clear fill without a gradient. (Its border is
// not told apart from the default one it reports, so a frame drawn by a border alone counts as
// nothing; the desktop windows have none.)
bool paintsNothing(const QQuickItem *item)
{
    const QVariant colour = item->property("color");
    if (!colour.isValid() || colour.value<QColor>().alpha() > 0)
        return false;
    // The gradient is a script value: a Gradient object, or a preset by number or name.
    const QJSValue gradient = item->property("gradient").value<QJSValue>();
    return !(gradient.isQObject() ? gradient.toQObject() != nullptr : gradient.isNumber() || gradient.isString());
}

void collect(const QQuickItem *item, qreal parentOpacity, QRegion &region)
{
    if (!item->isVisible())
        return;
    const qreal opacity = parentOpacity * item->opacity();
    if (opacity <= 0.0)
        return;
    if ((item->flags() & QQuickItem::ItemHasContents) && item->width() > 0 && item->height() > 0
        && !(item->inherits("QQuickRectangle") && paintsNothing(item))) {
        const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRect bounds = scene.toAlignedRect();
        const qreal radius = item->property("radius").toReal() * scene.width() / item->width();
        if (std::isfinite(radius) && radius >= 1.0) {
            QPainterPath path;
            path.addRoundedRect(scene, radius, radius);
            region += QRegion(path.toFillPolygon().toPolygon());
        } else {
            region += bounds;
        }
    }
    for (const QQuickItem *child : item->childItems())
        collect(child, opacity, region);
}

} // namespace

DrawnSceneShape::DrawnSceneShape(QQuickWindow *window, Sink sink, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_sink(std::move(sink))
{
}

void DrawnSceneShape::setActive(bool active)
{
    if (active == m_active || !m_window)
        return;
    m_active = active;
    if (!active) {
        disconnect(m_frameConnection);
        return;
    }
    m_frameConnection = connect(m_window.data(), &QQuickWindow::afterAnimating, this, &DrawnSceneShape::report);
    report();
    m_window->update();
}

void DrawnSceneShape::report()
{
    if (m_window && m_sink)
        m_sink(m_window, drawnRegion(m_window));
}

QRegion DrawnSceneShape::drawnRegion(QQuickWindow *window)
{
    QRegion region;
    // A window faded out whole draws nothing, whatever its items hold.
    if (window && window->contentItem() && window->opacity() > 0.0)
        collect(window->contentItem(), 1.0, region);
    return region & QRect(QPoint(0, 0), window ? window->size() : QSize());
}
