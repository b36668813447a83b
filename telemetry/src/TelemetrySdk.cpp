/*
 * Builds an OpenTelemetry logs pipeline that sends records as OTLP JSON through TelemetryQtHttp
 * and admits them against a fixed queue limit. The constructor stacks Exporter over the OTLP HTTP
 * exporter, a batch processor and a logger provider. record() turns a message and flat JSON
 * attributes into a log record. The batch processor later passes that record to Exporter, which
 * returns it to the pending count. Counters are shared through a shared_ptr because the processor
 * owns the exporter, and stop() ends everything once.
 */
#include <telemetry/TelemetrySdk.h>
#include <telemetry/TelemetryQtHttp.h>

#include <QJsonValue>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cmath>

#include "TelemetryPatterns.h"
#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter_factory.h"
#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter_options.h"
#include "opentelemetry/exporters/otlp/otlp_log_recordable.h"
#include "opentelemetry/logs/logger.h"
#include "opentelemetry/sdk/logs/batch_log_record_processor_factory.h"
#include "opentelemetry/sdk/logs/batch_log_record_processor_options.h"
#include "opentelemetry/sdk/logs/exporter.h"
#include "opentelemetry/sdk/logs/logger_provider_factory.h"
#include "opentelemetry/sdk/resource/resource.h"

namespace otlp = opentelemetry::exporter::otlp;
namespace logs_sdk = opentelemetry::sdk::logs;
namespace resource = opentelemetry::sdk::resource;
using opentelemetry::sdk::common::ExportResult;

namespace {

constexpr const char *ServiceName = "qv.web.quillorin-pc";
constexpr const char *ServiceNamespace = "quillorin";
constexpr const char *LoggerName = "quillorin.pc.telemetry";

// pending counts admitted records not yet handed to Export; dropped counts records refused at the
// limit; stopped is set once by stop().
struct Counters
{
    std::atomic<int> pending{0};
    std::atomic<qint64> dropped{0};
    std::atomic<bool> stopped{false};
};

// Wraps the OTLP exporter: moves the program's severity text into the record's severity text,
// returns exported records from the pending count and cancels stuck requests after a failure.
class Exporter final : public logs_sdk::LogRecordExporter
{
public:
    Exporter(std::unique_ptr<logs_sdk::LogRecordExporter> innerExporter, std::shared_ptr<Counters> sharedCounters,
             std::shared_ptr<TelemetryQtHttp> transport)
        : inner(std::move(innerExporter)), counters(std::move(sharedCounters)), http(std::move(transport))
    {
    }

    std::unique_ptr<logs_sdk::Recordable> MakeRecordable() noexcept override { return inner->MakeRecordable(); }

    // After stop nothing is sent and kFailure is returned, but the records still leave the pending
    // count. A failed export cancels all transport sessions.
    ExportResult Export(
        const opentelemetry::nostd::span<std::unique_ptr<logs_sdk::Recordable>> &records) noexcept override
    {
        ExportResult result = ExportResult::kFailure;
        if (!counters->stopped.load()) {
            for (const auto &record : records) {
                auto *otlpRecord = dynamic_cast<otlp::OtlpLogRecordable *>(record.get());
                opentelemetry::sdk::common::OwnedAttributeValue value;
                if (otlpRecord && otlpRecord->TakeAttribute(TelemetrySdk::SeverityTextAttribute, &value)) {
                    const auto *text = std::get_if<std::string>(&value);
                    // A non-string value yields empty severity text.
                    otlpRecord->SetSeverityText(text ? *text : std::string());
                }
            }
            result = inner->Export(records);
            if (result != ExportResult::kSuccess)
                http->CancelAllSessions();
        }
        counters->pending.fetch_sub(static_cast<int>(records.size()));
        return result;
    }

    bool ForceFlush(std::chrono::microseconds timeout) noexcept override { return inner->ForceFlush(timeout); }
    bool Shutdown(std::chrono::microseconds timeout) noexcept override { return inner->Shutdown(timeout); }

    std::unique_ptr<logs_sdk::LogRecordExporter> inner;
    std::shared_ptr<Counters> counters;
    std::shared_ptr<TelemetryQtHttp> http;
};

// QtInfoMsg and any other type map to kInfo.
opentelemetry::logs::Severity severityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return opentelemetry::logs::Severity::kDebug;
    case QtWarningMsg: return opentelemetry::logs::Severity::kWarn;
    case QtCriticalMsg: return opentelemetry::logs::Severity::kError;
    case QtFatalMsg: return opentelemetry::logs::Severity::kFatal;
    default: return opentelemetry::logs::Severity::kInfo;
    }
}

// A whole number inside the int64 range, checked before any conversion.
bool fitsInt64(double value)
{
    return telemetry_patterns::withinInt64(value) && std::trunc(value) == value;
}

} // namespace

struct TelemetrySdk::Impl
{
    std::shared_ptr<Counters> counters;
    std::shared_ptr<TelemetryQtHttp> http;
    std::unique_ptr<logs_sdk::LoggerProvider> provider;
    std::shared_ptr<opentelemetry::logs::Logger> logger;
    int maxQueue = 1;
};

TelemetrySdk::TelemetrySdk(const QUrl &endpoint, QNetworkAccessManager *manager, int maxQueue,
                           int scheduleDelayMs, int exportTimeoutMs, std::function<void(int)> onExportFinished)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->counters = std::make_shared<Counters>();
    m_impl->http = std::make_shared<TelemetryQtHttp>(manager, std::move(onExportFinished));

    otlp::OtlpHttpLogRecordExporterOptions options;
    options.url = endpoint.toString().toStdString();
    options.content_type = otlp::HttpRequestContentType::kJson;
    options.use_json_name = true;
    options.json_bytes_mapping = otlp::JsonBytesMappingKind::kHexId;
    options.timeout = std::chrono::milliseconds(exportTimeoutMs);
    // One attempt with no backoff, so a failed export is not retried.
    options.retry_policy_max_attempts = 1;
    options.retry_policy_initial_backoff = std::chrono::duration<float>(0.0f);
    options.retry_policy_max_backoff = std::chrono::duration<float>(0.0f);
    options.retry_policy_backoff_multiplier = 1.0f;

    auto exporter = std::make_unique<Exporter>(otlp::OtlpHttpLogRecordExporterFactory::Create(options, m_impl->http),
                                               m_impl->counters, m_impl->http);

    logs_sdk::BatchLogRecordProcessorOptions batch;
    // A limit below 1 is raised to 1, here and in maxQueue.
    batch.max_queue_size = static_cast<std::size_t>(std::max(maxQueue, 1));
    batch.schedule_delay_millis = std::chrono::milliseconds(scheduleDelayMs);
    batch.export_timeout_millis = std::chrono::milliseconds(exportTimeoutMs);
    // One record per export, so each Export call returns at most one record to the pending count.
    batch.max_export_batch_size = 1;
    auto processor = logs_sdk::BatchLogRecordProcessorFactory::Create(std::move(exporter), batch);

    // The default resource is merged with this service's name and namespace.
    const resource::Resource serviceResource = resource::Resource::GetDefault().Merge(
        resource::Resource::Create({{"service.name", std::string(ServiceName)},
                                    {"service.namespace", std::string(ServiceNamespace)}}));
    m_impl->provider = logs_sdk::LoggerProviderFactory::Create(std::move(processor), serviceResource);
    m_impl->logger = m_impl->provider->GetLogger(LoggerName, LoggerName);
    m_impl->maxQueue = std::max(maxQueue, 1);
}

// stop() runs first; then logger, provider, transport and counters are released in that order.
TelemetrySdk::~TelemetrySdk()
{
    stop();
    m_impl->logger.reset();
    m_impl->provider.reset();
    m_impl->http.reset();
    m_impl->counters.reset();
}

void TelemetrySdk::record(const QString &body, const QJsonObject &attributes, QtMsgType type,
                          const QString &severityText)
{
    Counters &counters = *m_impl->counters;
    if (counters.stopped.load())
        return;
    // With maxQueue 2 and two records pending, a third is counted as dropped and discarded before
    // any log record is built.
    if (counters.pending.load() >= m_impl->maxQueue) {
        counters.dropped.fetch_add(1);
        return;
    }
    counters.pending.fetch_add(1);

    std::unique_ptr<opentelemetry::logs::LogRecord> record = m_impl->logger->CreateLogRecord();
    if (!record) {
        // Undoes the admission when no record can be created.
        counters.pending.fetch_sub(1);
        return;
    }
    record->SetTimestamp(std::chrono::system_clock::now());
    record->SetObservedTimestamp(std::chrono::system_clock::now());
    record->SetSeverity(severityOf(type));
    const std::string bodyText = body.toStdString();
    record->SetBody(opentelemetry::nostd::string_view(bodyText));
    const std::string severity = severityText.toStdString();
    // The program's severity text travels as an attribute until Exporter moves it into the
    // record's own field.
    record->SetAttribute(SeverityTextAttribute, opentelemetry::nostd::string_view(severity));

    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        const std::string key = it.key().toStdString();
        const QJsonValue value = it.value();
        switch (value.type()) {
        case QJsonValue::Bool:
            record->SetAttribute(key, value.toBool());
            break;
        case QJsonValue::Double: {
            // Integers keep their exact value; doubles are checked before any conversion.
            if (value.toVariant().typeId() == QMetaType::LongLong) {
                // For example, 9007199254740993 stays exact here, while a double would lose its
                // last digit.
                record->SetAttribute(key, static_cast<int64_t>(value.toInteger()));
                break;
            }
            const double number = value.toDouble();
            // A whole double in range is sent as int64, so 3.0 becomes 3, while 2.5, NaN or 1e300
            // stay doubles.
            if (fitsInt64(number))
                record->SetAttribute(key, static_cast<int64_t>(number));
            else
                record->SetAttribute(key, number);
            break;
        }
        case QJsonValue::String: {
            const std::string text = value.toString().toStdString();
            record->SetAttribute(key, opentelemetry::nostd::string_view(text));
            break;
        }
        // Nulls, arrays and objects are not sent.
        default:
            break;
        }
    }
    m_impl->logger->EmitLogRecord(std::move(record));
}

// The exchange makes repeat calls do nothing. The transport stops first, aborting in-flight
// requests. The provider then shuts down without waiting, and the pending count is reset because
// queued records will not be sent.
void TelemetrySdk::stop()
{
    if (m_impl->counters->stopped.exchange(true))
        return;
    m_impl->http->stop();
    if (m_impl->provider)
        m_impl->provider->Shutdown(std::chrono::microseconds(0));
    m_impl->counters->pending.exchange(0);
}

int TelemetrySdk::pendingCount() const
{
    return m_impl->counters->pending.load();
}

qint64 TelemetrySdk::droppedCount() const
{
    return m_impl->counters->dropped.load();
}
