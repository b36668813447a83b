/*
 * Abstract source of loggers: GetLogger returns a shared logger for a name, and the library name,
 * version and schema URL default to empty.
 */
#pragma once

#include <memory>

#include "opentelemetry/logs/logger.h"
#include "opentelemetry/nostd/string_view.h"

namespace opentelemetry::logs {

class LoggerProvider
{
public:
    virtual ~LoggerProvider() = default;

    virtual std::shared_ptr<Logger> GetLogger(nostd::string_view logger_name,
                                              nostd::string_view library_name = {},
                                              nostd::string_view library_version = {},
                                              nostd::string_view schema_url = {}) noexcept = 0;
};

} // namespace opentelemetry::logs
