/*
 * Runs one pet's resource sync against a store. begin() opens the sync in the store and queues the
 * manifest's pending downloads. The caller takes downloads one at a time with takeNextDownload(),
 * reports each with acceptDownload() or failActiveDownload(), and calls commit() once
 * readyToCommit() holds. Failed files go back to the front of the queue with a delay until
 * MaximumAttempts, and then the whole sync is abandoned. The flags m_syncing, m_inFlight, m_failed
 * and m_abandoned are kept consistent by markFailed(), markAbandoned() and cancel(), and every
 * diagnostic carries the operation id taken in begin() and the manifest's pet id.
 */
#include <services/PetResourceSyncCoordinator.h>

#include <services/PetResourceStoreSupport.h>

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <QFile>
#include <QFileInfo>

namespace {

// Used by commit() only when the store gives no error text of its own.
const QString NotAllReady = QStringLiteral("宠物资源尚未全部下载完成");

// Diagnostics name a download by its first logical key, or by an empty string when it has none.
QString firstLogicalKey(const PetResourceDownload &download)
{
    return download.logicalKeys.isEmpty() ? QString() : download.logicalKeys.constFirst();
}

} // namespace

PetResourceSyncCoordinator::PetResourceSyncCoordinator(const QString &rootPath)
    : m_store(rootPath)
{
}

PetResourceSyncCoordinator::BeginResult PetResourceSyncCoordinator::begin(const PetResourceManifest &manifest)
{
    // A repeated begin() for the target already running keeps the queue and the download in
    // flight, and only adopts the new manifest (its avatar status may differ in case or
    // surrounding spaces).
    if (sameActiveTarget(manifest)) {
        m_manifest = manifest;
        return m_abandoned ? AlreadyAbandoned : AlreadyRunning;
    }
    // A different target drops the old queue first, and logs a cancellation if the old sync was
    // still running.
    cancel();
    m_operationId = DiagnosticLog::nextOperationId();
    m_manifest = manifest;
    m_failed = false;
    m_abandoned = false;
    m_abandonedLogicalKeys.clear();
    if (!m_store.beginSync(manifest)) {
        markFailed(m_store.lastError());
        return Failed;
    }
    m_queue.append(m_store.pendingDownloads(manifest));
    // After cancel() the queue was empty, so it now holds exactly the store's pending downloads,
    // and an empty queue means NothingPending.
    m_syncing = !m_queue.isEmpty();
    diagnostic(QStringLiteral("resource_sync_started"),
               {{QStringLiteral("pending_count"), static_cast<int>(m_queue.size())}}, false);
    return m_syncing ? Started : NothingPending;
}

bool PetResourceSyncCoordinator::sameActiveTarget(const PetResourceManifest &manifest) const
{
    // An idle or failed coordinator never matches, so begin() after markFailed() starts a fresh
    // operation, while an abandoned one still matches and answers AlreadyAbandoned.
    if (!m_syncing && !m_inFlight && !m_abandoned)
        return false;
    return manifest.userId == m_manifest.userId && manifest.petId == m_manifest.petId
        && manifest.avatarStatus.trimmed().compare(m_manifest.avatarStatus.trimmed(), Qt::CaseInsensitive) == 0
        && manifest.downloads == m_manifest.downloads;
}

std::optional<PetResourceDownload> PetResourceSyncCoordinator::takeNextDownload()
{
    // Only one download is handed out at a time; the caller must report it before getting the
    // next.
    if (m_inFlight || m_queue.isEmpty())
        return std::nullopt;
    m_active = m_queue.takeFirst();
    m_inFlight = true;
    m_syncing = true;
    return m_active;
}

// A download whose result is dropped because the context changed goes back to the front of the
// queue, uncounted: a later begin() of the same target answers AlreadyRunning and keeps the
// queue, so without this the file would never be fetched and the sync could never commit.
void PetResourceSyncCoordinator::requeueActive()
{
    m_queue.prepend(m_active);
    m_active = PetResourceDownload{};
}

PetResourceSyncCoordinator::DownloadOutcome
PetResourceSyncCoordinator::acceptDownload(const QString &remoteFileName, const QString &temporaryPath,
                                           bool contextCurrent)
{
    // A result for a file other than m_active is ignored without touching m_inFlight, so the real
    // download can still be reported.
    if (!m_inFlight || remoteFileName != m_active.remoteFileName) {
        // Nothing in flight, or the result of an earlier request: the download in flight (if
        // any) is still on its way and stays in flight.
        QFile::remove(temporaryPath);
        return DownloadOutcome::Ignored;
    }
    m_inFlight = false;
    if (!contextCurrent) {
        QFile::remove(temporaryPath);
        requeueActive();
        return DownloadOutcome::Ignored;
    }
    // A file smaller than minimumSize counts as a failed attempt, like a network error.
    if (QFileInfo(temporaryPath).size() < m_active.minimumSize) {
        QFile::remove(temporaryPath);
        return enqueueRetry(QStringLiteral("宠物资源下载不完整"));
    }
    // Publishing failures are retried, but a failed markReady() fails the whole sync without a
    // retry.
    if (!m_store.publishDownloadedFile(m_manifest, m_active, temporaryPath)) {
        QFile::remove(temporaryPath);
        return enqueueRetry(m_store.lastError());
    }
    if (!m_store.markReady(m_manifest, m_active)) {
        markFailed(m_store.lastError());
        return DownloadOutcome::Failed;
    }
    m_active = PetResourceDownload{};
    m_syncing = true;
    m_lastError.clear();
    m_retryDelayMilliseconds = 0;
    return DownloadOutcome::Accepted;
}

PetResourceSyncCoordinator::DownloadOutcome PetResourceSyncCoordinator::failActiveDownload(const QString &reason,
                                                                                           bool contextCurrent)
{
    if (!m_inFlight)
        return DownloadOutcome::Ignored;
    m_inFlight = false;
    if (contextCurrent)
        return enqueueRetry(reason);
    requeueActive();
    return DownloadOutcome::Ignored;
}

PetResourceSyncCoordinator::DownloadOutcome PetResourceSyncCoordinator::enqueueRetry(const QString &reason)
{
    // attempts counts earlier failures, so the first failure gives attempt 1 with a 1000 ms delay,
    // the second gives attempt 2 with 3000 ms, and reaching MaximumAttempts abandons the sync
    // instead.
    const int attempt = m_active.attempts + 1;
    if (attempt >= MaximumAttempts) {
        markAbandoned(reason);
        return DownloadOutcome::Abandoned;
    }
    PetResourceDownload retry = m_active;
    retry.attempts = attempt;
    // Prepended so the same file is fetched next, before any other queued download.
    m_queue.prepend(retry);
    m_active = PetResourceDownload{};
    m_syncing = true;
    m_failed = false;
    m_lastError = reason;
    m_retryDelayMilliseconds = attempt == 1 ? 1000 : 3000;
    diagnostic(QStringLiteral("resource_retry_scheduled"),
               {{QStringLiteral("attempt"), attempt},
                {QStringLiteral("maximum_attempts"), MaximumAttempts},
                {QStringLiteral("delay_ms"), m_retryDelayMilliseconds},
                {QStringLiteral("logical_key"), firstLogicalKey(retry)},
                {QStringLiteral("reason"), reason}},
               true);
    return DownloadOutcome::RetryScheduled;
}

void PetResourceSyncCoordinator::markAbandoned(const QString &reason)
{
    // Logs the same attempt number that enqueueRetry() computed before it called this.
    diagnostic(QStringLiteral("resource_sync_abandoned"),
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("attempt"), m_active.attempts + 1},
                {QStringLiteral("maximum_attempts"), MaximumAttempts},
                {QStringLiteral("logical_key"), firstLogicalKey(m_active)}},
               true);
    // Keeps the keys of the file that gave up, and drops every other pending download.
    m_abandonedLogicalKeys = PetResourceStoreSupport::logicalKeysFor(m_active);
    m_queue.clear();
    m_active = PetResourceDownload{};
    m_abandoned = true;
    m_syncing = false;
    m_failed = false;
    m_inFlight = false;
    m_retryDelayMilliseconds = 0;
    m_lastError = reason;
}

void PetResourceSyncCoordinator::markFailed(const QString &reason)
{
    // Logs a repeated failure with the same reason only once.
    if (!(m_failed && reason == m_lastError))
        diagnostic(QStringLiteral("resource_sync_failed"), {{QStringLiteral("reason"), reason}}, true);
    m_queue.clear();
    m_failed = true;
    m_syncing = false;
    m_inFlight = false;
    m_abandoned = false;
    m_abandonedLogicalKeys.clear();
    m_lastError = reason;
}

bool PetResourceSyncCoordinator::readyToCommit() const
{
    // The store has the final word: an empty queue is not enough if it does not report every
    // resource ready.
    return m_manifest.isValid() && !m_inFlight && m_queue.isEmpty() && m_store.allReady(m_manifest);
}

bool PetResourceSyncCoordinator::commit(const QString &markerName)
{
    // Any refusal, including not being ready, fails the sync, with the store's error preferred
    // over the generic message.
    if (readyToCommit() && m_store.commit(m_manifest, markerName)) {
        m_syncing = false;
        m_failed = false;
        diagnostic(QStringLiteral("resource_sync_committed"), {}, false);
        return true;
    }
    const QString storeError = m_store.lastError();
    markFailed(storeError.isEmpty() ? NotAllReady : storeError);
    return false;
}

void PetResourceSyncCoordinator::cancel()
{
    // Logs only when a sync was active; the operation id is kept until the next begin() replaces
    // it.
    if (m_syncing || m_inFlight)
        diagnostic(QStringLiteral("resource_sync_cancelled"), {}, false);
    m_queue.clear();
    m_active = PetResourceDownload{};
    m_manifest = PetResourceManifest{};
    m_lastError.clear();
    m_inFlight = false;
    m_syncing = false;
    m_failed = false;
    m_abandoned = false;
    m_abandonedLogicalKeys.clear();
    m_retryDelayMilliseconds = 0;
}

void PetResourceSyncCoordinator::prioritize(const QStringList &logicalKeys)
{
    // With fewer than two queued downloads there is no order to change.
    if (logicalKeys.isEmpty() || m_queue.size() < 2)
        return;
    QList<PetResourceDownload> work = std::move(m_queue);
    QList<PetResourceDownload> result;
    // Each key in turn pulls its matching downloads to the front, in key order. For example, the
    // queue [A(a), B(b), C(a,c)] with keys ["c","a"] becomes [C, A, B]. Unmatched downloads keep
    // their relative order at the end.
    for (const QString &rawKey : logicalKeys) {
        const QString key = rawKey.trimmed();
        if (key.isEmpty() || work.isEmpty())
            continue;
        for (auto it = work.begin(); it != work.end();) {
            if (PetResourceStoreSupport::logicalKeysFor(*it).contains(key)) {
                result.append(*it);
                it = work.erase(it);
            } else {
                ++it;
            }
        }
    }
    result.append(work);
    m_queue = result;
}

QStringList PetResourceSyncCoordinator::pendingLogicalKeys() const
{
    // A failed or abandoned sync reports nothing pending, even though its keys were never fetched.
    if (!m_syncing || m_failed || m_abandoned)
        return {};
    QStringList keys;
    if (m_inFlight)
        keys.append(m_active.logicalKeys);
    for (const PetResourceDownload &download : m_queue)
        keys.append(download.logicalKeys);
    keys.removeDuplicates();
    keys.sort(Qt::CaseSensitive);
    return keys;
}

bool PetResourceSyncCoordinator::discardInterruptedTransaction(const QString &petId)
{
    return m_store.discardInterruptedTransaction(petId);
}

void PetResourceSyncCoordinator::diagnostic(const QString &event, QJsonObject fields, bool warning) const
{
    // fields is taken by value, so adding pet_id changes only this copy.
    fields.insert(QStringLiteral("pet_id"), m_manifest.petId);
    const QString line = DiagnosticLog::eventMessage(event, m_operationId, fields);
    if (warning)
        qCWarning(quillorinStorageLog).noquote() << line;
    else
        qCInfo(quillorinStorageLog).noquote() << line;
}
