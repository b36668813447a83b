/*
 * Holds the signed-in account's session: user id, access and refresh tokens with their expiry
 * times, phone, nickname, current pet, build id and a new-user flag. Text input is trimmed, and
 * changes that alter nothing return early, so signals fire only on real changes. Changes that can
 * affect identity or sign-in go through publishChange, which emits accountChanged only when the
 * user id or the signed-in state differs and then always emits sessionChanged. restore and
 * snapshot convert to and from the JSON object the session store persists, using the same key
 * names.
 */
#include <foundation/SessionModel.h>

#include "StateFileIo.h"

namespace {

// A missing or non-string value gives an empty string, which restore treats as absent.
QString trimmedString(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString().trimmed();
}

} // namespace

SessionModel::SessionModel(QObject *parent) : QObject(parent) {}

bool SessionModel::signedIn() const
{
    // Signing in needs both a user id and an access token; a refresh token alone does not count.
    return !m_userId.isEmpty() && !m_accessToken.isEmpty();
}

void SessionModel::updateTokens(const QString &accessToken, const QString &refreshToken,
                                qint64 accessTokenExpiresAt, qint64 refreshTokenExpiresAt)
{
    const QString access = accessToken.trimmed();
    const QString refresh = refreshToken.trimmed();
    // The comparison uses the trimmed tokens, so passing "abc " when "abc" is stored, with the
    // same expiry times, changes nothing and emits no signal.
    if (access == m_accessToken && refresh == m_refreshToken && accessTokenExpiresAt == m_accessTokenExpiresAt
        && refreshTokenExpiresAt == m_refreshTokenExpiresAt) {
        return;
    }
    const bool wasSignedIn = signedIn();
    m_accessToken = access;
    m_refreshToken = refresh;
    m_accessTokenExpiresAt = accessTokenExpiresAt;
    m_refreshTokenExpiresAt = refreshTokenExpiresAt;
    // The user id is unchanged here, so accountChanged fires only when the signed-in state flips,
    // for example when the access token goes from empty to non-empty.
    publishChange(m_userId, wasSignedIn);
}

void SessionModel::updateTokens(const QString &accessToken, const QString &refreshToken)
{
    // Keeps the stored expiry times; only the tokens change.
    updateTokens(accessToken, refreshToken, m_accessTokenExpiresAt, m_refreshTokenExpiresAt);
}

void SessionModel::setCurrentPetId(const QString &petId)
{
    const QString id = petId.trimmed();
    if (id == m_currentPetId)
        return;
    m_currentPetId = id;
    // A pet change never affects identity, so only sessionChanged is emitted.
    emit sessionChanged();
}

void SessionModel::clear()
{
    // An already-empty model returns early so that clearing it twice emits nothing.
    if (m_userId.isEmpty() && m_accessToken.isEmpty() && m_refreshToken.isEmpty() && m_phone.isEmpty()
        && m_nickname.isEmpty() && m_currentPetId.isEmpty() && m_buildId.isEmpty() && !m_isNewUser
        && m_accessTokenExpiresAt == 0 && m_refreshTokenExpiresAt == 0) {
        return;
    }
    const QString previousUserId = m_userId;
    const bool wasSignedIn = signedIn();
    m_userId.clear();
    m_accessToken.clear();
    m_refreshToken.clear();
    m_phone.clear();
    m_nickname.clear();
    m_currentPetId.clear();
    m_buildId.clear();
    m_isNewUser = false;
    m_accessTokenExpiresAt = 0;
    m_refreshTokenExpiresAt = 0;
    publishChange(previousUserId, wasSignedIn);
}

bool SessionModel::restore(const QJsonObject &session)
{
    const QString userId = trimmedString(session, QStringLiteral("user_id"));
    const QString accessToken = trimmedString(session, QStringLiteral("access_token"));
    // Rejects the input before touching any field, so a failed restore leaves the previous session
    // intact.
    if (userId.isEmpty() || accessToken.isEmpty())
        return false;

    const QString previousUserId = m_userId;
    const bool wasSignedIn = signedIn();
    m_userId = userId;
    m_accessToken = accessToken;
    m_refreshToken = trimmedString(session, QStringLiteral("refresh_token"));
    m_phone = trimmedString(session, QStringLiteral("phone"));
    m_nickname = trimmedString(session, QStringLiteral("nickname"));
    m_currentPetId = trimmedString(session, QStringLiteral("pet_id"));
    m_buildId = trimmedString(session, QStringLiteral("build_id"));
    // Missing expiry fields become 0 through the fallback of toInt64; a string such as
    // "1700000000" is also accepted.
    m_isNewUser = session.value(QStringLiteral("is_new_user")).toBool(false);
    m_accessTokenExpiresAt = pawsel::statefile::toInt64(session.value(QStringLiteral("access_token_expires_at")));
    m_refreshTokenExpiresAt = pawsel::statefile::toInt64(session.value(QStringLiteral("refresh_token_expires_at")));
    publishChange(previousUserId, wasSignedIn);
    return true;
}

QJsonObject SessionModel::snapshot() const
{
    return QJsonObject{
        {QStringLiteral("user_id"), m_userId},
        {QStringLiteral("access_token"), m_accessToken},
        {QStringLiteral("refresh_token"), m_refreshToken},
        {QStringLiteral("phone"), m_phone},
        {QStringLiteral("nickname"), m_nickname},
        {QStringLiteral("is_new_user"), m_isNewUser},
        {QStringLiteral("pet_id"), m_currentPetId},
        {QStringLiteral("build_id"), m_buildId},
        {QStringLiteral("access_token_expires_at"), m_accessTokenExpiresAt},
        {QStringLiteral("refresh_token_expires_at"), m_refreshTokenExpiresAt},
    };
}

void SessionModel::publishChange(const QString &previousUserId, bool previousSignedIn)
{
    if (m_userId != previousUserId || signedIn() != previousSignedIn)
        emit accountChanged();
    emit sessionChanged();
}
