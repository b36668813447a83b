/*
 * Finds the desktop area that belongs to a point and keeps a pet's runtime model bound to it.
 * QtDesktopScreenProvider lists each QScreen's geometry and available geometry and emits
 * screensChanged when screens are added or removed, the primary changes or a watched screen's
 * geometry changes. PetScreenBinding answers that signal, and the model's queued refresh request,
 * by choosing the screen nearest the pet's centre and passing its available area to the model.
 */
#include <runtime/DesktopScreens.h>

#include <runtime/PetRuntimeModel.h>

#include "RuntimeMath.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>

namespace {

// Zero when the point is inside; otherwise the straight-line gap to the nearest edge, e.g. rect x
// 0..100, point (130, 50) gives dx 30, dy 0, distance 30.
double distanceTo(const QRectF &r, const QPointF &p)
{
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
}

QRectF realRect(const QRect &r)
{
    // QRect::right() is left + width - 1, so adding 1 restores the width: QRect(0, 0, 1920, 1080)
    // has right 1919 and yields width 1920.
    return QRectF(r.left(), r.top(), double(r.right()) - r.left() + 1, double(r.bottom()) - r.top() + 1);
}

} // namespace

QRectF DesktopScreenProvider::availableGeometryFor(const QPointF &point) const
{
    const QList<DesktopScreenInfo> all = screens();
    const DesktopScreenInfo *best = nullptr;
    if (runtime_math::finite(point)) {
        double bestDistance = std::numeric_limits<double>::infinity();
        // Screens without a positive available area or with non-finite geometry are skipped; on
        // equal distance the earlier screen wins because the test is strict.
        for (const DesktopScreenInfo &screen : all) {
            if (!runtime_math::positiveSize(screen.availableGeometry) || !runtime_math::finite(screen.geometry))
                continue;
            const double d = distanceTo(screen.geometry, point);
            if (d < bestDistance) {
                bestDistance = d;
                best = &screen;
            }
        }
    }
    if (!best) {
        // Fallback when the point is not finite or no screen qualified: the primary screen with a
        // positive area, otherwise the first such screen; an empty QRectF means none exists.
        for (const DesktopScreenInfo &screen : all) {
            if (runtime_math::positiveSize(screen.availableGeometry) && (!best || screen.primary))
                best = &screen;
        }
    }
    return best ? best->availableGeometry : QRectF();
}

QtDesktopScreenProvider::QtDesktopScreenProvider(QObject *parent) : DesktopScreenProvider(parent)
{
    // Without a QGuiApplication the provider watches nothing and screens() returns an empty list.
    if (!qGuiApp)
        return;
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watch(screen);
        emit screensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DesktopScreenProvider::screensChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &DesktopScreenProvider::screensChanged);
}

void QtDesktopScreenProvider::watch(QScreen *screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this, &DesktopScreenProvider::screensChanged);
    connect(screen, &QScreen::geometryChanged, this, &DesktopScreenProvider::screensChanged);
}

QList<DesktopScreenInfo> QtDesktopScreenProvider::screens() const
{
    QList<DesktopScreenInfo> out;
    if (!qGuiApp)
        return out;
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (const QScreen *screen : QGuiApplication::screens())
        out.append({realRect(screen->geometry()), realRect(screen->availableGeometry()), screen == primary});
    return out;
}

PetScreenBinding::PetScreenBinding(PetRuntimeModel *runtime, DesktopScreenProvider *screens, QObject *parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_screens(screens)
{
    if (m_screens)
        connect(m_screens, &DesktopScreenProvider::screensChanged, this, &PetScreenBinding::refresh);
    // Queued, so the refresh runs from the event loop after the model's emitting call has
    // returned.
    if (m_runtime)
        connect(m_runtime, &PetRuntimeModel::availableGeometryRefreshRequested, this, &PetScreenBinding::refresh,
                Qt::QueuedConnection);
}

void PetScreenBinding::refresh()
{
    if (!m_runtime || !m_screens)
        return;
    const double e = m_runtime->petExtent();
    // Measures from the pet's centre, position plus half its extent, not its top-left corner.
    const QPointF centre = m_runtime->position() + QPointF(e / 2.0, e / 2.0);
    const QRectF area = m_screens->availableGeometryFor(centre);
    if (runtime_math::positiveSize(area))
        m_runtime->setAvailableGeometry(area); // keeps the pet inside it
}
