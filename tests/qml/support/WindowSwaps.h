#pragma once

#include <QQuickWindow>
#include <QSignalSpy>

namespace pawsel::qmltest {

// Waits until the window has drawn a frame after now.
inline bool waitForSwap(QQuickWindow *window, int timeoutMs = 5000)
{
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->requestUpdate();
    return swapped.wait(timeoutMs);
}

} // namespace pawsel::qmltest
