#pragma once

#include <memory>

#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter.h"

namespace opentelemetry::exporter::otlp {

class OtlpHttpLogRecordExporterFactory
{
public:
    // An exporter that sends through the given HTTP client.
    static std::unique_ptr<opentelemetry::sdk::logs::LogRecordExporter>
    Create(const OtlpHttpLogRecordExporterOptions &options,
           std::shared_ptr<ext::http::client::HttpClient> httpClient);
};

} // namespace opentelemetry::exporter::otlp
