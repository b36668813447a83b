#pragma once

#include <QElapsedTimer>
#include <QPoint>

#include <functional>
#include <utility>

// One cursor position per turn of the desktop timers: the runtime tick and the hit test run every
// 33 ms, usually in the same turn of the event loop, and share one question to the window system.
// A sample younger than the reuse window is answered again; an older one is taken anew.
class CursorSampler
{
public:
    using Source = std::function<QPoint()>;
    using Clock = std::function<qint64()>;

    static constexpr qint64 ReuseMs = 8;

    CursorSampler(Source source, Clock clock)
        : m_source(std::move(source))
        , m_clock(std::move(clock))
    {
    }

    QPoint sample()
    {
        const qint64 now = m_clock();
        if (m_takenAt < 0 || now < m_takenAt || now - m_takenAt >= ReuseMs) {
            m_position = m_source();
            m_takenAt = now;
        }
        return m_position;
    }

private:
    Source m_source;
    Clock m_clock;
    QPoint m_position;
    qint64 m_takenAt = -1;
};
