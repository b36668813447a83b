#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include <FakeBackend.h>
#include <services/ApiClient.h>

// One JSON result as a callback received it.
struct JsonResult
{
    QJsonValue value;
    AppError error;
};

// Collects the results of callbacks so tests can wait for them.
template<typename Result>
struct Results
{
    QList<Result> list;
    int count() const { return list.size(); }
    bool waitFor(int n, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return list.size() >= n; }, timeoutMs);
    }
};

inline ApiClient::JsonCallback collect(Results<JsonResult> &results)
{
    return [&results](const QJsonValue &value, const AppError &error) { results.list.append({value, error}); };
}

// A fake backend and a client pointed at it, trusted, with tokens set.
struct BackendFixture
{
    FakeBackend backend;
    std::optional<ApiClient> client;

    bool start()
    {
        if (!backend.start())
            return false;
        FakeBackend::trustCertificate();
        client.emplace();
        client->setBaseUrlOverride(backend.baseUrl());
        client->setTokens(QStringLiteral("access-1"), QStringLiteral("refresh-1"));
        return true;
    }

    static FakeBackend::Reply tokens(const QString &access, const QString &refresh)
    {
        return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("access_token"), access},
                                                        {QStringLiteral("refresh_token"), refresh}});
    }
};

inline bool sameError(const AppError &a, const AppError &b)
{
    return a.category == b.category && a.code == b.code && a.message == b.message && a.recoverable == b.recoverable;
}

// Collects every log line written while it lives (and passes each on to the previous handler).
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;
    QList<QtMsgType> types; // each line's level

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (!s_current)
            return;
        s_current->lines.append(message);
        s_current->types.append(type);
        if (s_current->m_previous)
            s_current->m_previous(type, context, message);
    }
    QtMessageHandler m_previous = nullptr;
    static inline LogCapture *s_current = nullptr;
};

inline QByteArray describe(const AppError &error)
{
    return QStringLiteral("{%1, %2, \"%3\", %4}")
        .arg(int(error.category))
        .arg(error.code)
        .arg(error.message)
        .arg(error.recoverable)
        .toUtf8();
}

// Compares all four fields of two errors.
#define COMPARE_ERROR(actual, expected)                                                                              \
    QVERIFY2(sameError((actual), (expected)), describe(actual) + " != " + describe(expected))
