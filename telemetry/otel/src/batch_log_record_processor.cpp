/*
 * Implements the batch processor. OnEmit appends records to a deque guarded by a mutex, and one
 * worker thread, started in the constructor, wakes on a full batch, a flush request, a stop
 * request or the schedule delay. It then drains the queue to the exporter in batches with the lock
 * released. ForceFlush takes a numbered ticket and waits until the worker marks it done. Shutdown
 * sets the stop flag, joins the worker after its last drain and then shuts the exporter down; the
 * destructor calls Shutdown, so the thread never outlives the object.
 */
#include "opentelemetry/sdk/logs/batch_log_record_processor.h"
#include "opentelemetry/sdk/logs/batch_log_record_processor_factory.h"

#include <algorithm>
#include <vector>

namespace opentelemetry::sdk::logs {

BatchLogRecordProcessor::BatchLogRecordProcessor(std::unique_ptr<LogRecordExporter> &&exporter,
                                                 const BatchLogRecordProcessorOptions &options)
    : m_exporter(std::move(exporter)), m_options([&] {
          BatchLogRecordProcessorOptions o = options;
          // The clamps keep the worker live: a queue size of 0 would drop every record, a batch
          // size of 0 would make exportQueued move nothing and loop forever, and a zero delay
          // would make the worker spin. Example: queue 100 and batch 512 give a batch size of 100.
          o.max_queue_size = std::max<std::size_t>(o.max_queue_size, 1);
          o.max_export_batch_size = std::clamp<std::size_t>(o.max_export_batch_size, 1, o.max_queue_size);
          o.schedule_delay_millis = std::max(o.schedule_delay_millis, std::chrono::milliseconds(1));
          return o;
      }())
{
    // Started in the body, after every member is initialised, because run() reads them at once.
    m_worker = std::thread([this] { run(); });
}

BatchLogRecordProcessor::~BatchLogRecordProcessor()
{
    Shutdown();
}

std::unique_ptr<Recordable> BatchLogRecordProcessor::MakeRecordable() noexcept
{
    return m_exporter ? m_exporter->MakeRecordable() : nullptr;
}

void BatchLogRecordProcessor::OnEmit(std::unique_ptr<Recordable> &&record) noexcept
{
    if (!record)
        return;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown.load() || m_queue.size() >= m_options.max_queue_size) {
            m_dropped.fetch_add(1);
            return;
        }
        m_queue.push_back(std::move(record));
        // Only a full batch wakes the worker early; a shorter queue waits for the schedule delay.
        wake = m_queue.size() >= m_options.max_export_batch_size;
    }
    if (wake)
        m_wake.notify_one();
}

bool BatchLogRecordProcessor::ForceFlush(std::chrono::microseconds timeout) noexcept
{
    if (m_shutdown.load())
        return false;
    std::unique_lock lock(m_mutex);
    // Tickets rise by one per call; the worker marks everything up to its snapshot as done, so one
    // drain can serve several waiting callers.
    const std::uint64_t ticket = ++m_flushRequests;
    m_wake.notify_one();
    // A stop request also ends the wait, but the result is still false unless this ticket was
    // served.
    const auto done = [&] { return m_flushesDone >= ticket || m_stopRequested; };
    if (timeout == std::chrono::microseconds::max()) {
        m_flushed.wait(lock, done);
        return m_flushesDone >= ticket;
    }
    return m_flushed.wait_for(lock, timeout, done) && m_flushesDone >= ticket;
}

bool BatchLogRecordProcessor::Shutdown(std::chrono::microseconds timeout) noexcept
{
    // The exchange lets only the first call do the work; later calls, including the one from the
    // destructor, return true at once.
    if (m_shutdown.exchange(true))
        return true;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_one();
    // Wakes ForceFlush waiters, whose predicate accepts m_stopRequested.
    m_flushed.notify_all();
    // The worker hands what is still queued to the exporter before it ends; an exporter that is
    // shutting down refuses such records at once.
    if (m_worker.joinable())
        m_worker.join();
    // The exporter is shut down only after the worker has joined, so it never runs at the same
    // time as an Export call.
    return m_exporter ? m_exporter->Shutdown(timeout) : true;
}

void BatchLogRecordProcessor::exportQueued(std::unique_lock<std::mutex> &lock)
{
    while (!m_queue.empty()) {
        // Example: with 1200 queued and a batch size of 512, the exports take 512, 512 and then
        // 176 records.
        const std::size_t count = std::min(m_queue.size(), m_options.max_export_batch_size);
        std::vector<std::unique_ptr<Recordable>> batch;
        batch.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        // The lock is released during Export so a slow export does not block OnEmit or ForceFlush;
        // records queued meanwhile are picked up by the next pass of this loop.
        lock.unlock();
        if (m_exporter)
            m_exporter->Export(nostd::span<std::unique_ptr<Recordable>>(batch.data(), batch.size()));
        // Destroys the exported records before relocking, so their cleanup runs outside the mutex.
        batch.clear();
        lock.lock();
    }
}

void BatchLogRecordProcessor::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A timeout also falls through to a drain, so a record waits at most about one schedule
        // delay plus the current export.
        m_wake.wait_for(lock, m_options.schedule_delay_millis, [&] {
            return m_stopRequested || m_queue.size() >= m_options.max_export_batch_size
                || m_flushRequests > m_flushesDone;
        });
        // Taken before the drain, so only requests made before it are marked done; a request
        // arriving during the drain keeps the predicate true and is served on the next pass.
        const std::uint64_t flushTicket = m_flushRequests;
        exportQueued(lock);
        if (flushTicket > m_flushesDone) {
            m_flushesDone = flushTicket;
            m_flushed.notify_all();
        }
        // exportQueued returns with the lock held and the queue empty, so the worker stops as soon
        // as a stop has been requested.
        if (m_stopRequested && m_queue.empty())
            break;
    }
}

std::unique_ptr<LogRecordProcessor> BatchLogRecordProcessorFactory::Create(
    std::unique_ptr<LogRecordExporter> &&exporter, const BatchLogRecordProcessorOptions &options)
{
    return std::make_unique<BatchLogRecordProcessor>(std::move(exporter), options);
}

} // namespace opentelemetry::sdk::logs
