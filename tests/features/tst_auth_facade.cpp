/*
 * Drives AuthFacade through a real ApiClient against a local FakeBackend server, with the facade's
 * clock replaced by m_now so cooldowns can be stepped without waiting. Each test scripts replies
 * per method and path, calls the facade, waits until busy() clears or a signal arrives, and then
 * checks the error text, the SessionModel and the requests the backend recorded. The facade, the
 * session and the client are rebuilt for every test and torn down facade first. The cases cover
 * mainland phone normalisation, SMS cooldowns, mapping server codes and transport faults to
 * messages, login, the three sign-out paths, session resumption, taking over tokens another
 * process stored, and keeping phone numbers and codes out of the log.
 */
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <FakeBackend.h>
#include <features/AuthFacade.h>
#include <foundation/CredentialStore.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>
#include <services/ApiClient.h>

namespace {

using Reply = FakeBackend::Reply;

// API paths the backend is scripted on and whose recorded requests are inspected.
const QString SmsPath = QStringLiteral("/api/v1/auth/sms/send");
const QString LoginPath = QStringLiteral("/api/v1/auth/login/phone");
const QString RefreshPath = QStringLiteral("/api/v1/auth/refresh");
const QString LogoutPath = QStringLiteral("/api/v1/auth/logout");

// Filled by captureMessages only while it is installed as the Qt message handler in
// phoneAndCodeNeverReachTheLog.
QStringList g_messages;

void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

} // namespace

class AuthFacadeTest : public QObject
{
    Q_OBJECT

private:
    FakeBackend m_backend;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<SessionModel> m_session;
    std::unique_ptr<AuthFacade> m_auth;
    // Milliseconds returned by the facade's injected clock; tests move it forward to simulate
    // elapsed time.
    qint64 m_now = 1'000'000;

    // Sets the same tokens on the session model and on the client, so both agree that a user is
    // signed in.
    void signIn(const QString &access = QStringLiteral("access-1"), const QString &refresh = QStringLiteral("refresh-1"))
    {
        QVERIFY(m_session->restore(QJsonObject{{"user_id", "u1"}, {"access_token", access}, {"refresh_token", refresh}}));
        m_client->setTokens(access, refresh);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_backend.start());
        // The backend is started once for all tests; its certificate is trusted so the client's
        // TLS requests succeed.
        FakeBackend::trustCertificate();
    }

    void init()
    {
        // Clears scripted replies and recorded requests so every test starts from an empty
        // backend.
        m_backend.reset();
        m_client = std::make_unique<ApiClient>();
        m_client->setBaseUrlOverride(m_backend.baseUrl());
        m_session = std::make_unique<SessionModel>();
        m_auth = std::make_unique<AuthFacade>(m_client.get(), m_session.get());
        m_auth->setClock([this] { return m_now; });
    }

    void cleanup()
    {
        // The facade is built holding pointers to the client and the session, so it is destroyed
        // before them.
        m_auth.reset();
        m_session.reset();
        m_client.reset();
    }

    void normalisesMainlandNumbers_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalised");
        // Accepted: eleven digits starting with 1, optionally after +86, with blanks and hyphens
        // removed. Rejected inputs give an empty string: a 0086 prefix, another first digit, ten
        // digits, or a tab.
        QTest::newRow("plain") << "13800138000" << "+8613800138000";
        QTest::newRow("blanks and hyphens") << "  138 0013-8000 " << "+8613800138000";
        QTest::newRow("with +86") << "+86 138 0013 8000" << "+8613800138000";
        QTest::newRow("with +86 joined") << "+8613800138000" << "+8613800138000";
        QTest::newRow("0086") << "008613800138000" << "";
        QTest::newRow("first digit") << "23800138000" << "";
        QTest::newRow("ten digits") << "1380013800" << "";
        QTest::newRow("tab inside") << "138\t00138000" << "";
    }
    void normalisesMainlandNumbers()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalised);
        QCOMPARE(AuthFacade::normalizeChinaPhone(input), normalised);
    }

    void smsCooldownPerNumber_data()
    {
        QTest::addColumn<QJsonValue>("cooldown");
        QTest::addColumn<int>("seconds");
        // An absent or fractional cooldown falls back to 60 seconds, zero or negative becomes 1,
        // and a positive whole number is kept.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 60;
        QTest::newRow("zero") << QJsonValue(0) << 1;
        QTest::newRow("negative") << QJsonValue(-5) << 1;
        QTest::newRow("fraction") << QJsonValue(1.5) << 60;
        QTest::newRow("given") << QJsonValue(45) << 45;
    }
    void smsCooldownPerNumber()
    {
        QFETCH(QJsonValue, cooldown);
        QFETCH(int, seconds);
        QJsonObject data;
        if (!cooldown.isUndefined())
            data.insert(QStringLiteral("cooldown_seconds"), cooldown);
        m_backend.always("POST", SmsPath, Reply::envelope(data));
        // The number is accepted with blanks, and the request body carries it in +86 form.
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("138 0013 8000")));
        QVERIFY(m_auth->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_auth->cooldownSeconds(), seconds);
        QCOMPARE(m_backend.requests("POST", SmsPath).first().json().value("phone").toString(),
                 QStringLiteral("+8613800138000"));

        // The same number again is refused locally; another number may be sent to at once.
        m_now += seconds * 1000 - 1500 > 0 ? seconds * 1000 - 1500 : 0;
        QVERIFY(!m_auth->requestSmsCode(QStringLiteral("+8613800138000")));
        QCOMPARE(m_auth->error(), QStringLiteral("请求过于频繁，请稍后再试"));
        // Worked numbers: for 45 s the clock moves 43,500 ms, leaving 1.5 s, reported as 2; for 1
        // s the clock does not move and 1 remains.
        QCOMPARE(m_auth->cooldownSeconds(), seconds == 1 ? 1 : 2);
        // The cooldown belongs to the number, so a different number is sent at once and reaches
        // the backend as the second request.
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("13900139000")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_backend.requests("POST", SmsPath).size(), 2);
    }

    void smsErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Each listed server code maps to its own message; any other code, as 49999, gets the
        // generic send-failure text, and only 45013 sets betaInviteRequired.
        QTest::newRow("45005") << 45005 << "手机号格式无效";
        QTest::newRow("45007") << 45007 << "请求过于频繁，请稍后再试";
        QTest::newRow("45008") << 45008 << "暂不支持该国家/地区";
        QTest::newRow("45009") << 45009 << "验证码发送失败，请稍后再试";
        QTest::newRow("45012") << 45012 << "今日发送次数已达上限，请稍后再试";
        QTest::newRow("45013") << 45013 << "当前版本仅对受邀用户开放";
        QTest::newRow("50001") << 50001 << "服务器内部错误";
        QTest::newRow("other") << 49999 << "发送失败，请稍后再试";
    }
    void smsErrors()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        m_backend.always("POST", SmsPath, Reply::envelope(QJsonValue(), code, QStringLiteral("refused")));
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("13800138000")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_auth->error(), text);
        QCOMPARE(m_auth->betaInviteRequired(), code == 45013);
        // A failure starts no cooldown.
        QCOMPARE(m_auth->cooldownSeconds(), 0);
        // No countdown after a failure.
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("13800138000")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
    }

    void garbageAndNetworkFailures()
    {
        // Two replies answer the next two requests in turn: a body that is not JSON, then an
        // envelope whose data is an array; both give the generic send-failure text.
        m_backend.script("POST", SmsPath, Reply::raw(200, "not json at all"));
        m_backend.script("POST", SmsPath, Reply::envelope(QJsonArray{1, 2}));
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("13800138000")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_auth->error(), QStringLiteral("发送失败，请稍后再试"));
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("13800138000")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_auth->error(), QStringLiteral("发送失败，请稍后再试"));
        // A dropped connection (also on the network layer's own retry) is a network error.
        m_backend.always("POST", SmsPath, Reply::failing(FakeBackend::Fault::Drop));
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("13800138000")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_auth->error(), QStringLiteral("网络错误，请检查网络后重试"));
        // A number that cannot be normalised is refused locally, sends nothing, and sets the
        // phone-format error.
        QVERIFY(!m_auth->requestSmsCode(QStringLiteral("12345")));
        QCOMPARE(m_auth->error(), QStringLiteral("手机号码有误"));
    }

    void loginRestoresTheSession()
    {
        QSignalSpy succeeded(m_auth.get(), &AuthFacade::loginSucceeded);
        // A five-digit code and a code with a letter are refused locally with the same format
        // message.
        QVERIFY(!m_auth->loginWithSms(QStringLiteral("13800138000"), QStringLiteral("12345")));
        QVERIFY(!m_auth->loginWithSms(QStringLiteral("13800138000"), QStringLiteral("12a456")));
        QCOMPARE(m_auth->error(), QStringLiteral("手机号或验证码格式不正确"));
        m_backend.script("POST", LoginPath,
                         Reply::envelope(QJsonObject{{"user_id", "u1"}, {"access_token", "a1"}, {"is_new_user", true},
                                                     {"phone", "+8600000000000"}, {"access_token_expires_at", 99}}));
        // The code's surrounding blanks are trimmed before sending.
        QVERIFY(m_auth->loginWithSms(QStringLiteral("13800138000"), QStringLiteral(" 123456 ")));
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.count(), 1, 20000);
        QCOMPARE(m_backend.requests("POST", LoginPath).first().json(),
                 (QJsonObject{{"phone", "+8613800138000"}, {"code", "123456"}}));
        QVERIFY(m_session->signedIn());
        // The session keeps the normalised number that was entered, not the phone value in the
        // reply.
        QCOMPARE(m_session->phone(), QStringLiteral("+8613800138000"));
        QVERIFY(m_session->isNewUser());
        // The reply had no refresh token, so the session's stays empty.
        QCOMPARE(m_session->refreshToken(), QString());
        QCOMPARE(m_session->accessTokenExpiresAt(), 99);
    }

    void loginErrors_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("45006") << Reply::envelope(QJsonValue(), 45006) << "验证码错误";
        QTest::newRow("45010") << Reply::envelope(QJsonValue(), 45010) << "验证码已过期，请重新获取";
        QTest::newRow("45011") << Reply::envelope(QJsonValue(), 45011) << "尝试次数过多，请重新获取验证码";
        QTest::newRow("45005") << Reply::envelope(QJsonValue(), 45005) << "手机号格式无效";
        QTest::newRow("50001") << Reply::envelope(QJsonValue(), 50001) << "服务器内部错误";
        QTest::newRow("other") << Reply::envelope(QJsonValue(), 1) << "登录失败";
        // A reply without user_id or without access_token is treated as a failed login with its
        // own message.
        QTest::newRow("no user id") << Reply::envelope(QJsonObject{{"access_token", "a"}}) << "登录响应缺少必要字段";
        QTest::newRow("no token") << Reply::envelope(QJsonObject{{"user_id", "u"}}) << "登录响应缺少必要字段";
        QTest::newRow("network") << Reply::failing(FakeBackend::Fault::Drop) << "网络错误，请检查网络后重试";
    }
    void loginErrors()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, text);
        m_backend.always("POST", LoginPath, reply);
        QVERIFY(m_auth->loginWithSms(QStringLiteral("13800138000"), QStringLiteral("123456")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QCOMPARE(m_auth->error(), text);
        // No failed login leaves the session signed in.
        QVERIFY(!m_session->signedIn());
    }

    void phoneAndCodeNeverReachTheLog()
    {
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
        m_backend.script("POST", SmsPath, Reply::envelope(QJsonObject{{"cooldown_seconds", 60}}));
        m_backend.script("POST", LoginPath, Reply::envelope(QJsonValue(), 45006, QStringLiteral("wrong code")));
        QVERIFY(m_auth->requestSmsCode(QStringLiteral("+86 13812345678")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        QVERIFY(m_auth->loginWithSms(QStringLiteral("13812345678"), QStringLiteral("864209")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_auth->busy(), 20000);
        // The previous handler is restored before checking, so failure messages from QVERIFY2 go
        // to the normal test output.
        qInstallMessageHandler(previous);
        for (const QString &message : std::as_const(g_messages)) {
            QVERIFY2(!message.contains(QStringLiteral("13812345678")), qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("864209")), qPrintable(message));
        }
    }

    void signOutPaths()
    {
        QSignalSpy status(m_auth.get(), &AuthFacade::statusMessageRequested);
        QSignalSpy signedOut(m_auth.get(), &AuthFacade::signedOut);

        signIn();
        // With external requests disallowed, sign-out is local and immediate: signedOut fires at
        // once and no logout request is sent.
        m_auth->setExternalRequestsAllowed(false);
        m_auth->signOut();
        QVERIFY(!m_session->signedIn());
        QCOMPARE(signedOut.count(), 1);
        QVERIFY(m_backend.requests("POST", LogoutPath).isEmpty());

        m_auth->setExternalRequestsAllowed(true);
        signIn();
        // A logout refused with code 45003 still completes the sign-out and shows no status
        // message.
        m_backend.script("POST", LogoutPath, Reply::envelope(QJsonValue(), 45003, QStringLiteral("gone"), 200));
        m_auth->signOut();
        QTRY_COMPARE_WITH_TIMEOUT(signedOut.count(), 2, 20000);
        QCOMPARE(status.count(), 0);

        signIn();
        // When the logout request cannot reach the server, the user is still signed out locally
        // and a status message says so.
        m_backend.always("POST", LogoutPath, Reply::failing(FakeBackend::Fault::Drop));
        m_auth->signOut();
        QTRY_COMPARE_WITH_TIMEOUT(signedOut.count(), 3, 20000);
        QVERIFY(!m_session->signedIn());
        QCOMPARE(status.last().first().toString(), QStringLiteral("已退出登录，服务端退出请求未完成"));
    }

    void invalidSessionSignsOutAfterTheResumeMessage()
    {
        QSignalSpy status(m_auth.get(), &AuthFacade::statusMessageRequested);
        QSignalSpy required(m_auth.get(), &AuthFacade::loginRequired);
        signIn();
        m_backend.always("POST", RefreshPath, Reply::envelope(QJsonValue(), 45002, QStringLiteral("expired")));
        // A second resume while the first is running is refused.
        QVERIFY(m_auth->resumeSession());
        QVERIFY(!m_auth->resumeSession());
        QTRY_COMPARE_WITH_TIMEOUT(required.count(), 1, 20000);
        QVERIFY(!m_session->signedIn());
        // First a message that the connection is interrupted and will be retried, then the message
        // that the login is no longer valid, then loginRequired once.
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(0).first().toString(), QStringLiteral("登录连接暂时中断，将继续重试"));
        QCOMPARE(status.at(1).first().toString(), QStringLiteral("登录已失效，请重新登录"));
    }

    void storedTokensOfAnotherProcessAreTakenOnce()
    {
        QTemporaryDir root;
        auto credentials = CredentialStore::createVolatile();
        SessionStore store(root.path(), root.path(), credentials.get());
        m_auth->setSessionStore(&store);
        signIn(QStringLiteral("stale-access"), QStringLiteral("stale-refresh"));

        // The crash notifier refreshed the tokens and wrote them back.
        SessionModel notifierCopy;
        QVERIFY(notifierCopy.restore(QJsonObject{{"user_id", "u1"}, {"access_token", "fresh-access"},
                                                 {"refresh_token", "fresh-refresh"}}));
        QVERIFY(store.save(notifierCopy));

        QSignalSpy required(m_auth.get(), &AuthFacade::loginRequired);
        QSignalSpy resumed(m_auth.get(), &AuthFacade::sessionResumed);
        // Only the stored refresh token is accepted, so resumption succeeds only if the facade
        // takes the tokens saved by the other process; other paths are left to the backend's
        // normal replies.
        m_backend.setHandler([](const FakeBackend::Request &request) -> std::optional<Reply> {
            if (request.apiPath != QLatin1String("/api/v1/auth/refresh"))
                return std::nullopt;
            if (request.json().value("refresh_token").toString() == QLatin1String("fresh-refresh"))
                return Reply::envelope(QJsonObject{{"access_token", "new-access"}, {"refresh_token", "new-refresh"}});
            return Reply::envelope(QJsonValue(), 45001, QStringLiteral("invalid"));
        });
        QVERIFY(m_auth->resumeSession());
        QTRY_COMPARE_WITH_TIMEOUT(resumed.count(), 1, 20000);
        QCOMPARE(required.count(), 0);
        QVERIFY(m_session->signedIn());
        QCOMPARE(m_session->accessToken(), QStringLiteral("new-access"));

        // Stored tokens equal to our own: nothing to take over, the session ends.
        QVERIFY(store.save(*m_session));
        m_backend.setHandler([](const FakeBackend::Request &request) -> std::optional<Reply> {
            if (request.apiPath == QLatin1String("/api/v1/auth/refresh"))
                return Reply::envelope(QJsonValue(), 45001, QStringLiteral("invalid"));
            return std::nullopt;
        });
        QVERIFY(m_auth->resumeSession());
        QTRY_COMPARE_WITH_TIMEOUT(required.count(), 1, 20000);
        QVERIFY(!m_session->signedIn());
    }

    void invalidationWhileSignedOutIsIgnored()
    {
        QSignalSpy signedOut(m_auth.get(), &AuthFacade::signedOut);
        AppError error;
        error.category = AppError::Category::Authentication;
        error.code = 45001;
        // The client reports an invalid session while nobody is signed in; the facade emits no
        // signedOut.
        emit m_client->authenticationInvalidated(error);
        QCOMPARE(signedOut.count(), 0);
    }
};

// Runs with a QCoreApplication; the facade and the network client need no GUI.
QTEST_GUILESS_MAIN(AuthFacadeTest)
#include "tst_auth_facade.moc"
