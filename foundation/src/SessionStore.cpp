#include <foundation/SessionStore.h>

#include <foundation/SessionModel.h>

#include "StateFileIo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace pawsel;

namespace {

const QString AccessTokenKey = QStringLiteral("access_token");
const QString RefreshTokenKey = QStringLiteral("refresh_token");

} // namespace

SessionStore::SessionStore(const QString &dataRoot, const QString &legacyDirectory, CredentialStore *credentials,
                           QObject *parent)
    : QObject(parent), m_dataRoot(dataRoot), m_legacyDirectory(legacyDirectory.isEmpty() ? dataRoot : legacyDirectory)
{
    if (!credentials) {
        m_ownedCredentials = CredentialStore::createPlatform();
        credentials = m_ownedCredentials.get();
    }
    m_credentials = credentials;
}

SessionStore::~SessionStore() = default;

QString SessionStore::credentialKey()
{
    return QStringLiteral("active-session");
}

QString SessionStore::canonicalPath() const
{
    return QDir(m_dataRoot).filePath(QStringLiteral("qt_client/session.json"));
}

QString SessionStore::legacyPath() const
{
    return QDir(m_legacyDirectory).filePath(QStringLiteral("local_accounts.json"));
}

void SessionStore::setLastError(const QString &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

bool SessionStore::save(const SessionModel &model)
{
    setLastError(QString());
    QJsonObject session = model.snapshot();

    // Remember the credential this save replaces, so a failed file write can put it back.
    QString previousError;
    const QByteArray previous = m_credentials->read(credentialKey(), &previousError);
    const bool previousKnown = previousError.isEmpty();

    const QJsonObject tokens{
        {AccessTokenKey, session.value(AccessTokenKey)},
        {RefreshTokenKey, session.value(RefreshTokenKey)},
    };
    QString error;
    if (!m_credentials->write(credentialKey(), statefile::compactJson(tokens), &error)) {
        setLastError(error);
        return false;
    }

    session.remove(AccessTokenKey);
    session.remove(RefreshTokenKey);
    session.insert(QStringLiteral("credential_id"), credentialKey());

    const QString path = canonicalPath();
    if (!statefile::ensureParentFolder(path)) {
        restorePreviousCredential(previous, previousKnown);
        setLastError(QStringLiteral("无法创建会话存储目录"));
        return false;
    }
    if (!statefile::writeAtomically(path, statefile::compactJson(session), &error)) {
        restorePreviousCredential(previous, previousKnown);
        setLastError(error);
        return false;
    }
    return true;
}

void SessionStore::restorePreviousCredential(const QByteArray &previous, bool previousKnown)
{
    // When the previous value could not be read, dropping the new one is the only way to keep
    // tokens from sitting next to a session file that names someone else.
    QString ignored;
    if (previousKnown && !previous.isEmpty())
        m_credentials->write(credentialKey(), previous, &ignored);
    else
        m_credentials->remove(credentialKey(), &ignored);
}

bool SessionStore::load(SessionModel *model)
{
    setLastError(QString());
    if (!model) {
        setLastError(QStringLiteral("会话模型不存在"));
        return false;
    }

    const statefile::ReadResult file = statefile::readObject(canonicalPath());
    switch (file.status) {
    case statefile::ReadStatus::Missing:
        return importLegacy(model);
    case statefile::ReadStatus::FileError:
        setLastError(file.error);
        return false;
    case statefile::ReadStatus::Invalid:
        setLastError(QStringLiteral("会话文件格式无效：%1").arg(file.error));
        return false;
    case statefile::ReadStatus::Ok:
        break;
    }

    QJsonObject session = file.object;
    if (session.contains(AccessTokenKey)) {
        // A file that carries its tokens itself: move them into the credential store.
        if (!model->restore(session)) {
            setLastError(QStringLiteral("会话文件缺少必要登录字段"));
            return false;
        }
        return save(*model);
    }

    QString error;
    const QByteArray credential = m_credentials->read(credentialKey(), &error);
    if (!error.isEmpty()) {
        setLastError(error);
        return false;
    }
    const QJsonDocument credentialDocument = QJsonDocument::fromJson(credential);
    if (!credentialDocument.isObject()) {
        setLastError(QStringLiteral("安全会话凭据不存在或格式无效"));
        return false;
    }
    const QJsonObject tokens = credentialDocument.object();
    for (const QString &key : {AccessTokenKey, RefreshTokenKey}) {
        if (tokens.contains(key))
            session.insert(key, tokens.value(key));
    }
    if (!model->restore(session)) {
        setLastError(QStringLiteral("会话文件缺少必要登录字段"));
        return false;
    }
    return true;
}

bool SessionStore::importLegacy(SessionModel *model)
{
    const statefile::ReadResult file = statefile::readObject(legacyPath());
    switch (file.status) {
    case statefile::ReadStatus::Missing:
        return false;
    case statefile::ReadStatus::FileError:
        setLastError(file.error);
        return false;
    case statefile::ReadStatus::Invalid:
        setLastError(QStringLiteral("旧账号文件格式无效：%1").arg(file.error));
        return false;
    case statefile::ReadStatus::Ok:
        break;
    }

    const QString activeUserId = file.object.value(QStringLiteral("activeUserId")).toString().trimmed();
    if (activeUserId.isEmpty())
        return false;
    const QJsonArray accounts = file.object.value(QStringLiteral("accounts")).toArray();
    for (const QJsonValue &entry : accounts) {
        const QJsonObject account = entry.toObject();
        if (account.value(QStringLiteral("userId")).toString() != activeUserId)
            continue;
        const QJsonObject session{
            {QStringLiteral("user_id"), activeUserId},
            {AccessTokenKey, account.value(QStringLiteral("accessToken")).toString()},
            {RefreshTokenKey, account.value(QStringLiteral("refreshToken")).toString()},
            {QStringLiteral("phone"), account.value(QStringLiteral("phone")).toString()},
            {QStringLiteral("pet_id"), account.value(QStringLiteral("activePetId")).toString()},
            {QStringLiteral("build_id"), QString()},
        };
        if (!model->restore(session)) {
            setLastError(QStringLiteral("旧账号缺少必要登录字段"));
            return false;
        }
        return save(*model);
    }
    return false;
}

bool SessionStore::clear()
{
    setLastError(QString());
    QString error;
    if (!m_credentials->remove(credentialKey(), &error)) {
        setLastError(error);
        return false;
    }
    const QString path = canonicalPath();
    if (statefile::entryExists(path) && !QFile::remove(path)) {
        setLastError(QStringLiteral("无法清除本地会话"));
        return false;
    }
    return true;
}
