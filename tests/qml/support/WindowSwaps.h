#pragma once

#include <QQuickWindow>
#include <QSignalSpy>

namespace pawsel::qmltest {

// Waits until the window has drawn a frame after now. (An update, not a requested update: the
// software renderer's loop ignores the latter, so a still window would never swap there.)
inline bool waitForSwap(QQuickWindow *window, int timeoutMs = 5000)
{
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    return swapped.wait(timeoutMs);
}

} // namespace pawsel::qmltest
