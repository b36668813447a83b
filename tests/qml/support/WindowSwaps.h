#pragma once

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <initializer_list>
#include <memory>
#include <vector>

namespace pawsel::qmltest {

// Waits until the window has drawn a frame after now. (An update, not a requested update: the
// software renderer's loop ignores the latter, so a still window would never swap there.)
inline bool waitForSwap(QQuickWindow *window, int timeoutMs = 5000)
{
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    return swapped.wait(timeoutMs);
}

// Waits until none of the windows has drawn for `quietMs` (false if they still draw after
// `timeoutMs`): work already under way when a test stops the windows (a media switch that returns
// late on a loaded machine) may still draw once before they rest.
inline bool waitUntilQuiet(std::initializer_list<QQuickWindow *> windows, int quietMs = 500, int timeoutMs = 20000)
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QQuickWindow *window : windows)
        spies.push_back(std::make_unique<QSignalSpy>(window, &QQuickWindow::frameSwapped));
    QElapsedTimer elapsed;
    elapsed.start();
    QElapsedTimer quiet;
    quiet.start();
    while (elapsed.elapsed() < timeoutMs) {
        QTest::qWait(50);
        bool swapped = false;
        for (const auto &spy : spies) {
            swapped = swapped || !spy->isEmpty();
            spy->clear();
        }
        if (swapped)
            quiet.restart();
        else if (quiet.elapsed() >= quietMs)
            return true;
    }
    return false;
}

} // namespace pawsel::qmltest
