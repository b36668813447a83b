/*
 * Keeps a table of the application's own windows under surface ids. Callers can activate, close
 * and move those windows, map coordinates through them and read them back as snapshots. Every
 * registration and removal, and each move, resize or visibility change of a registered window,
 * bumps a revision and emits topologyChanged, so a snapshot's revision tells whether it is still
 * current. Each entry holds a guarded window pointer and its signal connections. A destroyed
 * window removes itself, while unregisterWindow and the destructor cut the connections.
 */
#include <platform/QtOwnedWindowRegistry.h>

#include <cmath>

namespace pawsel::platform {

namespace {

// The toolkit's largest window extent; no desktop coordinate lies beyond it either.
constexpr double MaxWindowCoordinate = 16777215.0;

bool withinDesktopRange(double value)
{
    return std::isfinite(value) && std::fabs(value) <= MaxWindowCoordinate;
}

} // namespace

using pawsel::domain::SurfaceId;
using pawsel::ports::WindowControlResult;

QtOwnedWindowRegistry::QtOwnedWindowRegistry(QObject *parent)
    : QObject(parent)
{
}

QtOwnedWindowRegistry::~QtOwnedWindowRegistry()
{
    for (const Entry &entry : std::as_const(m_entries)) {
        for (const QMetaObject::Connection &connection : entry.connections)
            disconnect(connection);
    }
}

void QtOwnedWindowRegistry::advanceRevision()
{
    ++m_revision;
    emit topologyChanged(m_revision);
}

bool QtOwnedWindowRegistry::registerWindow(const SurfaceId &id, QWindow *window, domain::SurfaceKind kind)
{
    // Blank ids, null windows and ids already present are refused, so one id never names two
    // windows.
    if (id.value.trimmed().isEmpty() || !window || m_entries.contains(id))
        return false;
    Entry entry;
    entry.window = window;
    entry.kind = kind;
    entry.connections.reserve(6);
    const auto advance = [this] { advanceRevision(); };
    // Geometry and visibility changes only bump the revision, while destruction also drops the
    // entry. The id is captured by value, so the lambda does not depend on the caller's reference.
    entry.connections << connect(window, &QWindow::xChanged, this, advance)
                      << connect(window, &QWindow::yChanged, this, advance)
                      << connect(window, &QWindow::widthChanged, this, advance)
                      << connect(window, &QWindow::heightChanged, this, advance)
                      << connect(window, &QWindow::visibleChanged, this, advance)
                      << connect(window, &QObject::destroyed, this, [this, id] { removeDestroyedWindow(id); });
    m_entries.insert(id, entry);
    advanceRevision();
    return true;
}

void QtOwnedWindowRegistry::removeDestroyedWindow(const SurfaceId &id)
{
    // The revision moves only when an entry was really removed, so a repeated removal of the same
    // id changes nothing.
    if (m_entries.remove(id) > 0)
        advanceRevision();
}

bool QtOwnedWindowRegistry::unregisterWindow(const SurfaceId &id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    for (const QMetaObject::Connection &connection : std::as_const(it->connections))
        disconnect(connection);
    m_entries.erase(it);
    advanceRevision();
    return true;
}

QWindow *QtOwnedWindowRegistry::windowFor(const SurfaceId &id) const
{
    const auto it = m_entries.constFind(id);
    // A registered window that was destroyed reads as null here, so callers get WindowUnavailable
    // instead of a dangling pointer.
    return it == m_entries.constEnd() ? nullptr : it->window.data();
}

WindowControlResult QtOwnedWindowRegistry::activate(const SurfaceId &id)
{
    QWindow *window = windowFor(id);
    if (!window)
        return WindowControlResult::WindowUnavailable;
    window->requestActivate();
    return WindowControlResult::Applied;
}

WindowControlResult QtOwnedWindowRegistry::requestClose(const SurfaceId &id)
{
    QWindow *window = windowFor(id);
    if (!window)
        return WindowControlResult::WindowUnavailable;
    window->close();
    return WindowControlResult::Applied;
}

WindowControlResult QtOwnedWindowRegistry::setGeometry(const SurfaceId &id, const QRectF &geometry)
{
    QWindow *window = windowFor(id);
    if (!window)
        return WindowControlResult::WindowUnavailable;
    // The checks are written as negated comparisons so that NaN sizes, which compare false, are
    // refused as well.
    if (!(geometry.width() > 0) || !(geometry.height() > 0))
        return WindowControlResult::InvalidGeometry;
    // Infinite or huge values cannot become whole pixels.
    if (!withinDesktopRange(geometry.x()) || !withinDesktopRange(geometry.y())
        || !withinDesktopRange(geometry.width()) || !withinDesktopRange(geometry.height()))
        return WindowControlResult::InvalidGeometry;
    // Whole pixels with the edges as close as possible to the requested ones.
    const int x = qRound(geometry.x());
    const int y = qRound(geometry.y());
    const int width = qRound(geometry.width() + (geometry.x() - x) / 2);
    const int height = qRound(geometry.height() + (geometry.y() - y) / 2);
    window->setGeometry(x, y, width, height);
    return WindowControlResult::Applied;
}

std::optional<QPointF> QtOwnedWindowRegistry::toGlobal(const SurfaceId &id, const QPointF &point) const
{
    QWindow *window = windowFor(id);
    if (!window)
        return std::nullopt;
    // Adds the window's on-screen top-left. Example: a window at (100, 50) maps the local point
    // (5, 5) to global (105, 55), and fromGlobal maps it back.
    return point + QPointF(window->geometry().topLeft());
}

std::optional<QPointF> QtOwnedWindowRegistry::fromGlobal(const SurfaceId &id, const QPointF &point) const
{
    QWindow *window = windowFor(id);
    if (!window)
        return std::nullopt;
    return point - QPointF(window->geometry().topLeft());
}

std::optional<QRectF> QtOwnedWindowRegistry::toGlobal(const SurfaceId &id, const QRectF &rect) const
{
    QWindow *window = windowFor(id);
    if (!window)
        return std::nullopt;
    return rect.translated(QPointF(window->geometry().topLeft()));
}

pawsel::ports::WindowTopologySnapshot QtOwnedWindowRegistry::snapshot() const
{
    pawsel::ports::WindowTopologySnapshot snapshot;
    snapshot.revision = m_revision;
    // Windows that were destroyed but not yet removed are skipped, so the list can be shorter than
    // the table.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        QWindow *window = it->window.data();
        if (!window)
            continue;
        pawsel::domain::DesktopSurface surface;
        surface.id = it.key();
        surface.kind = it->kind;
        surface.geometry = QRectF(window->geometry());
        surface.capability1 = true;
        surface.capability2 = true;
        surface.capability3 = true;
        surface.attachable = true;
        surface.visible = window->isVisible();
        snapshot.surfaces.append(surface);
    }
    return snapshot;
}

} // namespace pawsel::platform
