#pragma once

#include <FrameCounter.h>

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace pawsel::qmltest {

// Waits until the window has drawn a frame after now. (An update, not a requested update: the
// software renderer's loop ignores the latter, so a still window would never swap there.)
inline bool waitForSwap(QQuickWindow *window, int timeoutMs = 5000)
{
    FrameCounter swapped(window);
    window->update();
    return swapped.wait(timeoutMs);
}

// Waits until none of the windows has drawn, and `busy` (when given) has not held, for `quietMs`
// (false if they are still at it after `timeoutMs`): work already under way when a test stops the
// windows (a media switch that returns late on a loaded machine) may still draw once before they
// rest.
inline bool waitUntilQuiet(std::initializer_list<QQuickWindow *> windows, const std::function<bool()> &busy = {},
                           int quietMs = 500, int timeoutMs = 20000)
{
    std::vector<std::unique_ptr<FrameCounter>> spies;
    for (QQuickWindow *window : windows)
        spies.push_back(std::make_unique<FrameCounter>(window));
    QElapsedTimer elapsed;
    elapsed.start();
    QElapsedTimer quiet;
    quiet.start();
    while (elapsed.elapsed() < timeoutMs) {
        QTest::qWait(50);
        bool swapped = busy && busy();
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

// Swaps of the windows while `act` runs, the windows at rest when it starts (see waitUntilQuiet;
// -1 if they never rest). A swap may still be work that was under way and looked done (a switched
// clip loading its first frame after a quiet moment): when `act` saw one, it runs once more after
// a new rest, and that run's count is the answer, so only windows that keep drawing count.
inline int swapsAtRest(std::initializer_list<QQuickWindow *> windows, const std::function<void()> &act,
                       const std::function<bool()> &busy = {})
{
    int swaps = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!waitUntilQuiet(windows, busy))
            return -1;
        std::vector<std::unique_ptr<FrameCounter>> spies;
        for (QQuickWindow *window : windows)
            spies.push_back(std::make_unique<FrameCounter>(window));
        act();
        swaps = 0;
        for (const auto &spy : spies)
            swaps += int(spy->count());
        if (swaps == 0)
            break;
    }
    return swaps;
}

} // namespace pawsel::qmltest
