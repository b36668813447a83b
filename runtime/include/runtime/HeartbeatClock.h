#pragma once

#include <runtime/RuntimeClock.h>

#include <vector>

// Timers that ride on a heartbeat the process keeps anyway (the desktop's 33 ms tick). While the
// heartbeat runs, a slow timer does not wake the process by itself: it fires on the first beat
// at or after its due time. Without a heartbeat each timer keeps an alarm of its own on the base
// clock. A timer never fires before it is due and, riding, at most one beat period after it; a
// repeating timer counts its next due time from the last one, so its mean interval stays exact.
// Timers shorter than two beat periods always keep their own alarm.
class HeartbeatClock final : public RuntimeClock
{
public:
    // base gives the time and the alarms; the process clock when null.
    explicit HeartbeatClock(RuntimeClock *base = nullptr);
    ~HeartbeatClock() override;
    HeartbeatClock(const HeartbeatClock &) = delete;
    HeartbeatClock &operator=(const HeartbeatClock &) = delete;

    qint64 monotonicMilliseconds() const override { return m_base->monotonicMilliseconds(); }
    std::unique_ptr<RuntimeTimer> createTimer() override;

    // The heartbeat's period while it runs; 0 when it stops (the timers take their own alarms).
    void setHeartbeat(qint64 periodMilliseconds);
    qint64 heartbeat() const { return m_period; }
    // One beat: fires every riding timer that has fallen due.
    void beat();

private:
    class Timer;
    friend class Timer;
    bool rides(const Timer *timer) const;

    RuntimeClock *m_base;
    qint64 m_period = 0;
    std::vector<Timer *> m_timers;
};
