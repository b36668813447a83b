/*
 * The interface the processor drives. MakeRecordable supplies the record type this exporter can
 * serialise, Export receives one batch at a time, and ForceFlush and Shutdown take a timeout whose
 * default is microseconds::max(), which the batch processor treats as no limit.
 */
#pragma once

#include <chrono>
#include <memory>

#include "opentelemetry/nostd/span.h"
#include "opentelemetry/sdk/common/exporter_utils.h"
#include "opentelemetry/sdk/logs/recordable.h"

namespace opentelemetry::sdk::logs {

// Sends finished records somewhere. Export is called from one thread at a time.
class LogRecordExporter
{
public:
    virtual ~LogRecordExporter() = default;

    virtual std::unique_ptr<Recordable> MakeRecordable() noexcept = 0;
    virtual opentelemetry::sdk::common::ExportResult
    Export(const nostd::span<std::unique_ptr<Recordable>> &records) noexcept = 0;
    virtual bool ForceFlush(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept = 0;
    virtual bool Shutdown(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept = 0;
};

} // namespace opentelemetry::sdk::logs
