#pragma once

#include "opentelemetry/logs/log_record.h"
#include "opentelemetry/sdk/instrumentationscope/instrumentation_scope.h"
#include "opentelemetry/sdk/resource/resource.h"

namespace opentelemetry::sdk::logs {

// A log record as the SDK stores it on its way to an exporter. The resource and the scope are
// borrowed: they live as long as the logger provider that set them.
class Recordable : public opentelemetry::logs::LogRecord
{
public:
    virtual void SetResource(const opentelemetry::sdk::resource::Resource &resource) noexcept = 0;
    virtual void SetInstrumentationScope(
        const opentelemetry::sdk::instrumentationscope::InstrumentationScope &scope) noexcept = 0;
};

} // namespace opentelemetry::sdk::logs
