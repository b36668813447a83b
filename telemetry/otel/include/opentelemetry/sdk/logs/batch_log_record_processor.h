#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "opentelemetry/sdk/logs/batch_log_record_processor_options.h"
#include "opentelemetry/sdk/logs/exporter.h"
#include "opentelemetry/sdk/logs/processor.h"

namespace opentelemetry::sdk::logs {

// Queues emitted records and exports them in batches on its own worker thread.
class BatchLogRecordProcessor : public LogRecordProcessor
{
public:
    BatchLogRecordProcessor(std::unique_ptr<LogRecordExporter> &&exporter,
                            const BatchLogRecordProcessorOptions &options);
    ~BatchLogRecordProcessor() override;

    std::unique_ptr<Recordable> MakeRecordable() noexcept override;
    // Queues the record; a full queue drops it (counted in DroppedCount).
    void OnEmit(std::unique_ptr<Recordable> &&record) noexcept override;
    // Exports everything queued now; false when the timeout passed first.
    bool ForceFlush(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept override;
    // Stops the worker after it has handed every queued record to the exporter, then shuts the
    // exporter down. Later records are dropped.
    bool Shutdown(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept override;

    std::uint64_t DroppedCount() const noexcept { return m_dropped.load(); }

private:
    void run();
    void exportQueued(std::unique_lock<std::mutex> &lock);

    std::unique_ptr<LogRecordExporter> m_exporter;
    const BatchLogRecordProcessorOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_flushed;
    std::deque<std::unique_ptr<Recordable>> m_queue;
    bool m_stopRequested = false;
    std::uint64_t m_flushRequests = 0;
    std::uint64_t m_flushesDone = 0;

    std::atomic<bool> m_shutdown{false};
    std::atomic<std::uint64_t> m_dropped{0};
    std::thread m_worker;
};

} // namespace opentelemetry::sdk::logs
