#pragma once

#include <notifier/DiagnosticBundleBuilder.h>
#include <notifier/FeedbackIdentity.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class CredentialStore;
class ProcessLockFile;
class QNetworkAccessManager;
class QNetworkReply;

// The feedback send of one run directory: admission and the run's "send.lock", the sender's
// identity (account or installation visitor), the resumable record "send-state.json", the
// audit log "send-events.jsonl", and the two signed requests (upload the bundle, then submit
// the feedback) with their retries, token refresh and rate limits.
class FeedbackUpload : public QObject
{
    Q_OBJECT

public:
    using IdentityProvider = std::function<FeedbackIdentity()>;
    using TokenRefresher = std::function<void(std::function<void(bool)>)>;

    FeedbackUpload(const QString &runDirectory, CredentialStore *credentials, QNetworkAccessManager *network,
                   const QByteArray &signingKeyHex, QObject *parent = nullptr);
    ~FeedbackUpload() override;

    QString message() const { return m_message; }
    // What the identity of the last step tells the user about the account (FeedbackIdentity).
    QString identityNotice() const { return m_identity.notice; }
    bool busy() const { return m_busy; }
    bool retryable() const { return m_retryable; }
    QJsonObject state() const { return m_state; }
    bool configured() const;

    void setIdentityProvider(IdentityProvider provider, TokenRefresher refresher);
    bool reserve();
    void cancel();
    bool closeByUser();
    void fail(const QString &text, bool retryable);

    void start(const DiagnosticBundleBuilder::Result &result);
    void request();
    void reuploadAttachment();

    // Where the two feedback paths are requested; the backend base URL by default.
    void setBaseUrl(const QUrl &baseUrl) { m_baseUrl = baseUrl; }
    static QUrl defaultBaseUrl();

    // The date of a "Retry-After" header in any of HTTP's date forms ("Wed, 21 Oct 2026 07:28:00
    // GMT", the older "Wednesday, 21-Oct-26 07:28:00 GMT" and "Wed Oct 21 07:28:00 2026", all
    // UTC) or as an RFC 2822 date with a zone; invalid for anything else.
    static QDateTime retryAfterDate(const QByteArray &header);

    // File helpers shared with the tests.
    static QJsonObject object(const QString &path);
    static bool writeState(const QString &path, const QByteArray &bytes);
    static void auditReply(const QString &runDirectory, const QJsonObject &record, int httpStatus, int code,
                           const QString &traceId);

    static constexpr qint64 MaxBundleBytes = 209715200;
    static constexpr qint64 MaxReplyBytes = 65536;
    static constexpr qint64 AuditLimitBytes = 64512;
    static constexpr int UploadTimeoutMs = 600000;
    static constexpr int SubmitTimeoutMs = 30000;

signals:
    void receiptSaved();
    void changed();

private:
    bool checkIdentity();
    bool identity();
    bool load();
    bool save();
    bool validBundle() const;
    void finished(QNetworkReply *reply);
    void stopWith(const QString &text, bool retryable);
    void scheduleRetry(int httpStatus, int code, QNetworkReply *reply, bool signatureTextAtEnd);
    void handleSuccess(const QJsonObject &data);
    void refreshAfterAuthFailure();
    QString runName() const;
    QString diagnosticsDirectory() const;
    QByteArray submitBody();

    QString m_runDir;
    QString m_message;
    CredentialStore *m_credentials = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QByteArray m_signingKeyHex;
    QByteArray m_visitorId;
    IdentityProvider m_identityProvider;
    TokenRefresher m_refreshTokens;
    FeedbackIdentity m_identity;
    QByteArray m_ownerHash;
    bool m_authRefreshTried = false;
    QJsonObject m_state;
    std::unique_ptr<ProcessLockFile> m_sendLock;
    QPointer<QNetworkReply> m_reply;
    QTimer m_retryTimer;
    bool m_busy = false;
    bool m_cancelled = false;
    bool m_retryable = true;
    qint32 m_attempts = 0;
    QUrl m_baseUrl;
};
