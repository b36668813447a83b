/*
 * Supplies the runtime's time sources: a process-wide system clock backed by an elapsed timer and
 * precise Qt timers, and a manually driven fake clock for tests. Fake timers register with their
 * clock when created and unregister when destroyed, and the clock nulls their back pointers when
 * it goes first, after which they do nothing. advance/advanceTo fire due timers one at a time in
 * due-time order, with ties going to the earlier start. The fake time is set to each timer's due
 * time before its callback runs, so callbacks see the time they were scheduled for.
 */
#include <runtime/RuntimeClock.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

class QtRuntimeTimer final : public RuntimeTimer
{
public:
    QtRuntimeTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // The callback is looked up at every timeout, so setCallback may replace it after the
        // timer starts.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_callback)
                m_callback();
        });
    }
    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }
    void setInterval(qint64 milliseconds) override { m_timer.setInterval(clampInterval(milliseconds)); }
    qint64 interval() const override { return m_timer.interval(); }
    void start() override { m_timer.start(); }
    void start(qint64 milliseconds) override { m_timer.start(clampInterval(milliseconds)); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    // A stopped timer reports -1 rather than the value QTimer would give.
    qint64 remainingTime() const override { return m_timer.isActive() ? m_timer.remainingTime() : -1; }
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

private:
    static int clampInterval(qint64 ms)
    {
        // QTimer takes an int interval, so values are clamped to [0, INT_MAX]. For example, -5
        // becomes 0 and 3e9 becomes 2147483647.
        return int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
    }
    QTimer m_timer;
    std::function<void()> m_callback;
};

class SystemRuntimeClock final : public RuntimeClock
{
public:
    SystemRuntimeClock() { m_elapsed.start(); }
    qint64 monotonicMilliseconds() const override { return m_elapsed.elapsed(); }
    std::unique_ptr<RuntimeTimer> createTimer() override { return std::make_unique<QtRuntimeTimer>(); }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

RuntimeClock *RuntimeClock::system()
{
    // A function-local static gives one clock for the whole process, created on first use.
    static SystemRuntimeClock clock;
    return &clock;
}

class FakeRuntimeClock::Timer final : public RuntimeTimer
{
public:
    explicit Timer(FakeRuntimeClock *clock) : m_clock(clock) {}
    ~Timer() override
    {
        // The clock may already be gone; its destructor nulls m_clock in that case.
        if (m_clock)
            m_clock->detach(this);
    }
    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }
    void setInterval(qint64 milliseconds) override { m_interval = std::max<qint64>(0, milliseconds); }
    qint64 interval() const override { return m_interval; }
    void start() override
    {
        if (!m_clock)
            return;
        m_active = true;
        // Each start takes a fresh sequence number, so a restarted timer fires after others due at
        // the same time.
        m_due = m_clock->m_now + m_interval;
        m_order = ++m_clock->m_sequence;
    }
    void start(qint64 milliseconds) override
    {
        setInterval(milliseconds);
        start();
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    qint64 remainingTime() const override
    {
        if (!m_active || !m_clock)
            return -1;
        // An overdue timer reports 0, never a negative value.
        return std::max<qint64>(0, m_due - m_clock->m_now);
    }
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

    FakeRuntimeClock *m_clock;
    std::function<void()> m_callback;
    qint64 m_interval = 0;
    qint64 m_due = 0;
    quint64 m_order = 0;
    bool m_singleShot = false;
    bool m_active = false;
};

FakeRuntimeClock::~FakeRuntimeClock()
{
    // Timers outliving the clock then ignore start and report -1.
    for (Timer *timer : m_timers)
        timer->m_clock = nullptr;
}

std::unique_ptr<RuntimeTimer> FakeRuntimeClock::createTimer()
{
    auto timer = std::make_unique<Timer>(this);
    m_timers.push_back(timer.get());
    return timer;
}

void FakeRuntimeClock::detach(Timer *timer)
{
    // The timer is removed from the list if present; erasing an absent one does nothing.
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
}

void FakeRuntimeClock::advance(qint64 milliseconds)
{
    // A negative advance is treated as zero, so time never runs backwards.
    advanceTo(m_now + std::max<qint64>(0, milliseconds));
}

void FakeRuntimeClock::advanceTo(qint64 target)
{
    // Bound the number of timeouts so that a zero-interval repeating timer cannot hang a test.
    for (int guard = 0; guard < 1000000; ++guard) {
        Timer *next = nullptr;
        for (Timer *timer : m_timers) {
            // The pass picks the earliest active timer due at or before the target, with ties
            // going to the lower start order.
            if (!timer->m_active || timer->m_due > target)
                continue;
            if (!next || timer->m_due < next->m_due
                || (timer->m_due == next->m_due && timer->m_order < next->m_order))
                next = timer;
        }
        if (!next)
            break;
        m_now = std::max(m_now, next->m_due);
        // A repeating timer is rescheduled from its due time before its callback runs, so the
        // callback can still stop or restart it.
        if (next->m_singleShot)
            next->m_active = false;
        else
            next->start();
        if (next->m_callback) {
            auto callback = next->m_callback; // the callback may delete the timer
            callback();
        }
    }
    // The clock always ends at the target, even when no timer fired.
    m_now = std::max(m_now, target);
}

int FakeRuntimeClock::activeTimerCount() const
{
    // Only running timers are counted; stopped timers still registered with the clock are not.
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](const Timer *t) { return t->m_active; }));
}
