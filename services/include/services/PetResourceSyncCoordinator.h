#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <services/PetResourceManifest.h>
#include <services/PetResourceStore.h>

// Runs the sync of one pet package at a time: queues the downloads that are not ready, hands
// them out one by one, accepts each finished file, retries a failed one after 1000 ms and then
// 3000 ms, gives up at its fifth failure, and commits the package when every file is ready. It
// has no timers and no network access: the controller takes downloads, fetches them, hands the
// results back, waits retryDelayMilliseconds() after a queued retry, and commits. GUI thread.
class PetResourceSyncCoordinator
{
public:
    enum BeginResult { Failed = 0, NothingPending = 1, Started = 2, AlreadyRunning = 3, AlreadyAbandoned = 4 };
    enum class DownloadOutcome { Ignored = 0, Accepted = 1, RetryScheduled = 2, Failed = 3, Abandoned = 4 };

    static constexpr int MaximumAttempts = 5;

    explicit PetResourceSyncCoordinator(const QString &rootPath);

    BeginResult begin(const PetResourceManifest &manifest);
    std::optional<PetResourceDownload> takeNextDownload();
    DownloadOutcome acceptDownload(const QString &remoteFileName, const QString &temporaryPath, bool contextCurrent);
    DownloadOutcome failActiveDownload(const QString &reason, bool contextCurrent);
    void markFailed(const QString &reason);
    bool commit(const QString &markerName);
    void cancel();
    void prioritize(const QStringList &logicalKeys);
    bool sameActiveTarget(const PetResourceManifest &manifest) const;
    QStringList pendingLogicalKeys() const;
    bool readyToCommit() const;

    bool syncing() const { return m_syncing; }
    bool failed() const { return m_failed; }
    bool abandoned() const { return m_abandoned; }
    bool inFlight() const { return m_inFlight; }
    bool hasPendingDownloads() const { return !m_queue.isEmpty(); }
    int retryDelayMilliseconds() const { return m_retryDelayMilliseconds; }
    QString lastError() const { return m_lastError; }
    PetResourceManifest manifest() const { return m_manifest; }
    QStringList abandonedLogicalKeys() const { return m_abandonedLogicalKeys; }

    QStringList localPaths() const { return m_store.localPaths(m_manifest); }
    QString petDirectory(const QString &petId) const { return m_store.petDirectory(petId); }
    bool committedPackageBelongsTo(const QString &userId, const QString &petId) const
    {
        return m_store.committedPackageBelongsTo(userId, petId);
    }
    bool committedPackageMatches(const PetResourceManifest &manifest) const
    {
        return m_store.committedPackageMatches(manifest);
    }
    bool streamingSnapshotBelongsTo(const QString &userId, const QString &petId) const
    {
        return m_store.streamingSnapshotBelongsTo(userId, petId);
    }
    // A pet whose interrupted commit cannot be rolled back fails every sync with the recovery's
    // reason; the controller can give that transaction up (see PetResourceStore).
    bool discardInterruptedTransaction(const QString &petId);

private:
    DownloadOutcome enqueueRetry(const QString &reason);
    void markAbandoned(const QString &reason);
    void requeueActive();
    void diagnostic(const QString &event, QJsonObject fields, bool warning) const;

    QString m_operationId;
    PetResourceStore m_store;
    PetResourceManifest m_manifest;
    QList<PetResourceDownload> m_queue;
    PetResourceDownload m_active;
    QString m_lastError;
    bool m_inFlight = false;
    bool m_syncing = false;
    bool m_failed = false;
    bool m_abandoned = false;
    QStringList m_abandonedLogicalKeys;
    int m_retryDelayMilliseconds = 0;
};
