/*
 * Reads the manifest committed for a pet and checks that it belongs to a given user and pet, that
 * every listed file is ready on disk and that it matches a wanted manifest. readCommitted feeds
 * both checks, and committedPackageMatches builds on committedPackageBelongsTo.
 */
#include <services/PetResourceStore.h>

#include <services/PetResourceStoreSupport.h>

#include <QDir>
#include <QFileInfo>

using namespace PetResourceStoreSupport;

PetResourceStore::SyncState PetResourceStore::readCommitted(const QString &petId) const
{
    bool ok = false;
    const QJsonObject document = readJsonObjectFile(manifestPath(petId), &ok);
    if (!ok)
        return {};
    const QJsonObject sync = document.value(QLatin1String("_qt_resource_sync")).toObject();
    // The stored sync block wins; otherwise the state is rebuilt from the pet JSON, under "data"
    // or at the top level, with the required set only and an empty ready list.
    if (!sync.isEmpty())
        return stateFromJson(sync);
    const QJsonValue data = document.value(QLatin1String("data"));
    const PetInfo pet = PetInfo::fromJson(data.isObject() ? data.toObject() : document);
    const PetResourceManifest manifest = manifestForPet(pet, pet.userId, false);
    if (!manifest.isValid())
        return {};
    return stateForManifest(manifest, {});
}

bool PetResourceStore::committedResourcesReady(const SyncState &state) const
{
    if (!state.valid)
        return false;
    // Every resource path must sit under this pet's folder; an entry pointing anywhere else makes
    // the package not ready.
    const QString prefix = safePathSegment(state.petId) + QLatin1Char('/');
    for (auto it = state.resources.begin(); it != state.resources.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        PetResourceDownload download;
        download.remoteFileName = entry.value(QLatin1String("remote_file_name")).toString().trimmed();
        download.relativePath = QDir::cleanPath(entry.value(QLatin1String("relative_path")).toString());
        download.minimumSize = entry.value(QLatin1String("minimum_size")).toVariant().toLongLong();
        // An entry with an empty key or remote name, a size below 1 or an unsafe path fails the
        // whole package.
        if (it.key().trimmed().isEmpty() || download.remoteFileName.isEmpty() || download.minimumSize < 1
            || !safeRelativePath(download.relativePath) || !download.relativePath.startsWith(prefix))
            return false;
        if (!resourceReady(download))
            return false;
    }
    return true;
}

bool PetResourceStore::committedPackageBelongsTo(const QString &userId, const QString &petId) const
{
    // An interrupted transaction for the pet rejects the package before the manifest is read.
    if (hasInterruptedTransaction(petId))
        return false;
    const SyncState committed = readCommitted(petId);
    if (!committed.valid || committed.userId != userId.trimmed() || committed.petId != petId.trimmed())
        return false;
    if (!committedResourcesReady(committed))
        return false;
    const QDir dir(petDirectory(petId));
    // A marker file, "1.json" or "2.json", must also exist in the pet folder.
    return isPlainFile(dir.filePath(QStringLiteral("1.json"))) || isPlainFile(dir.filePath(QStringLiteral("2.json")));
}

bool PetResourceStore::committedPackageMatches(const PetResourceManifest &manifest) const
{
    if (!manifest.isValid() || !committedPackageBelongsTo(manifest.userId, manifest.petId))
        return false;
    const SyncState committed = readCommitted(manifest.petId);
    const SyncState target = stateForManifest(manifest, {});
    if (!committed.valid || committed.userId != target.userId || committed.petId != target.petId
        || committed.avatarStatus != target.avatarStatus)
        return false;
    // Only the target's keys are compared, so extra committed entries do not prevent a match,
    // while a missing or different one does.
    for (auto it = target.resources.begin(); it != target.resources.end(); ++it) {
        if (committed.resources.value(it.key()) != it.value())
            return false;
    }
    for (const PetResourceDownload &download : manifest.downloads) {
        if (!resourceReady(download))
            return false;
    }
    return true;
}
