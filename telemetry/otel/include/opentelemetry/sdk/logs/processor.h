#pragma once

#include <chrono>
#include <memory>

#include "opentelemetry/sdk/logs/recordable.h"

namespace opentelemetry::sdk::logs {

// Receives every emitted record and passes it on to an exporter.
class LogRecordProcessor
{
public:
    virtual ~LogRecordProcessor() = default;

    virtual std::unique_ptr<Recordable> MakeRecordable() noexcept = 0;
    virtual void OnEmit(std::unique_ptr<Recordable> &&record) noexcept = 0;
    virtual bool ForceFlush(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept = 0;
    virtual bool Shutdown(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept = 0;
};

} // namespace opentelemetry::sdk::logs
