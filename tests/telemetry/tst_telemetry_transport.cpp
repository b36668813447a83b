// The exporter's HTTP transport against a loopback collector.
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <telemetry/TelemetryQtHttp.h>
#include <telemetry/TelemetryRequestAttributes.h>

#include "LoopbackHttpServer.h"

namespace client = opentelemetry::ext::http::client;

namespace {

// Records each transport callback as a short string so tests can compare outcomes with QStringList
// literals. Every member access goes through mutex, so take returns a consistent copy even if the
// transport calls back on another thread.
class RecordingHandler final : public client::EventHandler
{
public:
    void OnResponse(client::Response &response) noexcept override
    {
        std::lock_guard lock(mutex);
        // A response is written as "response " plus the status code; for example, a 204 answer
        // becomes "response 204", which the data rows compare against.
        outcomes.append(QStringLiteral("response %1").arg(response.GetStatusCode()));
    }
    void OnEvent(client::SessionState state, opentelemetry::nostd::string_view reason) noexcept override
    {
        std::lock_guard lock(mutex);
        // Only Cancelled and NetworkError get their own names. Any other SessionState collapses to
        // "other", so an unexpected state shows up as a failed comparison instead of passing
        // unnoticed.
        outcomes.append(state == client::SessionState::Cancelled      ? QStringLiteral("cancelled")
                        : state == client::SessionState::NetworkError ? QStringLiteral("network error")
                                                                      : QStringLiteral("other"));
        // Reasons from all events are appended with no separator; the tests only check that none
        // arrived on a successful send.
        reasons += QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    }
    // Returns a copy without clearing, so a later take still sees earlier outcomes.
    // cancellingASessionLetsItsReplyFinish relies on this to prove that no second callback
    // arrived.
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return outcomes;
    }

    std::mutex mutex;
    QStringList outcomes;
    QString reasons;
};

// Keeps a copy of every request it is asked to send.
class RecordingManager : public QNetworkAccessManager
{
public:
    // Every QNetworkRequest exactly as the transport built it; requestsAreMarkedAndBounded reads
    // these to check attributes the collector cannot see.
    QList<QNetworkRequest> requests;

protected:
    // createRequest is the virtual hook that every request of a QNetworkAccessManager passes
    // through. Recording here and then delegating leaves the real network behaviour unchanged.
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        requests.append(request);
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// Member order matters. manager and statuses are constructed before http, which gets a pointer to
// manager and a callback that appends to statuses. They are destroyed after http, so the transport
// never outlives either of them.
struct Fixture
{
    RecordingManager manager;
    QList<int> statuses;
    // The status callback receives the HTTP status of a finished reply. The tests expect 0 for
    // refused, failed, timed-out and CancelAllSessions-aborted requests and for 4xx/5xx answers.
    std::shared_ptr<TelemetryQtHttp> http =
        std::make_shared<TelemetryQtHttp>(&manager, [this](int status) { statuses.append(status); });

    // Builds a session holding one POST request with the given path, body and timeout, but does
    // not send it; callers call SendRequest on the result.
    std::shared_ptr<client::Session> session(const QUrl &url, const char *uri = "/v1/logs", qint64 timeoutMs = 2000,
                                             const QByteArray &body = "{\"a\":1}")
    {
        // text must stay alive while CreateSession runs, because the string_view passed to it
        // points into text's buffer.
        const QByteArray text = url.toString().toUtf8();
        auto s = http->CreateSession(std::string_view(text.constData(), static_cast<size_t>(text.size())));
        auto request = s->CreateRequest();
        request->SetMethod(client::Method::Post);
        request->SetUri(uri);
        // Copies the bytes of body into the client::Body container that the request API takes.
        client::Body bytes(body.begin(), body.end());
        request->SetBody(bytes);
        request->SetTimeoutMs(std::chrono::milliseconds(timeoutMs));
        return s;
    }
};

} // namespace

class TelemetryTransportTest : public QObject
{
    Q_OBJECT

private slots:
    void postsOneJsonRequestWithoutCookiesOrRedirects();
    void statusDecidesTheOutcome_data();
    void statusDecidesTheOutcome();
    void refusesWhatItCannotHonour_data();
    void refusesWhatItCannotHonour();
    void requestsAreMarkedAndBounded_data();
    void requestsAreMarkedAndBounded();
    void onlyTheNewestWaitingRequestIsSent();
    void stuckRequestsEndAtTheClampedTimeout_data();
    void stuckRequestsEndAtTheClampedTimeout();
    void cancellingASessionLetsItsReplyFinish();
    void cancellingAllSessionsAbortsTheirReplies();
    void stopEndsEverythingAndSilencesCallbacks();
};

// Checks a plain successful export: one POST, JSON content headers, an unchanged body, and no
// cookie or authorization header.
void TelemetryTransportTest::postsOneJsonRequestWithoutCookiesOrRedirects()
{
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    Fixture f;
    auto handler = std::make_shared<RecordingHandler>();
    // The path is given without a leading slash, yet the collector sees "/v1/logs", so this form
    // is taken as the same path as the session URL.
    auto s = f.session(collector.url("/v1/logs"), "v1/logs", 2000, "{\"resourceLogs\":[]}");
    QVERIFY(s->IsSessionActive());
    s->SendRequest(handler);
    // QTRY_COMPARE spins the event loop until the reply is handled; a plain QCOMPARE here would
    // run before any network traffic.
    QTRY_COMPARE(handler->take(), QStringList{"response 200"});
    QCOMPARE(f.statuses, QList<int>{200});
    // A session is active only until its request finishes.
    QVERIFY(!s->IsSessionActive());

    QCOMPARE(collector.requests().size(), 1);
    const auto &request = collector.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/v1/logs"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
    QVERIFY(!request.headers.contains("cookie"));
    QVERIFY(!request.headers.contains("authorization"));
    QCOMPARE(request.body, QByteArray("{\"resourceLogs\":[]}"));
    QVERIFY(handler->reasons.isEmpty());
}

void TelemetryTransportTest::statusDecidesTheOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("callback");
    // maxRequests bounds how many times the collector may be hit. A value of 1 proves a 302 is not
    // followed, while the garbage row allows up to 4 because of Qt's own re-sends.
    QTest::addColumn<int>("maxRequests");
    QTest::newRow("200") << 200 << QByteArray() << "response 200" << 200 << 1;
    QTest::newRow("204") << 204 << QByteArray() << "response 204" << 204 << 1;
    QTest::newRow("302 not followed") << 302 << QByteArray() << "response 302" << 302 << 1;
    // Client and server error statuses are reported as network errors, with status 0 to the
    // callback, while 2xx and 3xx answers are delivered as responses.
    QTest::newRow("400") << 400 << QByteArray() << "network error" << 0 << 1;
    QTest::newRow("500") << 500 << QByteArray() << "network error" << 0 << 1;
    // Qt's HTTP layer itself re-sends a few times on a connection closed without an answer.
    QTest::newRow("garbage") << 0 << QByteArray("\x01\x02 not http at all\r\n\r\n") << "network error" << 0 << 4;
}

void TelemetryTransportTest::statusDecidesTheOutcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, raw);
    QFETCH(QString, outcome);
    QFETCH(int, callback);
    QFETCH(int, maxRequests);
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    collector.setHandler([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Answer answer;
        answer.status = status;
        answer.raw = raw;
        answer.body = QByteArray(100000, 'x'); // drained and thrown away
        // Every answer carries a Location header pointing elsewhere, so following a redirect would
        // show up as a second request to the collector.
        answer.headers.append({"Location", collector.url("/elsewhere").toEncoded()});
        return answer;
    });
    Fixture f;
    auto handler = std::make_shared<RecordingHandler>();
    f.session(collector.url("/v1/logs"))->SendRequest(handler);
    QTRY_COMPARE(handler->take(), QStringList{outcome});
    QTRY_COMPARE(f.statuses, QList<int>{callback});
    // Gives any redirect or re-sent request time to reach the collector before the count is
    // checked.
    QTest::qWait(20);
    QVERIFY(collector.requests().size() >= 1 && collector.requests().size() <= maxRequests);
}

// change picks one unsupported setting per row. Values 0 and 1 change the path, while the switch
// below maps 2 to 6 onto request settings.
void TelemetryTransportTest::refusesWhatItCannotHonour_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("other path") << 0;
    QTest::newRow("trailing slash") << 1;
    QTest::newRow("GET") << 2;
    QTest::newRow("gzip") << 3;
    QTest::newRow("skip verification") << 4;
    QTest::newRow("CA certificate") << 5;
    QTest::newRow("client key") << 6;
}

void TelemetryTransportTest::refusesWhatItCannotHonour()
{
    QFETCH(int, change);
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    Fixture f;
    // Row 0 asks for another signal's path and row 1 adds a trailing slash to the session's path;
    // both must be refused even though the collector URL is unchanged.
    auto s = f.session(collector.url("/v1/logs"), change == 0 ? "/v1/traces" : change == 1 ? "/v1/logs/" : "/v1/logs");
    auto request = s->CreateRequest();
    client::HttpSslOptions ssl;
    switch (change) {
    case 2: request->SetMethod(client::Method::Get); break;
    case 3: request->SetCompression(client::Compression::kGzip); break;
    case 4: ssl.ssl_insecure_skip_verify = true; break;
    case 5: ssl.ssl_ca_cert_string = "-----BEGIN CERTIFICATE-----"; break;
    case 6: ssl.ssl_client_key_path = "/tmp/key.pem"; break;
    default: break;
    }
    // Applied in every row; rows 0 to 3 pass default-constructed options.
    request->SetSslOptions(ssl);
    request->SetMethod(client::Method::Post); // a later good value does not make it usable again
    auto handler = std::make_shared<RecordingHandler>();
    s->SendRequest(handler);
    // A refusal is reported as a network error, and the status callback receives 0.
    QTRY_COMPARE(handler->take(), QStringList{"network error"});
    QCOMPARE(f.statuses, QList<int>{0});
    // Waits so that a request sent despite the refusal would have time to arrive before the count
    // of zero is checked.
    QTest::qWait(30);
    QCOMPARE(collector.requests().size(), 0);
}

void TelemetryTransportTest::requestsAreMarkedAndBounded_data()
{
    QTest::addColumn<qint64>("timeoutMs");
    QTest::addColumn<int>("transferTimeout");
    // timeoutMs becomes the QNetworkRequest transfer timeout within limits: 0 is raised to 10 ms,
    // 3000 is kept, and 60000 is lowered to 10000.
    QTest::newRow("0 ms") << qint64(0) << 10;
    QTest::newRow("3 s") << qint64(3000) << 3000;
    QTest::newRow("60 s") << qint64(60000) << 10000;
}

void TelemetryTransportTest::requestsAreMarkedAndBounded()
{
    QFETCH(qint64, timeoutMs);
    QFETCH(int, transferTimeout);
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    Fixture f;
    auto handler = std::make_shared<RecordingHandler>();
    f.session(collector.url("/v1/logs"), "/v1/logs", timeoutMs)->SendRequest(handler);
    // createRequest may be reached only after SendRequest returns, so the recorded list is polled.
    QTRY_COMPARE(f.manager.requests.size(), 1);
    const QNetworkRequest &request = f.manager.requests.first();
    QCOMPARE(request.transferTimeout(), transferTimeout);
    // Marked as the exporter's own request: never observed, tagged or captured.
    QCOMPARE(request.attribute(TelemetryExportRequestAttribute).toBool(), true);
    // Redirects, cookie loading and saving, and reuse of credentials are all left manual, which
    // keeps the request free of shared cookie and authentication state.
    QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(), int(QNetworkRequest::ManualRedirectPolicy));
    QCOMPARE(request.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt(), int(QNetworkRequest::Manual));
    QCOMPARE(request.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt(), int(QNetworkRequest::Manual));
    QCOMPARE(request.attribute(QNetworkRequest::AuthenticationReuseAttribute).toInt(), int(QNetworkRequest::Manual));
    // Waits for an outcome so the session has finished before Fixture and the collector are
    // destroyed.
    QTRY_VERIFY(!handler->take().isEmpty());
}

// Two sessions are sent back to back. The transport keeps only the newest waiting request, cancels
// the older one and sends only the second body.
void TelemetryTransportTest::onlyTheNewestWaitingRequestIsSent()
{
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    Fixture f;
    auto first = std::make_shared<RecordingHandler>();
    auto second = std::make_shared<RecordingHandler>();
    f.session(collector.url("/v1/logs"), "/v1/logs", 2000, "{\"n\":1}")->SendRequest(first);
    f.session(collector.url("/v1/logs"), "/v1/logs", 2000, "{\"n\":2}")->SendRequest(second);
    // Cancellation happens inside the second SendRequest call, so the first handler is checked
    // without spinning the event loop.
    QCOMPARE(first->take(), QStringList{"cancelled"}); // at once, before the event loop ran
    QTRY_COMPARE(second->take(), QStringList{"response 200"});
    QCOMPARE(collector.requests().size(), 1);
    QCOMPARE(collector.requests().first().body, QByteArray("{\"n\":2}"));
    QCOMPARE(f.statuses, QList<int>{200});
}

void TelemetryTransportTest::stuckRequestsEndAtTheClampedTimeout_data()
{
    QTest::addColumn<qint64>("timeoutMs");
    QTest::addColumn<int>("atMostMs");
    // atMostMs is a loose bound for both rows; the 0 ms row runs with the 10 ms floor that
    // requestsAreMarkedAndBounded checks.
    QTest::newRow("0 ms runs with 10 ms") << qint64(0) << 4000;
    QTest::newRow("80 ms") << qint64(80) << 4000;
}

void TelemetryTransportTest::stuckRequestsEndAtTheClampedTimeout()
{
    QFETCH(qint64, timeoutMs);
    QFETCH(int, atMostMs);
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    // noAnswer keeps the connection open without replying, so only the transport's timeout can end
    // the request.
    collector.setHandler(LoopbackHttpServer::noAnswer);
    Fixture f;
    auto handler = std::make_shared<RecordingHandler>();
    QElapsedTimer timer;
    timer.start();
    f.session(collector.url("/v1/logs"), "/v1/logs", timeoutMs)->SendRequest(handler);
    QTRY_COMPARE_WITH_TIMEOUT(handler->take(), QStringList{"network error"}, 5000);
    // Prints the elapsed time when the bound is exceeded.
    QVERIFY2(timer.elapsed() < atMostMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(f.statuses, QList<int>{0});
}

// A cancelled session reports cancelled at once, but its reply is left to finish: the status
// callback still gets 200 while the handler gets nothing more.
void TelemetryTransportTest::cancellingASessionLetsItsReplyFinish()
{
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    collector.setHandler([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Answer answer;
        // The 150 ms delay leaves time to cancel while the collector holds the request.
        answer.delayMs = 150;
        return answer;
    });
    Fixture f;
    auto handler = std::make_shared<RecordingHandler>();
    auto s = f.session(collector.url("/v1/logs"));
    s->SendRequest(handler);
    QTRY_COMPARE(collector.requests().size(), 1);
    QVERIFY(s->CancelSession());
    QCOMPARE(handler->take(), QStringList{"cancelled"});
    QVERIFY(!s->IsSessionActive());
    QTRY_COMPARE(f.statuses, QList<int>{200}); // the reply ran to its end
    QCOMPARE(handler->take(), QStringList{"cancelled"});
    QVERIFY(s->CancelSession()); // again: harmless
}

// Unlike CancelSession, CancelAllSessions aborts replies: with no answer and a 10000 ms timeout,
// status 0 must still arrive well under 2000 ms.
void TelemetryTransportTest::cancellingAllSessionsAbortsTheirReplies()
{
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    collector.setHandler(LoopbackHttpServer::noAnswer);
    Fixture f;
    auto handler = std::make_shared<RecordingHandler>();
    f.session(collector.url("/v1/logs"), "/v1/logs", 10000)->SendRequest(handler);
    QTRY_COMPARE(collector.requests().size(), 1);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(f.http->CancelAllSessions());
    QCOMPARE(handler->take(), QStringList{"cancelled"});
    QTRY_COMPARE(f.statuses, QList<int>{0});
    QVERIFY(timer.elapsed() < 2000);
    // Calls made after the cancel must still be accepted.
    QVERIFY(f.http->FinishAllSessions());
    f.http->SetMaxSessionsPerConnection(3);
}

// stop cancels both the request on the wire and the one waiting to be sent, refuses sessions
// created afterwards, suppresses every status callback, and lets the collector's connections
// close.
void TelemetryTransportTest::stopEndsEverythingAndSilencesCallbacks()
{
    LoopbackHttpServer collector;
    QVERIFY(collector.start());
    collector.setHandler(LoopbackHttpServer::noAnswer);
    Fixture f;
    auto inFlight = std::make_shared<RecordingHandler>();
    f.session(collector.url("/v1/logs"), "/v1/logs", 10000)->SendRequest(inFlight);
    QTRY_COMPARE(collector.requests().size(), 1);
    auto waiting = std::make_shared<RecordingHandler>();
    // Sent while the first request is in flight, so it waits in the transport instead of going
    // out.
    f.session(collector.url("/v1/logs"))->SendRequest(waiting); // queued, not yet dispatched
    f.http->stop();
    QCOMPARE(inFlight->take(), QStringList{"cancelled"});
    QCOMPARE(waiting->take(), QStringList{"cancelled"});

    auto late = f.session(collector.url("/v1/logs"));
    // After stop, a new session is inactive from the start, and its send is cancelled
    // synchronously.
    QVERIFY(!late->IsSessionActive());
    auto lateHandler = std::make_shared<RecordingHandler>();
    late->SendRequest(lateHandler);
    QCOMPARE(lateHandler->take(), QStringList{"cancelled"});
    f.http->stop(); // again: harmless
    // Lets any late reply or status callback surface before the empty list and the single
    // collector request are checked.
    QTest::qWait(50);
    QCOMPARE(f.statuses, QList<int>{});
    QCOMPARE(collector.requests().size(), 1);
    QTRY_COMPARE(collector.openConnections(), 0);
}

// A GUI-less main is enough, because the network stack and the collector need only a
// QCoreApplication event loop.
QTEST_GUILESS_MAIN(TelemetryTransportTest)
#include "tst_telemetry_transport.moc"
