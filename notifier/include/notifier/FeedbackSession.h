#pragma once

#include <notifier/FeedbackIdentity.h>

#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CredentialStore;
class QNetworkAccessManager;
class TelemetryContext;

// The identity a crashed run's bundle is sent under: the account the run was signed in with
// (from the main program's stored session), or the visitor when the run was signed out. A run
// that was signed in is never sent as a visitor. Refreshes the account's tokens when the
// feedback service rejects them and writes them back to the stored session only when nobody
// replaced them meanwhile.
class FeedbackSession : public QObject
{
public:
    struct TokenPair
    {
        QString accessToken;
        QString refreshToken;
        qint64 accessTokenExpiresAt = 0;
        qint64 refreshTokenExpiresAt = 0;
    };
    // Exchanges the refresh token for new tokens; calls done once with success and the pair.
    using RefreshTransport =
        std::function<void(const QString &accessToken, const QString &refreshToken, std::function<void(bool, TokenPair)> done)>;

    FeedbackSession(QString dataRoot, CredentialStore *credentials, QNetworkAccessManager *network, QObject *parent,
                    QString runDirectory, std::shared_ptr<TelemetryContext> telemetryContext);
    ~FeedbackSession() override;

    FeedbackIdentity current();
    void refresh(std::function<void(bool)> done);

    // The token exchange; by default a POST of the refresh token to the backend's refresh path.
    void setRefreshTransport(RefreshTransport transport) { m_transport = std::move(transport); }
    void setBaseUrl(const QUrl &baseUrl) { m_baseUrl = baseUrl; }

    // The region hint of an access token: "country" of its middle part, "cn" otherwise. Only a
    // hint: the token is not verified here and the backend decides.
    static QByteArray regionOf(const QString &accessToken);

private:
    void defaultRefresh(const QString &accessToken, const QString &refreshToken,
                        std::function<void(bool, TokenPair)> done);

    QString m_dataRoot;
    QString m_runDir;
    SessionStore m_store;
    SessionModel m_model;
    QNetworkAccessManager *m_network = nullptr;
    TokenPair m_refreshed;
    bool m_refreshing = false;
    std::shared_ptr<TelemetryContext> m_telemetryContext;
    RefreshTransport m_transport;
    QUrl m_baseUrl;
};
