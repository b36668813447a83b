#pragma once

#include <runtime/RuntimeClock.h>

#include <QtGlobal>

#include <functional>

// Where the activity controllers take their time from: a RuntimeClock for timers and monotonic
// time, and a wall clock for times stored in files or compared with file contents. Tests pass a
// FakeRuntimeClock and a wall clock derived from it; the defaults are the process clocks.
struct ActivityTime
{
    RuntimeClock *clock = nullptr;
    std::function<qint64()> wallClock;

    RuntimeClock *timers() const { return RuntimeClock::orSystem(clock); }
    qint64 monotonic() const { return timers()->monotonicMilliseconds(); }
    // Milliseconds since the Unix epoch (UTC).
    qint64 epochMilliseconds() const;
};
