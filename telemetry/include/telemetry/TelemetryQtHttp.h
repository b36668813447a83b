#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "opentelemetry/ext/http/client/http_client.h"

class QNetworkAccessManager;
class QNetworkReply;

// The HTTP client of the telemetry exporter, over the program's QNetworkAccessManager.
//
// It knows one request shape: a POST of a JSON body to the OTLP logs path, without redirects,
// cookies, stored credentials, compression or custom TLS material; anything else is refused
// before it reaches the network. The exporter calls it from its worker thread; every network
// step runs on this object's thread, which must be the manager's thread. Each finished export
// is also reported to the callback with its HTTP status, or 0 when it failed.
//
// Always create it through std::make_shared; stop() and destruction happen on its own thread.
class TelemetryQtHttp : public QObject, public opentelemetry::ext::http::client::HttpClient
{
public:
    class Session;

    TelemetryQtHttp(QNetworkAccessManager *manager, std::function<void(int)> onExportFinished);
    ~TelemetryQtHttp() override;

    std::shared_ptr<opentelemetry::ext::http::client::Session>
    CreateSession(opentelemetry::nostd::string_view url) noexcept override;
    // Cancels every open session and aborts their requests still in flight. Any thread.
    bool CancelAllSessions() noexcept override;
    bool FinishAllSessions() noexcept override;
    void SetMaxSessionsPerConnection(std::size_t max_requests_per_connection) noexcept override;

    // Stops for good: open sessions are cancelled, requests in flight aborted, and no handler or
    // status callback follows. Later sessions are cancelled as soon as they are created.
    void stop();

    // Longest and shortest time one request may take, whatever the exporter asks for.
    static constexpr int MinTimeoutMs = 10;
    static constexpr int MaxTimeoutMs = 10000;

private:
    void send(const std::shared_ptr<Session> &session);
    void dispatchPending();
    void onReplyFinished(QNetworkReply *reply, const std::shared_ptr<Session> &session);
    void abortCancelledReplies();

    QNetworkAccessManager *m_manager;
    std::function<void(int)> m_onExportFinished;
    std::atomic<bool> m_stopped{false};

    std::mutex m_mutex;
    std::vector<std::weak_ptr<Session>> m_sessions;
    std::shared_ptr<Session> m_pendingSession;
    bool m_dispatchQueued = false;
    bool m_cancelQueued = false;

    // Adapter thread only.
    QHash<Session *, QPointer<QNetworkReply>> m_inFlight;
};
