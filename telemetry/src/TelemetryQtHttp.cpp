/*
 * Carries OpenTelemetry's OTLP HTTP client calls over a Qt QNetworkAccessManager. The exporter
 * creates a Session, fills its Request and calls SendRequest, which hands the session to send().
 * send() keeps a single pending session, cancelling any it replaces, and queues dispatchPending on
 * this object's thread. dispatchPending issues the POST and tracks it in m_inFlight until
 * onReplyFinished reports the status to the session's handler and the export callback.
 * CancelAllSessions and stop cancel sessions under m_mutex and abort replies on the Qt side.
 */
#include <telemetry/TelemetryHttpResponse.h>
#include <telemetry/TelemetryQtHttp.h>
#include <telemetry/TelemetryRequestAttributes.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace client = opentelemetry::ext::http::client;

namespace {

// Records only the body and timeout. Any method, target, TLS option or compression this transport
// cannot honour clears supported, and such a request fails at dispatch without touching the
// network. Headers are ignored because dispatchPending sets its own.
class Request final : public client::Request
{
public:
    void SetMethod(client::Method method) noexcept override
    {
        if (method != client::Method::Post)
            supported = false;
    }

    void SetUri(opentelemetry::nostd::string_view uri) noexcept override
    {
        if (uri != "v1/logs" && uri != "/v1/logs")
            supported = false;
    }

    void SetSslOptions(const client::HttpSslOptions &options) noexcept override
    {
        if (options.ssl_insecure_skip_verify || !options.ssl_ca_cert_path.empty()
            || !options.ssl_ca_cert_string.empty() || !options.ssl_client_key_path.empty()
            || !options.ssl_client_key_string.empty() || !options.ssl_client_cert_path.empty()
            || !options.ssl_client_cert_string.empty())
            supported = false;
    }

    void SetBody(client::Body &data) noexcept override
    {
        body = std::move(data);
        data.clear();
    }

    void AddHeader(opentelemetry::nostd::string_view, opentelemetry::nostd::string_view) noexcept override {}
    void ReplaceHeader(opentelemetry::nostd::string_view, opentelemetry::nostd::string_view) noexcept override {}
    void SetTimeoutMs(std::chrono::milliseconds timeout) noexcept override { timeoutMs = timeout.count(); }

    void SetCompression(const client::Compression &compression) noexcept override
    {
        if (compression != client::Compression::kNone)
            supported = false;
    }

    void EnableLogging(bool) noexcept override {}
    void SetRetryPolicy(const client::RetryPolicy &) noexcept override {}

    client::Body body;
    // Used when the exporter sets no timeout; clamped at dispatch either way.
    qint64 timeoutMs = 3000;
    bool supported = true;
};

// Clamps to MinTimeoutMs..MaxTimeoutMs before narrowing to int, so a huge qint64 cannot overflow
// the cast.
int clampedTimeout(qint64 timeoutMs)
{
    return static_cast<int>(
        std::clamp<qint64>(timeoutMs, TelemetryQtHttp::MinTimeoutMs, TelemetryQtHttp::MaxTimeoutMs));
}

} // namespace

// The finished flag, guarded by mutex, lets the handler hear at most one outcome: Cancelled,
// NetworkError or a response, whichever of cancellation and completion comes first.
class TelemetryQtHttp::Session final : public client::Session, public std::enable_shared_from_this<Session>
{
public:
    Session(QUrl target, std::function<void(const std::shared_ptr<Session> &)> sendFunction)
        : request(std::make_shared<Request>()), send(std::move(sendFunction)), url(std::move(target))
    {
    }

    std::shared_ptr<client::Request> CreateRequest() noexcept override { return request; }

    void SendRequest(std::shared_ptr<client::EventHandler> eventHandler) noexcept override
    {
        {
            std::unique_lock lock(mutex);
            if (finished) {
                // The lock is released before calling the handler, so a handler that calls back
                // into the session cannot deadlock on the non-recursive mutex.
                lock.unlock();
                if (eventHandler)
                    eventHandler->OnEvent(client::SessionState::Cancelled, {});
                return;
            }
            handler = std::move(eventHandler);
        }
        send(shared_from_this());
    }

    bool IsSessionActive() noexcept override
    {
        std::lock_guard lock(mutex);
        return !finished;
    }

    bool CancelSession() noexcept override
    {
        std::shared_ptr<client::EventHandler> taken;
        {
            std::lock_guard lock(mutex);
            if (finished)
                return true;
            finished = true;
            taken = std::move(handler);
        }
        if (taken)
            taken->OnEvent(client::SessionState::Cancelled, {});
        return true;
    }

    bool FinishSession() noexcept override { return true; }

    bool isFinished()
    {
        std::lock_guard lock(mutex);
        return finished;
    }

    // Delivers the outcome once: a response for a positive status, else a network error.
    void complete(int status)
    {
        std::shared_ptr<client::EventHandler> taken;
        {
            std::lock_guard lock(mutex);
            if (finished)
                return;
            finished = true;
            taken = std::move(handler);
        }
        if (!taken)
            return;
        if (status <= 0) {
            taken->OnEvent(client::SessionState::NetworkError, {});
        } else {
            TelemetryHttpResponse response(static_cast<client::StatusCode>(std::min(status, 0xffff)));
            taken->OnResponse(response);
        }
    }

    const std::shared_ptr<Request> request;
    const std::function<void(const std::shared_ptr<Session> &)> send;
    const QUrl url;

private:
    std::mutex mutex;
    bool finished = false;
    std::shared_ptr<client::EventHandler> handler;
};

TelemetryQtHttp::TelemetryQtHttp(QNetworkAccessManager *manager, std::function<void(int)> onExportFinished)
    : m_manager(manager), m_onExportFinished(std::move(onExportFinished))
{
}

TelemetryQtHttp::~TelemetryQtHttp()
{
    stop();
}

std::shared_ptr<client::Session> TelemetryQtHttp::CreateSession(opentelemetry::nostd::string_view url) noexcept
{
    const QUrl target(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::TolerantMode);
    auto session = std::make_shared<Session>(
        target, [this](const std::shared_ptr<Session> &sending) { send(sending); });
    {
        std::lock_guard lock(m_mutex);
        // Expired entries are pruned on each creation, so m_sessions holds few dead pointers.
        std::erase_if(m_sessions, [](const std::weak_ptr<Session> &s) { return s.expired(); });
        m_sessions.push_back(session);
    }
    // A session created after stop is cancelled at once, so its later SendRequest reports
    // Cancelled.
    if (m_stopped.load())
        session->CancelSession();
    return session;
}

// May run off this object's thread. Shared state is touched only under m_mutex, and the post
// itself is queued to this object's thread. m_dispatchQueued keeps at most one dispatch queued,
// however many sends arrive first.
void TelemetryQtHttp::send(const std::shared_ptr<Session> &session)
{
    if (m_stopped.load()) {
        session->CancelSession();
        return;
    }
    std::shared_ptr<Session> replaced;
    bool wasQueued = false;
    {
        std::lock_guard lock(m_mutex);
        replaced = std::exchange(m_pendingSession, session);
        wasQueued = std::exchange(m_dispatchQueued, true);
    }
    // Only the newest waiting request is sent.
    if (replaced)
        replaced->CancelSession();
    if (!wasQueued)
        QMetaObject::invokeMethod(this, [this] { dispatchPending(); }, Qt::QueuedConnection);
}

void TelemetryQtHttp::dispatchPending()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = std::exchange(m_pendingSession, nullptr);
        m_dispatchQueued = false;
    }
    if (!session)
        return;
    if (m_stopped.load() || session->isFinished()) {
        session->CancelSession();
        return;
    }
    // An unsupported request or a missing manager fails as a network error and reports status 0 to
    // the callback.
    if (!session->request->supported || !m_manager) {
        session->complete(0);
        if (m_onExportFinished)
            m_onExportFinished(0);
        return;
    }

    const int timeoutMs = clampedTimeout(session->request->timeoutMs);
    QNetworkRequest request(session->url);
    request.setAttribute(TelemetryExportRequestAttribute, true);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // Redirects, cookies and authentication reuse are all left manual, so redirects are not
    // followed and cookies are neither sent nor stored.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(timeoutMs);

    const client::Body &body = session->request->body;
    QNetworkReply *reply = m_manager->post(
        request, QByteArray(reinterpret_cast<const char *>(body.data()), static_cast<qsizetype>(body.size())));
    // Keyed by the session pointer; the finished lambda holds the session, so the key stays valid
    // until onReplyFinished removes it.
    m_inFlight.insert(session.get(), reply);
    // The collector's answer is never kept: drain it in small pieces.
    reply->setReadBufferSize(4096);
    connect(reply, &QIODevice::readyRead, this, [reply] { reply->readAll(); });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, session] { onReplyFinished(reply, session); });
    // The transfer timeout only bounds idle periods; this bounds the whole exchange.
    QPointer<QNetworkReply> guarded(reply);
    // The timer's context is the reply, so it never fires after the reply is destroyed.
    QTimer::singleShot(timeoutMs, reply, [guarded] {
        if (guarded && !guarded->isFinished())
            guarded->abort();
    });
}

void TelemetryQtHttp::onReplyFinished(QNetworkReply *reply, const std::shared_ptr<Session> &session)
{
    // Any transport error, including an abort, counts as status 0; a reply without a status
    // attribute also yields 0.
    const int status = reply->error() != QNetworkReply::NoError
        ? 0
        : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_inFlight.remove(session.get());
    reply->deleteLater();
    session->complete(status);
    // After stop the callback is skipped, but the session still gets its outcome.
    if (!m_stopped.load() && m_onExportFinished)
        m_onExportFinished(status);
}

// Cancels every live session, so each handler hears Cancelled once, and drops the pending one.
// Replies already on the wire are aborted later on this object's thread, queued at most once
// through m_cancelQueued.
bool TelemetryQtHttp::CancelAllSessions() noexcept
{
    std::vector<std::shared_ptr<Session>> sessions;
    bool wasQueued = false;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &weak : m_sessions) {
            if (auto session = weak.lock())
                sessions.push_back(std::move(session));
        }
        m_pendingSession.reset();
        wasQueued = std::exchange(m_cancelQueued, true);
    }
    for (const auto &session : sessions)
        session->CancelSession();
    if (!wasQueued)
        QMetaObject::invokeMethod(this, [this] { abortCancelledReplies(); }, Qt::QueuedConnection);
    return true;
}

void TelemetryQtHttp::abortCancelledReplies()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelQueued = false;
    }
    // Aborting finishes the reply at once, which edits m_inFlight: collect first.
    QList<QPointer<QNetworkReply>> toAbort;
    for (auto it = m_inFlight.cbegin(); it != m_inFlight.cend(); ++it) {
        // A session in m_inFlight can only be finished by cancellation, since completion removes
        // it first; only such replies are aborted.
        if (it.value() && it.key()->isFinished())
            toAbort.append(it.value());
    }
    for (const auto &reply : toAbort) {
        if (reply)
            reply->abort();
    }
}

bool TelemetryQtHttp::FinishAllSessions() noexcept
{
    return true;
}

void TelemetryQtHttp::SetMaxSessionsPerConnection(std::size_t) noexcept {}

// Marks the transport stopped before cancelling, so sends racing with stop are cancelled too.
// Replies are disconnected before the abort so onReplyFinished never runs for them. deleteLater
// frees them once control returns to the event loop.
void TelemetryQtHttp::stop()
{
    m_stopped.exchange(true);
    CancelAllSessions();
    const auto inFlight = std::exchange(m_inFlight, {});
    for (const auto &reply : inFlight) {
        if (!reply)
            continue;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}
