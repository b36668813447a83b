/*
 * Adds token handling on top of the request layer. Authenticated JSON and byte requests are built
 * by a factory so they can be sent again, and an authentication failure parks the retry in a queue
 * while a single refresh request runs. finishRefresh drains that queue: it either retries each
 * waiter with the new tokens or fails them all with the refresh error, emitting
 * authenticationInvalidated for authentication codes. Handlers compare their captured request
 * generation with the current one, so no callback from requests older than cancelPendingRequests
 * runs.
 */
#include <services/ApiClient.h>

#include <QJsonDocument>
#include <QTimer>

#include <telemetry/NetworkObservation.h>

#include "ClientTexts.h"

namespace {

const char *const RefreshPath = "/api/v1/auth/refresh";
const char *const LogoutPath = "/api/v1/auth/logout";
// The code that triggers a refresh and retry; transportError also maps HTTP 401 to it.
constexpr int RefreshingCode = 45001;

// Same range parseEnvelope marks as Authentication; the category is checked too, so a code from
// another category never invalidates the session.
bool isAuthenticationCode(const AppError &error)
{
    return error.category == AppError::Category::Authentication && error.code >= 45001 && error.code <= 45003;
}

} // namespace

void ApiClient::setAccessToken(const QString &token)
{
    // Trimmed before comparing, so a token that differs only by surrounding whitespace emits no
    // signal; an empty string makes makeRequest send no Authorization header.
    const QString trimmed = token.trimmed();
    if (trimmed == m_accessToken)
        return;
    m_accessToken = trimmed;
    emit accessTokenChanged();
}

void ApiClient::setTokens(const QString &accessToken, const QString &refreshToken)
{
    setAccessToken(accessToken);
    // The refresh token changes silently; only the access token emits a signal.
    m_refreshToken = refreshToken.trimmed();
}

void ApiClient::getAuthenticated(const QString &path, JsonCallback callback)
{
    // The factory captures the path by value, so a retry rebuilds the request through makeRequest
    // and picks up the new access token.
    sendJsonAuthenticated([this, path] { return get(path); }, std::move(callback), true);
}

void ApiClient::postJsonAuthenticated(const QString &path, const QJsonObject &body, JsonCallback callback)
{
    sendJsonAuthenticated([this, path, body] { return postJson(path, body, true); }, std::move(callback), true);
}

void ApiClient::downloadAuthenticated(const QString &path, BytesCallback callback)
{
    sendBytesAuthenticated(
        [this, path]() -> QNetworkReply * {
            QNetworkRequest request = makeRequest(path, true);
            // Downloads use the transfer timeout and are observed as non-backend replies, so
            // observeReply does not cap them; the cap is added below instead.
            request.setTransferTimeout(m_transferTimeoutMs);
            if (!m_networkRequestsEnabled)
                return disabledReply(request, QNetworkAccessManager::GetOperation);
            QNetworkReply *reply = observeReply(m_networkAccessManager->get(request), false);
            limitReplyBody(reply, MaxReplyBytes); // the body is handed over in memory
            return reply;
        },
        std::move(callback), true);
}

// A null reply is reported on the next event-loop turn, never from inside this call. A 45001 with
// retry allowed queues the request behind a refresh, and the same factory resends it with
// allowRetry false, so a second 45001 reaches the callback. Example: an expired token gets a 401
// without an envelope, transportError maps it to 45001, the refresh succeeds, and the resend
// carries the new bearer.
void ApiClient::sendJsonAuthenticated(RequestFactory factory, JsonCallback callback, bool allowRetry)
{
    const quint64 generation = m_requestGeneration;
    QNetworkReply *reply = factory();
    if (!reply) {
        QTimer::singleShot(0, this, [this, generation, callback] {
            if (generation == m_requestGeneration && callback)
                callback(QJsonValue(QJsonValue::Null), transportError(nullptr));
        });
        return;
    }
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation, factory = std::move(factory), callback = std::move(callback), allowRetry] {
                if (generation != m_requestGeneration)
                    return;
                const auto [value, error] = decodeJsonReply(reply);
                if (error.code == RefreshingCode && allowRetry) {
                    queueAfterRefresh(
                        [this, generation, factory, callback] {
                            if (generation == m_requestGeneration)
                                sendJsonAuthenticated(factory, callback, false);
                        },
                        [this, generation, callback](const AppError &refreshError) {
                            if (generation == m_requestGeneration && callback)
                                callback(QJsonValue(QJsonValue::Null), refreshError);
                        });
                    return;
                }
                if (callback)
                    callback(value, error);
                // Runs after the callback, so the caller sees its own error before
                // authenticationInvalidated is emitted.
                invalidateAuthenticationIfNeeded(error, generation);
            });
}

// Authentication is judged by HTTP 401 or AuthenticationRequiredError, since the body is raw bytes
// and not an envelope. An oversize cut-off is reported before that check, so it is never retried
// and never invalidates the session.
void ApiClient::sendBytesAuthenticated(RequestFactory factory, BytesCallback callback, bool allowRetry)
{
    const quint64 generation = m_requestGeneration;
    QNetworkReply *reply = factory();
    if (!reply) {
        QTimer::singleShot(0, this, [this, generation, callback] {
            if (generation == m_requestGeneration && callback)
                callback({}, transportError(nullptr));
        });
        return;
    }
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation, factory = std::move(factory), callback = std::move(callback), allowRetry] {
                if (generation != m_requestGeneration)
                    return;
                const QByteArray body = reply->readAll();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                const bool authentication =
                    status == 401 || reply->error() == QNetworkReply::AuthenticationRequiredError;
                if (replyCutOff(reply)) {
                    if (callback)
                        callback({}, oversizedEnvelopeError());
                    return;
                }
                if (authentication && allowRetry) {
                    queueAfterRefresh(
                        [this, generation, factory, callback] {
                            if (generation == m_requestGeneration)
                                sendBytesAuthenticated(factory, callback, false);
                        },
                        [this, generation, callback](const AppError &refreshError) {
                            if (generation == m_requestGeneration && callback)
                                callback({}, refreshError);
                        });
                    return;
                }
                if (reply->error() != QNetworkReply::NoError) {
                    const AppError error = transportError(reply);
                    if (callback)
                        callback({}, error);
                    invalidateAuthenticationIfNeeded(error, generation);
                    return;
                }
                if (callback)
                    callback(body, AppError{});
            });
}

void ApiClient::queueAfterRefresh(std::function<void()> retry, std::function<void(const AppError &)> failure)
{
    // Each waiter is queued first; only a waiter that arrives while no refresh runs starts one, so
    // concurrent failures share a single refresh. Disabled networking or a missing refresh token
    // fails the whole queue at once; only the missing-token case, Authentication 45001, also emits
    // authenticationInvalidated.
    m_pendingAuthRequests.append(PendingAuthRequest{std::move(retry), std::move(failure)});
    if (m_refreshInFlight)
        return;
    if (!m_networkRequestsEnabled) {
        finishRefresh(TokenPair{}, AppError{AppError::Category::Network, 5, ClientTexts::offline(), false});
        return;
    }
    if (m_refreshToken.isEmpty()) {
        finishRefresh(TokenPair{},
                      AppError{AppError::Category::Authentication, 45001, ClientTexts::sessionExpired(), false});
        return;
    }
    startRefreshRequest();
}

void ApiClient::startRefreshRequest()
{
    // Sent unauthenticated and outside any factory, so it is never retried itself. It skips the
    // disabled check because queueAfterRefresh has already made it.
    m_refreshInFlight = true;
    const quint64 generation = m_requestGeneration;
    QNetworkRequest request = makeRequest(QString::fromLatin1(RefreshPath), false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("access_token"), m_accessToken},
                           {QStringLiteral("refresh_token"), m_refreshToken}};
    // The body holds both tokens: it is never captured for telemetry.
    QNetworkReply *reply = observeReply(
        m_networkAccessManager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)), true);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        if (generation != m_requestGeneration)
            return;
        const auto [value, error] = decodeJsonReply(reply);
        // Any decoded error, including an authentication code from the refresh endpoint itself,
        // fails every waiter; success data that is not an object or gives no valid TokenPair
        // becomes a Protocol error.
        if (error.category != AppError::Category::None) {
            finishRefresh(TokenPair{}, error);
            return;
        }
        const TokenPair pair = value.isObject() ? TokenPair::fromJson(value.toObject()) : TokenPair{};
        if (value.isObject() && pair.isValid())
            finishRefresh(pair, AppError{});
        else
            finishRefresh(TokenPair{},
                          AppError{AppError::Category::Protocol, -1, ClientTexts::invalidRefreshReply(), false});
    });
}

void ApiClient::finishRefresh(const TokenPair &pair, const AppError &error)
{
    // The queue is taken and the flag cleared before any waiter runs, so a waiter that queues
    // again starts a new refresh rather than joining the list being walked. The generation is read
    // before the failure callbacks, so a callback that cancels pending requests also suppresses
    // authenticationInvalidated.
    const QList<PendingAuthRequest> waiters = std::exchange(m_pendingAuthRequests, {});
    m_refreshInFlight = false;
    if (error.category != AppError::Category::None) {
        const quint64 generation = m_requestGeneration;
        for (const PendingAuthRequest &waiter : waiters) {
            if (waiter.failure)
                waiter.failure(error);
        }
        invalidateAuthenticationIfNeeded(error, generation);
        return;
    }
    // Tokens are stored and tokensRefreshed is emitted before the retries, so each resent request
    // is built with the new access token.
    setAccessToken(pair.accessToken);
    m_refreshToken = pair.refreshToken.trimmed();
    emit tokensRefreshed(pair);
    for (const PendingAuthRequest &waiter : waiters) {
        if (waiter.retry)
            waiter.retry();
    }
}

void ApiClient::refreshAuthentication(ErrorCallback callback)
{
    // Joins the same queue as failed requests, so it shares any refresh already running; the
    // callback gets an empty AppError on success, and cancelPendingRequests drops it without a
    // call.
    queueAfterRefresh(
        [callback] {
            if (callback)
                callback(AppError{});
        },
        [callback](const AppError &error) {
            if (callback)
                callback(error);
        });
}

void ApiClient::resumeSession(ErrorCallback callback)
{
    // Resuming a session is a plain token refresh; no other state is touched.
    refreshAuthentication(std::move(callback));
}

void ApiClient::logout(ErrorCallback callback)
{
    // Runs as an authenticated post, so a 45001 here refreshes once before the logout is resent.
    // Tokens are cleared only on success; on failure they stay as they were.
    const QJsonObject body{{QStringLiteral("refresh_token"), m_refreshToken}};
    postJsonAuthenticated(QString::fromLatin1(LogoutPath), body,
                          [this, callback = std::move(callback)](const QJsonValue &, const AppError &error) {
                              if (error.category == AppError::Category::None) {
                                  setAccessToken(QString());
                                  m_refreshToken.clear();
                              }
                              if (callback)
                                  callback(error);
                          });
}

void ApiClient::invalidateAuthenticationIfNeeded(const AppError &error, quint64 generation)
{
    if (generation == m_requestGeneration && isAuthenticationCode(error))
        emit authenticationInvalidated(error);
}
