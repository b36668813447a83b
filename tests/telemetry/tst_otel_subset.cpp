// The OpenTelemetry logs subset on its own: request encoding, batching and shutdown, with a
// scripted HTTP client in place of the network.
#include <telemetry/TelemetryHttpResponse.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "opentelemetry/exporters/otlp/otlp_http_log_record_exporter_factory.h"
#include "opentelemetry/exporters/otlp/otlp_log_recordable.h"
#include "opentelemetry/sdk/logs/batch_log_record_processor_factory.h"
#include "opentelemetry/sdk/logs/logger_provider_factory.h"

namespace client = opentelemetry::ext::http::client;
namespace logs_sdk = opentelemetry::sdk::logs;
namespace otlp = opentelemetry::exporter::otlp;
using opentelemetry::sdk::common::ExportResult;

namespace {

// Answers each request at once with a fixed status (or an event when status is 0), or never.
class ScriptedClient final : public client::HttpClient
{
public:
    // Snapshot of one request as the exporter built it; record() stores a copy, so later edits to
    // the request do not reach the stored entry.
    struct Sent
    {
        std::string url;
        std::string uri;
        std::string body;
        client::Method method = client::Method::Get;
        std::chrono::milliseconds timeout{0};
    };

    // Keeps only the method, URI, body and timeout for the tests to compare; headers, SSL,
    // compression, logging and retry settings are accepted and dropped.
    class ScriptedRequest final : public client::Request
    {
    public:
        void SetMethod(client::Method m) noexcept override { sent.method = m; }
        void SetUri(opentelemetry::nostd::string_view uri) noexcept override { sent.uri = std::string(uri); }
        void SetSslOptions(const client::HttpSslOptions &) noexcept override {}
        void SetBody(client::Body &body) noexcept override { sent.body.assign(body.begin(), body.end()); }
        void AddHeader(opentelemetry::nostd::string_view, opentelemetry::nostd::string_view) noexcept override {}
        void ReplaceHeader(opentelemetry::nostd::string_view, opentelemetry::nostd::string_view) noexcept override {}
        void SetTimeoutMs(std::chrono::milliseconds t) noexcept override { sent.timeout = t; }
        void SetCompression(const client::Compression &) noexcept override {}
        void EnableLogging(bool) noexcept override {}
        void SetRetryPolicy(const client::RetryPolicy &) noexcept override {}
        Sent sent;
    };

    // Answers synchronously inside SendRequest, so the exporter's handler runs on the calling
    // thread before SendRequest returns.
    class ScriptedSession final : public client::Session
    {
    public:
        ScriptedSession(ScriptedClient *owner, std::string url) : m_owner(owner), m_url(std::move(url)) {}
        // Every call on one session returns the same request object, so all setters the exporter
        // applies land in a single Sent.
        std::shared_ptr<client::Request> CreateRequest() noexcept override { return m_request; }
        void SendRequest(std::shared_ptr<client::EventHandler> handler) noexcept override
        {
            // The session's own URL is copied in just before recording, because the request
            // setters only ever see the URI.
            m_request->sent.url = m_url;
            // record() may block here while the gate is closed, which holds the exporter's calling
            // thread inside its export.
            const int status = m_owner->record(m_request->sent);
            // A negative status sends no answer at all, leaving the exporter to rely on its own
            // timeout.
            if (status < 0)
                return; // never answers
            // Status 0 stands for a transport failure: the handler gets a NetworkError event and
            // never a response.
            if (status == 0) {
                handler->OnEvent(client::SessionState::NetworkError, {});
            } else {
                TelemetryHttpResponse response(static_cast<client::StatusCode>(status));
                handler->OnResponse(response);
            }
        }
        bool IsSessionActive() noexcept override { return true; }
        bool CancelSession() noexcept override { return true; }
        bool FinishSession() noexcept override { return true; }

    private:
        ScriptedClient *m_owner;
        std::string m_url;
        std::shared_ptr<ScriptedRequest> m_request = std::make_shared<ScriptedRequest>();
    };

    std::shared_ptr<client::Session> CreateSession(opentelemetry::nostd::string_view url) noexcept override
    {
        return std::make_shared<ScriptedSession>(this, std::string(url));
    }
    bool CancelAllSessions() noexcept override { return true; }
    bool FinishAllSessions() noexcept override { return true; }
    void SetMaxSessionsPerConnection(std::size_t) noexcept override {}

    // Appends under the mutex and wakes waitForSent, then, if the gate is closed, sleeps on the
    // same condition until open() clears it; the status is read only after the wait, so a change
    // made while held takes effect.
    int record(const Sent &sent)
    {
        std::unique_lock lock(mutex);
        this->sent.push_back(sent);
        changed.notify_all();
        if (gate) {
            changed.wait(lock, [&] { return !gate; });
        }
        return status;
    }

    // Returns the count reached, which is below the target if the timeout ran out first, so
    // callers compare it with the number they expect rather than getting a boolean.
    std::size_t waitForSent(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return sent.size() >= count; });
        return sent.size();
    }

    // Reopens the gate and wakes every request held in record() at once.
    void open()
    {
        std::lock_guard lock(mutex);
        gate = false;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sent> sent;
    int status = 200;
    // Set directly by tests before records are pushed; it is read only under the mutex.
    bool gate = false; // hold every request until open()
};

// Logs parse errors instead of failing, so a broken body shows up as an empty object and a later
// comparison fails.
QJsonObject parse(const std::string &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString();
    return document.object();
}

// Turns an OTLP key/value list into an object keyed by attribute name; if a key repeats, the last
// entry wins.
QJsonObject attributesOf(const QJsonArray &list)
{
    QJsonObject map;
    for (const auto &entry : list)
        map.insert(entry.toObject().value("key").toString(), entry.toObject().value("value"));
    return map;
}

// Full SDK chain of logger, batch processor, OTLP HTTP exporter and scripted client; the defaults
// (queue 16, batch 1, 5 ms delay) make each record go out on its own request soon after it is
// emitted.
struct Pipeline
{
    std::shared_ptr<ScriptedClient> http = std::make_shared<ScriptedClient>();
    std::unique_ptr<logs_sdk::LoggerProvider> provider;
    std::shared_ptr<opentelemetry::logs::Logger> logger;

    explicit Pipeline(std::size_t queue = 16, std::size_t batch = 1, int delayMs = 5)
    {
        otlp::OtlpHttpLogRecordExporterOptions options;
        options.url = "https://collector.example.invalid:4318/v1/logs";
        // The 200 ms value is checked as the request timeout in the mapping test.
        options.timeout = std::chrono::milliseconds(200);
        logs_sdk::BatchLogRecordProcessorOptions batchOptions;
        batchOptions.max_queue_size = queue;
        batchOptions.max_export_batch_size = batch;
        batchOptions.schedule_delay_millis = std::chrono::milliseconds(delayMs);
        provider = logs_sdk::LoggerProviderFactory::Create(
            logs_sdk::BatchLogRecordProcessorFactory::Create(otlp::OtlpHttpLogRecordExporterFactory::Create(options, http),
                                                             batchOptions),
            opentelemetry::sdk::resource::Resource::Create({{"service.name", std::string("svc")}}));
        // The scope takes its name from the second argument; no version or schema is given, so
        // only the name appears in the serialized scope.
        logger = provider->GetLogger("scope.name", "scope.name");
    }

    // Emits an Info record with only a body; the batch processor queues it and its worker thread
    // exports it later.
    void push(const std::string &body)
    {
        auto record = logger->CreateLogRecord();
        record->SetSeverity(opentelemetry::logs::Severity::kInfo);
        record->SetBody(opentelemetry::nostd::string_view(body));
        logger->EmitLogRecord(std::move(record));
    }
};

} // namespace

class OtelSubsetTest : public QObject
{
    Q_OBJECT

private slots:
    void requestFollowsTheOtlpJsonMapping();
    void attributeValuesAreTyped_data();
    void attributeValuesAreTyped();
    void stringsAreValidJsonWhateverTheBytes_data();
    void stringsAreValidJsonWhateverTheBytes();
    void batchesHoldAtMostTheBatchSize();
    void fullQueueDropsAndShutdownDrainsThroughTheExporter();
    void exportFailsOnErrorStatusAndTimeout();
    void resourceMergeLetsTheCallerWin();
};

void OtelSubsetTest::requestFollowsTheOtlpJsonMapping()
{
    // Default pipeline with batch size 1, so the one record below produces exactly one request.
    Pipeline pipeline;
    auto record = pipeline.logger->CreateLogRecord();
    record->SetTimestamp(opentelemetry::common::SystemTimestamp(std::chrono::nanoseconds(1700000000123456789LL)));
    record->SetObservedTimestamp(opentelemetry::common::SystemTimestamp(std::chrono::nanoseconds(1700000000123456790LL)));
    record->SetSeverity(opentelemetry::logs::Severity::kWarn);
    record->SetBody(opentelemetry::nostd::string_view(""));
    record->SetAttribute("k", opentelemetry::nostd::string_view("v"));
    pipeline.logger->EmitLogRecord(std::move(record));
    // Five seconds is a ceiling, not a delay, because waitForSent returns as soon as the request
    // is recorded.
    QCOMPARE(pipeline.http->waitForSent(1, std::chrono::seconds(5)), 1u);

    const auto &sent = pipeline.http->sent.front();
    QCOMPARE(sent.url, std::string("https://collector.example.invalid:4318/v1/logs"));
    // Only the path part of the configured URL is set as the request URI, while the session keeps
    // the full URL.
    QCOMPARE(sent.uri, std::string("/v1/logs"));
    QVERIFY(sent.method == client::Method::Post);
    QCOMPARE(sent.timeout.count(), 200);

    const QJsonObject request = parse(sent.body);
    // The top level holds nothing but resourceLogs.
    QCOMPARE(request.keys(), QStringList{"resourceLogs"});
    const QJsonObject resourceLogs = request["resourceLogs"].toArray().first().toObject();
    const QJsonObject resource = attributesOf(resourceLogs["resource"]["attributes"].toArray());
    QCOMPARE(resource["service.name"]["stringValue"].toString(), QString("svc"));
    // The SDK's own telemetry attributes are merged into the resource next to the caller's
    // service.name.
    QCOMPARE(resource["telemetry.sdk.name"]["stringValue"].toString(), QString("pawsel-otel"));
    QCOMPARE(resource["telemetry.sdk.language"]["stringValue"].toString(), QString("cpp"));
    QVERIFY(!resource["telemetry.sdk.version"]["stringValue"].toString().isEmpty());

    const QJsonObject scopeLogs = resourceLogs["scopeLogs"].toArray().first().toObject();
    QCOMPARE(scopeLogs["scope"].toObject(), QJsonObject({{"name", "scope.name"}}));
    const QJsonArray records = scopeLogs["logRecords"].toArray();
    QCOMPARE(records.size(), 1);
    const QJsonObject log = records.first().toObject();
    // 64-bit integers travel as decimal strings, enums as numbers, empty oneofs stay present.
    QCOMPARE(log["timeUnixNano"], QJsonValue("1700000000123456789"));
    QCOMPARE(log["observedTimeUnixNano"], QJsonValue("1700000000123456790"));
    // Warn severity maps to OTLP severity number 13, sent as a JSON number, not a string.
    QCOMPARE(log["severityNumber"], QJsonValue(13));
    QCOMPARE(log["severityText"], QJsonValue("WARN"));
    // An empty string body still appears as a stringValue holding an empty string.
    QCOMPARE(log["body"].toObject(), QJsonObject({{"stringValue", ""}}));
    QCOMPARE(log["attributes"].toArray(),
             QJsonArray({QJsonObject{{"key", "k"}, {"value", QJsonObject{{"stringValue", "v"}}}}}));
    // No trace context was set, so the trace and span ids and the flags are omitted rather than
    // sent as zeros.
    QVERIFY(!log.contains("traceId") && !log.contains("spanId") && !log.contains("flags"));
}

void OtelSubsetTest::attributeValuesAreTyped_data()
{
    // kind indexes the values array in attributeValuesAreTyped, so the rows must stay in the same
    // order as that array.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("bool") << 0 << QJsonObject{{"boolValue", true}};
    // The int64 minimum is sent as a decimal string, so no precision is lost in JSON.
    QTest::newRow("int64 min") << 1 << QJsonObject{{"intValue", "-9223372036854775808"}};
    // A 32-bit value is widened and sent as intValue like any other integer.
    QTest::newRow("int32") << 2 << QJsonObject{{"intValue", "-7"}};
    QTest::newRow("double") << 3 << QJsonObject{{"doubleValue", 1.5}};
    // JSON has no NaN or infinity literal, so these go out as the strings NaN and -Infinity.
    QTest::newRow("nan") << 4 << QJsonObject{{"doubleValue", "NaN"}};
    QTest::newRow("-inf") << 5 << QJsonObject{{"doubleValue", "-Infinity"}};
    // The uint64 maximum does not fit an int64 intValue, so it is sent as doubleValue and rounds
    // to 2^64.
    QTest::newRow("uint64 beyond int64") << 6 << QJsonObject{{"doubleValue", 18446744073709551615.0}};
    QTest::newRow("c string") << 7 << QJsonObject{{"stringValue", "abc"}};
}

void OtelSubsetTest::attributeValuesAreTyped()
{
    QFETCH(int, kind);
    QFETCH(QJsonObject, expected);
    // The const char* literal "abc" becomes its own alternative in the variant; row "c string"
    // checks that it serializes as stringValue.
    const opentelemetry::common::AttributeValue values[] = {
        true,
        std::numeric_limits<int64_t>::min(),
        int32_t(-7),
        1.5,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<uint64_t>::max(),
        "abc",
    };
    auto record = std::make_unique<otlp::OtlpLogRecordable>();
    record->SetAttribute("a", values[kind]);
    std::vector<std::unique_ptr<logs_sdk::Recordable>> records;
    records.push_back(std::move(record));
    // Calls the static serializer directly, so this test needs no provider, batch processor or
    // HTTP client.
    const QJsonObject request = parse(otlp::OtlpHttpLogRecordExporter::SerializeJson(records));
    const QJsonObject log =
        request["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0].toObject();
    QCOMPARE(log["attributes"][0]["value"].toObject(), expected);
}

void OtelSubsetTest::stringsAreValidJsonWhateverTheBytes_data()
{
    // Each row pairs raw body bytes with the text the parsed JSON body must equal; the malformed
    // rows check that any input bytes still yield parseable JSON.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quotes and controls") << QByteArray("a\"b\\c\n\x01") << QString("a\"b\\c\n\x01");
    QTest::newRow("chinese") << QByteArray("\xe4\xb8\xad\xe6\x96\x87") << QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << QString::fromUtf8("a\xef\xbf\xbdz");
    QTest::newRow("truncated sequence") << QByteArray("a\xe4\xb8") << QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd");
}

void OtelSubsetTest::stringsAreValidJsonWhateverTheBytes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    auto record = std::make_unique<otlp::OtlpLogRecordable>();
    // Length is passed explicitly so embedded control bytes and invalid sequences reach the
    // recordable unchanged.
    record->SetBody(opentelemetry::nostd::string_view(input.constData(), static_cast<size_t>(input.size())));
    std::vector<std::unique_ptr<logs_sdk::Recordable>> records;
    records.push_back(std::move(record));
    const std::string json = otlp::OtlpHttpLogRecordExporter::SerializeJson(records);
    // Qt's UTF-8 decoder substitutes for invalid sequences, so this round trip gives back
    // identical bytes only if the serializer wrote valid UTF-8.
    QVERIFY(QString::fromUtf8(json.data(), static_cast<qsizetype>(json.size())).toUtf8() == QByteArray::fromStdString(json));
    const QJsonObject request = parse(json);
    QCOMPARE(request["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]["body"]["stringValue"].toString(), expected);
}

void OtelSubsetTest::batchesHoldAtMostTheBatchSize()
{
    // Batch size 3 with a 50 ms delay: the gate below holds the first export so that several
    // records are queued before any batch is cut.
    Pipeline pipeline(/*queue*/ 16, /*batch*/ 3, /*delay*/ 50);
    pipeline.http->gate = true;
    for (int i = 0; i < 7; ++i)
        pipeline.push("r" + std::to_string(i));
    pipeline.http->open();
    // Seven records in batches of at most three need at least ceil(7/3) = 3 requests; only those
    // three are awaited.
    QCOMPARE(pipeline.http->waitForSent(3, std::chrono::seconds(5)), 3u);
    // ForceFlush drains whatever is still queued, so after it every one of the seven records has
    // been sent.
    QVERIFY(pipeline.provider->ForceFlush(std::chrono::seconds(5)));
    int total = 0;
    // The lock keeps the vector still while it is read, since record() appends under the same
    // mutex.
    std::lock_guard lock(pipeline.http->mutex);
    for (const auto &sent : pipeline.http->sent) {
        const int n = static_cast<int>(parse(sent.body)["resourceLogs"][0]["scopeLogs"][0]["logRecords"].toArray().size());
        QVERIFY(n >= 1 && n <= 3);
        total += n;
    }
    // The sum proves no record was lost or repeated across batches, however the worker split them.
    QCOMPARE(total, 7);
}

void OtelSubsetTest::fullQueueDropsAndShutdownDrainsThroughTheExporter()
{
    // With a queue of two and one record per batch, the first record is in the blocked export
    // while the next two fill the queue.
    Pipeline pipeline(/*queue*/ 2, /*batch*/ 1, /*delay*/ 5);
    pipeline.http->gate = true;
    pipeline.push("first");
    // Waiting here ensures the worker has already taken "first" out of the queue before the queue
    // is filled.
    QCOMPARE(pipeline.http->waitForSent(1, std::chrono::seconds(5)), 1u); // worker blocked in export
    pipeline.push("second");
    pipeline.push("third");
    pipeline.push("fourth"); // queue of two is full
    // Shutdown waits for the worker, and the worker waits on the gate, so another thread opens the
    // gate after 20 ms to let both finish.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipeline.http->open();
    });
    // Shutdown drains the two queued records through the exporter before returning.
    QVERIFY(pipeline.provider->Shutdown());
    opener.join();
    std::lock_guard lock(pipeline.http->mutex);
    // One from before the gate plus the two queued ones makes three; "fourth" was dropped when it
    // found the queue full.
    QCOMPARE(pipeline.http->sent.size(), 3u);
    // After shutdown nothing more is created.
    QVERIFY(!pipeline.logger->CreateLogRecord());
}

void OtelSubsetTest::exportFailsOnErrorStatusAndTimeout()
{
    // Each status takes one path in ScriptedSession: 2xx succeed, 302, 400 and 500 are error
    // responses, 0 is a network error, and -1 never answers and ends on the 30 ms timeout.
    for (const int status : {200, 204, 302, 400, 500, 0, -1}) {
        // Fresh client and exporter for each status, so no earlier state carries over.
        auto http = std::make_shared<ScriptedClient>();
        http->status = status;
        otlp::OtlpHttpLogRecordExporterOptions options;
        options.timeout = std::chrono::milliseconds(30);
        auto exporter = otlp::OtlpHttpLogRecordExporterFactory::Create(options, http);
        std::vector<std::unique_ptr<logs_sdk::Recordable>> records;
        records.push_back(exporter->MakeRecordable());
        const auto started = std::chrono::steady_clock::now();
        const ExportResult result = exporter->Export(records);
        const bool success = status >= 200 && status < 300;
        QCOMPARE(result == ExportResult::kSuccess, success);
        // The two-second bound shows that the unanswered case ends on the configured timeout
        // rather than hanging.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(2));
        QVERIFY(exporter->Shutdown());
        // After Shutdown an export fails at once, even with a status that would have succeeded.
        QVERIFY(exporter->Export(records) == ExportResult::kFailure);
    }
}

void OtelSubsetTest::resourceMergeLetsTheCallerWin()
{
    using opentelemetry::sdk::resource::Resource;
    // Merge gives the argument's values priority over the receiver's on shared keys, so both
    // caller values replace the defaults.
    const Resource merged = Resource::GetDefault().Merge(
        Resource::Create({{"service.name", std::string("mine")}, {"telemetry.sdk.name", std::string("x")}}));
    QCOMPARE(std::get<std::string>(merged.GetAttributes().at("service.name")), std::string("mine"));
    QCOMPARE(std::get<std::string>(merged.GetAttributes().at("telemetry.sdk.name")), std::string("x"));
    // Merge returns a new resource; the default still reports unknown_service afterwards.
    QCOMPARE(std::get<std::string>(Resource::GetDefault().GetAttributes().at("service.name")),
             std::string("unknown_service"));
}

QTEST_GUILESS_MAIN(OtelSubsetTest)
#include "tst_otel_subset.moc"
