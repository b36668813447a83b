/*
 * Builds and sends the client's HTTP requests to the backend and turns their replies into JSON
 * values or AppError values. Every request gets its URL and headers from makeRequest, then
 * observeReply caps backend bodies and attaches telemetry. When requests are disabled, a
 * DisabledNetworkReply stands in and fails on the next event-loop turn. decodeJsonReply reads the
 * envelope's code, message and data fields through parseEnvelope, and falls back to the transport
 * error where the body gives no backend verdict. A request generation counter, raised by
 * cancelPendingRequests, makes handlers of older requests return without calling back.
 */
#include <services/ApiClient.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <foundation/DiagnosticLog.h>
#include <foundation/ReservedHostNetworkAccess.h>
#include <foundation/LogCategories.h>
#include <telemetry/NetworkObservation.h>
#include <telemetry/TelemetryContext.h>
#include <telemetry/TelemetryRequestAttributes.h>

#include "ClientTexts.h"

namespace {

// The backend's host never resolves: deployments and tests point the client elsewhere.
const char *const BuiltInBaseUrl = "https://backend.quillorin.invalid/digital-pet";
const char *const FallbackClientVersion = "1.7.3";

// Sent as X-Client-Version on every request; an application version that is empty or only
// whitespace falls back to the built-in constant.
QString clientVersion()
{
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return version.isEmpty() ? QString::fromLatin1(FallbackClientVersion) : version;
}

// Observation of requests whose bodies carry credentials: the event goes out without any body.
NetworkObservation::Callback bodylessObserver(std::shared_ptr<TelemetryContext> context, QJsonObject identity)
{
    // Telemetry and the log both see only the kept fields; when the context reports it published
    // the event, a telemetry.remote_handled flag is added to the logged line. Warnings are logged
    // at warning level, every other level at info.
    return [context = std::move(context), identity = std::move(identity)](const QString &name, const QJsonObject &fields,
                                                                          QtMsgType level) {
        QJsonObject kept;
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            // Prefix match, so any key beginning with either prefix is dropped, not only an exact
            // match.
            if (!it.key().startsWith(QLatin1String("request.body")) && !it.key().startsWith(QLatin1String("response.body")))
                kept.insert(it.key(), it.value());
        }
        if (context && context->publishNetwork(name, kept, identity, level))
            kept.insert(QStringLiteral("telemetry.remote_handled"), true);
        const QString line = DiagnosticLog::eventMessage(name, kept.value(QStringLiteral("op_id")).toString(), kept);
        if (level == QtWarningMsg)
            qCWarning(quillorinNetworkLog).noquote() << line;
        else
            qCInfo(quillorinNetworkLog).noquote() << line;
    };
}

} // namespace

// A reply that never touches the network: it is opened read-only with the error already set, and
// it deletes itself once finished.
FailedNetworkReply::FailedNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                                       QNetworkReply::NetworkError error, const QString &errorText, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setError(error, errorText);
    // Deferred by a zero-delay timer so a caller can connect to finished after the constructor
    // returns and still see it fire.
    QTimer::singleShot(0, this, [this, error] {
        setFinished(true);
        emit errorOccurred(error);
        emit finished();
    });
    connect(this, &QNetworkReply::finished, this, &QObject::deleteLater);
}

// Stands in for every request made while network requests are disabled; it ends as
// OperationCanceledError with the offline text.
DisabledNetworkReply::DisabledNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                                           QObject *parent)
    : FailedNetworkReply(request, operation, QNetworkReply::OperationCanceledError, ClientTexts::offline(), parent)
{
}

QUrl BackendBuildPolicy::baseUrl()
{
    // Parsed tolerantly; ApiClient::baseUrl uses this only when no valid, non-empty override is
    // set.
    return QUrl(QString::fromLatin1(BuiltInBaseUrl), QUrl::TolerantMode);
}

QJsonObject BackendBuildPolicy::phoneLoginBody(const QString &phone, const QString &code)
{
    return QJsonObject{{QStringLiteral("phone"), phone}, {QStringLiteral("code"), code}};
}

// Ignores its argument and always yields an empty notice.
QString BackendBuildPolicy::smsNotice(const QJsonObject &)
{
    return {};
}

QString BackendBuildPolicy::buildEditionLabel()
{
    return {};
}

bool BackendBuildPolicy::accountDeletionEntryVisible()
{
    return false;
}

QString ClientTexts::withoutUrlQueries(const QString &text)
{
    static const QRegularExpression query(QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.\-]*://[^\s?#"'<>]*)[?#][^\s"'<>]*)"));
    QString result = text;
    result.replace(query, QStringLiteral("\\1"));
    return result;
}

// Without a manager, an owned ReservedHostNetworkAccessManager is created as a child.
// Auto-deleting replies is turned on for whichever manager is used, a passed-in one included, so
// reply pointers are not valid after their finished handlers return.
ApiClient::ApiClient(QNetworkAccessManager *manager, QObject *parent) : QObject(parent), m_networkAccessManager(manager)
{
    if (!m_networkAccessManager)
        m_networkAccessManager = new ReservedHostNetworkAccessManager(this);
    m_networkAccessManager->setAutoDeleteReplies(true);
}

ApiClient::~ApiClient()
{
    // Waiters are dropped without being called; handlers are connected with this object as
    // context, so none runs after this point.
    m_pendingAuthRequests.clear();
}

void ApiClient::setTelemetryContext(std::shared_ptr<TelemetryContext> context)
{
    m_telemetryContext = std::move(context);
}

void ApiClient::setClientType(const QString &clientType)
{
    // Trimmed and lowercased before comparing, so " Web " and "web" are the same value and emit no
    // change signal; the result is sent as X-Client-Type.
    const QString normalized = clientType.trimmed().toLower();
    if (normalized == m_clientType)
        return;
    m_clientType = normalized;
    emit clientTypeChanged();
}

void ApiClient::setBaseUrlOverride(const QUrl &url)
{
    m_baseUrlOverride = url;
}

QUrl ApiClient::baseUrl() const
{
    // An invalid or empty override falls back to the build policy URL, so setting QUrl() clears
    // the override.
    if (m_baseUrlOverride.isValid() && !m_baseUrlOverride.isEmpty())
        return m_baseUrlOverride;
    return BackendBuildPolicy::baseUrl();
}

void ApiClient::setNetworkRequestsEnabled(bool enabled)
{
    // Read only when a request is about to be sent; replies already in flight are not affected.
    m_networkRequestsEnabled = enabled;
}

void ApiClient::setTimeouts(int requestMs, int transferMs)
{
    // Clamped to at least 1 ms, so 0 or a negative value never turns a timeout off. requestMs
    // applies to every request; downloads replace it with transferMs.
    m_requestTimeoutMs = qMax(1, requestMs);
    m_transferTimeoutMs = qMax(1, transferMs);
}

bool ApiClient::isAuthenticationPath(const QString &path)
{
    // Plain substring test, so any path containing /api/v1/auth/ anywhere counts; such requests
    // get body-free telemetry and uncaptured request bodies.
    return path.contains(QLatin1String("/api/v1/auth/"));
}

QNetworkRequest ApiClient::makeRequest(const QString &path, bool authenticated) const
{
    QString trimmed = path.trimmed();
    if (!trimmed.startsWith(QLatin1Char('/')))
        trimmed.prepend(QLatin1Char('/'));
    const QUrl url(baseUrl().toString(QUrl::RemoveQuery) + trimmed, QUrl::TolerantMode);

    QNetworkRequest request(url);
    request.setTransferTimeout(m_requestTimeoutMs);
    // HTTP/1.1 only: with HTTP/2 allowed, Qt holds further requests to a host until the first
    // TLS handshake tells whether HTTP/2 is spoken, and a request cancelled in that moment leaves
    // the held ones waiting for good.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    // Language and country headers are fixed for every request, whatever the system locale.
    request.setRawHeader("Accept-Language", "zh");
    request.setRawHeader("X-Country", "CN");
    request.setRawHeader("X-Client-Type", m_clientType.toUtf8());
    request.setRawHeader("X-Client-Version", clientVersion().toUtf8());
    // Without a token, the request goes out with no Authorization header even when authenticated
    // is true, and no redirect restriction is set here.
    if (authenticated && !m_accessToken.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
        // Redirects of a request with the bearer token stay on the backend's own origin, so the
        // token never reaches another host.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    if (m_telemetryContext)
        m_telemetryContext->tagRequest(request);
    return request;
}

QNetworkReply *ApiClient::get(const QString &path)
{
    // Always authenticated and uncached. When requests are disabled, the caller still gets a reply
    // that finishes, with an error.
    QNetworkRequest request = makeRequest(path, true);
    request.setRawHeader("Cache-Control", "no-cache");
    if (!m_networkRequestsEnabled)
        return disabledReply(request, QNetworkAccessManager::GetOperation);
    return observeReply(m_networkAccessManager->get(request), true);
}

QNetworkReply *ApiClient::postJson(const QString &path, const QJsonObject &body, bool authenticated)
{
    QNetworkRequest request = makeRequest(path, authenticated);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!m_networkRequestsEnabled)
        return disabledReply(request, QNetworkAccessManager::PostOperation);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Sign-in, refresh and logout bodies carry tokens, phone numbers and codes: never captured.
    if (m_telemetryContext && !isAuthenticationPath(request.url().path()))
        NetworkObservation::tagJsonRequest(request, bytes);
    return observeReply(m_networkAccessManager->post(request, bytes), true);
}

void ApiClient::getJsonUnauthenticated(const QString &path, JsonCallback callback)
{
    QNetworkRequest request = makeRequest(path, false);
    request.setRawHeader("Cache-Control", "no-cache");
    // Unlike get, no bearer token is added even when one is held.
    deliverJson(m_networkRequestsEnabled ? observeReply(m_networkAccessManager->get(request), true)
                                         : disabledReply(request, QNetworkAccessManager::GetOperation),
                std::move(callback));
}

void ApiClient::postJsonUnauthenticated(const QString &path, const QJsonObject &body, JsonCallback callback)
{
    deliverJson(postJson(path, body, false), std::move(callback));
}

void ApiClient::deliverJson(QNetworkReply *reply, JsonCallback callback)
{
    // The generation is captured now; if cancelPendingRequests runs before the reply finishes, the
    // callback is never called. There is no refresh or retry here: a 45001 code goes straight to
    // the callback.
    const quint64 generation = m_requestGeneration;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, callback = std::move(callback)] {
        if (generation != m_requestGeneration)
            return;
        const auto [value, error] = decodeJsonReply(reply);
        if (callback)
            callback(value, error);
    });
}

// A null reply passes through unchanged. Authentication paths get the bodyless observer, seeded
// with the identity JSON read from the request's TelemetryContextAttribute; for other paths
// options.callback stays unset.
QNetworkReply *ApiClient::observeReply(QNetworkReply *reply, bool backendReply, bool callerFollowsRedirects)
{
    if (!reply)
        return reply;
    // Envelopes are read whole into memory: a body past the limit is never collected.
    if (backendReply)
        limitReplyBody(reply, MaxReplyBytes);
    NetworkObservation::Options options;
    options.role = QStringLiteral("api");
    options.backendReply = backendReply;
    options.callerFollowsRedirects = callerFollowsRedirects;
    options.context = m_telemetryContext;
    if (isAuthenticationPath(reply->request().url().path()))
        options.callback = bodylessObserver(m_telemetryContext,
                                            reply->request().attribute(TelemetryContextAttribute).toJsonObject());
    return NetworkObservation::observe(reply, this, std::move(options));
}

QNetworkReply *ApiClient::disabledReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation)
{
    return new DisabledNetworkReply(request, operation, this);
}

// Both outputs are reset first, so value is null on every failure. Bad JSON or a non-object
// document is a Protocol error. A missing or non-integer code reads as -1 and fails. Codes 45001
// to 45003 become Authentication and other non-zero codes become Backend, both carrying the
// envelope's message: {"code":45002,"message":"m"} yields Authentication, 45002, "m". Only code 0
// returns true, with data as the value (Undefined when absent).
bool ApiClient::parseEnvelope(const QByteArray &body, QJsonValue *value, AppError *error)
{
    if (value)
        *value = QJsonValue(QJsonValue::Null);
    if (error)
        *error = AppError{};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = AppError{AppError::Category::Protocol, -1,
                              ClientTexts::invalidEnvelope().arg(parseError.errorString()), true};
        return false;
    }
    const QJsonObject envelope = document.object();
    const int code = envelope.value(QLatin1String("code")).toInt(-1);
    if (code != 0) {
        if (error) {
            const bool authentication = code >= 45001 && code <= 45003;
            *error = AppError{authentication ? AppError::Category::Authentication : AppError::Category::Backend, code,
                              envelope.value(QLatin1String("message")).toString(), true};
        }
        return false;
    }
    if (value)
        *value = envelope.value(QLatin1String("data"));
    return true;
}

void ApiClient::limitReplyBody(QNetworkReply *reply, qint64 maxBytes)
{
    // The network layer tells of new bytes only once it has handed over all it queued: while the
    // wire outruns this thread, readyRead may not come at all and the body would pile up unseen.
    // A bounded buffer makes it wait for us once one byte past the limit is held.
    reply->setReadBufferSize(maxBytes + 1);
    // Runs on headers and on each readyRead. A declared Content-Length above the limit aborts
    // before any body arrives; otherwise more than maxBytes buffered aborts. With maxBytes 1000,
    // the buffer holds 1001 bytes, and bytesAvailable 1001 > 1000 trips it. The property is set
    // before abort, so finished handlers triggered by the abort already see the cut-off.
    const auto check = [reply, maxBytes] {
        if (reply->isFinished() || replyCutOff(reply))
            return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((declared.isValid() && declared.toLongLong() > maxBytes) || reply->bytesAvailable() > maxBytes) {
            reply->setProperty(CutOffProperty, true);
            reply->abort();
        }
    };
    // Connected with the reply as context, so both checks go away with the reply.
    connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    connect(reply, &QNetworkReply::readyRead, reply, check);
}

bool ApiClient::replyCutOff(const QNetworkReply *reply)
{
    return reply && reply->property(CutOffProperty).toBool();
}

AppError ApiClient::oversizedEnvelopeError()
{
    // A QJsonParseError is set to DocumentTooLarge only for its error text, so an oversize body
    // reads like any other invalid envelope.
    QJsonParseError tooLarge{};
    tooLarge.error = QJsonParseError::DocumentTooLarge;
    return AppError{AppError::Category::Protocol, -1, ClientTexts::invalidEnvelope().arg(tooLarge.errorString()), true};
}

// Checked in this order: null reply, then cut-off, then envelope. A backend or authentication code
// in the body wins over the transport error. A success envelope on a failed transport still yields
// the transport error, and so does an unreadable body on a failed transport.
std::pair<QJsonValue, AppError> ApiClient::decodeJsonReply(QNetworkReply *reply)
{
    if (!reply)
        return {QJsonValue(QJsonValue::Null),
                AppError{AppError::Category::Network, -1, ClientTexts::requestNotCreated(), true}};
    if (replyCutOff(reply))
        return {QJsonValue(QJsonValue::Null), oversizedEnvelopeError()};
    const QByteArray body = reply->readAll();
    QJsonValue value;
    AppError error;
    if (parseEnvelope(body, &value, &error)) {
        if (reply->error() != QNetworkReply::NoError)
            return {QJsonValue(QJsonValue::Null), transportError(reply)};
        return {value, AppError{}};
    }
    if (error.category == AppError::Category::Authentication || error.category == AppError::Category::Backend)
        return {QJsonValue(QJsonValue::Null), error};
    if (reply->error() != QNetworkReply::NoError)
        return {QJsonValue(QJsonValue::Null), transportError(reply)};
    return {QJsonValue(QJsonValue::Null), error};
}

// HTTP 401 maps to Authentication 45001 whatever the network error, and is not logged. Every other
// failure becomes a Network error whose code is the QNetworkReply::NetworkError value, and it is
// logged with the request path only.
AppError ApiClient::transportError(QNetworkReply *reply)
{
    if (!reply)
        return AppError{AppError::Category::Network, -1, ClientTexts::requestNotCreated(), true};
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401)
        return AppError{AppError::Category::Authentication, 45001, ClientTexts::signInExpired(), false};
    const AppError error{AppError::Category::Network, static_cast<qint32>(reply->error()), reply->errorString(), true};
    // Transport texts can carry addresses with queries (signed links): the log never sees them.
    AppError logged = error;
    logged.message = ClientTexts::withoutUrlQueries(error.message);
    DiagnosticLog::networkFailure(reply->request().url().path(QUrl::FullyDecoded), logged);
    return error;
}

QList<QNetworkReply *> ApiClient::runningReplies() const
{
    QList<QNetworkReply *> running;
    // Looks only at the manager's children, so DisabledNetworkReply objects, which are parented to
    // this client, never appear here.
    const QList<QNetworkReply *> replies = m_networkAccessManager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            running.append(reply);
    }
    return running;
}

void ApiClient::cancelPendingRequests()
{
    // The generation is raised first, so every connected handler returns when its reply finishes.
    // Waiters are dropped without a failure call, and the refresh flag is reset so the next 45001
    // starts a fresh refresh.
    ++m_requestGeneration;
    m_pendingAuthRequests.clear();
    m_cancelledFileRequests.clear();
    m_refreshInFlight = false;
    // Given up on purpose (quit, sign-out, another account), file transfers as well: each ends as
    // a cancellation, not a failure, and no handler here reads it (the generation has moved on).
    abortOnPurpose(runningReplies());
}

void ApiClient::abortOnPurpose(const QList<QNetworkReply *> &replies)
{
    // Each abort finishes its reply at once, and a handler may delete another reply meanwhile.
    QList<QPointer<QNetworkReply>> guarded;
    // Each entry is re-read through QPointer, so a reply deleted while an earlier one was being
    // aborted shows up as null rather than dangling.
    for (QNetworkReply *reply : replies)
        guarded.append(reply);
    for (const QPointer<QNetworkReply> &reply : std::as_const(guarded))
        NetworkObservation::abortOnPurpose(reply);
}
