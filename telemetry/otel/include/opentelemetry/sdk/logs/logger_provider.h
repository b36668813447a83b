/*
 * Binds one processor and one resource into a LoggerContext held through shared_ptr, and GetLogger
 * hands out loggers over that context. ForceFlush and Shutdown reach the processor, and through it
 * the exporter. Records borrow the provider's resource and scopes, so the provider must stay alive
 * while any record is still queued or being exported.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "opentelemetry/logs/logger_provider.h"
#include "opentelemetry/sdk/logs/processor.h"
#include "opentelemetry/sdk/resource/resource.h"

namespace opentelemetry::sdk::logs {

class LoggerContext;

// Owns the processor (and through it the exporter) and hands out loggers over them.
class LoggerProvider final : public opentelemetry::logs::LoggerProvider
{
public:
    // Takes ownership of the processor; the default resource is Resource::Create({}), the SDK
    // default resource with nothing added.
    LoggerProvider(std::unique_ptr<LogRecordProcessor> &&processor,
                   const opentelemetry::sdk::resource::Resource &resource =
                       opentelemetry::sdk::resource::Resource::Create({}));
    ~LoggerProvider() override;

    std::shared_ptr<opentelemetry::logs::Logger> GetLogger(opentelemetry::nostd::string_view logger_name,
                                                           opentelemetry::nostd::string_view library_name = {},
                                                           opentelemetry::nostd::string_view library_version = {},
                                                           opentelemetry::nostd::string_view schema_url = {}) noexcept override;

    const opentelemetry::sdk::resource::Resource &GetResource() const noexcept;
    bool ForceFlush(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept;
    // Shuts the processor down once; later calls return true and do nothing.
    bool Shutdown(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept;

private:
    std::shared_ptr<LoggerContext> m_context;
};

} // namespace opentelemetry::sdk::logs
