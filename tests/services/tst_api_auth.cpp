/*
 * Tests how ApiClient handles tokens, using a FakeBackend that BackendFixture drives. The checks
 * cover trimming of stored tokens, one shared refresh when several authenticated requests get the
 * expired-token envelope, and how a failed refresh turns into AppError values and
 * authenticationInvalidated signals. They also cover cancelling mid-refresh, logout, and keeping
 * credentials out of telemetry and logs. Each test first sets up replies: a script reply is used
 * before an always reply for the same method and path, and scripted replies for one path are used
 * in order. It then issues requests and collects callbacks in Results. Finally it checks the
 * requests the backend recorded, where the fixture client starts with access-1 and refresh-1.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <telemetry/TelemetryContext.h>

#include "ServicesTestSupport.h"

namespace {


// Paths are written relative to the backend base, the form that requests() and Request::apiPath
// match on; Request::path also carries the base prefix.
const char *const Pets = "/api/v1/pets";
const char *const Refresh = "/api/v1/auth/refresh";

// Envelope with null data and code 45001. The client answers it with one refresh and one retry,
// unlike the 45002 used in otherAuthCodeIsNotRefreshed, which is never refreshed.
FakeBackend::Reply expired()
{
    return FakeBackend::Reply::envelope(QJsonValue::Null, 45001, QStringLiteral("token expired"));
}

} // namespace

class TestApiAuth : public QObject
{
    Q_OBJECT

private slots:
    // setTokens and setAccessToken both trim, and a change signal fires only when the trimmed
    // value differs from the stored one.
    void tokensAreTrimmed()
    {
        ApiClient client;
        QSignalSpy changed(&client, &ApiClient::accessTokenChanged);
        client.setTokens("  a  ", " r ");
        QCOMPARE(client.accessToken(), QStringLiteral("a"));
        QCOMPARE(client.refreshToken(), QStringLiteral("r"));
        // "a " trims to the "a" already stored, so the count stays at the single signal from
        // setTokens.
        client.setAccessToken("a ");
        QCOMPARE(changed.count(), 1);
    }

    // Three requests expire at once: one refresh, then each is sent again once with the new token.
    void oneSharedRefresh()
    {
        BackendFixture f;
        QVERIFY(f.start());
        // Each path is scripted twice: the first attempt gets the expiry, and the retry gets a
        // success envelope whose data is the path.
        for (const char *path : {"/api/v1/pets/a", "/api/v1/pets/b", "/api/v1/pets/c"}) {
            f.backend.script("GET", path, expired());
            f.backend.script("GET", path, FakeBackend::Reply::envelope(QString::fromLatin1(path)));
        }
        // The 200 ms delay keeps the refresh in flight until all three expiries have arrived, so a
        // second refresh would show up as a second POST.
        f.backend.script("POST", Refresh, BackendFixture::tokens("access-2", "refresh-2").delayed(200));
        QSignalSpy refreshed(&*f.client, &ApiClient::tokensRefreshed);
        QSignalSpy invalidated(&*f.client, &ApiClient::authenticationInvalidated);
        Results<JsonResult> results;
        for (const char *path : {"/api/v1/pets/a", "/api/v1/pets/b", "/api/v1/pets/c"})
            f.client->getAuthenticated(path, collect(results));
        QVERIFY(results.waitFor(3));
        QCOMPARE(f.backend.requests("POST", Refresh).size(), 1);
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(invalidated.count(), 0);
        QCOMPARE(f.client->accessToken(), QStringLiteral("access-2"));
        QCOMPARE(f.client->refreshToken(), QStringLiteral("refresh-2"));
        for (const JsonResult &result : results.list)
            QCOMPARE(result.error.category, AppError::Category::None);

        // The refresh POST is unauthenticated and sends both old tokens in its JSON body.
        const FakeBackend::Request refresh = f.backend.requests("POST", Refresh).first();
        QVERIFY(!refresh.hasHeader("authorization"));
        QCOMPARE(refresh.json(), (QJsonObject{{"access_token", "access-1"}, {"refresh_token", "refresh-1"}}));
        // The retries follow the refresh, in the order the first replies arrived, with the new token.
        QStringList firstOrder;
        QStringList retryOrder;
        // The recorded request log is split at the refresh POST: requests before it are first
        // attempts with access-1, and requests after it are retries that must carry access-2.
        bool afterRefresh = false;
        for (const FakeBackend::Request &request : f.backend.requests()) {
            if (request.apiPath == QLatin1String(Refresh)) {
                afterRefresh = true;
                continue;
            }
            (afterRefresh ? retryOrder : firstOrder) << request.apiPath;
            QCOMPARE(request.header("authorization"),
                     afterRefresh ? QByteArray("Bearer access-2") : QByteArray("Bearer access-1"));
        }
        QCOMPARE(retryOrder.size(), 3);
        // Three distinct paths among three retries means each request was resent exactly once, not
        // one of them three times.
        QCOMPARE(QSet<QString>(retryOrder.begin(), retryOrder.end()).size(), 3);
    }

    // Each row gives a refresh reply, the AppError every waiting request must receive, and how
    // many invalidations it causes.
    void failedRefresh_data()
    {
        QTest::addColumn<FakeBackend::Reply>("reply");
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("recoverable");
        QTest::addColumn<int>("invalidations");
        using R = FakeBackend::Reply;
        // Malformed success bodies (missing refresh token, tokens blank after trimming, or data
        // that is not an object) give code -1 with the same message. They are not recoverable and
        // cause no invalidation.
        QTest::newRow("no refresh token in data") << R::envelope(QJsonObject{{"access_token", "x"}}) << 4 << -1
                                                  << "刷新登录状态的响应无效" << false << 0;
        QTest::newRow("blank tokens") << BackendFixture::tokens(" ", " ") << 4 << -1 << "刷新登录状态的响应无效"
                                      << false << 0;
        QTest::newRow("data not an object") << R::envelope("tokens") << 4 << -1 << "刷新登录状态的响应无效" << false
                                            << 0;
        QTest::newRow("401 html") << R::raw(401, "<html>no</html>", "text/html") << 2 << 45001
                                  << "登录已失效，请重新登录" << false << 1;
        // An envelope code of 45003 keeps the backend's message and stays recoverable, but still
        // invalidates the session.
        QTest::newRow("envelope 45003") << R::envelope(QJsonValue::Null, 45003, "别处登录") << 2 << 45003 << "别处登录"
                                        << true << 1;
        // An ordinary backend failure is passed through as recoverable and leaves the session
        // valid.
        QTest::newRow("backend error") << R::envelope(QJsonValue::Null, 50000, "忙") << 3 << 50000 << "忙" << true << 0;
    }

    void failedRefresh()
    {
        QFETCH(FakeBackend::Reply, reply);
        QFETCH(int, category);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, recoverable);
        QFETCH(int, invalidations);
        BackendFixture f;
        QVERIFY(f.start());
        // always makes every GET expire, so the test only passes if the client stops after the
        // failed refresh instead of retrying.
        f.backend.always("GET", Pets, expired());
        f.backend.script("POST", Refresh, reply);
        QSignalSpy invalidated(&*f.client, &ApiClient::authenticationInvalidated);
        Results<JsonResult> results;
        // Two requests are issued, so both wait on the same refresh and both must get its error.
        f.client->getAuthenticated(Pets, collect(results));
        f.client->getAuthenticated(Pets, collect(results));
        QVERIFY(results.waitFor(2));
        for (const JsonResult &result : results.list)
            COMPARE_ERROR(result.error, (AppError{AppError::Category(category), code, message, recoverable}));
        QCOMPARE(invalidated.count(), invalidations);
        // The two expiries still produce only one refresh POST.
        QCOMPARE(f.backend.requests("POST", Refresh).size(), 1);
        // A failed refresh leaves the stored access token as it was.
        QCOMPARE(f.client->accessToken(), QStringLiteral("access-1"));
    }

    // A refresh token made only of spaces trims to empty, so refreshAuthentication fails
    // synchronously (errors has one entry before any event loop runs), reports 45001 as not
    // recoverable, and invalidates.
    void refreshWithoutRefreshTokenFailsAtOnce()
    {
        ApiClient client;
        client.setTokens("a", "  ");
        QSignalSpy invalidated(&client, &ApiClient::authenticationInvalidated);
        QList<AppError> errors;
        client.refreshAuthentication([&](const AppError &e) { errors << e; });
        QCOMPARE(errors.size(), 1);
        COMPARE_ERROR(errors.first(), (AppError{AppError::Category::Authentication, 45001, "登录状态已过期", false}));
        QCOMPARE(invalidated.count(), 1);

        client.setTokens("a", "r");
        // With network requests disabled, resumeSession also fails synchronously, with Network
        // code 5 marked not recoverable. The offline requests in tst_api_client fail later and are
        // marked recoverable. This path does not invalidate.
        client.setNetworkRequestsEnabled(false);
        client.resumeSession([&](const AppError &e) { errors << e; });
        QCOMPARE(errors.size(), 2);
        COMPARE_ERROR(errors.last(), (AppError{AppError::Category::Network, 5, "离线视觉预览已禁用外部请求", false}));
        QCOMPARE(invalidated.count(), 1);
    }

    void cancelDuringRefresh()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", Pets, expired());
        f.backend.script("POST", Refresh, BackendFixture::tokens("late", "late-r").delayed(300));
        QSignalSpy refreshed(&*f.client, &ApiClient::tokensRefreshed);
        Results<JsonResult> results;
        QList<AppError> resumed;
        f.client->getAuthenticated(Pets, collect(results));
        // Waits until the refresh POST has reached the backend, so the cancel below happens while
        // the refresh is in flight.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.requests("POST", Refresh).size(), 1, 20000);
        f.client->resumeSession([&](const AppError &e) { resumed << e; });
        f.client->cancelPendingRequests();
        // 600 ms is longer than the 300 ms delay on the refresh reply, so the late tokens have
        // arrived by now. They must be dropped: no callback, no tokensRefreshed, and the token
        // stays access-1.
        QTest::qWait(600);
        QCOMPARE(results.count(), 0);
        QCOMPARE(resumed.size(), 0);
        QCOMPARE(refreshed.count(), 0);
        QCOMPARE(f.client->accessToken(), QStringLiteral("access-1"));
        // The next expiry starts a new refresh.
        f.backend.script("POST", Refresh, BackendFixture::tokens("access-3", "refresh-3"));
        f.backend.always("GET", Pets, FakeBackend::Reply::envelope(1));
        f.backend.script("GET", Pets, expired());
        f.client->getAuthenticated(Pets, collect(results));
        QVERIFY(results.waitFor(1));
        QCOMPARE(results.list.first().error.category, AppError::Category::None);
        // A second refresh POST shows that the cancelled refresh did not stay marked as in
        // progress.
        QCOMPARE(f.backend.requests("POST", Refresh).size(), 2);
    }

    // Every GET expires and every refresh succeeds. The client refreshes once, retries once (two
    // GETs), then returns 45001 and invalidates instead of looping.
    void retriedRequestExpiringAgainInvalidates()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", Pets, expired());
        f.backend.always("POST", Refresh, BackendFixture::tokens("access-2", "refresh-2"));
        QSignalSpy invalidated(&*f.client, &ApiClient::authenticationInvalidated);
        Results<JsonResult> results;
        f.client->getAuthenticated(Pets, collect(results));
        QVERIFY(results.waitFor(1));
        QCOMPARE(results.list.first().error.code, 45001);
        QCOMPARE(f.backend.requests("POST", Refresh).size(), 1);
        QCOMPARE(f.backend.requests("GET", Pets).size(), 2);
        QCOMPARE(invalidated.count(), 1);
    }

    // Code 45002 is passed on with the backend's message and as recoverable. It invalidates
    // without any refresh attempt.
    void otherAuthCodeIsNotRefreshed()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", Pets, FakeBackend::Reply::envelope(QJsonValue::Null, 45002, "封禁"));
        QSignalSpy invalidated(&*f.client, &ApiClient::authenticationInvalidated);
        Results<JsonResult> results;
        f.client->getAuthenticated(Pets, collect(results));
        QVERIFY(results.waitFor(1));
        COMPARE_ERROR(results.list.first().error, (AppError{AppError::Category::Authentication, 45002, "封禁", true}));
        QCOMPARE(f.backend.requests("POST", Refresh).size(), 0);
        QCOMPARE(invalidated.count(), 1);
    }

    // A raw 401 on a byte download follows the same policy as JSON requests: one refresh, one
    // retry with the new bearer, then empty bytes and 45001.
    void bytesDownloadRefreshesOnce()
    {
        BackendFixture f;
        QVERIFY(f.start());
        f.backend.always("GET", "/api/v1/fs/s3/download", FakeBackend::Reply::raw(401, "no"));
        f.backend.always("POST", Refresh, BackendFixture::tokens("access-2", "refresh-2"));
        QSignalSpy invalidated(&*f.client, &ApiClient::authenticationInvalidated);
        QList<QPair<QByteArray, AppError>> results;
        f.client->downloadAuthenticated("/api/v1/fs/s3/download?file_name=a",
                                        [&](const QByteArray &b, const AppError &e) { results.append({b, e}); });
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        QVERIFY(results.first().first.isEmpty());
        COMPARE_ERROR(results.first().second,
                      (AppError{AppError::Category::Authentication, 45001, "登录已失效，请重新登录", false}));
        // The download is recorded under its path without the file_name query.
        QCOMPARE(f.backend.requests("GET", "/api/v1/fs/s3/download").size(), 2);
        QCOMPARE(f.backend.requests("GET", "/api/v1/fs/s3/download").last().header("authorization"),
                 QByteArray("Bearer access-2"));
        QCOMPARE(invalidated.count(), 1);
    }

    void logout()
    {
        BackendFixture f;
        QVERIFY(f.start());
        // Two logout replies are scripted: the first fails with 50001, and the second succeeds.
        f.backend.script("POST", "/api/v1/auth/logout", FakeBackend::Reply::envelope(QJsonValue::Null, 50001, "失败"));
        f.backend.script("POST", "/api/v1/auth/logout", FakeBackend::Reply::envelope());
        QSignalSpy changed(&*f.client, &ApiClient::accessTokenChanged);
        QList<AppError> errors;
        f.client->logout([&](const AppError &e) { errors << e; });
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 20000);
        QCOMPARE(errors.first().code, 50001);
        // A failed logout keeps both tokens.
        QCOMPARE(f.client->accessToken(), QStringLiteral("access-1"));
        QCOMPARE(f.client->refreshToken(), QStringLiteral("refresh-1"));
        f.client->logout([&](const AppError &e) { errors << e; });
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, 20000);
        QCOMPARE(errors.last().category, AppError::Category::None);
        QVERIFY(f.client->accessToken().isEmpty() && f.client->refreshToken().isEmpty());
        // Only the successful logout clears the tokens, so accessTokenChanged fires once.
        QCOMPARE(changed.count(), 1);
        const FakeBackend::Request request = f.backend.requests("POST", "/api/v1/auth/logout").last();
        // The logout body carries the refresh token, and the request is authenticated with the
        // access token that was current before clearing.
        QCOMPARE(request.json(), (QJsonObject{{"refresh_token", "refresh-1"}}));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer access-1"));
    }

    // Tokens, phone numbers and codes of sign-in, refresh and logout never reach telemetry or logs.
    void credentialsNeverCaptured()
    {
        BackendFixture f;
        QVERIFY(f.start());
        auto context = std::make_shared<TelemetryContext>();
        QStringList exported;
        // The sink joins the event name and the compact JSON fields into one string, so one
        // substring search covers both; the third argument is ignored.
        context->setNetworkSink([&](const QString &name, const QJsonObject &fields, const QJsonObject &, QtMsgType) {
            exported << name + QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
        });
        f.client->setTelemetryContext(context);
        // Distinctive token strings make any leak detectable by a plain substring match.
        f.client->setTokens("OLDACCESSTOKEN", "OLDREFRESHTOKEN");
        f.backend.script("POST", "/api/v1/auth/sms/send", FakeBackend::Reply::envelope(QJsonObject{}));
        f.backend.script("POST", "/api/v1/auth/login/phone",
                         FakeBackend::Reply::envelope(QJsonObject{{"access_token", "LOGINACCESSTOKEN"},
                                                                  {"refresh_token", "LOGINREFRESHTOKEN"}}));
        f.backend.script("GET", Pets, expired());
        f.backend.script("GET", Pets, FakeBackend::Reply::envelope(QJsonObject{}));
        f.backend.script("POST", Refresh, BackendFixture::tokens("NEWACCESSTOKEN", "NEWREFRESHTOKEN"));
        // Held in an optional so reset() can end the capture before the checks, keeping the test's
        // own output out of the checked lines.
        std::optional<LogCapture> log(std::in_place);
        Results<JsonResult> results;
        f.client->postJsonUnauthenticated("/api/v1/auth/sms/send", QJsonObject{{"phone", "13812345678"}},
                                          collect(results));
        f.client->postJsonUnauthenticated("/api/v1/auth/login/phone",
                                          BackendBuildPolicy::phoneLoginBody("13812345678", "864209"), collect(results));
        // This GET expires and forces a refresh, so the refresh body and the new tokens are also
        // covered.
        f.client->getAuthenticated(Pets, collect(results));
        const bool done = results.waitFor(3);
        // A short wait lets telemetry events emitted after the last callback arrive.
        QTest::qWait(100);
        const QStringList lines = log->lines;
        log.reset();
        // The sink is detached before the checks so no later event can change the exported list.
        context->setNetworkSink({});
        QVERIFY(done);
        // At least four events must have been exported, so the absence check below cannot pass
        // simply because nothing was captured.
        QVERIFY(exported.size() >= 4);
        const QStringList secrets{"13812345678", "864209", "OLDACCESSTOKEN", "OLDREFRESHTOKEN", "LOGINACCESSTOKEN",
                                  "LOGINREFRESHTOKEN", "NEWACCESSTOKEN", "NEWREFRESHTOKEN"};
        for (const QString &text : exported + lines) {
            for (const QString &secret : secrets)
                QVERIFY2(!text.contains(secret), qPrintable(text));
        }
        // Ordinary requests still carry their body capture.
        f.backend.script("POST", "/api/v1/pets/p/update", FakeBackend::Reply::envelope(QJsonObject{}));
        exported.clear();
        // The sink is attached again because it was cleared above.
        context->setNetworkSink([&](const QString &name, const QJsonObject &fields, const QJsonObject &, QtMsgType) {
            exported << name + QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
        });
        f.client->postJsonAuthenticated("/api/v1/pets/p/update", QJsonObject{{"pet_name", "Mimi"}}, collect(results));
        // results keeps the three earlier entries, so this update is the fourth.
        QVERIFY(results.waitFor(4));
        QTRY_VERIFY_WITH_TIMEOUT(!exported.isEmpty(), 20000);
        // The request body field appears in the telemetry event, so only credential-bearing calls
        // are redacted.
        QVERIFY2(exported.last().contains("Mimi"), qPrintable(exported.last()));
        context->setNetworkSink({});
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestApiAuth)
#include "tst_api_auth.moc"
