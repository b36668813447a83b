#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <foundation/AppError.h>

class ApiClient;
class SessionModel;
class SessionStore;
struct TokenPair;

// SMS sign-in with a mainland mobile number, session resume, sign-out and the forced sign-out
// when the backend declares the session invalid. Holds only transient sign-in state; the
// account lives in the session model. Published as the singleton "Auth".
//
// Phone numbers and codes never reach a log line or a telemetry field from here.
class AuthFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool authBusy READ busy NOTIFY authStateChanged)
    Q_PROPERTY(int smsCooldownSeconds READ cooldownSeconds NOTIFY authStateChanged)
    Q_PROPERTY(QString authError READ error NOTIFY authStateChanged)
    Q_PROPERTY(QString authNotice READ notice NOTIFY authStateChanged)
    Q_PROPERTY(bool betaInviteRequired READ betaInviteRequired NOTIFY authStateChanged)
    Q_PROPERTY(bool loginBackVisible READ loginBackVisible NOTIFY authStateChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY authStateChanged)

public:
    AuthFacade(ApiClient *api, SessionModel *session, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    int cooldownSeconds() const { return m_cooldownSeconds; }
    QString error() const { return m_error; }
    QString notice() const { return m_notice; }
    bool betaInviteRequired() const { return m_betaInviteRequired; }
    bool loginBackVisible() const { return m_loginBackVisible; }
    bool reconnecting() const { return m_reconnecting; }

    void setExternalRequestsAllowed(bool allowed) { m_externalRequestsAllowed = allowed; }
    void setLoginBackVisible(bool visible);
    // The stored session is read again before a forced sign-out: another process (the crash
    // notifier) may have refreshed the tokens and written them back.
    void setSessionStore(SessionStore *store) { m_sessionStore = store; }
    // Source of the current time in ms since the epoch (cooldown deadlines); replaceable for tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    Q_INVOKABLE bool requestSmsCode(const QString &phone);
    Q_INVOKABLE bool loginWithSms(const QString &phone, const QString &code);
    Q_INVOKABLE void dismissAuthError();
    Q_INVOKABLE bool resumeSession();
    Q_INVOKABLE void signOut();

    // "+86" and 11 digits starting with 1, or empty when the text is no mainland mobile number.
    static QString normalizeChinaPhone(const QString &phone);
    static QString smsErrorMessage(const AppError &error);
    static QString loginErrorMessage(const AppError &error);
    int remainingSmsCooldownSeconds(const QString &normalizedPhone);

signals:
    void authStateChanged();
    void loginAttempted();
    void loginSucceeded();
    void sessionResumed();
    void signOutPreparing();
    void signedOut();
    void loginRequired();
    void statusMessageRequested(const QString &message);

private:
    void activateSmsCooldown(const QString &normalizedPhone, int seconds);
    void onCooldownTick();
    void clearLoginTransientState();
    void setBusy(bool busy) { m_busy = busy; }
    void setError(const QString &error);
    void finishSignOut();
    void onTokensRefreshed(const TokenPair &tokens);
    void onAuthenticationInvalidated(const AppError &error);
    bool adoptStoredTokens();
    qint64 now() const;

    ApiClient *m_api = nullptr;
    SessionModel *m_session = nullptr;
    SessionStore *m_sessionStore = nullptr;
    QTimer m_cooldownTimer;
    bool m_externalRequestsAllowed = true;
    bool m_busy = false;
    int m_cooldownSeconds = 0;
    QString m_cooldownPhone;
    QHash<QString, qint64> m_cooldownUntil;
    QString m_error;
    QString m_notice;
    bool m_betaInviteRequired = false;
    bool m_loginBackVisible = true;
    bool m_reconnecting = false;
    bool m_signingOut = false;
    // The stored tokens were taken over once since the last successful refresh.
    bool m_storedTokensRetried = false;
    std::function<qint64()> m_clock;
};
