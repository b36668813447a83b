/*
 * Keeps the client's first-run and session flags in one JSON file under the data root, reached
 * through the shared state-file helpers. load reads that file and, when it is absent, seeds the
 * flags from whether the older installation folder holds any real file. On a read or parse
 * failure, load records an error and returns without touching the flags, so they keep their
 * previous values. save writes all six flags back compactly.
 */
#include <foundation/AppLifecycleState.h>

#include "StateFileIo.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

using namespace pawsel;

AppLifecycleState::AppLifecycleState(const QString &dataRoot, const QString &legacyDataRoot)
    : m_dataRoot(dataRoot), m_legacyDataRoot(legacyDataRoot)
{
}

QString AppLifecycleState::statePath() const
{
    return QDir(m_dataRoot).filePath(QStringLiteral("qt_client/app_state.json"));
}

bool AppLifecycleState::legacyInstallationExists() const
{
    // An empty or blank legacy root, or one that does not exist, counts as no older installation.
    if (m_legacyDataRoot.trimmed().isEmpty() || !QFileInfo::exists(m_legacyDataRoot))
        return false;
    // Symbolic links are not followed, so a link loop below the folder cannot stall the walk.
    QDirIterator walk(m_legacyDataRoot, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        // Only a regular file that is not a link counts, so a folder holding nothing but
        // subfolders or links reads as no installation.
        if (!info.isSymLink() && info.isFile())
            return true;
    }
    return false;
}

bool AppLifecycleState::load()
{
    m_lastError.clear();
    m_fileRefusal.clear();
    const statefile::ReadResult file = statefile::readObject(statePath());
    switch (file.status) {
    // First run: an older installation with any file is treated as already onboarded and
    // initialized, while the login and logout flags start false. Nothing is written here; only
    // save persists these values.
    case statefile::ReadStatus::Missing: {
        const bool legacy = legacyInstallationExists();
        m_importedLegacyInstallation = legacy;
        m_onboardingCompleted = legacy;
        m_startupDefaultInitialized = legacy;
        m_hasSuccessfulLogin = false;
        m_explicitLogoutRequested = false;
        m_sessionReconnectPreferred = false;
        return true;
    }
    // The file exists but cannot be read: the flags keep their previous values, and m_fileRefusal
    // describes the refusal for the caller.
    case statefile::ReadStatus::FileError:
        m_lastError = file.error;
        m_fileRefusal = statefile::refusal(statefile::readProblem(QStringLiteral("应用状态文件"), file), statePath());
        return false;
    // Unparseable JSON sets only m_lastError; m_fileRefusal stays cleared.
    case statefile::ReadStatus::Invalid:
        m_lastError = QStringLiteral("应用状态文件格式无效：%1").arg(file.error);
        return false;
    case statefile::ReadStatus::Ok:
        break;
    }
    const QJsonObject &object = file.object;
    // Each missing or non-boolean key reads as false.
    m_onboardingCompleted = object.value(QStringLiteral("onboarding_completed")).toBool(false);
    m_startupDefaultInitialized = object.value(QStringLiteral("startup_default_initialized")).toBool(false);
    m_importedLegacyInstallation = object.value(QStringLiteral("imported_legacy_installation")).toBool(false);
    m_hasSuccessfulLogin = object.value(QStringLiteral("has_successful_login")).toBool(false);
    m_explicitLogoutRequested = object.value(QStringLiteral("explicit_logout_requested")).toBool(false);
    m_sessionReconnectPreferred = object.value(QStringLiteral("session_reconnect_preferred")).toBool(false);
    return true;
}

bool AppLifecycleState::save() const
{
    const QString path = statePath();
    // The qt_client folder may not exist yet on a first save.
    if (!statefile::ensureParentFolder(path))
        return false;
    const QJsonObject object{
        {QStringLiteral("onboarding_completed"), m_onboardingCompleted},
        {QStringLiteral("startup_default_initialized"), m_startupDefaultInitialized},
        {QStringLiteral("imported_legacy_installation"), m_importedLegacyInstallation},
        {QStringLiteral("has_successful_login"), m_hasSuccessfulLogin},
        {QStringLiteral("explicit_logout_requested"), m_explicitLogoutRequested},
        {QStringLiteral("session_reconnect_preferred"), m_sessionReconnectPreferred},
    };
    // No error text is requested, so a failed write reaches the caller only as false.
    return statefile::writeAtomically(path, statefile::compactJson(object), nullptr);
}
