#include "app/SettingsSaveScheduler.h"

#include <QTimer>

#include <algorithm>

SettingsSaveScheduler::SettingsSaveScheduler(QTimer &timer, int quietMs, int longestPostponementMs)
    : m_timer(timer)
    , m_quietMs(std::max(0, quietMs))
    , m_longestPostponementMs(std::max(m_quietMs, longestPostponementMs))
{
}

void SettingsSaveScheduler::schedule()
{
    // An idle timer means the previous change was written (or flushed): a new span begins.
    if (!m_timer.isActive() || !m_firstUnsavedChange.isValid())
        m_firstUnsavedChange.start();
    const qint64 left = m_longestPostponementMs - m_firstUnsavedChange.elapsed();
    m_timer.start(static_cast<int>(std::clamp<qint64>(left, 0, m_quietMs)));
}
