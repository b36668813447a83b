/*
 * Supplies the sign-in identity used to send feedback and refreshes its tokens. current() uses the
 * run's session.json and the stored client session to decide whether the send goes as a guest, as
 * a signed-in user with a Bearer header, or not at all, and it reports the account to the
 * telemetry context. refresh() asks the API client for new tokens and stores them unless newer
 * tokens were stored meanwhile. When storing fails, it keeps them in m_held so that later
 * current() calls still use them.
 */
#include <notifier/FeedbackSession.h>

#include <notifier/FeedbackUpload.h>
#include <notifier/NotifierFiles.h>

#include <telemetry/TelemetryContext.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace notifier_files;

FeedbackSession::FeedbackSession(QString dataRoot, CredentialStore *credentials, QNetworkAccessManager *network,
                                 QObject *parent, QString runDirectory, std::shared_ptr<TelemetryContext> telemetryContext)
    : QObject(parent)
    , m_dataRoot(std::move(dataRoot))
    , m_runDir(std::move(runDirectory))
    , m_store(m_dataRoot, m_dataRoot, credentials)
    , m_api(network)
    , m_telemetryContext(std::move(telemetryContext))
{
    // The tokensRefreshed handler only records the pair; refresh() applies it after its callback
    // has checked that nothing changed.
    m_api.setTelemetryContext(m_telemetryContext);
    m_api.setBaseUrlOverride(FeedbackUpload::defaultBaseUrl());
    connect(&m_api, &ApiClient::tokensRefreshed, this, [this](const TokenPair &pair) { m_refreshed = pair; });
}

FeedbackSession::~FeedbackSession() = default;

// Reads the country claim from the middle segment of a three-part dotted token, decoded as
// base64url JSON, and returns it lowercased. Any other number of parts, a payload that is not an
// object or a country that is not a string gives "cn". For a payload of {"country":"OS"} the
// result is "os".
QByteArray FeedbackSession::regionOf(const QString &accessToken)
{
    const QStringList parts = accessToken.split(QLatin1Char('.'));
    QString region = QStringLiteral("cn");
    if (parts.size() == 3) {
        const QByteArray payload = QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding);
        const QJsonDocument document = QJsonDocument::fromJson(payload);
        if (!document.isObject())
            return "cn";
        const QJsonValue country = document.object().value(QLatin1String("country"));
        if (country.isString())
            region = country.toString();
    }
    return region.toLower().toLatin1();
}

FeedbackIdentity FeedbackSession::current()
{
    // Clearing the telemetry account first means every error or guest path leaves it empty; only a
    // successful signed-in identity sets it.
    if (m_telemetryContext)
        m_telemetryContext->setAccount(QString(), QString());
    FeedbackIdentity identity;
    bool signedIn = false;
    if (!m_runDir.isEmpty()) {
        QByteArray bytes;
        if (!readBoundedBytes(m_runDir + QStringLiteral("/session.json"), MaxEvidenceBytes, &bytes)) {
            identity.error = QStringLiteral("无法读取本次运行的上报身份状态");
            return identity;
        }
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (!document.isObject()) {
            identity.error = QStringLiteral("本次运行的上报身份状态无效");
            return identity;
        }
        const QJsonValue value = document.object().value(QLatin1String("signed_in"));
        // An explicit signed_in false in the run record forces a guest send with no error, even if
        // a stored session exists. A missing or non-boolean value leaves signedIn false but still
        // lets a stored session be used.
        if (value.isBool() && !value.toBool()) {
            m_model.clear();
            return identity;
        }
        signedIn = value.isBool() && value.toBool();
    }
    const QString stored = m_dataRoot + QStringLiteral("/qt_client/session.json");
    if (entryExists(stored)) {
        const QFileInfo info(stored);
        // The stored session must be a regular, non-linked file within MaxEvidenceBytes that
        // loads; otherwise the send is refused rather than sent as a guest.
        if (isSymLink(stored) || !info.isFile() || info.size() > MaxEvidenceBytes || !m_store.load(&m_model)) {
            identity.error = QStringLiteral("无法恢复上报账号，请在应用中恢复登录后重试；不会降级为游客发送");
            return identity;
        }
        identity.userId = m_model.userId();
        m_storedAccessToken = m_model.accessToken();
        m_storedRefreshToken = m_model.refreshToken();
        // Held tokens are reapplied only while the stored user and both stored tokens are still
        // the ones they replaced.
        if (m_held) {
            if (m_held->userId == m_model.userId() && m_held->storedAccessToken == m_storedAccessToken
                && m_held->storedRefreshToken == m_storedRefreshToken) {
                const TokenPair &pair = m_held->refreshed;
                m_model.updateTokens(pair.accessToken, pair.refreshToken, pair.accessTokenExpiresAt,
                                     pair.refreshTokenExpiresAt);
                identity.notice = m_held->notice;
            } else {
                // Someone stored other tokens meanwhile: theirs win.
                m_held.reset();
            }
        }
        const QString token = m_model.accessToken();
        identity.country = regionOf(token);
        // Only the regions cn and os are accepted, and a token containing CR or LF is refused
        // because it is placed into an HTTP header value.
        if ((identity.country != "cn" && identity.country != "os") || token.contains(QLatin1Char('\r'))
            || token.contains(QLatin1Char('\n'))) {
            identity.error = QStringLiteral("登录凭据缺少有效区域信息，请恢复登录后重试");
            return identity;
        }
        identity.authorization = "Bearer " + token.toUtf8();
        if (m_telemetryContext)
            m_telemetryContext->setAccount(m_model.userId(), QString());
        return identity;
    }
    // No stored session: a run not recorded as signed in goes as a guest, while a signed-in run is
    // refused.
    if (!signedIn) {
        m_model.clear();
        return identity;
    }
    identity.error = QStringLiteral("本次崩溃发生于登录状态，请恢复登录后重试；不会降级为游客发送");
    return identity;
}

void FeedbackSession::refresh(std::function<void(bool)> done)
{
    const FeedbackIdentity identity = current();
    // Calls done(false) without sending any request when a refresh is already running, the
    // identity has an error, or the identity is a guest.
    if (m_refreshing || !identity.error.isEmpty() || identity.userId.isEmpty()) {
        done(false);
        return;
    }
    // The model as it stood before the request; the callback compares against it to detect tokens
    // that someone else stored while it was waiting.
    const QJsonObject snapshot = m_model.snapshot();
    m_refreshing = true;
    m_api.setTokens(m_model.accessToken(), m_model.refreshToken());
    QPointer<FeedbackSession> self(this);
    m_api.refreshAuthentication([self, snapshot, done](const AppError &error) {
        // The session was destroyed while waiting, so only the callback is told.
        if (!self) {
            done(false);
            return;
        }
        self->m_refreshing = false;
        if (error.category != AppError::Category::None) {
            done(false);
            return;
        }
        const FeedbackIdentity now = self->current();
        // The identity is read again, which also reloads the stored session; a different user or a
        // new error ends the refresh as failed.
        if (!now.error.isEmpty() || snapshot.value(QLatin1String("user_id")).toString() != now.userId) {
            done(false);
            return;
        }
        // Someone else (normally the main program) stored new tokens meanwhile: theirs win.
        if (self->m_model.accessToken() != snapshot.value(QLatin1String("access_token")).toString()
            || self->m_model.refreshToken() != snapshot.value(QLatin1String("refresh_token")).toString()) {
            done(true);
            return;
        }
        const TokenPair pair = self->m_refreshed;
        self->m_model.updateTokens(pair.accessToken, pair.refreshToken, pair.accessTokenExpiresAt,
                                   pair.refreshTokenExpiresAt);
        // After a successful save any held tokens are dropped, since the store now holds the
        // newest ones.
        if (self->m_store.save(self->m_model)) {
            self->m_held.reset();
        } else {
            // The backend has answered with valid tokens: the send goes on with them, and the
            // identity tells the user they were not saved rather than asking for a new sign-in.
            // The notice names what failed: the session's folder, or the credential store's error.
            const QString folder = self->m_store.failedFolder();
            const QString notice = folder.isEmpty()
                                       ? QStringLiteral("登录状态已恢复，但无法保存：%1").arg(self->m_store.lastError())
                                       : QStringLiteral("登录状态已恢复，但无法保存到：%1")
                                             .arg(QDir::toNativeSeparators(folder));
            // Held together with the stored tokens they replace, so that current() can tell
            // whether the store has changed since.
            self->m_held =
                HeldTokens{now.userId, self->m_storedAccessToken, self->m_storedRefreshToken, pair, notice};
        }
        done(true);
    });
}
