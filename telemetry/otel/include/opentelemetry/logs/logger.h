#pragma once

#include <memory>

#include "opentelemetry/logs/log_record.h"
#include "opentelemetry/nostd/string_view.h"

namespace opentelemetry::logs {

class Logger
{
public:
    virtual ~Logger() = default;

    virtual const nostd::string_view GetName() noexcept = 0;
    // A fresh record to fill in; null when the logger can no longer emit.
    virtual std::unique_ptr<LogRecord> CreateLogRecord() noexcept = 0;
    // Hands a record created by this logger over to the pipeline.
    virtual void EmitLogRecord(std::unique_ptr<LogRecord> &&record) noexcept = 0;
};

} // namespace opentelemetry::logs
