/*
 * Tests how ApiClient builds requests and decodes replies. The checks cover URL composition with
 * and without a base URL override, the fixed header set, client type normalisation, and
 * parseEnvelope's mapping of bodies to AppError. Full round trips through FakeBackend cover HTTP
 * statuses, transport faults, oversized bodies, timeouts, offline mode, cancellation, reply
 * routing, cross-origin redirects, and query redaction in logs. initTestCase fixes the application
 * version so the X-Client-Version checks are predictable.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <foundation/LogCategories.h>
#include <telemetry/TelemetryContext.h>

#include "ServicesTestSupport.h"

namespace {


} // namespace

class TestApiClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set once for all tests. requestUrlAndHeaders clears it briefly and restores it.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));
    }

    void requestUrlAndHeaders()
    {
        ApiClient client;
        // The path is trimmed and joined under the default base, including the base's own path
        // prefix.
        QCOMPARE(client.makeRequest(" api/v1/pets ", false).url().toString(),
                 QStringLiteral("https://backend.quillorin.invalid/digital-pet/api/v1/pets"));
        // The override keeps its path prefix but not its own query, while the request's query is
        // kept.
        client.setBaseUrlOverride(QUrl(QStringLiteral("https://127.0.0.1:9/digital-pet?x=1")));
        QCOMPARE(client.makeRequest("/api/v1/fs/s3/download?file_name=a", true).url().toString(),
                 QStringLiteral("https://127.0.0.1:9/digital-pet/api/v1/fs/s3/download?file_name=a"));
        // An empty URL clears the override, so baseUrl() falls back to the build policy's default.
        client.setBaseUrlOverride(QUrl());
        QCOMPARE(client.baseUrl(), BackendBuildPolicy::baseUrl());

        const QNetworkRequest request = client.makeRequest("/x", true);
        // The exact header list, in order, with no access token set: an authenticated request
        // without a token carries no Authorization header.
        QCOMPARE(request.rawHeaderList(),
                 (QList<QByteArray>{"Accept-Language", "X-Country", "X-Client-Type", "X-Client-Version"}));
        QCOMPARE(request.rawHeader("Accept-Language"), QByteArray("zh"));
        QCOMPARE(request.rawHeader("X-Country"), QByteArray("CN"));
        QCOMPARE(request.rawHeader("X-Client-Type"), QByteArray("win"));
        QCOMPARE(request.rawHeader("X-Client-Version"), QByteArray("2.0.1"));
        QCOMPARE(request.transferTimeout(), 30000);

        // The stored token is trimmed, and only requests marked authenticated get the Bearer
        // header.
        client.setAccessToken("  tok  ");
        QCOMPARE(client.makeRequest("/x", true).rawHeader("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(!client.makeRequest("/x", false).hasRawHeader("Authorization"));

        // An empty application version falls back to a fixed string instead of sending an empty
        // header; the version is restored afterwards for the other tests.
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(client.makeRequest("/x", false).rawHeader("X-Client-Version"), QByteArray("1.7.3"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));
    }

    // Client types are trimmed and lowercased. " WIN " normalises to "win", the current value, so
    // no change signal fires.
    void clientType()
    {
        ApiClient client;
        QSignalSpy changed(&client, &ApiClient::clientTypeChanged);
        client.setClientType("  WIN ");
        QCOMPARE(changed.count(), 0);
        client.setClientType(" Mac");
        QCOMPARE(client.clientType(), QStringLiteral("mac"));
        QCOMPARE(changed.count(), 1);
        // A blank type clears the value, but the X-Client-Type header is still sent, with an empty
        // value.
        client.setClientType("  ");
        QCOMPARE(client.clientType(), QString());
        QCOMPARE(client.makeRequest("/x", false).rawHeader("X-Client-Type"), QByteArray());
        QVERIFY(client.makeRequest("/x", false).hasRawHeader("X-Client-Type"));
    }

    void parseEnvelope_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Categories are stored as ints because the data columns are int.
        const int none = int(AppError::Category::None);
        const int backend = int(AppError::Category::Backend);
        const int auth = int(AppError::Category::Authentication);
        const int protocol = int(AppError::Category::Protocol);
        QTest::newRow("success") << QByteArray(R"({"code":0,"data":{"a":1}})") << true << none << 0 << "";
        QTest::newRow("no data") << QByteArray(R"({"code":0})") << true << none << 0 << "";
        // The code must be a JSON number: a missing code or the string "0" fails with code -1, and
        // any message present is kept.
        QTest::newRow("no code") << QByteArray(R"({"data":1})") << false << backend << -1 << "";
        QTest::newRow("code as string") << QByteArray(R"({"code":"0","message":"m"})") << false << backend << -1 << "m";
        // Non-zero numeric codes fail; 45002 falls into the authentication category, while 500123
        // is a backend error.
        QTest::newRow("backend code") << QByteArray(R"({"code":500123,"message":"坏了"})") << false << backend << 500123
                                      << "坏了";
        QTest::newRow("auth code") << QByteArray(R"({"code":45002,"message":"踢下线"})") << false << auth << 45002
                                   << "踢下线";
        // Bodies that are not a JSON object fail as protocol errors with the QJsonParseError text
        // appended. An array parses without error, which is why its text reads "no error
        // occurred".
        QTest::newRow("array") << QByteArray("[1]") << false << protocol << -1 << "服务响应格式无效：no error occurred";
        QTest::newRow("garbage") << QByteArray("<html>") << false << protocol << -1 << "服务响应格式无效：illegal value";
        QTest::newRow("empty") << QByteArray() << false << protocol << -1 << "服务响应格式无效：illegal value";
    }

    void parseEnvelope()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, category);
        QFETCH(int, code);
        QFETCH(QString, message);
        QJsonValue value;
        AppError error;
        QCOMPARE(ApiClient::parseEnvelope(body, &value, &error), ok);
        QCOMPARE(int(error.category), category);
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
        // Every failure in these rows is recoverable, and every success is not.
        QCOMPARE(error.recoverable, !ok);
        // A success envelope without data leaves the value undefined, not null.
        if (QByteArray(QTest::currentDataTag()) == "no data")
            QVERIFY(value.isUndefined());
    }

    // Replies of every kind, good and bad, through the whole client.
    void decodedReplies_data()
    {
        QTest::addColumn<FakeBackend::Reply>("reply");
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        using R = FakeBackend::Reply;
        // Network rows compare against QNetworkReply error codes, so the message is transport text
        // and is marked "*" to skip comparing it.
        const int net = int(AppError::Category::Network);
        QTest::newRow("success without data") << R::envelope() << 0 << 0 << "";
        QTest::newRow("backend failure") << R::envelope(QJsonValue::Null, 40010, "参数错误") << 3 << 40010 << "参数错误";
        // An envelope code takes precedence over the HTTP 401 status, so 45003 keeps its own
        // message.
        QTest::newRow("45003 with HTTP 401") << R::envelope(QJsonValue::Null, 45003, "已在别处登录", 401) << 2 << 45003
                                             << "已在别处登录";
        // A 401 without an envelope is reported as 45001 with a fixed message.
        QTest::newRow("401 without envelope") << R::raw(401, "denied") << 2 << 45001 << "登录已失效，请重新登录";
        QTest::newRow("500 text") << R::raw(500, "oops") << net << int(QNetworkReply::InternalServerError) << "*";
        // A 5xx status is a transport error even when the body claims code 0.
        QTest::newRow("500 with code 0") << R::envelope(QJsonValue::Null, 0, "ok", 500) << net
                                         << int(QNetworkReply::InternalServerError) << "*";
        QTest::newRow("garbage 200") << R::raw(200, "\x01\x02garbage") << 4 << -1 << "服务响应格式无效：illegal value";
        // The reply declares more body than it sends, and the client reports the early close as a
        // transport error.
        QTest::newRow("truncated") << R::failing(FakeBackend::Fault::Truncate, R::envelope(QJsonObject{{"k", "v"}}))
                                   << net << int(QNetworkReply::RemoteHostClosedError) << "*";
        QTest::newRow("dropped") << R::failing(FakeBackend::Fault::Drop) << net
                                 << int(QNetworkReply::RemoteHostClosedError) << "*";
        // 100000 characters exceed 64 KiB yet still decode in full, which decodedReplies checks
        // for this row.
        QString big(100000, QLatin1Char('x'));
        QTest::newRow("over 64 KiB") << R::envelope(QJsonObject{{"big", big}}) << 0 << 0 << "";
        // A valid envelope past the reply limit, announced or not, and one that never ends: the
        // body is cut off while it arrives and reads as an unreadable envelope.
        const R huge = R::generated(ApiClient::MaxReplyBytes).framed(R"({"code":0,"data":{"pad":")", R"("}})");
        const QString tooLarge = ApiClient::oversizedEnvelopeError().message;
        QTest::newRow("envelope past the limit") << huge << 4 << -1 << tooLarge;
        QTest::newRow("undeclared envelope past the limit") << huge.undeclared() << 4 << -1 << tooLarge;
        QTest::newRow("endless envelope") << R::endless("application/json") << 4 << -1 << tooLarge;
    }

    void decodedReplies()
    {
        QFETCH(FakeBackend::Reply, reply);
        QFETCH(int, category);
        QFETCH(int, code);
        QFETCH(QString, message);
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", "/api/v1/config", reply); // the network layer may resend a dropped GET
        Results<JsonResult> results;
        f.client->getJsonUnauthenticated("/api/v1/config", collect(results));
        QVERIFY(results.waitFor(1));
        const AppError error = results.list.first().error;
        QCOMPARE(int(error.category), category);
        QCOMPARE(error.code, code);
        if (message != QLatin1String("*"))
            QCOMPARE(error.message, message);
        // Failures are recoverable except the 45001 authentication loss; success is never
        // recoverable.
        QCOMPARE(error.recoverable, !(category == 2 && code == 45001) && category != 0);
        // Processes pending events so that a duplicate callback would show up in the count.
        QTest::qWait(0);
        QCOMPARE(results.count(), 1);
        // A body that is cut off is cut off while it arrives, however fast the wire: the client
        // stops reading near the limit instead of taking the rest into memory.
        if (error.message == ApiClient::oversizedEnvelopeError().message)
            QVERIFY2(f.backend.bodyBytesSent() < 2 * ApiClient::MaxReplyBytes,
                     QByteArray::number(f.backend.bodyBytesSent()).constData());
        // The large body arrives intact, so the oversize limit lies above this size.
        if (QByteArray(QTest::currentDataTag()) == "over 64 KiB")
            QCOMPARE(results.list.first().value.toObject().value("big").toString().size(), 100000);
    }

    void wireHeadersAndBodies()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", "/api/v1/pets", FakeBackend::Reply::envelope(QJsonObject{}));
        f.backend.always("POST", "/api/v1/pets/p1/update", FakeBackend::Reply::envelope(QJsonObject{}));
        Results<JsonResult> results;
        f.client->getAuthenticated("/api/v1/pets", collect(results));
        f.client->postJsonAuthenticated("/api/v1/pets/p1/update", QJsonObject{{"pet_name", "咪咪"}}, collect(results));
        QVERIFY(results.waitFor(2));
        const FakeBackend::Request get = f.backend.requests("GET", "/api/v1/pets").value(0);
        // The backend sees the full path, including the base's path prefix.
        QCOMPARE(get.path, QStringLiteral("/digital-pet/api/v1/pets"));
        // GET requests are sent with no-cache.
        QCOMPARE(get.header("cache-control"), QByteArray("no-cache"));
        QCOMPARE(get.header("authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(get.header("x-client-type"), QByteArray("win"));
        QCOMPARE(get.header("accept-language"), QByteArray("zh"));
        QCOMPARE(get.header("x-country"), QByteArray("CN"));
        const FakeBackend::Request post = f.backend.requests("POST", "/api/v1/pets/p1/update").value(0);
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));
        // The body is compact UTF-8 JSON.
        QCOMPARE(post.body, QByteArray(R"({"pet_name":"咪咪"})"));
        // Unlike the GET, the POST carries no cache-control header.
        QVERIFY(!post.hasHeader("cache-control"));
    }

    void stalledBackendTimesOut()
    {
        BackendFixture f;
        QVERIFY(f.start());
        // Short timeouts so both stalled replies fail within the test.
        f.client->setTimeouts(300, 300);
        // One reply never answers, and the other sends headers but stalls its body. Both must time
        // out.
        f.backend.script("GET", "/api/v1/config", FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        f.backend.script("GET", "/api/v1/config",
                         FakeBackend::Reply::failing(FakeBackend::Fault::StallBody,
                                                     FakeBackend::Reply::envelope(QJsonObject{{"k", "v"}})));
        Results<JsonResult> results;
        f.client->getJsonUnauthenticated("/api/v1/config", collect(results));
        f.client->getJsonUnauthenticated("/api/v1/config", collect(results));
        QVERIFY(results.waitFor(2));
        for (const JsonResult &result : results.list) {
            QCOMPARE(result.error.category, AppError::Category::Network);
            // A timeout surfaces as OperationCanceledError and stays recoverable.
            QCOMPARE(result.error.code, int(QNetworkReply::OperationCanceledError));
            QVERIFY(result.error.recoverable);
        }
    }

    void offlineFailsLaterWithoutTraffic()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.client->setNetworkRequestsEnabled(false);
        Results<JsonResult> results;
        f.client->getAuthenticated("/api/v1/pets", collect(results));
        f.client->postJsonUnauthenticated("/api/v1/auth/sms/send", QJsonObject{{"phone", "1"}}, collect(results));
        // Offline requests never call back synchronously.
        QCOMPARE(results.count(), 0);
        QVERIFY(results.waitFor(2));
        for (const JsonResult &result : results.list)
            COMPARE_ERROR(result.error, (AppError{AppError::Category::Network, 5, "离线视觉预览已禁用外部请求", true}));
        QTest::qWait(50);
        // Each callback fires once and only once.
        QCOMPARE(results.count(), 2);
        // Nothing reaches the wire while requests are disabled.
        QVERIFY(f.backend.requests().isEmpty());
    }

    void cancelSilencesEveryEarlierRequest()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", "/api/v1/pets", FakeBackend::Reply::envelope(QJsonObject{}).delayed(300));
        Results<JsonResult> results;
        f.client->getAuthenticated("/api/v1/pets", collect(results));
        f.client->getJsonUnauthenticated("/api/v1/pets", collect(results));
        // Waits until both delayed requests have reached the backend, so the cancel hits them in
        // flight.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.requests().size(), 2, 20000);
        f.client->setNetworkRequestsEnabled(false);
        // This request only has its pending offline failure, and the cancel must silence it too.
        f.client->getAuthenticated("/api/v1/pets", collect(results)); // a disabled reply
        LogCapture log;
        f.client->cancelPendingRequests();
        QTest::qWait(600);
        // 600 ms is longer than the 300 ms reply delay, yet no callback ran.
        QCOMPARE(results.count(), 0);
        // Given up on purpose: each request sent is logged as cancelled, none as failed.
        QCOMPARE(log.lines.filter("api.request.cancelled").size(), 2);
        QCOMPARE(log.lines.filter("api.request.failed"), QStringList());
        // A request after the cancel is answered normally.
        f.client->setNetworkRequestsEnabled(true);
        f.client->getAuthenticated("/api/v1/pets", collect(results));
        QVERIFY(results.waitFor(1));
        QCOMPARE(results.list.first().error.category, AppError::Category::None);
    }

    // Two requests in flight: the first is answered after the second; each gets its own reply.
    void lateReplyReachesItsOwnCallback()
    {
        BackendFixture f;
        QVERIFY(f.start());
        // The 400 ms delay makes "a" finish after "b", so replies must be matched to their own
        // request, not to the order they were sent.
        f.backend.script("GET", "/api/v1/pets/a", FakeBackend::Reply::envelope("a").delayed(400));
        f.backend.script("GET", "/api/v1/pets/b", FakeBackend::Reply::envelope("b"));
        QStringList order;
        f.client->getAuthenticated("/api/v1/pets/a", [&](const QJsonValue &v, const AppError &) { order << "a:" + v.toString(); });
        f.client->getAuthenticated("/api/v1/pets/b", [&](const QJsonValue &v, const AppError &) { order << "b:" + v.toString(); });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 20000);
        QCOMPARE(order, (QStringList{"b:b", "a:a"}));
    }

    void bearerNeverFollowsRedirectToAnotherOrigin()
    {
        BackendFixture f;
        QVERIFY(f.start());
        // A second FakeBackend listens on another port and so counts as another origin.
        FakeBackend other;
        QVERIFY(other.start());
        other.always("GET", "/elsewhere", FakeBackend::Reply::envelope("moved"));
        f.backend.script("GET", "/api/v1/pets", FakeBackend::Reply::redirect(other.url("/elsewhere")));
        Results<JsonResult> results;
        f.client->getAuthenticated("/api/v1/pets", collect(results));
        QVERIFY(results.waitFor(1));
        for (const FakeBackend::Request &request : other.requests())
            QVERIFY(!request.hasHeader("authorization"));
        // Either the redirect is not followed and the request fails, or it is followed once
        // without the bearer token.
        QVERIFY(results.list.first().error.category != AppError::Category::None || other.requests().size() == 1);
    }

    void transportErrorLogHasNoQuery()
    {
        BackendFixture f;
        QVERIFY(f.start());
        std::optional<LogCapture> log(std::in_place);
        QString path;
        AppError error;
        // Download target in the temp directory. It must not exist after the failed download.
        const QString target = QDir::temp().filePath("hoverkin-query-test.bin");
        f.backend.script("GET", "/file", FakeBackend::Reply::raw(404, "missing"));
        QUrl url = f.backend.url("/file");
        // The signature in the query must never appear in any log line.
        url.setQuery("signature=SECRETSIG&expires=1");
        f.client->downloadUnauthenticatedUrlToFile(url, target, [&](const QString &p, const AppError &e) {
            path = p;
            error = e;
        });
        // The test waits on the error because the path stays empty on failure.
        QTRY_VERIFY_WITH_TIMEOUT(error.category != AppError::Category::None, 20000);
        const QStringList lines = log->lines;
        log.reset();
        QVERIFY(path.isEmpty());
        bool logged = false;
        for (const QString &line : lines) {
            QVERIFY2(!line.contains("SECRETSIG"), qPrintable(line));
            logged = logged || line.contains("network.transport.error");
        }
        // The transport error must be logged, so the redaction check above is not vacuous.
        QVERIFY(logged);
        // A 404 leaves no file behind, not even a partial one.
        QVERIFY(!QFile::exists(target));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
