#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

#include <foundation/AppError.h>
#include <services/BackendRecords.h>

class TelemetryContext;

// A reply that never reaches the network: it fails on a later event-loop turn with a fixed
// error and has no body. Stands in for requests while offline and for uploads whose file
// cannot be sent.
class FailedNetworkReply : public QNetworkReply
{
    Q_OBJECT

public:
    FailedNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                       QNetworkReply::NetworkError error, const QString &errorText, QObject *parent);

    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// The offline stand-in: fails with OperationCanceledError and "离线视觉预览已禁用外部请求".
class DisabledNetworkReply : public FailedNetworkReply
{
    Q_OBJECT

public:
    DisabledNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation, QObject *parent);
};

// Fixed build constants of the backend.
class BackendBuildPolicy
{
public:
    BackendBuildPolicy() = delete;
    // https://<fixed host>/digital-pet; the host never resolves, deployments and tests override it.
    static QUrl baseUrl();
    static QJsonObject phoneLoginBody(const QString &phone, const QString &code);
    static QString smsNotice(const QJsonObject &replyData);
    static QString buildEditionLabel();
    static bool accountDeletionEntryVisible();
};

// The only HTTP road to the backend. Builds every backend request (URL under the base URL,
// fixed headers, bearer token, telemetry identity), sends it through one network access manager,
// observes it and decodes the reply envelope {"code", "message", "data"} into a JSON value and an
// AppError. Authenticated requests share one token refresh and are retried once; files upload
// as multipart forms and download straight into files.
//
// GUI thread only. Every reply handler compares the request generation it captured when the
// request was sent: after cancelPendingRequests() or destruction no earlier callback ever runs.
// Callbacks run at most once.
class ApiClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString clientType READ clientType WRITE setClientType NOTIFY clientTypeChanged)

public:
    using JsonCallback = std::function<void(const QJsonValue &data, const AppError &error)>;
    using BytesCallback = std::function<void(const QByteArray &bytes, const AppError &error)>;
    using ErrorCallback = std::function<void(const AppError &error)>;
    // Success: the target path and a default AppError; failure: an empty path and the error.
    using FileCallback = std::function<void(const QString &path, const AppError &error)>;
    // Builds and starts one attempt of a request; called again for the retry after a refresh.
    using RequestFactory = std::function<QNetworkReply *()>;

    // One waiter of the shared token refresh. Destroying it runs neither callable.
    struct PendingAuthRequest
    {
        std::function<void()> retry;
        std::function<void(const AppError &)> failure;
    };

    static constexpr int RequestTimeoutMs = 30000;
    static constexpr int TransferTimeoutMs = 120000;
    static constexpr qint64 ReadChunkBytes = 0x40000;
    static constexpr qsizetype SniffLimitBytes = 0x10000;
    // Most of a download's body the network layer buffers before the client reads it.
    static constexpr qint64 DownloadBufferBytes = 4 * ReadChunkBytes;
    // Largest file an upload sends; checked again on every attempt.
    static constexpr qint64 MaxUploadBytes = 30 * 1024 * 1024;
    // Largest file a download writes unless its caller sets a limit of its own; a longer body
    // (or a longer declared one) fails the download as soon as it is seen.
    static constexpr qint64 DefaultMaxDownloadBytes = 128 * 1024 * 1024;
    // Largest JSON reply (and in-memory download) read; a longer one is cut off and fails
    // as an unreadable envelope.
    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;
    // Redirects one request follows in all, including the hop to another origin that a
    // download takes itself.
    static constexpr int MaxRedirects = 5;
    static constexpr const char *FileRequestIdProperty = "_pawsel_file_request_id";
    static constexpr const char *CutOffProperty = "_pawsel_body_cut_off";

    // A null manager makes the client create its own as its child.
    explicit ApiClient(QNetworkAccessManager *manager = nullptr, QObject *parent = nullptr);
    ~ApiClient() override;

    void setTelemetryContext(std::shared_ptr<TelemetryContext> context);
    std::shared_ptr<TelemetryContext> telemetryContext() const { return m_telemetryContext; }
    QNetworkAccessManager *networkAccessManager() const { return m_networkAccessManager; }

    QString clientType() const { return m_clientType; }
    void setClientType(const QString &clientType);

    // A valid, non-empty override replaces the built-in base URL.
    void setBaseUrlOverride(const QUrl &url);
    QUrl baseUrl() const;

    // false = offline: no request leaves the program; each fails on a later event-loop turn.
    void setNetworkRequestsEnabled(bool enabled);
    bool networkRequestsEnabled() const { return m_networkRequestsEnabled; }

    // Transfer timeouts of JSON requests and of file transfers (tests shorten them).
    void setTimeouts(int requestMs, int transferMs);
    int requestTimeoutMs() const { return m_requestTimeoutMs; }
    int transferTimeoutMs() const { return m_transferTimeoutMs; }

    // Requests and replies.
    QNetworkRequest makeRequest(const QString &path, bool authenticated) const;
    QNetworkReply *get(const QString &path);
    QNetworkReply *postJson(const QString &path, const QJsonObject &body, bool authenticated);
    void getJsonUnauthenticated(const QString &path, JsonCallback callback);
    void postJsonUnauthenticated(const QString &path, const QJsonObject &body, JsonCallback callback);
    QNetworkReply *observeReply(QNetworkReply *reply, bool backendReply, bool callerFollowsRedirects = false);
    QNetworkReply *disabledReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation);

    // Decoding.
    static bool parseEnvelope(const QByteArray &body, QJsonValue *value = nullptr, AppError *error = nullptr);
    static std::pair<QJsonValue, AppError> decodeJsonReply(QNetworkReply *reply);
    static AppError transportError(QNetworkReply *reply);
    // Aborts the reply as soon as its body, declared or received, is longer than maxBytes, and
    // marks it so: decodeJsonReply then reports it as an unreadable envelope.
    static void limitReplyBody(QNetworkReply *reply, qint64 maxBytes);
    static bool replyCutOff(const QNetworkReply *reply);
    // The Protocol error of an envelope too large to read.
    static AppError oversizedEnvelopeError();

    // Drops every request in flight: no earlier callback runs any more.
    void cancelPendingRequests();

    // Tokens (stored trimmed).
    QString accessToken() const { return m_accessToken; }
    QString refreshToken() const { return m_refreshToken; }
    void setAccessToken(const QString &token);
    void setTokens(const QString &accessToken, const QString &refreshToken);

    // Authenticated requests with the shared refresh and one retry.
    void getAuthenticated(const QString &path, JsonCallback callback);
    void postJsonAuthenticated(const QString &path, const QJsonObject &body, JsonCallback callback);
    void downloadAuthenticated(const QString &path, BytesCallback callback);
    void sendJsonAuthenticated(RequestFactory factory, JsonCallback callback, bool allowRetry);
    void sendBytesAuthenticated(RequestFactory factory, BytesCallback callback, bool allowRetry);

    // The shared refresh.
    void queueAfterRefresh(std::function<void()> retry, std::function<void(const AppError &)> failure);
    void finishRefresh(const TokenPair &pair, const AppError &error);
    void refreshAuthentication(ErrorCallback callback);
    void resumeSession(ErrorCallback callback);
    void logout(ErrorCallback callback);
    // Emits authenticationInvalidated for Authentication 45001..45003 while generation is current.
    void invalidateAuthenticationIfNeeded(const AppError &error, quint64 generation);

    // Files.
    QNetworkReply *postMultipart(const QString &path, const QString &localFile, bool includeFileName);
    void postMultipartAuthenticated(const QString &path, const QString &localFile, bool includeFileName,
                                    JsonCallback callback);
    QNetworkReply *getDownload(const QString &path);
    QNetworkReply *getUnauthenticatedDownload(const QUrl &url, int redirectsAllowed = MaxRedirects);
    // maxBytes: the largest file accepted (a body declared longer fails at once).
    quint64 downloadAuthenticatedToFile(const QString &path, const QString &targetPath, FileCallback callback,
                                        bool allowRetry = true, qint64 maxBytes = DefaultMaxDownloadBytes);
    quint64 downloadUnauthenticatedUrlToFile(const QUrl &url, const QString &targetPath, FileCallback callback,
                                             qint64 maxBytes = DefaultMaxDownloadBytes);
    void cancelFileRequest(quint64 requestId);

    quint64 requestGeneration() const { return m_requestGeneration; }
    // Paths whose bodies carry credentials (tokens, phone numbers, codes): never captured.
    static bool isAuthenticationPath(const QString &path);

signals:
    void clientTypeChanged();
    void accessTokenChanged();
    void tokensRefreshed(const TokenPair &pair);
    void authenticationInvalidated(const AppError &error);

private:
    struct FileTransfer;
    void deliverJson(QNetworkReply *reply, JsonCallback callback);
    void sendFileAuthenticated(RequestFactory factory, const QString &targetPath, FileCallback callback,
                               bool allowRetry, quint64 requestId, qint64 maxBytes, int redirects = 0,
                               bool httpsOnly = false);
    void drainTransfer(FileTransfer &transfer);
    void finishTransfer(const std::shared_ptr<FileTransfer> &transfer);
    void startRefreshRequest();
    QList<QNetworkReply *> runningReplies() const;
    // Aborts the replies as given up on purpose: they are logged as cancelled, not failed.
    static void abortOnPurpose(const QList<QNetworkReply *> &replies);

    QString m_clientType = QStringLiteral("win");
    QString m_accessToken;
    QString m_refreshToken;
    QUrl m_baseUrlOverride;
    QNetworkAccessManager *m_networkAccessManager = nullptr;
    std::shared_ptr<TelemetryContext> m_telemetryContext;
    QList<PendingAuthRequest> m_pendingAuthRequests;
    bool m_networkRequestsEnabled = true;
    bool m_refreshInFlight = false;
    quint64 m_requestGeneration = 0;
    quint64 m_fileRequestCounter = 0;
    QSet<quint64> m_cancelledFileRequests;
    int m_requestTimeoutMs = RequestTimeoutMs;
    int m_transferTimeoutMs = TransferTimeoutMs;
};
