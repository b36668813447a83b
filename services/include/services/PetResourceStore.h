#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <media/PetInfo.h>
#include <services/PetResourceManifest.h>

// The on-disk pet package store under one root (the legacy data root):
//
//   root/qv_pet/<segment>/                      one pet directory (segment = safePathSegment(id))
//     api_v1_pets.json                          the committed package document
//     1.json | 2.json                           the completion marker of the committed package
//     rgb/ alpha/ mixed/ keyframe/              the media files
//     api_v1_pets.live.json                     live snapshot while a sync is open
//     .resource-sync.pending.json               pending sync state while a sync is open
//     .resource-sync.stage/<fingerprint>/       staged copies of the running sync
//     .resource-sync.backup/<fingerprint>/      backups of replaced files during a commit
//     .resource-sync.transaction.json           the transaction log of a commit
//
// Operations that can fail return false and leave a Simplified Chinese text in lastError().
// Nothing of a sync is cached: every query reads the pet directory again, so two stores over the
// same root see the same sync. GUI thread only.
class PetResourceStore
{
public:
    // The target of a package and the logical keys already in place.
    struct SyncState
    {
        QString userId;
        QString petId;
        QString avatarStatus;
        QJsonObject resources;   // logical key -> {"remote_file_name", "relative_path", "minimum_size"}
        QStringList ready;
        bool valid = false;
    };

    // Stores the root; a non-blank root is scanned for interrupted transactions at once.
    explicit PetResourceStore(QString rootPath);

    QString rootPath() const { return m_rootPath; }
    QString lastError() const { return m_lastError; }
    void setLastError(const QString &text) { m_lastError = text; }

    // ---- Layout ----
    QString petDirectory(const QString &petId) const;
    QString manifestPath(const QString &petId) const;
    QString streamingManifestPath(const QString &petId) const;
    QString pendingPath(const QString &petId) const;
    QString absoluteResourcePath(const QString &relativePath) const;
    QString resourcePathWithinPet(const PetResourceManifest &manifest, const PetResourceDownload &download) const;
    static QString targetFingerprint(const PetResourceManifest &manifest);
    QString stagingDirectory(const PetResourceManifest &manifest) const;
    QString stagedResourcePath(const PetResourceManifest &manifest, const PetResourceDownload &download) const;
    bool resourceReady(const PetResourceDownload &download) const;
    QStringList localPaths(const PetResourceManifest &manifest) const;

    // ---- Sync state ----
    SyncState stateForManifest(const PetResourceManifest &manifest, const QStringList &ready) const;
    static QJsonObject stateToJson(const SyncState &state, bool includeReady);
    static SyncState stateFromJson(const QJsonObject &json);
    static bool sameTarget(const SyncState &state, const PetResourceManifest &manifest);

    // The manifest of a pet record for a user (required set, or full set with includeOptional).
    static PetResourceManifest manifestForPet(const PetInfo &pet, const QString &userId, bool includeOptional);

    // ---- Sync staging ----
    bool beginSync(const PetResourceManifest &manifest);
    QList<PetResourceDownload> pendingDownloads(const PetResourceManifest &manifest) const;
    bool publishDownloadedFile(const PetResourceManifest &manifest, const PetResourceDownload &download,
                               const QString &temporaryPath);
    bool stageDownloadedFile(const PetResourceManifest &manifest, const PetResourceDownload &download,
                             const QString &temporaryPath);
    bool markReady(const PetResourceManifest &manifest, const PetResourceDownload &download);
    bool allReady(const PetResourceManifest &manifest) const;
    bool resourceReadyForTarget(const PetResourceManifest &manifest, const PetResourceDownload &download) const;
    bool writePending(const SyncState &state);
    SyncState readPending(const QString &petId) const;
    bool writeStreamingSnapshot(const PetResourceManifest &manifest, const SyncState &state);
    bool streamingSnapshotBelongsTo(const QString &userId, const QString &petId) const;

    // ---- Commit ----
    bool commit(const PetResourceManifest &manifest, const QString &markerName);
    void removeStaleResources(const SyncState &previous, const SyncState &next);

    // ---- Committed package and recovery ----
    bool recoverInterruptedTransaction(const QString &petDirectory);
    void recoverInterruptedTransactions();
    SyncState readCommitted(const QString &petId) const;
    bool committedResourcesReady(const SyncState &state) const;
    bool committedPackageBelongsTo(const QString &userId, const QString &petId) const;
    bool committedPackageMatches(const PetResourceManifest &manifest) const;

    // Whether the pet directory holds a transaction log (a commit running or interrupted).
    bool hasInterruptedTransaction(const QString &petId) const;
    // Gives up a transaction that cannot be rolled back (its reason is what the recovery left in
    // lastError()). The package it may have damaged stops counting: the log, the backup folder,
    // the committed document and both markers are removed, so the next sync of the pet starts
    // afresh instead of failing for ever. Media files stay; they are checked again by size.
    bool discardInterruptedTransaction(const QString &petId);

private:
    bool fail(const QString &text);
    bool rollBack(const QString &petDirectory, const QString &failure);
    // True when the path, from the store folder down, passes through a symbolic link.
    bool crossesLink(const QString &absolutePath) const;
    bool readyFile(const QString &path, qint64 minimumSize) const;

    QString m_rootPath;
    QString m_lastError;
};
