#include "app/SettingsSaveScheduler.h"

#include <algorithm>

SettingsSaveScheduler::SettingsSaveScheduler(int quietMs, int longestPostponementMs, QObject *parent)
    : QObject(parent)
    , m_quietMs(std::max(0, quietMs))
    , m_longestPostponementMs(std::max(m_quietMs, longestPostponementMs))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_firstPendingChange.invalidate();
        emit saveDue();
    });
}

void SettingsSaveScheduler::schedule()
{
    if (!m_timer.isActive() || !m_firstPendingChange.isValid())
        m_firstPendingChange.start();
    const qint64 left = m_longestPostponementMs - m_firstPendingChange.elapsed();
    m_timer.start(static_cast<int>(std::clamp<qint64>(left, 0, m_quietMs)));
}

void SettingsSaveScheduler::cancel()
{
    m_timer.stop();
    m_firstPendingChange.invalidate();
}
