// One observation event per finished reply: against a loopback server, and with scripted
// replies for the classification rules.
#include <QBuffer>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>

#include <foundation/DiagnosticLog.h>
#include <telemetry/NetworkObservation.h>

#include "LoopbackHttpServer.h"

namespace {

// One captured telemetry callback, holding the event name, its field object and the log level it
// was reported at. The tests compare all three.
struct Event
{
    QString name;
    QJsonObject fields;
    QtMsgType level;
};

// Log lines of "quillorin.network", collected by a message handler.
QStringList g_networkLines;
// Holds the handler that was installed before this test case. collectNetworkLines forwards
// messages of other categories to it, and cleanupTestCase puts it back.
QtMessageHandler g_previousHandler = nullptr;

// Keeps only lines of the "quillorin.network" category, so tests can check exactly what the local
// log received. Any other message goes on to the earlier handler, and is dropped if there was
// none.
void collectNetworkLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category pointer can be null for messages logged without one, so it is checked before
    // the byte comparison.
    if (context.category && QByteArray(context.category) == "quillorin.network")
        g_networkLines.append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// A reply whose outcome the test sets before it finishes.
class ScriptedReply : public QNetworkReply
{
public:
    // Builds a reply that never touches the network. Request, URL and operation are copied from
    // the arguments. The device is opened read-only so that readAll works once finishWith has
    // stored a body.
    ScriptedReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
    }

    // Sets the outcome in the order an observer would read it: status, headers and error first,
    // then body and optional progress, then the finished flag, and only then the finished signal.
    // A status of 0 or below leaves the status attribute unset. An empty content type or encoding
    // sets no header, and NoError sets no error, so rows can model missing values.
    void finishWith(int status, const QByteArray &contentType, const QByteArray &body, bool reportProgress,
                    NetworkError error = NoError, const QByteArray &encoding = {})
    {
        if (status > 0)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        if (!contentType.isEmpty())
            setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!encoding.isEmpty())
            setRawHeader("Content-Encoding", encoding);
        if (error != NoError)
            setError(error, QStringLiteral("scripted"));
        m_data = body;
        // Progress is reported as complete, with received equal to total. Rows that pass false use
        // this to model a body whose download was never seen to complete.
        if (reportProgress)
            emit downloadProgress(body.size(), body.size());
        // isFinished must already be true when finished() fires, because readData signals end of
        // data with -1 only on a finished reply.
        setFinished(true);
        emit finished();
    }

    // Left empty, so a scripted reply stays in whatever state finishWith put it.
    void abort() override {}
    // Unread bytes are the stored body past the read offset, plus whatever the QIODevice base
    // still buffers. For example, a 7-byte body with 3 bytes read gives 4 plus the base count.
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    // Copies at most maxSize bytes from m_offset onward. When nothing is left, it returns -1 on a
    // finished reply and 0 before that, meaning no data yet.
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Example: with a 7-byte body, offset 5 and maxSize 16, n is 2. At offset 7, n is 0 and
        // the early return is taken.
        const qint64 n = qMin(maxSize, qint64(m_data.size()) - m_offset);
        if (n <= 0)
            return isFinished() ? -1 : 0;
        memcpy(data, m_data.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

// Builds a loopback answer from a status and a body. Content type and the other fields keep their
// Answer defaults.
LoopbackHttpServer::Answer jsonAnswer(int status, const QByteArray &body)
{
    LoopbackHttpServer::Answer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

} // namespace

// QTest runs initTestCase first, init before every test function and every data row, and
// cleanupTestCase last. The message handler set in between is shared by all slots.
class NetworkObservationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void backendCallsAreObservedOnce_data();
    void backendCallsAreObservedOnce();
    void outsideRequestsAreReduced();
    void exportRequestsAndOtherSchemesAreNotObserved();
    void bodiesGoToTheSinkButNeverToTheLocalLog();
    void managerTagsRequestsWithTheirPet();
    void uploadsReportWhyTheirBodyIsMissing();
    void repliesAreClassified_data();
    void repliesAreClassified();
    void contextObjectEndsTheObserver();
    void redirectsTheCallerFollowsAreSettledByIt_data();
    void redirectsTheCallerFollowsAreSettledByIt();
};

void NetworkObservationTest::initTestCase()
{
    // Installed for the whole run so every test sees the network category lines. The returned
    // handler is kept both for forwarding and for restoring.
    g_previousHandler = qInstallMessageHandler(collectNetworkLines);
}

void NetworkObservationTest::init()
{
    // Empties the collected lines before each test function or row, because several tests assert
    // an exact count or an empty list.
    g_networkLines.clear();
}

void NetworkObservationTest::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void NetworkObservationTest::backendCallsAreObservedOnce_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("success") << "success";
    QTest::newRow("http error") << "http error";
    QTest::newRow("timeout") << "timeout";
    QTest::newRow("abort") << "abort";
    // Given up by the program on purpose (it quits): a cancellation, not a failure.
    QTest::newRow("abort on purpose") << "abort on purpose";
}

// The server answers success, or a 500 with a JSON envelope. Every other situation gets an answer
// that hangs, so the request ends only through the transfer timeout or an abort.
void NetworkObservationTest::backendCallsAreObservedOnce()
{
    QFETCH(QString, situation);
    LoopbackHttpServer server;
    QVERIFY(server.start());
    server.setHandler([&](const LoopbackHttpServer::Request &) {
        if (situation == "success")
            return jsonAnswer(200, R"({"code":0,"message":"ok","traceId":"trace-1","data":{"phone":"138****5678","token":"t"}})");
        if (situation == "http error")
            return jsonAnswer(500, R"({"code":50001,"message":"busy"})");
        LoopbackHttpServer::Answer hang;
        hang.hang = true;
        return hang;
    });
    QList<Event> events;
    // The callback given here takes every event, which is why the local log lines are expected to
    // stay empty.
    TelemetryNetworkAccessManager manager(
        QStringLiteral("crash_notifier"),
        [&](const QString &name, const QJsonObject &fields, QtMsgType level) { events.append({name, fields, level}); });

    QNetworkRequest request(server.url("/digital-pet/api/v1/pets/8f3/update"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A 60 ms transfer timeout against a hanging server makes the reply end with a timeout error
    // within the QTRY wait.
    if (situation == "timeout")
        request.setTransferTimeout(60);
    // The body carries a phone number. The event is expected to hold the same JSON with only that
    // value replaced by "<redacted>".
    QNetworkReply *reply = manager.post(request, QByteArray(R"({"pet_name":"Mochi","phone":"13812345678"})"));
    NetworkObservation::observe(reply, &manager, {"crash_notifier", true, {}, {}}); // already observed: no-op
    if (situation.startsWith("abort")) {
        // Waits until the server has received the request, so the abort hits a request in flight
        // rather than one still queued.
        QTRY_COMPARE(server.requests().size(), 1);
        if (situation == "abort")
            reply->abort();
        else
            NetworkObservation::abortOnPurpose(reply);
    }
    // After the first event arrives, the test waits 20 ms and counts again. This checks that no
    // second event follows for the same reply, for example from the repeated observe call or from
    // the abort.
    QTRY_COMPARE(events.size(), 1);
    QTest::qWait(20);
    QCOMPARE(events.size(), 1);
    QVERIFY(g_networkLines.isEmpty()); // the callback took the event
    reply->deleteLater();

    const QJsonObject f = events.first().fields;
    // The path segment "8f3" is expected to appear as ":id" in the reported path.
    QCOMPARE(f["url.path"].toString(), QString("/digital-pet/api/v1/pets/:id/update"));
    QCOMPARE(f["http.method"].toString(), QString("POST"));
    QCOMPARE(f["network.source"].toString(), QString("crash_notifier"));
    QVERIFY(f["http.request.duration_ms"].isDouble());
    QCOMPARE(f["request.body"].toString(), QString(R"({"pet_name":"Mochi","phone":"<redacted>"})"));
    QVERIFY(!f["op_id"].toString().isEmpty());
    // Backend calls are expected to carry only the path. url.full is checked for a non-backend
    // request in outsideRequestsAreReduced.
    QVERIFY(!f.contains("url.full"));
    // Code 5 is QNetworkReply::OperationCanceledError. For every row, the cancelled flag must be
    // true exactly when that code is reported.
    QCOMPARE(f["network.cancelled"].toBool(), f["network.error_code"].toInt() == 5);

    if (situation == "success") {
        QCOMPARE(events.first().name, QString("api.request.completed"));
        QCOMPARE(events.first().level, QtInfoMsg);
        QCOMPARE(f["http.status_code"].toInt(), 200);
        QCOMPARE(f["network.error_code"].toInt(), 0);
        QCOMPARE(f["api.business_code"].toInt(), 0);
        QCOMPARE(f["api.trace_id"].toString(), QString("trace-1"));
        // Expected with keys in sorted order: the already masked phone passes unchanged, and the
        // token is redacted.
        QCOMPARE(f["response.body"].toString(),
                 QString(R"({"code":0,"data":{"phone":"138****5678","token":"<redacted>"},"message":"ok","traceId":"trace-1"})"));
    } else if (situation == "abort on purpose") {
        QCOMPARE(events.first().name, QString("api.request.cancelled"));
        QCOMPARE(events.first().level, QtInfoMsg);
    } else {
        QCOMPARE(events.first().name, QString("api.request.failed"));
        QCOMPARE(events.first().level, QtWarningMsg);
    }
    if (situation == "http error") {
        QCOMPARE(f["http.status_code"].toInt(), 500);
        QCOMPARE(f["network.error_code"].toInt(), int(QNetworkReply::InternalServerError));
        QCOMPARE(f["api.business_code"].toInt(), 50001);
        QCOMPARE(f["response.body"].toString(), QString(R"({"code":50001,"message":"busy"})"));
    }
    // Timeouts and aborts end without an HTTP status, so no business code is expected.
    if (situation == "timeout" || situation.startsWith("abort")) {
        QCOMPARE(f["http.status_code"].toInt(), 0);
        QVERIFY(f["network.error_code"].toInt() != 0);
        QVERIFY(!f.contains("api.business_code"));
    }
    // Both kinds of abort report OperationCanceledError. Only the event name and level checked
    // above tell the abort done on purpose apart from a failed one.
    if (situation.startsWith("abort")) {
        QCOMPARE(f["network.error_code"].toInt(), 5);
        QCOMPARE(f["network.cancelled"].toBool(), true);
        QCOMPARE(f["response.body_omitted"].toString(), QString("cancelled"));
        QVERIFY(!f.contains("api.failure_type"));
    }
}

// A non-backend request from "qml". The phone-number path segment is expected to be redacted,
// query and user info are expected to be missing from url.full, and the PNG body is expected to be
// left out as non-JSON.
void NetworkObservationTest::outsideRequestsAreReduced()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Answer answer;
        answer.body = QByteArray(3000, 'p');
        answer.contentType = "image/png";
        return answer;
    });
    QList<Event> events;
    TelemetryNetworkAccessManager manager(
        QStringLiteral("qml"),
        [&](const QString &name, const QJsonObject &fields, QtMsgType level) { events.append({name, fields, level}); });
    QUrl url = server.url("/img/13812345678/a.png");
    // The query and the user info are set only so that their absence from url.full can be checked.
    url.setQuery("sig=abc");
    url.setUserInfo("me:pw");
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QTRY_COMPARE(events.size(), 1);
    reply->deleteLater();
    const QJsonObject f = events.first().fields;
    QCOMPARE(events.first().name, QString("network.request.completed"));
    QCOMPARE(f["url.path"].toString(), QString("/img/:redacted/a.png"));
    QCOMPARE(f["url.full"].toString(), QString("http://127.0.0.1:%1/img/:redacted/a.png").arg(server.port()));
    QCOMPARE(f["response.body_omitted"].toString(), QString("non_json"));
    QCOMPARE(f["http.method"].toString(), QString("GET"));
    QCOMPARE(f["network.source"].toString(), QString("qml"));
    // A GET has no body, so neither the body nor a reason for omitting it is expected.
    QVERIFY(!f.contains("request.body") && !f.contains("request.body_omitted"));
    QVERIFY(!f.contains("api.business_code"));
}

// Two requests that must give no event: one marked with the export attribute, and one using the
// data: scheme.
void NetworkObservationTest::exportRequestsAndOtherSchemesAreNotObserved()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    auto context = std::make_shared<TelemetryContext>();
    context->setAccount("u", {});
    int events = 0;
    TelemetryNetworkAccessManager manager(
        QStringLiteral("qml"), [&](const QString &, const QJsonObject &, QtMsgType) { ++events; }, nullptr, context);
    QNetworkRequest exportRequest(server.url("/v1/logs"));
    exportRequest.setAttribute(TelemetryExportRequestAttribute, true);
    exportRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *exported = manager.post(exportRequest, QByteArray("{\"token\":\"x\"}"));
    // Export requests are also expected to get neither the context nor the body-capture attribute,
    // even though the manager holds a context with an account.
    QVERIFY(!exported->request().attribute(TelemetryContextAttribute).isValid());
    QVERIFY(!exported->request().attribute(TelemetryBodyCaptureAttribute).isValid());
    QNetworkReply *data = manager.get(QNetworkRequest(QUrl("data:application/json,{}")));
    QTRY_VERIFY(exported->isFinished() && data->isFinished());
    // Waits so that a late event would still be counted before the assertion.
    QTest::qWait(20);
    QCOMPARE(events, 0);
    delete exported;
    delete data;
}

// Runs the same refresh call twice: first without a network sink on the context, then with one. It
// goes through a plain manager that is observed by hand.
void NetworkObservationTest::bodiesGoToTheSinkButNeverToTheLocalLog()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const LoopbackHttpServer::Request &) {
        return jsonAnswer(200, R"({"code":0,"data":{"access_token":"secret-a"}})");
    });
    auto context = std::make_shared<TelemetryContext>();
    context->setAccount("u1", {});
    context->setPets("u1", {{"p1", "Mochi"}});
    QNetworkAccessManager plain;

    // The sink is set only in the second round. The reset to empty after the loop leaves no lambda
    // holding references to loop locals on the context.
    for (const bool withSink : {false, true}) {
        g_networkLines.clear();
        QList<Event> sunk;
        QJsonObject sunkIdentity;
        if (withSink)
            context->setNetworkSink([&](const QString &name, const QJsonObject &fields, const QJsonObject &identity,
                                        QtMsgType level) {
                sunk.append({name, fields, level});
                sunkIdentity = identity;
            });
        QNetworkRequest request(server.url("/digital-pet/api/v1/auth/refresh"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QByteArray body = R"({"refresh_token":"secret-r"})";
        // The request is tagged by hand with the context and its JSON body, the two steps a plain
        // manager does not do. The context is also passed in the observe options.
        context->tagRequest(request);
        NetworkObservation::tagJsonRequest(request, body);
        QNetworkReply *reply = NetworkObservation::observe(plain.post(request, body), this, {"api", true, {}, context});
        QTRY_COMPARE(g_networkLines.size(), 1);
        reply->deleteLater();

        // The local line is parsed as JSON. It must never hold bodies or any "secret" text, and
        // must carry telemetry.remote_handled only in the round where a sink took the event.
        const QJsonObject line = QJsonDocument::fromJson(g_networkLines.first().toUtf8()).object();
        QCOMPARE(line["event"].toString(), QString("api.request.completed"));
        QVERIFY(!line.contains("request.body") && !line.contains("response.body"));
        QVERIFY(!g_networkLines.first().contains("secret"));
        QCOMPARE(line.contains("telemetry.remote_handled"), withSink);
        if (withSink) {
            QCOMPARE(sunk.size(), 1);
            QCOMPARE(sunk.first().fields["request.body"].toString(), QString(R"({"refresh_token":"<redacted>"})"));
            QCOMPARE(sunk.first().fields["response.body"].toString(),
                     QString(R"({"code":0,"data":{"access_token":"<redacted>"}})"));
            // The identity holds only user_id here: the path names no pet, so the pet stored on
            // the context is not expected.
            QCOMPARE(sunkIdentity, QJsonObject({{"user_id", "u1"}}));
            QVERIFY(!sunk.first().fields.contains("telemetry.remote_handled"));
        }
    }
    context->setNetworkSink({});
}

// The context holds an account with a masked phone and pet p1. A request whose path names p1 is
// expected to reach the sink with user, phone and pet in its identity.
void NetworkObservationTest::managerTagsRequestsWithTheirPet()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const LoopbackHttpServer::Request &) { return jsonAnswer(200, R"({"code":45002})"); });
    auto context = std::make_shared<TelemetryContext>();
    context->setAccount("u1", "138****5678");
    context->setPets("u1", {{"p1", "Mochi"}});
    QList<Event> sunk;
    QJsonObject identity;
    context->setNetworkSink([&](const QString &name, const QJsonObject &fields, const QJsonObject &id, QtMsgType level) {
        sunk.append({name, fields, level});
        identity = id;
    });
    // No callback is given, so the event is expected at the context's sink and also as one local
    // line.
    TelemetryNetworkAccessManager manager(QStringLiteral("qml"), {}, nullptr, context);
    QNetworkReply *reply = manager.get(QNetworkRequest(server.url("/digital-pet/api/v1/pets/p1/update")));
    QTRY_COMPARE(sunk.size(), 1);
    reply->deleteLater();
    context->setNetworkSink({});
    QCOMPARE(identity, (QJsonObject{{"user_id", "u1"}, {"phone", "138****5678"}, {"pet_id", "p1"}, {"pet_name", "Mochi"}}));
    QCOMPARE(sunk.first().name, QString("api.request.failed")); // backend path, business code 45002
    QCOMPARE(sunk.first().fields["api.business_code"].toInt(), 45002);
    QCOMPARE(sunk.first().fields["network.source"].toString(), QString("qml"));
    // Even with a sink taking the event, one local line is expected, marked as handled remotely.
    QCOMPARE(g_networkLines.size(), 1);
    QVERIFY(g_networkLines.first().contains("\"telemetry.remote_handled\":true"));
}

// Three uploads whose request bodies are each expected to be left out, each with its own reason.
void NetworkObservationTest::uploadsReportWhyTheirBodyIsMissing()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    QList<Event> events;
    TelemetryNetworkAccessManager manager(
        QStringLiteral("crash_notifier"),
        [&](const QString &name, const QJsonObject &fields, QtMsgType level) { events.append({name, fields, level}); });

    QNetworkRequest large(server.url("/digital-pet/api/v1/feedback/submit"));
    large.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    // "[" plus 9000 copies of "1," plus "1]" is 1 + 18000 + 2 = 18003 bytes of valid JSON. It is
    // expected to be too large to capture.
    QByteArray big = "[" + QByteArray("1,").repeated(9000) + "1]";
    QNetworkReply *first = manager.post(large, big);

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"");
    part.setBody("zip bytes");
    multiPart->append(part);
    QNetworkReply *second = manager.post(QNetworkRequest(server.url("/digital-pet/api/v1/feedback/attachments/upload")), multiPart);
    // Parenting the multipart to the reply keeps it alive until the reply is deleted, which
    // QNetworkAccessManager requires while the upload runs.
    multiPart->setParent(second);

    QNetworkRequest text(server.url("/upload"));
    text.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    // A text/plain content type is expected to count as non-JSON even for a five-byte body.
    QNetworkReply *third = manager.put(text, QByteArray("hello"));

    QTRY_COMPARE(events.size(), 3);
    // Events are keyed by url.path because the three replies may finish in any order.
    QMap<QString, QString> omitted;
    for (const Event &event : events)
        omitted.insert(event.fields["url.path"].toString(), event.fields["request.body_omitted"].toString());
    QCOMPARE(omitted.value("/digital-pet/api/v1/feedback/submit"), QString("too_large"));
    QCOMPARE(omitted.value("/digital-pet/api/v1/feedback/attachments/upload"), QString("non_json"));
    QCOMPARE(omitted.value("/upload"), QString("non_json"));
    for (QNetworkReply *reply : {first, second, third})
        reply->deleteLater();
}

// Each row scripts one reply and names the expected event, the fields that must hold given values,
// and the fields that must be absent. role and backendReply go into the observe options.
void NetworkObservationTest::repliesAreClassified_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("backendReply");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("expected"); // fields that must hold these values
    QTest::addColumn<QStringList>("absent");

    const QString api = "/digital-pet/api/v1/pets";
    QTest::newRow("code 0") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":0})")
                            << true << QByteArray() << "api.request.completed" << QJsonObject{{"api.business_code", 0}} << QStringList{};
    QTest::newRow("code 45001") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":45001})")
                                << true << QByteArray() << "api.request.failed" << QJsonObject{{"api.business_code", 45001}} << QStringList{};
    // The string "0" is not a numeric code, so the row expects a protocol failure with no business
    // code.
    QTest::newRow("text code") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":"0"})")
                               << true << QByteArray() << "api.request.failed" << QJsonObject{{"api.failure_type", "protocol"}}
                               << QStringList{"api.business_code"};
    // With no content type header, the JSON body is still expected to be read, and a missing code
    // counts as a protocol failure.
    QTest::newRow("missing code") << "api" << true << api << 200 << QByteArray() << QByteArray(R"({"data":1})")
                                  << true << QByteArray() << "api.request.failed" << QJsonObject{{"api.failure_type", "protocol"}} << QStringList{};
    // 1e300 fits no integer. When an envelope is expected, this is a protocol failure with no code
    // reported.
    QTest::newRow("huge code") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":1e300})")
                               << true << QByteArray() << "api.request.failed" << QJsonObject{{"api.failure_type", "protocol"}}
                               << QStringList{"api.business_code"};
    // Codes outside the 64-bit range are numbers other than 0: failures, reported without a code.
    for (const char *code : {"1e20", "9223372036854775808", "-1e300"})
        QTest::addRow("code %s without an expected envelope", code)
            << "api" << false << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":)" + QByteArray(code) + "}")
            << true << QByteArray() << "api.request.failed" << QJsonObject{} << QStringList{"api.business_code", "api.failure_type"};
    // With no envelope expected, a plain-text body completes, and neither a code nor a failure
    // type is reported.
    QTest::newRow("no envelope expected") << "api" << false << api << 200 << QByteArray("text/plain") << QByteArray("ok")
                                          << true << QByteArray() << "api.request.completed"
                                          << QJsonObject{{"response.body_omitted", "non_json"}} << QStringList{"api.business_code", "api.failure_type"};
    // A reply with neither a status nor an error is still expected to count as failed.
    QTest::newRow("status 0 without error") << "cdn" << false << "/f.bin" << 0 << QByteArray() << QByteArray()
                                            << true << QByteArray() << "network.request.failed" << QJsonObject{{"http.status_code", 0}} << QStringList{};
    // A 204 with an empty body gets neither a body nor a reason for omitting one.
    QTest::newRow("204") << "cdn" << false << "/f" << 204 << QByteArray("application/json") << QByteArray()
                         << true << QByteArray() << "network.request.completed" << QJsonObject{} << QStringList{"response.body_omitted", "response.body"};
    // A 304 with no body is expected to be reported as failed.
    QTest::newRow("304") << "cdn" << false << "/f" << 304 << QByteArray() << QByteArray()
                         << true << QByteArray() << "network.request.failed" << QJsonObject{} << QStringList{};
    QTest::newRow("trace id") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":0,"traceId":"a_b-1"})")
                              << true << QByteArray() << "api.request.completed" << QJsonObject{{"api.trace_id", "a_b-1"}} << QStringList{};
    // A trace id with a dot is dropped, while letters, digits, "_" and "-" as in the row above are
    // kept.
    QTest::newRow("trace id with a dot") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray(R"({"code":0,"traceId":"a.b"})")
                                         << true << QByteArray() << "api.request.completed" << QJsonObject{} << QStringList{"api.trace_id"};
    // A trace id of 129 characters is dropped, so any accepted length lies below that.
    QTest::newRow("trace id of 129") << "api" << true << api << 200 << QByteArray("application/json")
                                     << QByteArray(R"({"code":0,"traceId":")" + QByteArray(129, 't') + "\"}")
                                     << true << QByteArray() << "api.request.completed" << QJsonObject{} << QStringList{"api.trace_id"};
    // The api role on a path outside the API prefix is expected to report the fixed path
    // "/digital-pet/api/unknown" and no url.full.
    QTest::newRow("api role outside the API") << "api" << false << "/elsewhere" << 200 << QByteArray("application/json") << QByteArray(R"({"code":0})")
                                              << true << QByteArray() << "api.request.completed"
                                              << QJsonObject{{"url.path", "/digital-pet/api/unknown"}, {"api.business_code", 0}} << QStringList{"url.full"};
    // A gzip body with no progress report is marked incomplete. The next row shows that full
    // progress keeps the body, and that a "+json" content type counts as JSON.
    QTest::newRow("gzip without progress") << "cdn" << false << "/a.json" << 200 << QByteArray("application/json") << QByteArray(R"({"a":1})")
                                           << false << QByteArray("gzip") << "network.request.completed"
                                           << QJsonObject{{"response.body_omitted", "incomplete"}} << QStringList{"response.body"};
    QTest::newRow("gzip with progress") << "cdn" << false << "/a.json" << 200 << QByteArray("application/vnd.x+json") << QByteArray(R"({"a":1})")
                                        << true << QByteArray("gzip") << "network.request.completed"
                                        << QJsonObject{{"response.body", R"({"a":1})"}} << QStringList{};
    // An encoding other than gzip is marked incomplete even when full progress was reported.
    QTest::newRow("unknown encoding") << "cdn" << false << "/a.json" << 200 << QByteArray("application/json") << QByteArray(R"({"a":1})")
                                      << true << QByteArray("compress") << "network.request.completed"
                                      << QJsonObject{{"response.body_omitted", "incomplete"}} << QStringList{};
    // "[" plus 9999 copies of "1," plus "1]" is 1 + 19998 + 2 = 20001 bytes, which is expected to
    // be too large.
    QTest::newRow("20000 bytes of JSON") << "cdn" << false << "/a.json" << 200 << QByteArray("application/json")
                                         << QByteArray("[" + QByteArray("1,").repeated(9999) + "1]")
                                         << true << QByteArray() << "network.request.completed"
                                         << QJsonObject{{"response.body_omitted", "too_large"}} << QStringList{};
    // The leading control byte makes the body unparsable. The reason is invalid_json, and the
    // reply counts as a protocol failure.
    QTest::newRow("garbage JSON") << "api" << true << api << 200 << QByteArray("application/json") << QByteArray("\x01{not json")
                                  << true << QByteArray() << "api.request.failed"
                                  << QJsonObject{{"response.body_omitted", "invalid_json"}, {"api.failure_type", "protocol"}} << QStringList{};
}

// finishWith emits finished synchronously, so exactly one event is expected right after it,
// without waiting. A null context object is passed, so the callback alone decides where the event
// goes.
void NetworkObservationTest::repliesAreClassified()
{
    QFETCH(QString, role);
    QFETCH(bool, backendReply);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, progress);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, name);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, absent);

    QList<Event> events;
    // The host uses the reserved .invalid domain; the scripted reply never connects anyway.
    auto *reply = new ScriptedReply(QNetworkRequest(QUrl("https://host.example.invalid" + path)),
                                    QNetworkAccessManager::GetOperation);
    NetworkObservation::observe(reply, nullptr, {role, backendReply,
                                                 [&](const QString &n, const QJsonObject &f, QtMsgType l) {
                                                     events.append({n, f, l});
                                                 },
                                                 {}});
    reply->finishWith(status, contentType, body, progress, QNetworkReply::NoError, encoding);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().name, name);
    // The expected level follows from the name: warning for names ending in "failed", info
    // otherwise.
    QCOMPARE(events.first().level, name.endsWith("failed") ? QtWarningMsg : QtInfoMsg);
    // Only the listed keys are compared, so extra fields in the event do not fail a row.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(events.first().fields.value(it.key()), it.value());
    for (const QString &key : absent)
        QVERIFY2(!events.first().fields.contains(key), qPrintable(key));
    // The body is still there, unread, for the reply's own consumer.
    QCOMPARE(reply->readAll(), body);
    delete reply;
}

// Deleting the context object before the reply finishes is expected to end the observation, so the
// later finished signal gives no event.
void NetworkObservationTest::contextObjectEndsTheObserver()
{
    int events = 0;
    auto *reply = new ScriptedReply(QNetworkRequest(QUrl("https://host.example.invalid/a")),
                                    QNetworkAccessManager::GetOperation);
    auto *owner = new QObject;
    NetworkObservation::observe(reply, owner, {"cdn", false, [&](const QString &, const QJsonObject &, QtMsgType) { ++events; }, {}});
    delete owner;
    reply->finishWith(200, "application/json", "{}", true);
    QCOMPARE(events, 0);
    delete reply;
}

// A 302 to another origin that the network layer refused (error 11) is the caller's to follow:
// followed, it is no failed request and leaves no event (the next request tells how it ended);
// refused or never settled, it is reported as the failure it is, once.
void NetworkObservationTest::redirectsTheCallerFollowsAreSettledByIt_data()
{
    QTest::addColumn<bool>("callerFollows");
    // "followed" and "refused" are passed to settleRedirect; "never" skips it.
    QTest::addColumn<QString>("settle"); // "followed", "refused" or "never"
    QTest::addColumn<int>("events");
    QTest::newRow("followed") << true << "followed" << 0;
    QTest::newRow("refused") << true << "refused" << 1;
    QTest::newRow("never settled") << true << "never" << 1;
    QTest::newRow("caller does not follow") << false << "followed" << 1;
}

// The 302 ends with InsecureRedirectError. settleRedirect is called twice with opposite answers to
// check that only the first one counts. The count is checked after the delete, since in the
// never-settled row the single event is expected by the time the reply is destroyed.
void NetworkObservationTest::redirectsTheCallerFollowsAreSettledByIt()
{
    QFETCH(bool, callerFollows);
    QFETCH(QString, settle);
    QFETCH(int, events);
    QList<Event> seen;
    auto *reply = new ScriptedReply(QNetworkRequest(QUrl("https://host.example.invalid/digital-pet/api/v1/fs/s3/download")),
                                    QNetworkAccessManager::GetOperation);
    // Role "api" with backendReply false. callerFollowsRedirects is set separately because it
    // follows the positional fields.
    NetworkObservation::Options options{"api", false,
                                        [&](const QString &n, const QJsonObject &f, QtMsgType l) { seen.append({n, f, l}); },
                                        {}};
    options.callerFollowsRedirects = callerFollows;
    NetworkObservation::observe(reply, nullptr, std::move(options));
    // InsecureRedirectError stands for the network layer refusing a cross-origin redirect, the
    // case the caller may follow itself.
    reply->finishWith(302, "text/html", "<html>moved</html>", true, QNetworkReply::InsecureRedirectError);
    if (settle != "never") {
        NetworkObservation::settleRedirect(reply, settle == "followed");
        NetworkObservation::settleRedirect(reply, settle != "followed"); // a second word changes nothing
    }
    delete reply;
    QCOMPARE(seen.size(), events);
    if (events) {
        QCOMPARE(seen.first().name, QString("api.request.failed"));
        QCOMPARE(seen.first().fields["http.status_code"].toInt(), 302);
        QCOMPARE(seen.first().fields["network.error_code"].toInt(), int(QNetworkReply::InsecureRedirectError));
    }

    // Any other failure of such a request is reported when it finishes, with nothing to settle.
    seen.clear();
    // A second reply in the same row checks that a non-redirect failure is reported at finish,
    // whatever callerFollowsRedirects says.
    auto *failed = new ScriptedReply(QNetworkRequest(QUrl("https://host.example.invalid/a.mp4")),
                                     QNetworkAccessManager::GetOperation);
    NetworkObservation::Options cdn{"cdn", false,
                                    [&](const QString &n, const QJsonObject &f, QtMsgType l) { seen.append({n, f, l}); },
                                    {}};
    cdn.callerFollowsRedirects = callerFollows;
    NetworkObservation::observe(failed, nullptr, std::move(cdn));
    failed->finishWith(404, "text/html", "missing", true, QNetworkReply::ContentNotFoundError);
    // Counted before the delete: a 404 is expected at finish, not held for settling.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().name, QString("network.request.failed"));
    delete failed;
}

// Runs the tests under a QCoreApplication without a GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(NetworkObservationTest)
#include "tst_network_observation.moc"
