#include "app/WindowGraphicsRelease.h"

#include <QEvent>

WindowGraphicsRelease *WindowGraphicsRelease::install(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    if (auto *installed = window->findChild<WindowGraphicsRelease *>(QString(), Qt::FindDirectChildrenOnly))
        return installed;
    return new WindowGraphicsRelease(window);
}

WindowGraphicsRelease::WindowGraphicsRelease(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
    // Without both, a release keeps the scene graph or the context.
    window->setPersistentSceneGraph(false);
    window->setPersistentGraphics(false);
    window->installEventFilter(this);
}

bool WindowGraphicsRelease::eventFilter(QObject *, QEvent *event)
{
    // The render loop stops drawing the window while it handles this event: the release is asked
    // for once that is done, and only while the window is still away by then. (Watched is always
    // the window, also while it is being destroyed: no cast of it here.)
    if (event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &WindowGraphicsRelease::releaseIfAway, Qt::QueuedConnection);
    return false;
}

void WindowGraphicsRelease::releaseIfAway()
{
    if (m_window->isExposed())
        return;
    m_window->releaseResources();
    emit released();
}
