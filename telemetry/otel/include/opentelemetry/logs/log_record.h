/*
 * The API side of a record: a logger hands one out, the caller sets timestamps, severity, body and
 * attributes, and then gives it back to EmitLogRecord.
 */
#pragma once

#include "opentelemetry/common/attribute_value.h"
#include "opentelemetry/common/timestamp.h"
#include "opentelemetry/logs/severity.h"
#include "opentelemetry/nostd/string_view.h"

namespace opentelemetry::logs {

// One log record being filled in before it is emitted.
class LogRecord
{
public:
    virtual ~LogRecord() = default;

    virtual void SetTimestamp(common::SystemTimestamp timestamp) noexcept = 0;
    virtual void SetObservedTimestamp(common::SystemTimestamp timestamp) noexcept = 0;
    virtual void SetSeverity(Severity severity) noexcept = 0;
    virtual void SetBody(const common::AttributeValue &message) noexcept = 0;
    // Values are borrowed AttributeValues: a string_view or const char* does not own its text, so
    // an implementation keeps a string only by copying it.
    virtual void SetAttribute(nostd::string_view key, const common::AttributeValue &value) noexcept = 0;
};

} // namespace opentelemetry::logs
