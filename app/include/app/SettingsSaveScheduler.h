#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Coalesces settings writes: every change (re)starts a short quiet period and the write happens
// when it ends, so a burst of changes (a slider drag, a pet walking across the screen) gives one
// write. A change that keeps coming (a long walk) would postpone the write forever, so the write
// also happens once the first unsaved change is `longestPostponementMs` old.
class SettingsSaveScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultQuietMs = 150;
    static constexpr int DefaultLongestPostponementMs = 2000;

    explicit SettingsSaveScheduler(int quietMs = DefaultQuietMs,
                                   int longestPostponementMs = DefaultLongestPostponementMs,
                                   QObject *parent = nullptr);

    // A change happened: the write is due after the quiet period, at the latest when the first
    // unsaved change reaches the longest postponement.
    void schedule();
    // Forgets the pending write (a flush writes right away instead).
    void cancel();
    bool pending() const { return m_timer.isActive(); }

    int quietMs() const { return m_quietMs; }
    int longestPostponementMs() const { return m_longestPostponementMs; }

signals:
    void saveDue();

private:
    QTimer m_timer;
    QElapsedTimer m_firstPendingChange;
    int m_quietMs;
    int m_longestPostponementMs;
};
