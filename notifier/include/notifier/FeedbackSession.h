#pragma once

#include <notifier/FeedbackIdentity.h>

#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>
#include <services/ApiClient.h>
#include <services/BackendRecords.h>

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class CredentialStore;
class QNetworkAccessManager;
class TelemetryContext;

// The identity a crashed run's bundle is sent under: the account the run was signed in with
// (from the main program's stored session), or the visitor when the run was signed out. A run
// that was signed in is never sent as a visitor. Refreshes the account's tokens when the
// feedback service rejects them and writes them back to the stored session only when nobody
// replaced them meanwhile. Refreshed tokens that cannot be written back (the session's folder
// refused, say) are held in memory and used in place of the stored ones they replace, until
// someone stores others; the identity's notice then names what kept them from being saved.
class FeedbackSession : public QObject
{
public:
    FeedbackSession(QString dataRoot, CredentialStore *credentials, QNetworkAccessManager *network, QObject *parent,
                    QString runDirectory, std::shared_ptr<TelemetryContext> telemetryContext);
    ~FeedbackSession() override;

    FeedbackIdentity current();
    void refresh(std::function<void(bool)> done);

    // The backend the tokens are refreshed at (the built-in one unless overridden).
    void setBaseUrlOverride(const QUrl &baseUrl) { m_api.setBaseUrlOverride(baseUrl); }

    // The region hint of an access token: "country" of its middle part, "cn" otherwise. Only a
    // hint: the token is not verified here and the backend decides.
    static QByteArray regionOf(const QString &accessToken);

private:
    QString m_dataRoot;
    QString m_runDir;
    SessionStore m_store;
    SessionModel m_model;
    ApiClient m_api;
    TokenPair m_refreshed;
    bool m_refreshing = false;
    // The tokens the stored session held when last read, and refreshed tokens held in memory in
    // their place (see above).
    QString m_storedAccessToken;
    QString m_storedRefreshToken;
    struct HeldTokens
    {
        QString userId;
        QString storedAccessToken;
        QString storedRefreshToken;
        TokenPair refreshed;
        QString notice;
    };
    std::optional<HeldTokens> m_held;
    std::shared_ptr<TelemetryContext> m_telemetryContext;
};
