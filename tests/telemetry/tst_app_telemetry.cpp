// Application telemetry end to end: an HTTPS loopback collector receives what the program
// reports, cut to the whitelist, scrubbed and enriched.
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>

#include <atomic>
#include <thread>

#include <foundation/LocalDiagnostics.h>
#include <foundation/LogCategories.h>
#include <foundation/UiFeedbackTrace.h>
#include <telemetry/AppTelemetry.h>
#include <telemetry/NetworkObservation.h>
#include <telemetry/TelemetryContext.h>

#include "LoopbackHttpServer.h"
#include "SecretSamples.h"

namespace {

// The collector's certificate, made in initTestCase (TLS objects need the application first).
struct Tls
{
    QSslCertificate certificate;
    QSslKey key;
};

Tls &tls()
{
    static Tls made;
    return made;
}

struct Exported
{
    int severityNumber = 0;
    QString severityText;
    QString body;
    QJsonObject attributes; // plain values
};

QJsonValue plain(const QJsonObject &anyValue)
{
    if (anyValue.contains("stringValue"))
        return anyValue["stringValue"];
    if (anyValue.contains("intValue"))
        return anyValue["intValue"].toString().toLongLong();
    if (anyValue.contains("doubleValue"))
        return anyValue["doubleValue"];
    return anyValue["boolValue"];
}

Exported exported(const LoopbackHttpServer::Request &request)
{
    const QJsonObject log = QJsonDocument::fromJson(request.body)
                                .object()["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]
                                .toObject();
    Exported result;
    result.severityNumber = log["severityNumber"].toInt();
    result.severityText = log["severityText"].toString();
    result.body = log["body"].toObject()["stringValue"].toString();
    for (const auto &entry : log["attributes"].toArray())
        result.attributes.insert(entry.toObject()["key"].toString(), plain(entry.toObject()["value"].toObject()));
    return result;
}

// Runs the event loop until done() holds. Unlike QTest::qWaitFor it blocks in the dispatcher,
// so each hop of an export to the GUI thread is taken at once.
bool spin(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Harness
{
    LoopbackHttpServer collector;
    std::shared_ptr<TelemetryContext> context = std::make_shared<TelemetryContext>();
    std::unique_ptr<AppTelemetry> telemetry;

    AppTelemetry::Config config()
    {
        AppTelemetry::Config c = AppTelemetry::packagedConfig(true);
        c.endpoint = collector.url("/v1/logs");
        c.exportTimeoutMs = 3000;
        c.scheduleDelayMs = 1;
        return c;
    }

    bool start(LocalDiagnostics *diagnostics = nullptr)
    {
        if (!collector.start(tls().certificate, tls().key))
            return false;
        telemetry = std::make_unique<AppTelemetry>(config(), nullptr, diagnostics, context);
        return true;
    }

    // The records that reached the collector once the sentinel arrived.
    QList<Exported> until(const QString &sentinel)
    {
        telemetry->record(sentinel, {}, QtInfoMsg);
        QList<Exported> all;
        if (!spin([&] {
                all.clear();
                for (const auto &request : collector.requests())
                    all.append(exported(request));
                return !all.isEmpty() && all.last().attributes["event.name"] == sentinel;
            }))
            return {};
        all.removeLast();
        return all;
    }
};

} // namespace

class AppTelemetryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endpointMustBeTheHttpsLogsPath_data();
    void endpointMustBeTheHttpsLogsPath();
    void settingsAreClamped_data();
    void settingsAreClamped();
    void startEventCarriesCommonAttributesAndIdentity();
    void logMessagesAreFilteredAndKinded_data();
    void logMessagesAreFilteredAndKinded();
    void onlyWhitelistedFieldsLeave();
    void networkEventsKeepReducedAddressesAndScrubbedBodies();
    void secretsNeverLeaveTheProcess_data();
    void secretsNeverLeaveTheProcess();
    void accountRequestsLeaveOnlyScrubbed_data();
    void accountRequestsLeaveOnlyScrubbed();
    void fullQueueAndStopAreCounted();
    void exportFinishedReportsTheStatus();
    void logsFromManyThreadsWhileExporting();
    void uiFeedbackBecomesPanelRoutes();
};

void AppTelemetryTest::initTestCase()
{
    QVERIFY(LoopbackHttpServer::makeCertificate(&tls().certificate, &tls().key));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(tls().certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void AppTelemetryTest::endpointMustBeTheHttpsLogsPath_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("valid") << "" << true;
    QTest::newRow("not enabled") << "off" << false;
    QTest::newRow("http") << "http" << false;
    QTest::newRow("user name") << "user" << false;
    QTest::newRow("query") << "query" << false;
    QTest::newRow("fragment") << "fragment" << false;
    QTest::newRow("empty host") << "host" << false;
    QTest::newRow("trailing slash") << "slash" << false;
    QTest::newRow("other path") << "path" << false;
}

void AppTelemetryTest::endpointMustBeTheHttpsLogsPath()
{
    QFETCH(QString, change);
    QFETCH(bool, enabled);
    Harness h;
    QVERIFY(h.collector.start(tls().certificate, tls().key));
    AppTelemetry::Config config = h.config();
    QUrl &url = config.endpoint;
    if (change == "off") config.enabled = false;
    if (change == "http") url.setScheme("http");
    if (change == "user") url.setUserName("me");
    if (change == "query") url.setQuery("a=1");
    if (change == "fragment") url.setFragment("f");
    if (change == "host") url = QUrl("https:///v1/logs");
    if (change == "slash") url.setPath("/v1/logs/");
    if (change == "path") url.setPath("/v1/traces");

    QObject owner;
    auto *telemetry = new AppTelemetry(config, nullptr, nullptr, h.context, &owner);
    telemetry->record("app.started", {}, QtInfoMsg);
    h.context->publishNetwork("api.request.completed", {}, {}, QtInfoMsg);
    QCOMPARE(telemetry->findChildren<QNetworkAccessManager *>().isEmpty(), !enabled);
    QCOMPARE(telemetry->config().enabled, enabled);
    if (enabled) {
        QTRY_COMPARE(h.collector.requests().size(), 2);
    } else {
        QCOMPARE(telemetry->pendingCount(), 0);
        QCOMPARE(telemetry->droppedCount(), qint64(0));
        QVERIFY(!h.context->publishNetwork("api.request.completed", {}, {}, QtInfoMsg)); // no sink installed
        QTest::qWait(50);
        QCOMPARE(h.collector.requests().size(), 0);
    }
}

void AppTelemetryTest::settingsAreClamped_data()
{
    QTest::addColumn<int>("maxQueue");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("maxQueueAfter");
    QTest::addColumn<int>("timeoutAfter");
    QTest::addColumn<int>("delayAfter");
    QTest::newRow("low") << 0 << 5 << 0 << 1 << 10 << 1;
    QTest::newRow("high") << 5000 << 60000 << 5000 << 1000 << 10000 << 1000;
    QTest::newRow("inside") << 100 << 3000 << 250 << 100 << 3000 << 250;
}

void AppTelemetryTest::settingsAreClamped()
{
    QFETCH(int, maxQueue);
    QFETCH(int, timeout);
    QFETCH(int, delay);
    Harness h;
    QVERIFY(h.collector.start(tls().certificate, tls().key));
    AppTelemetry::Config config = h.config();
    config.maxQueue = maxQueue;
    config.exportTimeoutMs = timeout;
    config.scheduleDelayMs = delay;
    AppTelemetry telemetry(config, nullptr, nullptr, nullptr);
    QTEST(telemetry.config().maxQueue, "maxQueueAfter");
    QTEST(telemetry.config().exportTimeoutMs, "timeoutAfter");
    QTEST(telemetry.config().scheduleDelayMs, "delayAfter");
    QVERIFY(AppTelemetry::packagedConfig(false).endpoint.host().endsWith(".invalid"));
    QCOMPARE(AppTelemetry::packagedConfig(true).endpoint.path(), QString("/v1/logs"));
}

void AppTelemetryTest::startEventCarriesCommonAttributesAndIdentity()
{
    Harness h;
    h.context->setAccount("u1", "138****5678");
    QVERIFY(h.start());
    h.telemetry->record("app.started", {}, QtInfoMsg);
    QTRY_COMPARE(h.collector.requests().size(), 1);
    const Exported e = exported(h.collector.requests().first());
    QCOMPARE(e.severityNumber, 9);
    QCOMPARE(e.severityText, QString("lifecycle"));
    QCOMPARE(e.body, QString());
    QJsonObject attributes = e.attributes;
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(attributes.take("session_id").toString())
                .hasMatch());
    QCOMPARE(attributes, QJsonObject({{"env", "production"},
                                      {"appVersion", "1.7.3"},
                                      {"buildId", "277"},
                                      {"platform", QSysInfo::productType()},
                                      {"architecture", QSysInfo::buildCpuArchitecture()},
                                      {"process.role", "main"},
                                      {"event.name", "app.started"},
                                      {"event.source", "quillorin-pc"},
                                      {"user_id", "u1"},
                                      {"phone", "138****5678"}}));
    QTRY_COMPARE(h.telemetry->pendingCount(), 0);
}

void AppTelemetryTest::logMessagesAreFilteredAndKinded_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name"); // empty: nothing is sent
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QJsonObject>("attributes"); // must hold these

    const int info = QtInfoMsg, warning = QtWarningMsg, critical = QtCriticalMsg, debug = QtDebugMsg;
    const QString saveFailed = R"({"event":"save_failed","op_id":"3","path":"/home/a/x","category":"forged","result":"error"})";
    QTest::newRow("info of storage") << info << "quillorin.storage" << saveFailed << "" << "" << "" << QJsonObject{};
    QTest::newRow("structured warning of storage")
        << warning << "quillorin.storage" << saveFailed << "save_failed" << "storage" << ""
        << QJsonObject{{"category", "quillorin.storage"}, {"op_id", "3"}, {"result", "error"}};
    QTest::newRow("unstructured warning of render") << warning << "quillorin.render" << "texture lost" << "app.log" << "render"
                                                    << "texture lost" << QJsonObject{{"category", "quillorin.render"}};
    QTest::newRow("unstructured info of lifecycle") << info << "quillorin.lifecycle" << "texture lost" << "app.log"
                                                    << "lifecycle" << "texture lost" << QJsonObject{};
    QTest::newRow("unstructured info of network") << info << "quillorin.network" << "texture lost" << "" << "" << "" << QJsonObject{};
    QTest::newRow("broken structured text") << warning << "quillorin.media" << "  {\"event\": oops" << "app.log" << "media"
                                            << "" << QJsonObject{};
    QTest::newRow("local only") << warning << "quillorin.network"
                                << R"({"event":"network.transport.error","telemetry.local_only":true})" << "" << "" << "" << QJsonObject{};
    QTest::newRow("remote handled request") << warning << "quillorin.network"
                                            << R"({"event":"api.request.failed","telemetry.remote_handled":true})" << "" << ""
                                            << "" << QJsonObject{};
    QTest::newRow("remote handled other event") << warning << "quillorin.network"
                                                << R"({"event":"sync_failed","telemetry.remote_handled":true})"
                                                << "sync_failed" << "network" << "" << QJsonObject{};
    QTest::newRow("critical without kind") << critical << "quillorin.windowfollow" << "lost window" << "app.log" << "error"
                                           << "lost window" << QJsonObject{};
    QTest::newRow("warning without kind") << warning << "quillorin.windowfollow" << "lost window" << "app.log" << "log"
                                          << "lost window" << QJsonObject{};
    QTest::newRow("crash capture") << warning << "quillorin.crash_capture" << "handler gone" << "app.log" << "crash" << "handler gone" << QJsonObject{};
    QTest::newRow("toy invitation") << warning << "quillorin.toy.invitation" << "x" << "app.log" << "toy" << "x" << QJsonObject{};
    QTest::newRow("debug") << debug << "quillorin.interaction" << "x" << "" << "" << "" << QJsonObject{};
    QTest::newRow("foreign category") << warning << "qt.network.ssl" << "x" << "" << "" << "" << QJsonObject{};
    QTest::newRow("ui event") << info << "quillorin.interaction" << R"({"event":"ui_presented","op_id":"9","surface":"pet_share"})"
                              << "ui_presented" << "ui" << ""
                              << QJsonObject{{"surface", "pet_share"}, {"path", "/panel/dialog/pet-share"}, {"ui.window", "panel"}};
    QTest::newRow("interaction without ui_") << info << "quillorin.interaction" << R"({"event":"drag_started"})"
                                             << "drag_started" << "ui" << "" << QJsonObject{};
}

void AppTelemetryTest::logMessagesAreFilteredAndKinded()
{
    QFETCH(int, level);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, body);
    QFETCH(QJsonObject, attributes);
    Harness h;
    QVERIFY(h.start());
    h.telemetry->captureLog(static_cast<QtMsgType>(level), category, message);
    const QList<Exported> sent = h.until("sentinel");
    if (name.isEmpty()) {
        QCOMPARE(sent.size(), 0);
        return;
    }
    QCOMPARE(sent.size(), 1);
    const Exported &e = sent.first();
    QCOMPARE(e.attributes["event.name"].toString(), name);
    QCOMPARE(e.severityText, kind);
    QCOMPARE(e.body, body);
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        QCOMPARE(e.attributes.value(it.key()), it.value());
    QVERIFY(!e.attributes.contains("path") || name.startsWith("ui_"));
    QVERIFY(!e.attributes.contains("event"));
}

void AppTelemetryTest::onlyWhitelistedFieldsLeave()
{
    Harness h;
    QVERIFY(h.start());
    const QJsonObject fields{{"op_id", "7"},
                             {"elapsed_ms", 12},
                             {"access_token", "tok-123"},
                             {"nested", QJsonObject{{"a", 1}}},
                             {"list", QJsonArray{1}},
                             {"stage", QJsonValue::Null},
                             {"state", QString("word ").repeated(300)},
                             {"message", "see https://x.example/y now"},
                             {"url.path", "/digital-pet/api/v1" + QString("/update").repeated(30)}};
    h.telemetry->record(QString(100, 'e'), fields, QtWarningMsg);
    h.telemetry->record("with_query_path", {{"url.path", "/digital-pet/api/v1/pets?x=1"}}, QtInfoMsg);
    h.telemetry->record("outside_path", {{"url.path", "/somewhere/else"}}, QtInfoMsg);
    const QList<Exported> sent = h.until("sentinel");
    QCOMPARE(sent.size(), 3);
    const Exported &e = sent.first();
    QCOMPARE(e.body, QString("see <redacted-url> now"));
    QCOMPARE(e.attributes["op_id"].toString(), QString("7"));
    QCOMPARE(e.attributes["elapsed_ms"].toInt(), 12);
    QCOMPARE(e.attributes["event.name"].toString(), QString(80, 'e'));
    QCOMPARE(e.attributes["state"].toString(), QString("word ").repeated(300).left(512));
    const QString route = e.attributes["url.path"].toString();
    QCOMPARE(route.size(), 180);
    QVERIFY(route.startsWith("/digital-pet/api/v1/update/update/"));
    for (const char *gone : {"access_token", "nested", "list", "stage", "message"})
        QVERIFY2(!e.attributes.contains(gone), gone);
    QVERIFY(!h.collector.requests().first().body.contains("tok-123"));
    QVERIFY(!sent.at(1).attributes.contains("url.path"));
    QVERIFY(!sent.at(2).attributes.contains("url.path"));
}

void AppTelemetryTest::networkEventsKeepReducedAddressesAndScrubbedBodies()
{
    Harness h;
    h.context->setAccount("u1", "");
    QVERIFY(h.start());
    const QJsonObject identity{{"user_id", "u1"}, {"pet_id", "p1"}, {"pet_name", "Mochi"}, {"phone", "13812345678"}};
    QVERIFY(h.context->publishNetwork("network.request.completed",
                                      {{"url.full", "https://me:pw@img.example.com/a/13812345678.png?sig=x#f"},
                                       {"url.path", "/external/resource"},
                                       {"http.method", "GET"},
                                       {"http.status_code", 200},
                                       {"http.request.duration_ms", 250},
                                       {"request.body", R"({"token":"abc","n":1})"},
                                       {"response.body_omitted", "non_json"},
                                       {"telemetry.remote_handled", true}},
                                      identity, QtInfoMsg));
    h.context->publishNetwork("api.request.failed",
                              {{"url.full", "https://evil.example/x"},
                               {"url.path", "/digital-pet/api/v1/pets/42/update"},
                               {"response.body_omitted", "weird"},
                               {"response.body", R"({"code":45001,"data":{"phone":"138****5678"}})"},
                               {"api.business_code", 45001}},
                              {}, QtWarningMsg);
    const QList<Exported> sent = h.until("sentinel");
    QCOMPARE(sent.size(), 2);

    const Exported &image = sent.first();
    QCOMPARE(image.severityText, QString("request"));
    QCOMPARE(image.attributes["url.full"].toString(), QString("https://img.example.com/a/:redacted.png"));
    QCOMPARE(image.attributes["url.path"].toString(), QString("/a/:redacted.png"));
    QCOMPARE(image.attributes["request.pathname"].toString(), QString("/a/:redacted.png"));
    QCOMPARE(image.attributes["request.body"].toString(), QString(R"({"n":1,"token":"<redacted>"})"));
    QCOMPARE(image.attributes["response.body_omitted"].toString(), QString("non_json"));
    QCOMPARE(image.attributes["response.time"].toDouble(), 0.25);
    QCOMPARE(image.attributes["response.status"].toInt(), 200);
    QCOMPARE(image.attributes["user_id"].toString(), QString("u1"));
    QCOMPARE(image.attributes["pet_id"].toString(), QString("p1"));
    QCOMPARE(image.attributes["pet_name"].toString(), QString("Mochi"));
    QVERIFY(!image.attributes.contains("phone"));
    QVERIFY(!image.attributes.contains("telemetry.remote_handled"));

    const Exported &api = sent.at(1);
    QCOMPARE(api.severityNumber, 13);
    QCOMPARE(api.attributes["url.path"].toString(), QString("/digital-pet/api/v1/pets/:id/update"));
    QVERIFY(!api.attributes.contains("url.full"));
    QVERIFY(!api.attributes.contains("response.body_omitted"));
    QCOMPARE(api.attributes["response.body"].toString(), QString(R"({"code":45001,"data":{"phone":"138****5678"}})"));
    QCOMPARE(api.attributes["response.errno"].toInt(), 45001);
    QVERIFY(!api.attributes.contains("user_id")); // request events take identity from their request only
}

void AppTelemetryTest::secretsNeverLeaveTheProcess_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    QTest::newRow("bearer token") << "auth failed: Bearer sk-live-abcdef" << "sk-live-abcdef";
    QTest::newRow("token parameter") << "GET /x?token=tq-secret-9&a=1" << "tq-secret-9";
    QTest::newRow("access token in a URL") << "https://h.example/x?access_token=at-secret-7" << "at-secret-7";
    QTest::newRow("secret pair") << "password=hunter2pass" << "hunter2pass";
    QTest::newRow("client secret pair") << "client_secret=cs-secret-3" << "cs-secret-3";
    QTest::newRow("camel-case key pair") << "retry with accessToken=at-secret-8" << "at-secret-8";
    QTest::newRow("api key pair") << "apiKey: ak-secret-4" << "ak-secret-4";
    QTest::newRow("session pair") << "session_id=sid-secret-2" << "sid-secret-2";
    QTest::newRow("basic credentials") << "Authorization: Basic dXNlcjpwYXNzd29yZA==" << "dXNlcjpwYXNzd29yZA==";
    QTest::newRow("other authorization scheme") << "Authorization: Token tk-secret-6" << "tk-secret-6";
    QTest::newRow("signed web token") << "rejected eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl" << "eyJzdWIiOiIxIn0";
    QTest::newRow("quoted secret pair") << R"({"refresh_token": "rt-secret-5"})" << "rt-secret-5";
    QTest::newRow("URL query") << "fetch https://h.example/p?user=alice-q" << "alice-q";
    QTest::newRow("mac home") << "open /Users/alicehome/Documents/a" << "alicehome";
    QTest::newRow("windows home") << "open C:\\Users\\alicehome\\a" << "alicehome";
    QTest::newRow("linux home") << "open /home/alicehome/x" << "alicehome";
    QTest::newRow("root home") << "open /root/privdir/x" << "privdir";
    QTest::newRow("phone") << "sms to 13812345678 failed" << "13812345678";
    QTest::newRow("+86 phone") << "sms to +8613812345678 failed" << "13812345678";
    QTest::newRow("+86 spaced phone") << "sms to +86 138 1234 5678 failed" << "1234 5678";
    QTest::newRow("0086 phone") << "sms to 008613812345678 failed" << "13812345678";
    QTest::newRow("sms code") << "sms_code=654321" << "654321";
    QTest::newRow("verification code number") << "code 654321 sent" << "654321";
    QTest::newRow("e-mail") << "user alice@example.com" << "alice@example.com";
    // The shapes every output is checked against, the local log files included.
    for (const SecretSample &sample : secretSamples())
        QTest::addRow("shared: %s", sample.name) << sample.text << sample.secret;
}

void AppTelemetryTest::secretsNeverLeaveTheProcess()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    Harness h;
    QVERIFY(h.start());
    h.telemetry->record("custom", {{"message", text}, {"state", text}, {"result", text}}, QtWarningMsg);
    h.telemetry->captureLog(QtWarningMsg, "quillorin.storage", text);
    h.telemetry->captureLog(QtWarningMsg, "quillorin.storage",
                            QString::fromUtf8(QJsonDocument(QJsonObject{{"event", "e"}, {"action", text}}).toJson()));
    h.telemetry->record(text, {}, QtWarningMsg);
    h.context->publishNetwork("api.request.failed", {{"request.body", QString::fromUtf8(QJsonDocument(QJsonObject{{"detail", text}}).toJson())}},
                              {}, QtWarningMsg);
    QCOMPARE(h.until("sentinel").size(), 5);
    for (const auto &request : h.collector.requests())
        QVERIFY2(!request.body.contains(secret.toUtf8()), request.body.constData());
}

void AppTelemetryTest::accountRequestsLeaveOnlyScrubbed_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body"); // empty: a GET
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("secrets");

    QTest::newRow("sms sign-in")
        << "api" << "/digital-pet/api/v1/auth/login/phone" << QByteArray()
        << QByteArray(R"({"phone":"13812345678","code":"654321"})")
        << QByteArray(R"({"code":0,"message":"ok","data":{"access_token":"at-secret-1","refresh_token":"rt-secret-1",)"
                      R"("access_token_expires_at":1765000000,"user":{"user_id":"u1","phone":"13812345678"}}})")
        << QStringList{"13812345678", "654321", "at-secret-1", "rt-secret-1"};
    QTest::newRow("sms code as a number")
        << "api" << "/digital-pet/api/v1/auth/login/phone" << QByteArray()
        << QByteArray(R"({"phone":"+86 138 1234 5678","code":654321})") << QByteArray(R"({"code":45003})")
        << QStringList{"1234 5678", "654321"};
    QTest::newRow("sms send") << "api" << "/digital-pet/api/v1/auth/sms/send" << QByteArray()
                              << QByteArray(R"({"phone":"+8613812345678"})") << QByteArray(R"({"code":0})")
                              << QStringList{"13812345678"};
    QTest::newRow("token refresh")
        << "api" << "/digital-pet/api/v1/auth/refresh" << QByteArray()
        << QByteArray(R"({"access_token":"at-old-2","refresh_token":"rt-old-2"})")
        << QByteArray(R"({"code":0,"data":{"access_token":"at-new-2","refresh_token":"rt-new-2"}})")
        << QStringList{"at-old-2", "rt-old-2", "at-new-2", "rt-new-2"};
    QTest::newRow("logout with bearer") << "api" << "/digital-pet/api/v1/auth/logout" << QByteArray("Bearer at-secret-3")
                                        << QByteArray(R"({"refresh_token":"rt-secret-3"})") << QByteArray(R"({"code":0})")
                                        << QStringList{"at-secret-3", "rt-secret-3"};
    QTest::newRow("download with a signed query")
        << "cdn" << "/home/alice/a.json?token=q-secret-5&X-Amz-Signature=sig-secret-5" << QByteArray() << QByteArray()
        << QByteArray(R"({"ok":true})") << QStringList{"q-secret-5", "sig-secret-5", "alice"};
}

// The requests of signing in and renewing tokens, observed as the backend client observes them,
// reach the collector with their bodies scrubbed and without headers, queries or home paths.
void AppTelemetryTest::accountRequestsLeaveOnlyScrubbed()
{
    QFETCH(QString, role);
    QFETCH(QString, target);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, secrets);
    LoopbackHttpServer backend;
    QVERIFY(backend.start());
    backend.setHandler([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Answer reply;
        reply.body = answer;
        return reply;
    });
    Harness h;
    h.context->setAccount("u1", "");
    QVERIFY(h.start());

    QNetworkAccessManager manager;
    QUrl url = backend.url(target.section('?', 0, 0));
    url.setQuery(target.section('?', 1));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    h.context->tagRequest(request);
    if (!body.isEmpty())
        NetworkObservation::tagJsonRequest(request, body);
    QNetworkReply *reply = body.isEmpty() ? manager.get(request) : manager.post(request, body);
    NetworkObservation::observe(reply, &manager, {role, role == "api", {}, h.context});
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), answer); // the observer only peeked
    reply->deleteLater();

    const QList<Exported> sent = h.until("sentinel");
    QCOMPARE(sent.size(), 1);
    QVERIFY(sent.first().attributes["event.name"].toString().startsWith(role == "api" ? "api.request." : "network.request."));
    if (!body.isEmpty())
        QVERIFY(sent.first().attributes["request.body"].toString().contains("<redacted>"));
    QVERIFY(sent.first().attributes.contains("response.body"));
    for (const auto &exported : h.collector.requests()) {
        for (const QString &secret : secrets)
            QVERIFY2(!exported.body.contains(secret.toUtf8()), qPrintable(secret + ": " + exported.body));
    }
}

void AppTelemetryTest::fullQueueAndStopAreCounted()
{
    Harness h;
    h.collector.setHandler(LoopbackHttpServer::noAnswer);
    QVERIFY(h.collector.start(tls().certificate, tls().key));
    AppTelemetry::Config config = h.config();
    config.maxQueue = 1;
    config.exportTimeoutMs = 5000;
    AppTelemetry telemetry(config, nullptr, nullptr, h.context);
    telemetry.record("one", {}, QtInfoMsg);
    QTRY_COMPARE(h.collector.requests().size(), 1);
    telemetry.record("two", {}, QtInfoMsg);
    QCOMPARE(telemetry.pendingCount(), 1);
    QCOMPARE(telemetry.droppedCount(), qint64(1));

    QElapsedTimer timer;
    timer.start();
    telemetry.stop();
    QVERIFY(timer.elapsed() < 2000); // the stuck export does not hold the stop
    telemetry.record("three", {}, QtInfoMsg);
    QVERIFY(!h.context->publishNetwork("api.request.failed", {}, {}, QtWarningMsg));
    QCOMPARE(telemetry.pendingCount(), 0);
    QCOMPARE(telemetry.droppedCount(), qint64(1));
    QCOMPARE(h.collector.requests().size(), 1);
}

void AppTelemetryTest::exportFinishedReportsTheStatus()
{
    Harness h;
    int answered = 0;
    h.collector.setHandler([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Answer answer;
        answer.status = answered++ == 0 ? 200 : 500;
        return answer;
    });
    QVERIFY(h.start());
    QSignalSpy spy(h.telemetry.get(), &AppTelemetry::exportFinished);
    h.telemetry->record("one", {}, QtInfoMsg);
    QTRY_COMPARE(spy.size(), 1);
    h.telemetry->record("two", {}, QtInfoMsg);
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 200);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
}

void AppTelemetryTest::logsFromManyThreadsWhileExporting()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Harness h;
    {
        LocalDiagnostics diagnostics(root.path(), QJsonObject{{QStringLiteral("app_version"), QStringLiteral("1.7.3")}});
        QVERIFY(diagnostics.available());
        QVERIFY(h.start(&diagnostics));
        constexpr int threads = 4;
        constexpr int perThread = 25;
        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    if (i % 5 == 0)
                        h.telemetry->record(QStringLiteral("direct_%1_%2").arg(t).arg(i), {}, QtInfoMsg);
                    else
                        qCWarning(quillorinStorageLog).noquote()
                            << QStringLiteral(R"({"event":"write_failed","op_id":"%1-%2"})").arg(t).arg(i);
                }
                done.fetch_add(1);
            });
        }
        QVERIFY(spin([&] { return done.load() == threads; })); // the GUI thread exports meanwhile
        for (auto &worker : workers)
            worker.join();
        QVERIFY(spin([&] { return h.collector.requests().size() == threads * perThread; }, 20000));
        QCOMPARE(h.telemetry->droppedCount(), qint64(0));
        QSet<QString> ids;
        for (const auto &request : h.collector.requests())
            ids.insert(exported(request).attributes.value("op_id").toString() + exported(request).attributes.value("event.name").toString());
        QCOMPARE(ids.size(), threads * perThread);

        h.telemetry->stop(); // detaches the observer while the recorder lives on
        qCWarning(quillorinStorageLog).noquote() << R"({"event":"after_stop"})";
        QTest::qWait(30);
        QCOMPARE(h.collector.requests().size(), threads * perThread);
    }
    h.telemetry.reset();
}

void AppTelemetryTest::uiFeedbackBecomesPanelRoutes()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Harness h;
    LocalDiagnostics diagnostics(root.path(), QJsonObject{});
    QVERIFY(diagnostics.available());
    QVERIFY(h.start(&diagnostics));
    {
        UiFeedbackTrace trace;
        trace.update(true, QStringLiteral("pet_share"), QStringLiteral("share with 13812345678"));
        trace.action(QStringLiteral("send_share"));
        trace.update(false, QString());
    }
    const QList<Exported> sent = h.until("sentinel");
    h.telemetry.reset(); // detach from the recorder before it goes
    QCOMPARE(sent.size(), 3);
    QStringList names;
    for (const Exported &e : sent) {
        names << e.attributes["event.name"].toString();
        QCOMPARE(e.severityText, QString("ui"));
        QCOMPARE(e.attributes["path"].toString(), QString("/panel/dialog/pet-share"));
        QCOMPARE(e.attributes["ui.window"].toString(), QString("panel"));
        QCOMPARE(e.attributes["category"].toString(), QString("quillorin.interaction"));
        QVERIFY(!e.attributes.contains("detail"));
    }
    QCOMPARE(names, (QStringList{"ui_presented", "ui_action", "ui_hidden"}));
    QCOMPARE(sent.at(1).attributes["action"].toString(), QString("send_share"));
    QCOMPARE(sent.at(1).attributes["parent_op_id"], sent.at(0).attributes["op_id"]);
    QVERIFY(sent.at(2).attributes["elapsed_ms"].isDouble());
}

QTEST_GUILESS_MAIN(AppTelemetryTest)
#include "tst_app_telemetry.moc"
