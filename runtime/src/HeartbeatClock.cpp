#include <runtime/HeartbeatClock.h>

#include <algorithm>
#include <iterator>

class HeartbeatClock::Timer final : public RuntimeTimer
{
public:
    explicit Timer(HeartbeatClock *clock) : m_clock(clock), m_alarm(clock->m_base->createTimer())
    {
        m_alarm->setSingleShot(true);
        m_alarm->setCallback([this] { fire(); });
    }
    ~Timer() override
    {
        if (m_clock)
            std::erase(m_clock->m_timers, this);
    }

    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }
    // As with QTimer, a new interval restarts a running timer.
    void setInterval(qint64 milliseconds) override
    {
        m_interval = std::max<qint64>(0, milliseconds);
        if (m_active)
            start();
    }
    qint64 interval() const override { return m_interval; }
    void start() override
    {
        if (!m_clock)
            return;
        m_active = true;
        m_due = now() + m_interval;
        arm();
    }
    void start(qint64 milliseconds) override
    {
        m_interval = std::max<qint64>(0, milliseconds);
        start();
    }
    void stop() override
    {
        m_active = false;
        m_alarm->stop();
    }
    bool isActive() const override { return m_active; }
    qint64 remainingTime() const override { return m_active ? std::max<qint64>(0, m_due - now()) : -1; }
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

    // Riding, the alarm only stands in for beats that stop coming without notice: it rings two
    // periods after the beat that should have fired the timer, and every firing sets it again.
    void arm()
    {
        if (!m_active || !m_clock) {
            m_alarm->stop();
            return;
        }
        const qint64 wait = std::max<qint64>(0, m_due - now());
        m_alarm->start(m_clock->rides(this) ? wait + 2 * m_clock->m_period : wait);
    }

    void fire()
    {
        if (!m_active)
            return;
        if (m_singleShot) {
            stop();
        } else {
            // Counted from the due time, not from the late beat; a timer that missed whole
            // intervals (a stalled process) fires once and starts over, as a QTimer does.
            m_due += m_interval;
            if (m_due <= now())
                m_due = now() + m_interval;
            arm();
        }
        const std::function<void()> callback = m_callback; // the callback may delete the timer
        if (callback)
            callback();
    }

    qint64 now() const { return m_clock ? m_clock->monotonicMilliseconds() : 0; }

    HeartbeatClock *m_clock;
    std::unique_ptr<RuntimeTimer> m_alarm;
    std::function<void()> m_callback;
    qint64 m_interval = 0;
    qint64 m_due = 0;
    bool m_singleShot = false;
    bool m_active = false;
};

HeartbeatClock::HeartbeatClock(RuntimeClock *base) : m_base(RuntimeClock::orSystem(base)) {}

HeartbeatClock::~HeartbeatClock()
{
    for (Timer *timer : m_timers) {
        timer->m_alarm->stop();
        timer->m_clock = nullptr;
        timer->m_active = false;
    }
}

std::unique_ptr<RuntimeTimer> HeartbeatClock::createTimer()
{
    auto timer = std::make_unique<Timer>(this);
    m_timers.push_back(timer.get());
    return timer;
}

bool HeartbeatClock::rides(const Timer *timer) const
{
    return m_period > 0 && timer->m_interval >= 2 * m_period;
}

void HeartbeatClock::setHeartbeat(qint64 periodMilliseconds)
{
    periodMilliseconds = std::max<qint64>(0, periodMilliseconds);
    if (periodMilliseconds == m_period)
        return;
    m_period = periodMilliseconds;
    for (Timer *timer : m_timers)
        timer->arm();
}

void HeartbeatClock::beat()
{
    const qint64 now = monotonicMilliseconds();
    const auto isDue = [this, now](const Timer *timer) {
        return timer->m_active && rides(timer) && timer->m_due <= now;
    };
    // Most beats find nothing due: they allocate and sort nothing.
    if (std::none_of(m_timers.begin(), m_timers.end(), isDue))
        return;
    std::vector<Timer *> due;
    std::copy_if(m_timers.begin(), m_timers.end(), std::back_inserter(due), isDue);
    std::stable_sort(due.begin(), due.end(), [](const Timer *a, const Timer *b) { return a->m_due < b->m_due; });
    for (Timer *timer : due) {
        // An earlier callback may have stopped or deleted this one.
        if (std::find(m_timers.begin(), m_timers.end(), timer) != m_timers.end() && timer->m_due <= now)
            timer->fire();
    }
}
