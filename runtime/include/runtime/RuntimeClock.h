#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// Time source of the runtime models. Every timer and elapsed-time clock of the desktop models
// comes from a RuntimeClock so that tests can drive them with FakeRuntimeClock instead of waiting.

// A timer made by a RuntimeClock. Same meaning as a QTimer: start() (re)starts it with the given
// interval, a single-shot timer stops after one timeout, a repeating one keeps its interval.
class RuntimeTimer
{
public:
    virtual ~RuntimeTimer() = default;
    virtual void setSingleShot(bool singleShot) = 0;
    virtual void setInterval(qint64 milliseconds) = 0;
    virtual qint64 interval() const = 0;
    virtual void start() = 0;
    virtual void start(qint64 milliseconds) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Milliseconds until the next timeout; -1 when the timer is not running.
    virtual qint64 remainingTime() const = 0;
    // Called on every timeout, on the thread that owns the timer.
    virtual void setCallback(std::function<void()> callback) = 0;
};

class RuntimeClock
{
public:
    virtual ~RuntimeClock() = default;
    // Monotonic milliseconds; only differences are meaningful.
    virtual qint64 monotonicMilliseconds() const = 0;
    virtual std::unique_ptr<RuntimeTimer> createTimer() = 0;

    // The process clock: QTimer (precise) and a monotonic elapsed timer. Never null.
    static RuntimeClock *system();
    // clock itself, or the process clock when clock is null.
    static RuntimeClock *orSystem(RuntimeClock *clock) { return clock ? clock : system(); }
};

// An elapsed-time clock on a RuntimeClock, the counterpart of QElapsedTimer.
class RuntimeElapsed
{
public:
    explicit RuntimeElapsed(RuntimeClock *clock) : m_clock(RuntimeClock::orSystem(clock)) {}
    void start() { m_start = m_clock->monotonicMilliseconds(); m_valid = true; }
    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    qint64 elapsed() const { return m_valid ? m_clock->monotonicMilliseconds() - m_start : 0; }

private:
    RuntimeClock *m_clock;
    qint64 m_start = 0;
    bool m_valid = false;
};

// A manual clock for tests. advance() moves time forward and fires every timer that falls due on
// the way, in order of due time (timers due at the same moment fire in the order they were started).
class FakeRuntimeClock final : public RuntimeClock
{
public:
    FakeRuntimeClock() = default;
    ~FakeRuntimeClock() override;
    FakeRuntimeClock(const FakeRuntimeClock &) = delete;
    FakeRuntimeClock &operator=(const FakeRuntimeClock &) = delete;

    qint64 monotonicMilliseconds() const override { return m_now; }
    std::unique_ptr<RuntimeTimer> createTimer() override;

    void advance(qint64 milliseconds);
    // Advances to the given absolute time (no-op when it lies in the past).
    void advanceTo(qint64 milliseconds);
    qint64 now() const { return m_now; }
    int activeTimerCount() const;

private:
    class Timer;
    friend class Timer;
    void detach(Timer *timer);

    qint64 m_now = 0;
    quint64 m_sequence = 0;
    std::vector<Timer *> m_timers;
};
