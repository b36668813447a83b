/*
 * Builds an SDK LoggerProvider over the given processor and resource and returns it as an owning
 * unique_ptr.
 */
#pragma once

#include <memory>

#include "opentelemetry/sdk/logs/logger_provider.h"

namespace opentelemetry::sdk::logs {

class LoggerProviderFactory
{
public:
    static std::unique_ptr<LoggerProvider> Create(std::unique_ptr<LogRecordProcessor> &&processor,
                                                  const opentelemetry::sdk::resource::Resource &resource);
};

} // namespace opentelemetry::sdk::logs
