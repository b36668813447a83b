/*
 * Holds a wall-clock instant as a signed 64-bit count of nanoseconds since the Unix epoch, built
 * from a system_clock time point or a raw nanosecond duration; a default one is the epoch itself.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace opentelemetry::common {

// Wall-clock time in nanoseconds since the Unix epoch.
class SystemTimestamp
{
public:
    SystemTimestamp() noexcept = default;
    // Not explicit, so a system_clock time point such as now() converts to a timestamp implicitly.
    SystemTimestamp(const std::chrono::system_clock::time_point &time) noexcept
        : m_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count())
    {
    }
    // Explicit, so a bare nanoseconds value never turns into a timestamp by accident.
    explicit SystemTimestamp(std::chrono::nanoseconds sinceEpoch) noexcept : m_nanos(sinceEpoch.count()) {}

    std::chrono::nanoseconds time_since_epoch() const noexcept { return std::chrono::nanoseconds(m_nanos); }
    bool operator==(const SystemTimestamp &other) const noexcept = default;

private:
    int64_t m_nanos = 0;
};

} // namespace opentelemetry::common
