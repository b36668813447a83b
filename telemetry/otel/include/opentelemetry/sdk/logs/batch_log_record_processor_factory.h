/*
 * Creates a BatchLogRecordProcessor behind the LogRecordProcessor interface and passes ownership
 * of the exporter on to it.
 */
#pragma once

#include <memory>

#include "opentelemetry/sdk/logs/batch_log_record_processor.h"

namespace opentelemetry::sdk::logs {

class BatchLogRecordProcessorFactory
{
public:
    static std::unique_ptr<LogRecordProcessor> Create(std::unique_ptr<LogRecordExporter> &&exporter,
                                                      const BatchLogRecordProcessorOptions &options);
};

} // namespace opentelemetry::sdk::logs
