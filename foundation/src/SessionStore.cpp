/*
 * Persists a SessionModel between runs by splitting it. The access and refresh tokens go into a
 * credential store under one fixed key, and the rest goes to qt_client/session.json under the data
 * root, with a credential_id naming that key. load reads the file and merges the tokens back; when
 * the file is absent it imports the active account from an older local_accounts.json, and it moves
 * tokens out of a file that still carries them by saving again. save, load and clear each start by
 * clearing lastError and report failures through fail, which sets lastError and logs a storage
 * failure. save writes the credential before the file and puts the credential back if the file
 * step fails.
 */
#include <foundation/SessionStore.h>

#include <foundation/DataRootPaths.h>

#include <foundation/SessionModel.h>
#include <foundation/SafeFiles.h>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include "StateFileIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace pawsel;

namespace {

const QString AccessTokenKey = QStringLiteral("access_token");
const QString RefreshTokenKey = QStringLiteral("refresh_token");

} // namespace

// An empty legacy directory means the legacy file is looked for in the data root. Without a
// credential store, the platform store is created and owned here; a passed store stays the
// caller's.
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

// The key is fixed, so only one session's tokens are kept at a time, and saving for another user
// replaces them.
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
    // Emits only on a real change, so clearing an already-empty error stays silent.
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

bool SessionStore::save(const SessionModel &model)
{
    setLastError(QString());
    // m_failedFolder is set only when the folder or file step fails, so a successful save leaves
    // it empty.
    m_failedFolder.clear();
    QJsonObject session = model.snapshot();

    // Remember the credential this save replaces, so a failed file write can put it back.
    QString previousError;
    // A failed read leaves previousKnown false, which makes restorePreviousCredential delete the
    // new credential instead of rewriting the old one.
    const QByteArray previous = m_credentials->read(credentialKey(), &previousError);
    const bool previousKnown = previousError.isEmpty();

    const QJsonObject tokens{
        {AccessTokenKey, session.value(AccessTokenKey)},
        {RefreshTokenKey, session.value(RefreshTokenKey)},
    };
    QString error;
    // The credential is written first, so if this write fails, nothing on disk has changed yet.
    if (!m_credentials->write(credentialKey(), statefile::compactJson(tokens), &error))
        return fail(QStringLiteral("session_save"), error);

    // Tokens are stripped from the file copy; load treats a file that still holds access_token as
    // the older form.
    session.remove(AccessTokenKey);
    session.remove(RefreshTokenKey);
    session.insert(QStringLiteral("credential_id"), credentialKey());

    const QString path = canonicalPath();
    if (!statefile::ensureParentFolder(path)) {
        restorePreviousCredential(previous, previousKnown);
        // The absolute folder is recorded so the caller can name the folder that could not be
        // used.
        m_failedFolder = QFileInfo(path).absolutePath();
        return fail(QStringLiteral("session_save"), QStringLiteral("无法创建会话存储目录"));
    }
    if (!statefile::writeAtomically(path, statefile::compactJson(session), &error)) {
        restorePreviousCredential(previous, previousKnown);
        m_failedFolder = QFileInfo(path).absolutePath();
        // A link there is never replaced: every sign-in would be lost at the next start until the
        // user removes it.
        if (isSymbolicLink(path)) {
            error = QStringLiteral("会话文件是链接，登录状态无法保留，请删除该链接后重新登录：%1").arg(QDir::toNativeSeparators(path));
        }
        return fail(QStringLiteral("session_save"), error);
    }
    return true;
}

void SessionStore::restorePreviousCredential(const QByteArray &previous, bool previousKnown)
{
    // When the previous value could not be read, dropping the new one is the only way to keep
    // tokens from sitting next to a session file that names someone else.
    QString error;
    // A known, non-empty previous value is written back; otherwise the new credential is removed.
    // For example, a first sign-in with no earlier credential and a failing file write ends with
    // no credential at all.
    const bool restored = previousKnown && !previous.isEmpty() ? m_credentials->write(credentialKey(), previous, &error)
                                                               : m_credentials->remove(credentialKey(), &error);
    const QJsonObject fields{
        {QStringLiteral("previous_known"), previousKnown},
        {QStringLiteral("previous_present"), !previous.isEmpty()},
        {QStringLiteral("restored"), restored},
        {QStringLiteral("message"), error},
    };
    // The restore outcome is only logged as a warning; save still fails with the file error, not
    // with this one.
    qCWarning(quillorinStorageLog).noquote()
        << DiagnosticLog::eventMessage(QStringLiteral("session.credential_restored"), DiagnosticLog::nextOperationId(),
                                       fields);
}

bool SessionStore::fail(const QString &operation, const QString &error)
{
    setLastError(error);
    DiagnosticLog::storageFailure(operation, error);
    return false;
}

bool SessionStore::load(SessionModel *model)
{
    setLastError(QString());
    if (!model)
        return fail(QStringLiteral("session_load"), QStringLiteral("会话模型不存在"));

    const statefile::ReadResult file = statefile::readObject(canonicalPath());
    switch (file.status) {
    case statefile::ReadStatus::Missing:
        // With no session file, the legacy import's result becomes the load result; false with an
        // empty lastError means there was nothing to restore.
        return importLegacy(model);
    case statefile::ReadStatus::FileError:
        return fail(QStringLiteral("session_load"),
                    file.linkRefused ? QStringLiteral("会话文件是链接，已拒绝读取：%1").arg(QDir::toNativeSeparators(canonicalPath()))
                                     : file.error);
    case statefile::ReadStatus::Invalid:
        return fail(QStringLiteral("session_load"), QStringLiteral("会话文件格式无效：%1").arg(file.error));
    case statefile::ReadStatus::Ok:
        break;
    }

    QJsonObject session = file.object;
    // The presence of access_token is what marks a file that still carries its tokens.
    if (session.contains(AccessTokenKey)) {
        // A file that carries its tokens itself: move them into the credential store.
        if (!model->restore(session))
            return fail(QStringLiteral("session_load"), QStringLiteral("会话文件缺少必要登录字段"));
        // Saving again writes the tokens to the credential store and rewrites the file without
        // them; load returns whatever save returns.
        return save(*model);
    }

    QString error;
    // An absent credential reads as empty with no error and then fails the object check below.
    const QByteArray credential = m_credentials->read(credentialKey(), &error);
    if (!error.isEmpty())
        return fail(QStringLiteral("session_load"), error);
    const QJsonDocument credentialDocument = QJsonDocument::fromJson(credential);
    if (!credentialDocument.isObject())
        return fail(QStringLiteral("session_load"), QStringLiteral("安全会话凭据不存在或格式无效"));
    const QJsonObject tokens = credentialDocument.object();
    // Only the tokens that are present are merged. The file copy holds neither, so a credential
    // without access_token makes restore fail.
    for (const QString &key : {AccessTokenKey, RefreshTokenKey}) {
        if (tokens.contains(key))
            session.insert(key, tokens.value(key));
    }
    if (!model->restore(session))
        return fail(QStringLiteral("session_load"), QStringLiteral("会话文件缺少必要登录字段"));
    return true;
}

bool SessionStore::importLegacy(SessionModel *model)
{
    const statefile::ReadResult file = statefile::readObject(legacyPath());
    switch (file.status) {
    case statefile::ReadStatus::Missing:
        return false;
    case statefile::ReadStatus::FileError:
        return fail(QStringLiteral("session_load"), file.error);
    case statefile::ReadStatus::Invalid:
        return fail(QStringLiteral("session_load"), QStringLiteral("旧账号文件格式无效：%1").arg(file.error));
    case statefile::ReadStatus::Ok:
        break;
    }

    const QString activeUserId = file.object.value(QStringLiteral("activeUserId")).toString().trimmed();
    // A legacy file with no active user is not an error: the result is false with lastError left
    // empty.
    if (activeUserId.isEmpty())
        return false;
    const QJsonArray accounts = file.object.value(QStringLiteral("accounts")).toArray();
    // The first account whose userId matches wins; any later duplicates are ignored.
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
        if (!model->restore(session))
            return fail(QStringLiteral("session_load"), QStringLiteral("旧账号缺少必要登录字段"));
        // The imported session is saved at once in the new form; the legacy file itself is not
        // changed here.
        return save(*model);
    }
    // No account matches the active user: false, with no error.
    return false;
}

bool SessionStore::clear()
{
    setLastError(QString());
    QString error;
    // The credential is removed first; if that fails, the session file is left in place.
    if (!m_credentials->remove(credentialKey(), &error))
        return fail(QStringLiteral("session_clear"), error);
    const QString path = canonicalPath();
    // entryExists also sees a symbolic link, so one at the path is still handed to removeDataFile;
    // an absent file counts as success.
    if (statefile::entryExists(path) && !pawsel::removeDataFile(path))
        return fail(QStringLiteral("session_clear"), QStringLiteral("无法清除本地会话"));
    return true;
}
