#pragma once

#include <chrono>
#include <cstddef>

namespace opentelemetry::sdk::logs {

struct BatchLogRecordProcessorOptions
{
    // Records allowed to wait; further records are dropped.
    std::size_t max_queue_size = 2048;
    // Longest time a record waits before the worker exports what is queued.
    std::chrono::milliseconds schedule_delay_millis = std::chrono::milliseconds(1000);
    // Carried for callers; the processor does not use it (the exporter bounds its own exports).
    std::chrono::milliseconds export_timeout_millis = std::chrono::milliseconds(30000);
    // Most records handed to one Export call; a queue this long wakes the worker at once.
    std::size_t max_export_batch_size = 512;
};

} // namespace opentelemetry::sdk::logs
