/*
 * Runs phone login against the API client: an SMS code request with a cooldown per number, a code
 * login that fills the session model, sign-out, session resume, and recovery when the client
 * reports invalid authentication. Each request sets m_busy, m_reconnecting or m_signingOut and
 * emits authStateChanged. Its reply arrives in a callback that holds a QPointer, so a reply that
 * comes after the facade is destroyed is ignored. Cooldowns are stored per normalized +86 number
 * as absolute end times on the now() scale, and a one-second timer counts down the number
 * currently shown. When the client reports invalid authentication, the facade first tries the
 * tokens saved by the session store, once, before it clears the session and asks for a new login.
 */
#include <features/AuthFacade.h>

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>
#include <services/ApiClient.h>

namespace {

const QString NetworkErrorText = QStringLiteral("网络错误，请检查网络后重试");
const QString TooFrequentText = QStringLiteral("请求过于频繁，请稍后再试");

// A JSON string as it is; a whole number (some backends send numeric ids) in decimal.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The 9e15 bound keeps the value below 2^53, where every integer is exact in a double. For
        // example, 12345.0 gives "12345", while 1.5 or 1e16 give an empty string.
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return QString::number(qint64(number));
    }
    return QString();
}

} // namespace

AuthFacade::AuthFacade(ApiClient *api, SessionModel *session, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_session(session)
{
    // One tick per second drives the countdown shown for m_cooldownPhone.
    m_cooldownTimer.setInterval(1000);
    connect(&m_cooldownTimer, &QTimer::timeout, this, &AuthFacade::onCooldownTick);
    // With a null api, the token-refresh and invalidation signals stay unconnected.
    if (m_api) {
        connect(m_api, &ApiClient::tokensRefreshed, this, &AuthFacade::onTokensRefreshed);
        connect(m_api, &ApiClient::authenticationInvalidated, this, &AuthFacade::onAuthenticationInvalidated);
    }
}

qint64 AuthFacade::now() const
{
    // The clock is m_clock when set, otherwise the system epoch milliseconds; every cooldown end
    // time is measured on this scale.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QString AuthFacade::normalizeChinaPhone(const QString &phone)
{
    // Spaces and hyphens are removed anywhere in the text, then one leading +86 is dropped, and
    // what remains must be 11 digits starting with 1. For example, " +86 138-0013-8000" becomes
    // "+8613800138000", while "+85212345678" gives an empty string.
    QString text = phone.trimmed();
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('-'));
    if (text.startsWith(QLatin1String("+86")))
        text.remove(0, 3);
    static const QRegularExpression mobile(QStringLiteral("^1\\d{10}$"));
    if (!mobile.match(text).hasMatch())
        return QString();
    return QStringLiteral("+86") + text;
}

int AuthFacade::remainingSmsCooldownSeconds(const QString &normalizedPhone)
{
    // The remaining time is rounded up to whole seconds, so 1500 ms left reports 2. An entry that
    // has run out is erased when it is read, so expired entries leave the map lazily.
    if (normalizedPhone.isEmpty())
        return 0;
    const auto it = m_cooldownUntil.constFind(normalizedPhone);
    if (it == m_cooldownUntil.constEnd())
        return 0;
    const qint64 left = it.value() - now();
    if (left > 0)
        return int((left + 999) / 1000);
    m_cooldownUntil.remove(normalizedPhone);
    return 0;
}

void AuthFacade::activateSmsCooldown(const QString &normalizedPhone, int seconds)
{
    // The minimum is one second, so a zero or negative request still starts a visible countdown.
    seconds = std::max(seconds, 1);
    // The product is computed in qint64, so large second counts cannot overflow int.
    m_cooldownUntil.insert(normalizedPhone, now() + qint64(seconds) * 1000);
    // Only this number drives the displayed countdown; end times for other numbers stay in
    // m_cooldownUntil.
    m_cooldownPhone = normalizedPhone;
    m_cooldownSeconds = seconds;
    m_cooldownTimer.start();
}

void AuthFacade::onCooldownTick()
{
    // The value is read again from the map on each tick instead of being decremented, so the shown
    // number follows now() even when ticks arrive late.
    m_cooldownSeconds = remainingSmsCooldownSeconds(m_cooldownPhone);
    // At zero the countdown ends and the timer stops until the next cooldown starts.
    if (m_cooldownSeconds <= 0) {
        m_cooldownPhone.clear();
        m_cooldownTimer.stop();
    }
    emit authStateChanged();
}

void AuthFacade::setError(const QString &error)
{
    // setError only stores the text; callers emit authStateChanged themselves, normally right
    // afterwards.
    if (m_error != error)
        m_error = error;
}

void AuthFacade::setLoginBackVisible(bool visible)
{
    if (m_loginBackVisible == visible)
        return;
    m_loginBackVisible = visible;
    emit authStateChanged();
}

namespace {

// The text of a refused SMS or login request: a network failure, the codes both share, then the
// step's own codes, else the step's general text.
QString refusalText(const AppError &error, std::initializer_list<std::pair<int, const char *>> ownCodes,
                    const QString &fallback)
{
    if (error.category == AppError::Category::Network)
        return NetworkErrorText;
    if (error.code == 45005)
        return QStringLiteral("手机号格式无效");
    if (error.code == 50001)
        return QStringLiteral("服务器内部错误");
    for (const auto &[code, text] : ownCodes) {
        if (error.code == code)
            return QString::fromUtf8(text);
    }
    return fallback;
}

} // namespace

QString AuthFacade::smsErrorMessage(const AppError &error)
{
    // Code 45013 from this step also makes requestSmsCode set m_betaInviteRequired.
    return refusalText(error,
                       {{45007, "请求过于频繁，请稍后再试"},
                        {45008, "暂不支持该国家/地区"},
                        {45009, "验证码发送失败，请稍后再试"},
                        {45012, "今日发送次数已达上限，请稍后再试"},
                        {45013, "当前版本仅对受邀用户开放"}},
                       QStringLiteral("发送失败，请稍后再试"));
}

QString AuthFacade::loginErrorMessage(const AppError &error)
{
    return refusalText(error,
                       {{45006, "验证码错误"}, {45010, "验证码已过期，请重新获取"}, {45011, "尝试次数过多，请重新获取验证码"}},
                       QStringLiteral("登录失败"));
}

bool AuthFacade::requestSmsCode(const QString &phone)
{
    // The format is checked before m_busy, so a bad number reports an error even while another
    // request is in flight.
    const QString number = normalizeChinaPhone(phone);
    if (number.isEmpty()) {
        setError(QStringLiteral("手机号码有误"));
        emit authStateChanged();
        return false;
    }
    // A second request while one is in flight returns false and changes no state.
    if (m_busy)
        return false;
    const int remaining = remainingSmsCooldownSeconds(number);
    // A number that is still cooling down shows its remaining time and the too-frequent text
    // without contacting the server.
    if (remaining > 0) {
        m_cooldownPhone = number;
        m_cooldownSeconds = remaining;
        m_cooldownTimer.start();
        setError(TooFrequentText);
        emit authStateChanged();
        return false;
    }
    // Before sending, the countdown, notice, invite flag and error are reset, so listeners see a
    // clean pending state.
    m_busy = true;
    m_cooldownTimer.stop();
    m_cooldownSeconds = 0;
    m_cooldownPhone.clear();
    m_notice.clear();
    m_betaInviteRequired = false;
    setError(QString());
    emit authStateChanged();

    // The callback can run after this object is gone; the QPointer turns that case into a no-op.
    QPointer<AuthFacade> self(this);
    m_api->postJsonUnauthenticated(
        QStringLiteral("/api/v1/auth/sms/send"), QJsonObject{{QStringLiteral("phone"), number}},
        [self, number](const QJsonValue &data, const AppError &error) {
            if (!self)
                return;
            self->m_busy = false;
            if (error.category == AppError::Category::None && data.isObject()) {
                const QJsonObject object = data.toObject();
                const QJsonValue cooldown = object.value(QStringLiteral("cooldown_seconds"));
                // cooldown_seconds from the server is used only when it is an integer that fits an
                // int. A missing or fractional value falls back to 60, and zero or below becomes
                // 1, so 30.5 gives 60 and 0 gives 1.
                int seconds = 60;
                if (cooldown.isDouble()) {
                    const double value = cooldown.toDouble();
                    if (std::trunc(value) == value && value >= -2147483648.0 && value <= 2147483647.0)
                        seconds = int(value);
                }
                if (seconds <= 0)
                    seconds = 1;
                // activateSmsCooldown sets the same value again, and it also stores the end time
                // and starts the timer.
                self->m_cooldownSeconds = seconds;
                self->activateSmsCooldown(number, seconds);
                // The notice text comes from BackendBuildPolicy reading the response object.
                self->m_notice = BackendBuildPolicy::smsNotice(object);
                self->setError(QString());
            } else {
                // On failure no end time is stored for the number, so a new request is allowed at
                // once; only code 45013 sets m_betaInviteRequired.
                self->m_cooldownSeconds = 0;
                self->m_cooldownPhone.clear();
                self->m_cooldownTimer.stop();
                self->m_betaInviteRequired = error.code == 45013;
                self->setError(smsErrorMessage(error));
            }
            emit self->authStateChanged();
        });
    return true;
}

bool AuthFacade::loginWithSms(const QString &phone, const QString &code)
{
    // Unlike requestSmsCode, busy is checked first here, so malformed input sent during a pending
    // request returns false without an error.
    if (m_busy)
        return false;
    const QString number = normalizeChinaPhone(phone);
    const QString trimmedCode = code.trimmed();
    // After trimming, the code must be exactly six digits.
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    if (number.isEmpty() || !sixDigits.match(trimmedCode).hasMatch()) {
        setError(QStringLiteral("手机号或验证码格式不正确"));
        emit authStateChanged();
        return false;
    }
    // loginAttempted is emitted only for well-formed input, before the request is sent.
    emit loginAttempted();
    m_busy = true;
    m_betaInviteRequired = false;
    setError(QString());
    emit authStateChanged();

    QPointer<AuthFacade> self(this);
    m_api->postJsonUnauthenticated(
        QStringLiteral("/api/v1/auth/login/phone"), BackendBuildPolicy::phoneLoginBody(number, trimmedCode),
        [self, number](const QJsonValue &data, const AppError &error) {
            if (!self)
                return;
            self->m_busy = false;
            if (error.category != AppError::Category::None || !data.isObject()) {
                self->setError(loginErrorMessage(error));
                emit self->authStateChanged();
                return;
            }
            const QJsonObject object = data.toObject();
            // The session is rebuilt from the response. user_id may arrive as a string or as an
            // integer, missing strings become empty, pet_id and build_id start empty, and the
            // expiry values are passed through unchanged for restore() to interpret.
            const QJsonObject session{
                {QStringLiteral("user_id"), textOf(object.value(QStringLiteral("user_id")))},
                {QStringLiteral("access_token"), object.value(QStringLiteral("access_token")).toString()},
                {QStringLiteral("refresh_token"), object.value(QStringLiteral("refresh_token")).toString()},
                {QStringLiteral("phone"), number},
                {QStringLiteral("nickname"), object.value(QStringLiteral("nickname")).toString()},
                {QStringLiteral("is_new_user"), object.value(QStringLiteral("is_new_user")).toBool(false)},
                {QStringLiteral("pet_id"), QString()},
                {QStringLiteral("build_id"), QString()},
                {QStringLiteral("access_token_expires_at"), object.value(QStringLiteral("access_token_expires_at"))},
                {QStringLiteral("refresh_token_expires_at"), object.value(QStringLiteral("refresh_token_expires_at"))},
            };
            // restore() decides whether the fields are enough. On success, the stored-token retry
            // is armed again and cooldowns, notice and error are cleared before loginSucceeded is
            // emitted.
            if (self->m_session->restore(session)) {
                self->m_storedTokensRetried = false;
                self->clearLoginTransientState();
                emit self->loginSucceeded();
            } else {
                self->setError(QStringLiteral("登录响应缺少必要字段"));
            }
            emit self->authStateChanged();
        });
    return true;
}

// Unlike the failure paths, this also empties every stored per-number cooldown end time.
void AuthFacade::clearLoginTransientState()
{
    m_cooldownSeconds = 0;
    m_cooldownPhone.clear();
    m_cooldownUntil.clear();
    m_cooldownTimer.stop();
    m_notice.clear();
    m_error.clear();
}

void AuthFacade::dismissAuthError()
{
    if (m_error.isEmpty())
        return;
    m_error.clear();
    emit authStateChanged();
}

bool AuthFacade::resumeSession()
{
    // Resume is refused while a request, a reconnect or a sign-out is running, or when no session
    // is held.
    if (m_busy || m_reconnecting || m_signingOut || !m_session->signedIn())
        return false;
    m_reconnecting = true;
    emit authStateChanged();
    QPointer<AuthFacade> self(this);
    m_api->resumeSession([self](const AppError &error) {
        // A sign-out started during the wait makes the result irrelevant; signOut has already
        // cleared m_reconnecting.
        if (!self || self->m_signingOut)
            return;
        self->m_reconnecting = false;
        emit self->authStateChanged();
        // A failed resume keeps the session and only reports a status message.
        if (error.category == AppError::Category::None)
            emit self->sessionResumed();
        else
            emit self->statusMessageRequested(QStringLiteral("登录连接暂时中断，将继续重试"));
    });
    return true;
}

void AuthFacade::signOut()
{
    if (m_busy || m_signingOut || !m_session->signedIn())
        return;
    m_busy = true;
    m_reconnecting = false;
    m_signingOut = true;
    m_error.clear();
    emit authStateChanged();
    // signOutPreparing is emitted before any network call, while the session is still present.
    emit signOutPreparing();
    // When external requests are not allowed, the server logout is skipped and the local sign-out
    // runs synchronously.
    if (!m_externalRequestsAllowed) {
        finishSignOut();
        return;
    }
    QPointer<AuthFacade> self(this);
    m_api->logout([self](const AppError &error) {
        if (!self)
            return;
        self->finishSignOut();
        // The local sign-out runs in every callback that finds the object alive. A failure whose
        // code is not 45003 is only reported as a status message.
        if (error.category != AppError::Category::None && error.code != 45003)
            emit self->statusMessageRequested(QStringLiteral("已退出登录，服务端退出请求未完成"));
    });
}

void AuthFacade::finishSignOut()
{
    m_busy = false;
    m_reconnecting = false;
    clearLoginTransientState();
    m_session->clear();
    // This flag is cleared only after m_session->clear(), so checks on m_signingOut still hold
    // while the session is being cleared.
    m_signingOut = false;
    m_storedTokensRetried = false;
    emit authStateChanged();
    emit signedOut();
}

void AuthFacade::onTokensRefreshed(const TokenPair &tokens)
{
    // A successful refresh re-arms the one-time fallback to stored tokens.
    m_storedTokensRetried = false;
    m_session->updateTokens(tokens.accessToken, tokens.refreshToken, tokens.accessTokenExpiresAt,
                            tokens.refreshTokenExpiresAt);
}

bool AuthFacade::adoptStoredTokens()
{
    // The fallback is used at most once: m_storedTokensRetried is set here and cleared by login,
    // token refresh and sign-out.
    if (!m_sessionStore || m_storedTokensRetried)
        return false;
    SessionModel stored;
    // Tokens are taken only from the same user's stored session, and only when they differ from
    // the current pair, since retrying with the same pair would change nothing.
    if (!m_sessionStore->load(&stored) || stored.userId() != m_session->userId())
        return false;
    if (stored.accessToken() == m_session->accessToken() && stored.refreshToken() == m_session->refreshToken())
        return false;
    m_storedTokensRetried = true;
    m_session->updateTokens(stored.accessToken(), stored.refreshToken(), stored.accessTokenExpiresAt(),
                            stored.refreshTokenExpiresAt());
    // The stored pair goes to both the session model and the API client, so the retry uses it.
    m_api->setTokens(stored.accessToken(), stored.refreshToken());
    return true;
}

void AuthFacade::onAuthenticationInvalidated(const AppError &error)
{
    // The error's contents are not used; every invalidation is handled the same way.
    Q_UNUSED(error);
    if (m_signingOut || !m_session->signedIn())
        return;
    // Another process may hold newer tokens of the same account: take them and try once more
    // before giving the session up.
    if (adoptStoredTokens()) {
        m_reconnecting = true;
        emit authStateChanged();
        QPointer<AuthFacade> self(this);
        // A failed retry emits nothing here. Because m_storedTokensRetried stays set, the next
        // invalidation goes straight to the sign-out below.
        m_api->resumeSession([self](const AppError &retryError) {
            if (!self || self->m_signingOut)
                return;
            self->m_reconnecting = false;
            emit self->authStateChanged();
            if (retryError.category == AppError::Category::None)
                emit self->sessionResumed();
        });
        return;
    }
    // This is a local sign-out with no server call: pending requests are cancelled and the
    // client's tokens emptied before the session is cleared, and loginRequired follows signedOut.
    m_signingOut = true;
    emit signOutPreparing();
    m_api->cancelPendingRequests();
    m_api->setTokens(QString(), QString());
    m_busy = false;
    m_reconnecting = false;
    clearLoginTransientState();
    m_session->clear();
    m_signingOut = false;
    m_storedTokensRetried = false;
    emit authStateChanged();
    emit signedOut();
    emit loginRequired();
    emit statusMessageRequested(QStringLiteral("登录已失效，请重新登录"));
}
