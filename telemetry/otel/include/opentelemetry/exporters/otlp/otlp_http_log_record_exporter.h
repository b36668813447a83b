#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter_options.h"
#include "opentelemetry/ext/http/client/http_client.h"
#include "opentelemetry/sdk/logs/exporter.h"

namespace opentelemetry::exporter::otlp {

// Sends records as one OTLP/HTTP JSON logs request (ExportLogsServiceRequest) per Export call and
// waits for its outcome, at most the options' timeout. A 2xx answer is success; everything else,
// including a timeout, is failure. There is one attempt per export.
class OtlpHttpLogRecordExporter final : public opentelemetry::sdk::logs::LogRecordExporter
{
public:
    OtlpHttpLogRecordExporter(const OtlpHttpLogRecordExporterOptions &options,
                              std::shared_ptr<ext::http::client::HttpClient> httpClient);

    std::unique_ptr<opentelemetry::sdk::logs::Recordable> MakeRecordable() noexcept override;
    opentelemetry::sdk::common::ExportResult
    Export(const nostd::span<std::unique_ptr<opentelemetry::sdk::logs::Recordable>> &records) noexcept override;
    bool ForceFlush(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept override;
    bool Shutdown(std::chrono::microseconds timeout = std::chrono::microseconds::max()) noexcept override;

    // The request body for these records (records of another recordable type are skipped).
    static std::string SerializeJson(
        const nostd::span<std::unique_ptr<opentelemetry::sdk::logs::Recordable>> &records);

private:
    const OtlpHttpLogRecordExporterOptions m_options;
    std::shared_ptr<ext::http::client::HttpClient> m_http;
    std::string m_uriPath;
    std::atomic<bool> m_shutdown{false};
};

} // namespace opentelemetry::exporter::otlp
