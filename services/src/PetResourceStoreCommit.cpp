/*
 * Commits a fully downloaded pet package as one transaction, and undoes or drops a commit that was
 * cut short. commit checks the sync, resolves any leftover log, then copies each existing target
 * file into a backup folder. It then writes a transaction log that lists every target path and
 * whether it existed, and only after that changes live files. Removing the log marks the commit as
 * done. recoverInterruptedTransaction reads such a log, restores backed-up files, deletes files
 * that did not exist before, and then removes the log and the backups.
 * discardInterruptedTransaction drops the package instead of restoring it.
 */
#include <services/PetResourceStore.h>

#include <services/PetResourceStoreSupport.h>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cerrno>

using namespace PetResourceStoreSupport;

namespace {

const QString PackageName = QStringLiteral("api_v1_pets.json");
// commit accepts only these two marker names; it writes the chosen one and removes the other.
const QString MarkerOne = QStringLiteral("1.json");
const QString MarkerTwo = QStringLiteral("2.json");
// While this file exists in a pet folder, a commit there is unresolved; hasInterruptedTransaction
// and every recovery check key on it, and a dangling link also counts as present.
const QString TransactionLogName = QStringLiteral(".resource-sync.transaction.json");
// Each commit keeps its copies in a subfolder named by targetFingerprint under this folder.
const QString BackupFolderName = QStringLiteral(".resource-sync.backup");

struct LogEntry
{
    QString path;
    bool existed = false;
};

} // namespace

// Always reports a failure through fail: the plain text when recovery restored the folder, or that
// text joined with recovery's own error from m_lastError when it did not.
bool PetResourceStore::rollBack(const QString &petDirectory, const QString &failure)
{
    if (recoverInterruptedTransaction(petDirectory))
        return fail(failure);
    return fail(QStringLiteral("%1；自动回滚失败：%2").arg(failure, m_lastError));
}

// Commits a fully synchronised package all or nothing. Only the files this commit writes (the
// staged copies, the package document and the markers) are covered by its transaction log; a
// file that publication already put in place during the sync is restored to that published
// version, not to the one before the sync.
bool PetResourceStore::commit(const PetResourceManifest &manifest, const QString &markerName)
{
    m_lastError.clear();
    // The marker that is not chosen becomes otherMarker, which is removed before the chosen one is
    // written.
    if (markerName != MarkerOne && markerName != MarkerTwo)
        return fail(QStringLiteral("宠物资源完成标记无效"));
    if (!allReady(manifest))
        return fail(QStringLiteral("宠物资源尚未全部下载完成"));
    const QString petDir = petDirectory(manifest.petId);
    // A log left by an earlier interrupted commit is resolved first; otherwise this commit's log
    // and backups would replace it and that rollback would be lost.
    if (!recoverInterruptedTransaction(petDir))
        return false;

    // Read before anything is written, so removeStaleResources later compares the new state with
    // the package that was committed before this call.
    const SyncState previous = readCommitted(manifest.petId);
    const SyncState target = stateForManifest(manifest, {});
    const QJsonObject package{{QStringLiteral("code"), 0},
                              {QStringLiteral("data"), manifest.petJson},
                              {QStringLiteral("_qt_resource_sync"), stateToJson(target, false)}};

    // Lists the relative paths this commit will write, each once. A download whose staged copy is
    // not a plain file is skipped, matching the copy loop below; two downloads sharing one path
    // add one entry.
    QStringList targets;
    for (const PetResourceDownload &download : manifest.downloads) {
        if (!isPlainFile(stagedResourcePath(manifest, download)))
            continue;
        const QString within = resourcePathWithinPet(manifest, download);
        if (!targets.contains(within))
            targets.append(within);
    }
    // The package document and both markers are always covered, because one marker is written and
    // the other removed.
    targets << PackageName << MarkerOne << MarkerTwo;

    const QDir dir(petDir);
    for (const QString &path : std::as_const(targets)) {
        const QString absolute = dir.filePath(path);
        const QFileInfo info(absolute);
        // A dangling link counts as present, so isPlainFile fails for it and the commit is refused
        // before anything changes.
        const bool absent = !info.exists() && !info.isSymLink();
        if ((!absent && !isPlainFile(absolute)) || crossesLink(absolute))
            return fail(QStringLiteral("宠物资源目标路径不可写"));
    }

    // A leftover folder with the same fingerprint is removed below, so the backups hold only this
    // commit's copies.
    const QString backupRelative = BackupFolderName + QLatin1Char('/') + targetFingerprint(manifest);
    const QString backupDir = dir.filePath(backupRelative);
    // The rollback copies are the store's own scratch: a link planted in place of their folder is
    // removed (never what it names) and a real folder made again.
    if (!pawsel::makeScratchFolder(dir.filePath(BackupFolderName))
        || ((QFileInfo::exists(backupDir) || QFileInfo(backupDir).isSymLink()) && !removeTree(backupDir))
        || !pawsel::makeDataFolder(backupDir) || crossesLink(backupDir))
        return fail(QStringLiteral("无法创建宠物资源回滚目录"));

    QJsonArray entries;
    QString error;
    for (const QString &path : std::as_const(targets)) {
        // Files that did not exist get no backup; recovery deletes them instead, because existed
        // is false.
        const bool existed = isPlainFile(dir.filePath(path));
        if (existed && !copyFileAtomically(dir.filePath(path), QDir(backupDir).filePath(path), &error)) {
            removeTree(backupDir);
            return fail(error);
        }
        entries.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("existed"), existed}});
    }
    const QJsonObject log{{QStringLiteral("version"), 1},
                          {QStringLiteral("backup"), backupRelative},
                          {QStringLiteral("entries"), entries}};
    // The log is written only after every backup is complete. A failure before this point only
    // drops the backups, since no live file has changed yet.
    if (!writeJsonAtomically(dir.filePath(TransactionLogName), log, &error)) {
        removeTree(backupDir);
        return fail(error);
    }

    // From here on every failure rolls the directory back from the log.
    for (const PetResourceDownload &download : manifest.downloads) {
        const QString staged = stagedResourcePath(manifest, download);
        if (!isPlainFile(staged))
            continue;
        if (!copyFileAtomically(staged, absoluteResourcePath(download.relativePath), &error))
            return rollBack(petDir, error);
    }
    if (!writeJsonAtomically(manifestPath(manifest.petId), package, &error))
        return rollBack(petDir, error);
    // The old marker goes before the new one is written, so if both steps run the directory never
    // holds both markers.
    const QString otherMarker = markerName == MarkerOne ? MarkerTwo : MarkerOne;
    if (!removeFile(dir.filePath(otherMarker)))
        return rollBack(petDir, QStringLiteral("无法切换宠物资源完成标记"));
    if (!writeEmptyFileAtomically(dir.filePath(markerName), &error))
        return rollBack(petDir, error);
    if (!removeFile(dir.filePath(TransactionLogName)))
        return rollBack(petDir, QStringLiteral("无法完成宠物资源事务"));
    // The log's removal is the commit: it must not come back after a power loss.
    pawsel::syncParentDirectory(dir.filePath(TransactionLogName));

    // The commit stands; what follows is tidying up and may stop anywhere without harm.
    removeStaleResources(previous, target);
    removeFile(pendingPath(manifest.petId));
    removeFile(streamingManifestPath(manifest.petId));
    removeTree(stagingDirectory(manifest));
    removeTree(backupDir);
    dir.rmdir(QStringLiteral(".resource-sync.stage"));   // only when nothing else is left in them
    dir.rmdir(BackupFolderName);
    return true;
}

// Deletes files that the previous committed state listed but the next one does not, but only
// within the same pet. Paths are compared by localPathIdentity: if previous had "p/Walk.mp4" and
// next has "p/walk.mp4", the file is kept. Entries that are empty, fail safeRelativePath, fall
// outside the pet's segment prefix or cross a link are left alone.
void PetResourceStore::removeStaleResources(const SyncState &previous, const SyncState &next)
{
    if (!previous.valid || previous.petId != next.petId)
        return;
    QSet<QString> keep;
    for (auto it = next.resources.begin(); it != next.resources.end(); ++it)
        keep.insert(localPathIdentity(it.value().toObject().value(QLatin1String("relative_path")).toString()));
    const QString prefix = safePathSegment(next.petId) + QLatin1Char('/');
    for (auto it = previous.resources.begin(); it != previous.resources.end(); ++it) {
        const QString raw = it.value().toObject().value(QLatin1String("relative_path")).toString();
        if (raw.isEmpty())
            continue;
        const QString path = QDir::cleanPath(raw);
        if (!safeRelativePath(path) || !path.startsWith(prefix) || keep.contains(localPathIdentity(path)))
            continue;
        const QString absolute = absoluteResourcePath(path);
        if (!crossesLink(absolute))
            removeFile(absolute);
    }
}

// ---- Transaction recovery -------------------------------------------------------------------------

bool PetResourceStore::recoverInterruptedTransaction(const QString &petDirectory)
{
    const QDir dir(petDirectory);
    const QString logPath = dir.filePath(TransactionLogName);
    const QFileInfo logInfo(logPath);
    // No log means there is nothing to recover, and this counts as success.
    if (!logInfo.exists() && !logInfo.isSymLink())
        return true;
    // A log that is no regular file (a link, FIFO or folder) or is past the cap is never opened
    // or read whole: the recovery fails and leaves it in place.
    const pawsel::FileReadResult file = pawsel::readFileCapped(logPath, MaxJsonDocumentBytes);
    if (!file.ok())
        return fail(file.status == pawsel::FileReadStatus::Missing ? qt_error_string(ENOENT) : file.error);
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes);
    const QJsonObject log = document.isObject() ? document.object() : QJsonObject();
    const QJsonValue backupValue = log.value(QLatin1String("backup"));
    const QString backup = backupValue.isString() ? QDir::cleanPath(backupValue.toString()) : QString();
    const QJsonArray entries = log.value(QLatin1String("entries")).toArray();
    // The backup must lie under the backup folder, and an empty or unreadable entry list is
    // rejected. Either way the log stays in place for a later attempt.
    if (!safeRelativePath(backup) || !backup.startsWith(BackupFolderName + QLatin1Char('/')) || entries.isEmpty())
        return fail(QStringLiteral("宠物资源回滚日志无效"));
    const QDir backupDir(dir.filePath(backup));

    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonValue pathValue = entry.value(QLatin1String("path"));
        const QString path = QDir::cleanPath(pathValue.isString() ? pathValue.toString() : QString());
        // "." would name the pet folder itself, so it is refused like any path that leaves the
        // folder.
        if (!safeRelativePath(path) || path == QLatin1String("."))
            return fail(QStringLiteral("宠物资源回滚路径无效"));
        const QString target = dir.filePath(path);
        const QJsonValue existedValue = entry.value(QLatin1String("existed"));
        // A missing or non-boolean flag counts as false, so that path is deleted rather than
        // restored.
        const bool existed = existedValue.isBool() && existedValue.toBool();
        if (!existed) {
            const QFileInfo info(target);
            if (!info.exists() && !info.isSymLink())
                continue;
            // Only a file or a link is deleted; a folder at that path stops recovery.
            if ((!info.isSymLink() && !info.isFile()) || crossesLink(target) || !removeFile(target))
                return fail(QStringLiteral("无法回滚宠物资源文件"));
            continue;
        }
        const QString source = backupDir.filePath(path);
        // Without its backup copy an entry cannot be restored, so recovery fails and keeps the
        // log.
        if (!isPlainFile(source))
            return fail(QStringLiteral("宠物资源回滚文件缺失"));
        QString error;
        if (crossesLink(target) || !copyFileAtomically(source, target, &error))
            return fail(error.isEmpty() ? QStringLiteral("宠物资源回滚文件缺失") : error);
    }
    // The log goes only after every entry was handled; each earlier return leaves it, so the next
    // call tries again from the start.
    if (!removeFile(logPath))
        return fail(QStringLiteral("无法清理宠物资源回滚日志"));
    pawsel::syncParentDirectory(logPath);
    removeTree(backupDir.path());
    return true;
}

// Recovers every pet folder under qv_pet that is a real folder, not a link, and keeps going after
// a failure. m_lastError ends up holding the first failure, because later failures overwrite it
// while the loop runs.
void PetResourceStore::recoverInterruptedTransactions()
{
    const QDir store(QDir(m_rootPath).filePath(QStringLiteral("qv_pet")));
    if (!store.exists())
        return;
    QString firstFailure;
    const QStringList pets = store.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &pet : pets) {
        if (!recoverInterruptedTransaction(store.absoluteFilePath(pet)) && firstFailure.isEmpty())
            firstFailure = m_lastError;
    }
    if (!firstFailure.isEmpty())
        m_lastError = firstFailure;
}

// Only checks for the log; it neither reads nor recovers anything.
bool PetResourceStore::hasInterruptedTransaction(const QString &petId) const
{
    const QFileInfo info(QDir(petDirectory(petId)).filePath(TransactionLogName));
    return info.exists() || info.isSymLink();
}

bool PetResourceStore::discardInterruptedTransaction(const QString &petId)
{
    // An id that yields no path segment is refused before anything is removed.
    if (safePathSegment(petId).isEmpty())
        return fail(QStringLiteral("宠物资源回滚日志无效"));
    const QDir dir(petDirectory(petId));
    QString error;
    // The package is dropped before the log, so an interruption here never leaves a package that
    // counts while its transaction is unresolved.
    for (const QString &name : {PackageName, MarkerOne, MarkerTwo, QStringLiteral(".resource-sync.pending.json"),
                                QStringLiteral("api_v1_pets.live.json")}) {
        // The first failed removal stops the discard and keeps the log, so the transaction still
        // shows as interrupted.
        if (!removeFile(dir.filePath(name), &error))
            return fail(error);
    }
    removeTree(dir.filePath(QStringLiteral(".resource-sync.stage")));
    if (!removeFile(dir.filePath(TransactionLogName), &error))
        return fail(error);
    removeTree(dir.filePath(BackupFolderName));
    m_lastError.clear();
    return true;
}
