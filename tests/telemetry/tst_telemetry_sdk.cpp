// The telemetry log pipeline end to end against a loopback collector.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

#include <telemetry/TelemetrySdk.h>

#include "LoopbackHttpServer.h"

namespace {

// Returns the first log record of the first resource and scope in an OTLP JSON body. A missing
// level yields an empty object.
QJsonObject logRecordOf(const LoopbackHttpServer::Request &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    return body["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0].toObject();
}

// Turns an OTLP key/value attribute list into an object keyed by name, so comparisons ignore the
// order of the list.
QJsonObject attributesOf(const QJsonArray &list)
{
    QJsonObject map;
    for (const auto &entry : list)
        map.insert(entry.toObject().value("key").toString(), entry.toObject().value("value"));
    return map;
}

// Members are destroyed in reverse order, so sdk goes first, before the manager and collector it
// uses.
struct Fixture
{
    LoopbackHttpServer collector;
    QNetworkAccessManager manager;
    QList<int> statuses;
    std::unique_ptr<TelemetrySdk> sdk;

    // Returns false when the collector cannot start, leaving sdk null. Each export status reaches
    // statuses through the callback.
    bool start(int maxQueue = 100, int exportTimeoutMs = 3000)
    {
        if (!collector.start())
            return false;
        sdk = std::make_unique<TelemetrySdk>(collector.url("/v1/logs"), &manager, maxQueue, 1, exportTimeoutMs,
                                             [this](int status) { statuses.append(status); });
        return true;
    }
};

} // namespace

class TelemetrySdkTest : public QObject
{
    Q_OBJECT

private slots:
    void exportsOneOtlpJsonRecordPerRequest();
    void severityFollowsTheMessageType_data();
    void severityFollowsTheMessageType();
    void numbersAreRangeCheckedBeforeConversion_data();
    void numbersAreRangeCheckedBeforeConversion();
    void fullQueueDropsAndCounts();
    void failedExportIsLostButThePipelineGoesOn();
    void stopDoesNotWaitForAStuckCollector();
    void recordsFromManyThreadsAreAllAccountedFor();
};

// Two records produce two POSTs, so each request carries a single record.
void TelemetrySdkTest::exportsOneOtlpJsonRecordPerRequest()
{
    Fixture f;
    QVERIFY(f.start());
    // The whole double 42.0 is sent as intValue "42". The null, list and object attributes are
    // dropped. The 64-bit value 9007199254740993 survives exactly because integers travel as
    // decimal strings.
    QJsonObject attributes{{"whole", 42.0}, {"fraction", 0.25}, {"flag", true}, {"text", "hello"},
                           {"nothing", QJsonValue::Null}, {"list", QJsonArray{1, 2}}, {"object", QJsonObject{{"a", 1}}},
                           {"big", qint64(9007199254740993LL)}};
    f.sdk->record(QStringLiteral("the body"), attributes, QtInfoMsg, QStringLiteral("request"));
    f.sdk->record(QString(), {}, QtWarningMsg, QStringLiteral("log"));
    QTRY_COMPARE(f.statuses, (QList<int>{200, 200}));
    QTRY_COMPARE(f.sdk->pendingCount(), 0);
    QCOMPARE(f.collector.requests().size(), 2);

    const auto &request = f.collector.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/v1/logs"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonObject resource = attributesOf(body["resourceLogs"][0]["resource"]["attributes"].toArray());
    QCOMPARE(resource["service.name"], QJsonValue(QJsonObject{{"stringValue", "qv.web.quillorin-pc"}}));
    QCOMPARE(resource["service.namespace"], QJsonValue(QJsonObject{{"stringValue", "quillorin"}}));
    QCOMPARE(resource["telemetry.sdk.name"], QJsonValue(QJsonObject{{"stringValue", "pawsel-otel"}}));
    QCOMPARE(resource["telemetry.sdk.language"], QJsonValue(QJsonObject{{"stringValue", "cpp"}}));
    QCOMPARE(body["resourceLogs"][0]["scopeLogs"][0]["scope"].toObject(),
             QJsonObject({{"name", "quillorin.pc.telemetry"}}));

    const QJsonObject log = logRecordOf(request);
    QCOMPARE(log["severityNumber"], QJsonValue(9));
    QCOMPARE(log["severityText"], QJsonValue("request"));
    QCOMPARE(log["body"].toObject(), QJsonObject({{"stringValue", "the body"}}));
    bool ok = false;
    // Timestamps are nanosecond decimal strings. The record time must lie within a minute of now,
    // and the observed time must not be earlier.
    const qint64 time = log["timeUnixNano"].toString().toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(qAbs(time / 1000000 - QDateTime::currentMSecsSinceEpoch()) < 60000);
    QVERIFY(log["observedTimeUnixNano"].toString().toLongLong() >= time);
    QCOMPARE(attributesOf(log["attributes"].toArray()),
             QJsonObject({{"whole", QJsonObject{{"intValue", "42"}}},
                          {"fraction", QJsonObject{{"doubleValue", 0.25}}},
                          {"flag", QJsonObject{{"boolValue", true}}},
                          {"text", QJsonObject{{"stringValue", "hello"}}},
                          {"big", QJsonObject{{"intValue", "9007199254740993"}}}}));

    const QJsonObject second = logRecordOf(f.collector.requests().at(1));
    // An empty body is still sent as an empty stringValue, and empty attributes omit the key.
    QCOMPARE(second["body"].toObject(), QJsonObject({{"stringValue", ""}}));
    QCOMPARE(second["severityText"], QJsonValue("log"));
    QVERIFY(!second.contains("attributes"));
}

// An unknown message type such as 77 falls back to the info severity, 9.
void TelemetrySdkTest::severityFollowsTheMessageType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("number");
    QTest::newRow("debug") << int(QtDebugMsg) << 5;
    QTest::newRow("info") << int(QtInfoMsg) << 9;
    QTest::newRow("warning") << int(QtWarningMsg) << 13;
    QTest::newRow("critical") << int(QtCriticalMsg) << 17;
    QTest::newRow("fatal") << int(QtFatalMsg) << 21;
    QTest::newRow("unknown") << 77 << 9;
}

void TelemetrySdkTest::severityFollowsTheMessageType()
{
    QFETCH(int, type);
    QFETCH(int, number);
    Fixture f;
    QVERIFY(f.start());
    f.sdk->record(QStringLiteral("b"), {}, static_cast<QtMsgType>(type), QStringLiteral("kind"));
    QTRY_COMPARE(f.collector.requests().size(), 1);
    const QJsonObject log = logRecordOf(f.collector.requests().first());
    QCOMPARE(log["severityNumber"].toInt(), number);
    QCOMPARE(log["severityText"].toString(), QString("kind"));
}

// -2^63 fits qint64 and becomes an integer. 2^63 is one past the maximum and -1e19 lies below the
// minimum, so both stay doubles, as does the fraction 2.5.
void TelemetrySdkTest::numbersAreRangeCheckedBeforeConversion_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("-2^63 is an integer") << -9223372036854775808.0 << QJsonObject{{"intValue", "-9223372036854775808"}};
    QTest::newRow("2^63 stays a double") << 9223372036854775808.0 << QJsonObject{{"doubleValue", 9223372036854775808.0}};
    QTest::newRow("1e300 stays a double") << 1e300 << QJsonObject{{"doubleValue", 1e300}};
    QTest::newRow("-1e19 stays a double") << -1e19 << QJsonObject{{"doubleValue", -1e19}};
    QTest::newRow("-3 is an integer") << -3.0 << QJsonObject{{"intValue", "-3"}};
    QTest::newRow("2.5 stays a double") << 2.5 << QJsonObject{{"doubleValue", 2.5}};
}

void TelemetrySdkTest::numbersAreRangeCheckedBeforeConversion()
{
    QFETCH(double, value);
    QFETCH(QJsonObject, expected);
    Fixture f;
    QVERIFY(f.start());
    f.sdk->record(QStringLiteral("b"), QJsonObject{{"n", value}}, QtInfoMsg, QStringLiteral("log"));
    QTRY_COMPARE(f.collector.requests().size(), 1);
    QCOMPARE(attributesOf(logRecordOf(f.collector.requests().first())["attributes"].toArray())["n"].toObject(),
             expected);
}

// With a queue of one and a silent collector, the in-flight export keeps the first record pending,
// so the second is dropped. The timeout aborts the export with status 0 and no retry. After stop,
// a record is neither queued nor counted as dropped.
void TelemetrySdkTest::fullQueueDropsAndCounts()
{
    Fixture f;
    f.collector.setHandler(LoopbackHttpServer::noAnswer);
    // The export must still be stuck when the second record arrives, also on a loaded machine.
    QVERIFY(f.start(/*maxQueue*/ 1, /*exportTimeoutMs*/ 2000));
    f.sdk->record(QStringLiteral("one"), {}, QtInfoMsg, QStringLiteral("log"));
    QTRY_COMPARE(f.collector.requests().size(), 1); // the export is in progress
    f.sdk->record(QStringLiteral("two"), {}, QtInfoMsg, QStringLiteral("log"));
    QCOMPARE(f.sdk->droppedCount(), qint64(1));
    QCOMPARE(f.sdk->pendingCount(), 1);
    QTRY_COMPARE(f.sdk->pendingCount(), 0); // the export timed out
    QTRY_COMPARE(f.statuses, QList<int>{0}); // and its stuck request was aborted
    QCOMPARE(f.collector.requests().size(), 1);

    f.sdk->stop();
    f.sdk->record(QStringLiteral("three"), {}, QtInfoMsg, QStringLiteral("log"));
    QCOMPARE(f.sdk->droppedCount(), qint64(1));
    QCOMPARE(f.sdk->pendingCount(), 0);
}

void TelemetrySdkTest::failedExportIsLostButThePipelineGoesOn()
{
    Fixture f;
    int answered = 0;
    // The first export is answered 503 and the rest 200. The callback reports the 503 as 0.
    f.collector.setHandler([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Answer answer;
        answer.status = answered++ == 0 ? 503 : 200;
        answer.body = "<html>busy</html>";
        answer.contentType = "text/html";
        return answer;
    });
    QVERIFY(f.start());
    f.sdk->record(QStringLiteral("lost"), {}, QtInfoMsg, QStringLiteral("log"));
    QTRY_COMPARE(f.statuses, QList<int>{0});
    f.sdk->record(QStringLiteral("sent"), {}, QtInfoMsg, QStringLiteral("log"));
    QTRY_COMPARE(f.statuses, (QList<int>{0, 200}));
    QCOMPARE(f.collector.requests().size(), 2); // no retry of the lost one
    QTRY_COMPARE(f.sdk->pendingCount(), 0);
}

// Five records wait behind an export stuck for up to 8000 ms. stop must return within 2 s, discard
// the queue, send nothing more and report no status. Destroying the SDK then closes its
// connection.
void TelemetrySdkTest::stopDoesNotWaitForAStuckCollector()
{
    Fixture f;
    f.collector.setHandler(LoopbackHttpServer::noAnswer);
    QVERIFY(f.start(/*maxQueue*/ 10, /*exportTimeoutMs*/ 8000));
    for (int i = 0; i < 5; ++i)
        f.sdk->record(QStringLiteral("queued"), {}, QtInfoMsg, QStringLiteral("log"));
    QTRY_COMPARE(f.collector.requests().size(), 1);
    QElapsedTimer timer;
    timer.start();
    f.sdk->stop();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(f.sdk->pendingCount(), 0);
    QTest::qWait(30);
    QCOMPARE(f.collector.requests().size(), 1);
    QCOMPARE(f.statuses, QList<int>{});
    f.sdk.reset();
    QTRY_COMPARE(f.collector.openConnections(), 0);
}

// Four threads each record 40 records into a queue of 8, for 160 records in all. Every record must
// end up either exported as its own request or counted as dropped, and at least the first 8 must
// get out.
void TelemetrySdkTest::recordsFromManyThreadsAreAllAccountedFor()
{
    Fixture f;
    QVERIFY(f.start(/*maxQueue*/ 8));
    constexpr int threads = 4;
    constexpr int perThread = 40;
    std::vector<std::thread> workers;
    std::atomic<int> finished{0};
    std::mutex serialised; // callers serialise record(), as the application telemetry does
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::lock_guard lock(serialised);
                f.sdk->record(QStringLiteral("t%1-%2").arg(t).arg(i), QJsonObject{{"i", i}}, QtInfoMsg,
                              QStringLiteral("log"));
            }
            finished.fetch_add(1);
        });
    }
    QTRY_COMPARE(finished.load(), threads); // the GUI thread keeps exporting meanwhile
    for (auto &worker : workers)
        worker.join();
    QTRY_COMPARE(f.sdk->pendingCount(), 0);
    QTRY_COMPARE(qint64(f.collector.requests().size()) + f.sdk->droppedCount(), qint64(threads * perThread));
    QVERIFY(f.collector.requests().size() >= 8);
}

QTEST_GUILESS_MAIN(TelemetrySdkTest)
#include "tst_telemetry_sdk.moc"
