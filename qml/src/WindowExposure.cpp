/*
 * Attached object that reports whether the window showing its attachee is on screen, meaning
 * neither hidden nor minimised. It finds the nearest item or window up the parent chain and
 * follows an item moving between windows. It re-evaluates shown on each visibility change of the
 * current window.
 */
#include "qml/WindowExposure.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace {

// The item or window an attachee stands in: itself, or its nearest ancestor that is one (an
// animation or a timer declared inside an item).
QObject *visualOwner(QObject *object)
{
    for (QObject *o = object; o; o = o->parent()) {
        if (qobject_cast<QQuickItem *>(o) || qobject_cast<QWindow *>(o))
            return o;
    }
    return nullptr;
}

} // namespace

WindowExposure::WindowExposure(QObject *attachee)
    : QObject(attachee)
{
    // With no item or window ancestor, no window is tracked and shown is false.
    QObject *owner = visualOwner(attachee);
    if (auto *item = qobject_cast<QQuickItem *>(owner)) {
        connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) { trackWindow(window); });
        trackWindow(item->window());
    } else {
        trackWindow(qobject_cast<QWindow *>(owner));
    }
}

bool WindowExposure::shownFor(const QWindow *window)
{
    if (!window)
        return false;
    const QWindow::Visibility visibility = window->visibility();
    return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

void WindowExposure::trackWindow(QWindow *window)
{
    // Re-tracking the same window is skipped, but a null window still runs through so shown is
    // recomputed.
    if (window == m_window && m_window)
        return;
    // Cuts the previous window's connection so a stale window cannot flip shown.
    disconnect(m_visibilityConnection);
    m_window = window;
    if (window)
        m_visibilityConnection = connect(window, &QWindow::visibilityChanged, this, &WindowExposure::refresh);
    refresh();
}

void WindowExposure::refresh()
{
    const bool shown = shownFor(m_window);
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
}
