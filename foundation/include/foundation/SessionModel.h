#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// The signed-in account of a running program, held in memory: user id, the two tokens with
// their expiry times (passed through as the backend gives them), a few profile fields and the
// account's selected pet. Published to QML as the singleton "Session"; the tokens are no
// properties, so QML never sees them.
class SessionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY sessionChanged)
    Q_PROPERTY(QString phone READ phone NOTIFY sessionChanged)
    Q_PROPERTY(QString nickname READ nickname NOTIFY sessionChanged)
    Q_PROPERTY(bool newUser READ isNewUser NOTIFY sessionChanged)
    Q_PROPERTY(QString currentPetId READ currentPetId WRITE setCurrentPetId NOTIFY sessionChanged)
    Q_PROPERTY(QString buildId READ buildId NOTIFY sessionChanged)
    Q_PROPERTY(qint64 accessTokenExpiresAt READ accessTokenExpiresAt NOTIFY sessionChanged)
    Q_PROPERTY(qint64 refreshTokenExpiresAt READ refreshTokenExpiresAt NOTIFY sessionChanged)

public:
    explicit SessionModel(QObject *parent = nullptr);

    QString userId() const { return m_userId; }
    QString accessToken() const { return m_accessToken; }
    QString refreshToken() const { return m_refreshToken; }
    QString phone() const { return m_phone; }
    QString nickname() const { return m_nickname; }
    bool isNewUser() const { return m_isNewUser; }
    QString currentPetId() const { return m_currentPetId; }
    QString buildId() const { return m_buildId; }
    qint64 accessTokenExpiresAt() const { return m_accessTokenExpiresAt; }
    qint64 refreshTokenExpiresAt() const { return m_refreshTokenExpiresAt; }

    // True when both the user id and the access token are non-empty.
    bool signedIn() const;

    void updateTokens(const QString &accessToken, const QString &refreshToken, qint64 accessTokenExpiresAt,
                      qint64 refreshTokenExpiresAt);
    // Keeps the current expiry times.
    void updateTokens(const QString &accessToken, const QString &refreshToken);
    void setCurrentPetId(const QString &petId);
    void clear();

    // Fills every field from an object in the session format. False, and nothing changes,
    // when "user_id" or "access_token" is missing, not a string or blank.
    bool restore(const QJsonObject &session);
    // The ten keys of the session format, tokens included.
    QJsonObject snapshot() const;

    // Emits accountChanged when the user id or the signed-in state differs from the given
    // previous values, then always sessionChanged.
    void publishChange(const QString &previousUserId, bool previousSignedIn);

signals:
    void accountChanged();
    void sessionChanged();

private:
    QString m_userId;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_phone;
    QString m_nickname;
    bool m_isNewUser = false;
    QString m_currentPetId;
    QString m_buildId;
    qint64 m_accessTokenExpiresAt = 0;
    qint64 m_refreshTokenExpiresAt = 0;
};
