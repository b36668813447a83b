/*
 * Tracks a pet's resource sync up to the point where commit can run. beginSync writes the pending
 * state, carrying readiness over from a matching earlier sync or from unchanged committed entries.
 * Each downloaded file is published to its staged and live paths, and markReady adds its keys to
 * the pending list. allReady and commit read that same pending file. Every step checks sameTarget
 * against the manifest, so a newer sync's pending state turns older calls away.
 */
#include <services/PetResourceStore.h>

#include <services/PetResourceStoreSupport.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

using namespace PetResourceStoreSupport;

namespace {

const QString SyncInvalid = QStringLiteral("宠物资源同步任务已失效");
const QString TargetNotWritable = QStringLiteral("宠物资源目标路径不可写");
const QString FileIncomplete = QStringLiteral("宠物资源文件不完整");

// Rebuilds a download from a stored entry under one logical key; minimum_size is read through
// QVariant, so a missing value gives 0.
PetResourceDownload downloadFromEntry(const QJsonObject &entry, const QString &key)
{
    PetResourceDownload download;
    download.remoteFileName = entry.value(QLatin1String("remote_file_name")).toString();
    download.relativePath = entry.value(QLatin1String("relative_path")).toString();
    download.minimumSize = entry.value(QLatin1String("minimum_size")).toVariant().toLongLong();
    download.logicalKeys = {key};
    return download;
}

} // namespace

bool PetResourceStore::beginSync(const PetResourceManifest &manifest)
{
    m_lastError.clear();
    if (!manifest.isValid())
        return fail(QStringLiteral("宠物资源清单与当前账号不匹配"));
    // A linked pet folder would take the sync's reads, removals and writes outside the store.
    if (crossesLink(petDirectory(manifest.petId)))
        return fail(TargetNotWritable);
    // Recovery runs before the pending and committed states are read, so both reflect a resolved
    // folder.
    if (!recoverInterruptedTransaction(petDirectory(manifest.petId)))
        return false;

    SyncState target = stateForManifest(manifest, {});
    const SyncState pending = readPending(manifest.petId);
    // For the same target, a key carries over only if it was ready before and its file still
    // passes resourceReadyForTarget, at the live path or as a staged copy.
    if (sameTarget(pending, manifest)) {
        for (const QString &key : pending.ready) {
            const PetResourceDownload download = downloadFromEntry(target.resources.value(key).toObject(), key);
            if (resourceReadyForTarget(manifest, download))
                target.ready.append(key);
        }
    } else {
        // Staged files of every older target go, also those of another coordinator's sync of
        // the same pet (see pendingPath).
        removeTree(QDir(petDirectory(manifest.petId)).filePath(QStringLiteral(".resource-sync.stage")));
        const SyncState committed = readCommitted(manifest.petId);
        // A committed entry counts only if it has the same user and pet, is equal field for field
        // to the new entry, and its file passes resourceReady.
        if (committed.valid && committed.userId == manifest.userId && committed.petId == manifest.petId) {
            QStringList keys = target.resources.keys();
            for (const QString &key : keys) {
                const QJsonObject entry = target.resources.value(key).toObject();
                const QJsonObject committedEntry = committed.resources.value(key).toObject();
                if (!committedEntry.isEmpty() && committedEntry == entry
                    && resourceReady(downloadFromEntry(entry, key)))
                    target.ready.append(key);
            }
        }
    }
    target.ready.removeDuplicates();
    // The pending state is written before the streaming snapshot, so the snapshot never lists a
    // target that has no pending state behind it.
    if (!writePending(target))
        return false;
    return writeStreamingSnapshot(manifest, target);
}

QList<PetResourceDownload> PetResourceStore::pendingDownloads(const PetResourceManifest &manifest) const
{
    // An invalid manifest or a pending state from another target makes every download pending.
    if (!manifest.isValid())
        return manifest.downloads;
    const SyncState pending = readPending(manifest.petId);
    if (!sameTarget(pending, manifest))
        return manifest.downloads;
    QList<PetResourceDownload> result;
    for (const PetResourceDownload &download : manifest.downloads) {
        // A download is done only when its file is ready and every logical key is marked ready:
        // with keys {a, b} and only a marked, it stays pending.
        bool ready = resourceReadyForTarget(manifest, download);
        for (const QString &key : logicalKeysFor(download))
            ready = ready && pending.ready.contains(key);
        if (!ready)
            result.append(download);
    }
    return result;
}

bool PetResourceStore::resourceReadyForTarget(const PetResourceManifest &manifest,
                                              const PetResourceDownload &download) const
{
    // The live path is checked first, then the staged copy against the minimum size.
    if (resourceReady(download))
        return true;
    const QString staged = stagedResourcePath(manifest, download);
    return !staged.isEmpty() && readyFile(staged, download.minimumSize);
}

bool PetResourceStore::allReady(const PetResourceManifest &manifest) const
{
    return manifest.isValid() && sameTarget(readPending(manifest.petId), manifest)
        && pendingDownloads(manifest).isEmpty();
}

// Publication puts each file at its live path as soon as it arrives, so the pet can already
// play it. Such a file replaces the committed one outside any transaction: a later rollback of
// the commit restores the directory as it was when the commit began, not as it was before the
// sync published anything.
bool PetResourceStore::publishDownloadedFile(const PetResourceManifest &manifest,
                                             const PetResourceDownload &download,
                                             const QString &temporaryPath)
{
    m_lastError.clear();
    if (!sameTarget(readPending(manifest.petId), manifest))
        return fail(SyncInvalid);
    const QFileInfo temporary(temporaryPath);
    // A temporary file smaller than the minimum is refused: with a minimum of 1000 bytes, a
    // 900-byte file fails.
    if (!temporary.isFile() || temporary.size() < download.minimumSize)
        return fail(FileIncomplete);
    const QString staged = stagedResourcePath(manifest, download);
    const QString within = resourcePathWithinPet(manifest, download);
    if (staged.isEmpty() || within.isEmpty())
        return fail(QStringLiteral("宠物资源缓存路径无效"));
    const QString live = absoluteResourcePath(download.relativePath);
    if (crossesLink(staged) || crossesLink(live))
        return fail(TargetNotWritable);
    QString error;
    // The staged copy is made first and the live copy is taken from it, so commit later finds the
    // staged file. The temporary file is removed only after both copies succeed.
    if (!copyFileAtomically(temporaryPath, staged, &error))
        return fail(error);
    if (!copyFileAtomically(staged, live, &error))
        return fail(error);
    QFile::remove(temporaryPath);
    return true;
}

bool PetResourceStore::stageDownloadedFile(const PetResourceManifest &manifest,
                                           const PetResourceDownload &download,
                                           const QString &temporaryPath)
{
    return publishDownloadedFile(manifest, download, temporaryPath);
}

bool PetResourceStore::markReady(const PetResourceManifest &manifest, const PetResourceDownload &download)
{
    m_lastError.clear();
    SyncState pending = readPending(manifest.petId);
    if (!sameTarget(pending, manifest))
        return fail(SyncInvalid);
    if (!resourceReadyForTarget(manifest, download))
        return fail(FileIncomplete);
    // Every logical key must still hold an entry with the same remote name and relative path. A
    // mismatch fails before anything is written, so no key of this download is added.
    for (const QString &key : logicalKeysFor(download)) {
        const QJsonObject entry = pending.resources.value(key).toObject();
        if (entry.isEmpty()
            || entry.value(QLatin1String("remote_file_name")).toString() != download.remoteFileName
            || entry.value(QLatin1String("relative_path")).toString() != download.relativePath)
            return fail(QStringLiteral("宠物资源同步项已变化"));
        if (!pending.ready.contains(key))
            pending.ready.append(key);
    }
    return writePending(pending);
}

bool PetResourceStore::writePending(const SyncState &state)
{
    const QString path = pendingPath(state.petId);
    if (crossesLink(path))
        return fail(TargetNotWritable);
    QString error;
    if (!writeJsonAtomically(path, stateToJson(state, true), &error))
        return fail(error);
    return true;
}

PetResourceStore::SyncState PetResourceStore::readPending(const QString &petId) const
{
    bool ok = false;
    const QJsonObject json = readJsonObjectFile(pendingPath(petId), &ok);
    // A state file that cannot be read gives a default-constructed SyncState.
    return ok ? stateFromJson(json) : SyncState{};
}

// The snapshot is built with stateToJson(state, true), while the committed package uses false.
bool PetResourceStore::writeStreamingSnapshot(const PetResourceManifest &manifest, const SyncState &state)
{
    const QJsonObject document{{QStringLiteral("code"), 0},
                               {QStringLiteral("data"), manifest.petJson},
                               {QStringLiteral("_qt_resource_sync"), stateToJson(state, true)}};
    const QString path = streamingManifestPath(manifest.petId);
    if (crossesLink(path))
        return fail(TargetNotWritable);
    QString error;
    if (!writeJsonAtomically(path, document, &error))
        return fail(error);
    return true;
}

bool PetResourceStore::streamingSnapshotBelongsTo(const QString &userId, const QString &petId) const
{
    // Both ids are trimmed, and the snapshot's sync state and its data object must each name this
    // user and this pet.
    const QString user = userId.trimmed();
    const QString pet = petId.trimmed();
    bool ok = false;
    const QJsonObject document = readJsonObjectFile(streamingManifestPath(pet), &ok);
    if (!ok)
        return false;
    const SyncState state = stateFromJson(document.value(QLatin1String("_qt_resource_sync")).toObject());
    const QJsonObject data = document.value(QLatin1String("data")).toObject();
    return state.valid && state.userId == user && state.petId == pet
        && data.value(QLatin1String("user_id")).toString() == user
        && data.value(QLatin1String("pet_id")).toString() == pet;
}
