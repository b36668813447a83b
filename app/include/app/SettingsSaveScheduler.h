#pragma once

#include <QElapsedTimer>

class QTimer;

// Coalesces settings writes on a single-shot save timer: every change restarts the timer's quiet
// period, so a burst of changes (a slider drag, a pet walking across the screen) gives one write
// when it ends. A change that keeps coming (a long walk) would postpone the write forever, so the
// timer never runs past the moment the first unsaved change is `longestPostponementMs` old.
class SettingsSaveScheduler
{
public:
    static constexpr int DefaultLongestPostponementMs = 2000;

    // The timer's timeout is the write; it must be single-shot.
    SettingsSaveScheduler(QTimer &timer, int quietMs, int longestPostponementMs = DefaultLongestPostponementMs);

    // A change happened: the write is due after the quiet period, at the latest when the first
    // unsaved change reaches the longest postponement.
    void schedule();

private:
    QTimer &m_timer;
    QElapsedTimer m_firstUnsavedChange;
    int m_quietMs;
    int m_longestPostponementMs;
};
