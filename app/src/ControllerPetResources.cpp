// The selected pet's required package: when a pet record needs a sync, the one-file-at-a-time
// download loop through the pet service, retries, failures and their user-visible texts, restarts
// on request, and the commit of a complete package into the pet's live folder.
#include "app/ApplicationController.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <services/PetParityRules.h>
#include <services/PetResourceStore.h>

#include <QDir>
#include <QFileInfo>

namespace {

// All three delays are in milliseconds.
constexpr int ActivityDeferralMs = 1000;
constexpr int FailedSyncRefetchMs = 30000;
constexpr int FailedGenerationPollMs = 30000;

// Both helpers log a bare event name and build the message only when their category's info level
// is on.
void mediaEvent(const char *name)
{
    if (quillorinMediaLog().isInfoEnabled())
        qCInfo(quillorinMediaLog).noquote() << DiagnosticLog::eventMessage(QString::fromLatin1(name), QString());
}

void storageEvent(const char *name)
{
    if (quillorinStorageLog().isInfoEnabled())
        qCInfo(quillorinStorageLog).noquote() << DiagnosticLog::eventMessage(QString::fromLatin1(name), QString());
}

} // namespace

// The sync matches the current context only when the session is signed in and the coordinator's
// valid manifest names this user and m_petResourceSyncPet. A sign-out or a pet switch makes
// pending downloads and retries stale.
bool ApplicationController::resourceSyncContextIsCurrent() const
{
    if (!m_session.signedIn())
        return false;
    const PetResourceManifest manifest = m_petResourceSync.manifest();
    return manifest.isValid() && manifest.userId == m_session.userId() && manifest.petId == m_petResourceSyncPet.id;
}

bool ApplicationController::resourceSyncHasPendingOwner() const
{
    // Another pet's sync can start only when none of these four states holds.
    return m_petResourceSync.syncing() || m_petResourceSync.failed() || m_petResourceSync.abandoned()
           || m_petResourceSync.readyToCommit();
}

void ApplicationController::synchronizePetResources(PetInfo pet)
{
    // 1. While wellness or home sleep holds the selected pet, ask again every second.
    if ((m_homeSleep.active() || m_wellness.active()) && !pet.id.isEmpty() && pet.id == m_settings.selectedPetId()) {
        m_deferredSyncPetId = pet.id;
        m_petResourceDeferTimer.start(ActivityDeferralMs);
        return;
    }
    // A generation target may sync before its status allows a commit, which other pets may not.
    const bool target = m_gen.m_generationSyncStage != 0 && !pet.id.isEmpty()
                        && pet.id == m_gen.m_generationTargetPetId;
    if (!m_session.signedIn() || pet.id.isEmpty()) {
        emit petPresentationChanged();
        return;
    }
    // Pets not shown as custom, pets with a failed status, and non-target pets whose status
    // forbids committing a manifest are never synced.
    if (!PetParityRules::showCustomPet(pet.id, pet.avatarStatus) || PetParityRules::isFailed(pet.avatarStatus)
        || (!target && !PetParityRules::canCommitResourceManifest(pet.avatarStatus))) {
        emit petPresentationChanged();
        return;
    }
    const QString owner = pet.userId.trimmed();
    // An empty owner is accepted; only an owner different from the session's user fails the sync.
    if (!owner.isEmpty() && owner != m_session.userId().trimmed()) {
        failPetResourceSync(QStringLiteral("宠物资源与当前账号不匹配"));
        return;
    }
    const PetResourceManifest manifest = requiredManifest(pet);
    // A generation target waits for the generation poll instead of failing. Any other pet is bound
    // to the coordinator with the invalid manifest, so the failure below is recorded against that
    // pet.
    if (!manifest.isValid()) {
        if (target) {
            emit petPresentationChanged();
            m_gen.m_generationDetailRequested = false;
            m_generationPollTimer.start(FailedGenerationPollMs);
        } else {
            m_petResourceSyncPet = pet;
            m_petResourceSync.begin(manifest);
            failPetResourceSync(QStringLiteral("宠物资源清单无效"));
        }
        return;
    }
    // The files are already committed and match, so there is nothing to download. The profile and
    // the selection are brought up to date, and the media is refreshed for the selected pet.
    if (!target && m_petResourceSync.committedPackageMatches(manifest)) {
        m_petResourceSyncPet = pet;
        upsertPetProfile(pet);
        activatePendingPetSelection(pet);
        if (pet.id == m_settings.selectedPetId()) {
            updateCurrentPetPhotoSource();
            refreshPetMediaPackage();
            checkOptionalPetResources(pet);
        }
        emit petPresentationChanged();
        return;
    }
    preemptOptionalPetResourceSync();
    // A pending sync of another pet keeps the coordinator; this request only shows a status text
    // and gives way.
    if (resourceSyncHasPendingOwner() && m_petResourceSync.manifest().petId != manifest.petId) {
        setStatusMessage(QStringLiteral("宠物资源正在后台同步，请稍后"));
        emit petPresentationChanged();
        return;
    }
    // A repeated request for the same target calls begin again with the newer manifest, then
    // commits if everything has already arrived.
    if (m_petResourceSync.sameActiveTarget(manifest)) {
        m_petResourceSyncPet = pet;
        if (m_petResourceSync.begin(manifest) == PetResourceSyncCoordinator::AlreadyAbandoned)
            emit petPresentationChanged();
        else if (m_petResourceSync.readyToCommit())
            finishPetResourceSync();
        return;
    }
    // The in-flight download belongs to another target and is cancelled before the coordinator is
    // rebound.
    if (m_petResourceSync.inFlight())
        cancelPetResourceOperations();
    m_petResourceSyncPet = pet;
    switch (m_petResourceSync.begin(manifest)) {
    case PetResourceSyncCoordinator::Failed:
        failPetResourceSync(m_petResourceSync.lastError());
        return;
    case PetResourceSyncCoordinator::AlreadyAbandoned:
        emit petPresentationChanged();
        return;
    // Every listed file is already local, so the commit follows at once.
    case PetResourceSyncCoordinator::NothingPending:
        m_petResourceLocalPaths = m_petResourceSync.localPaths();
        emit petPresentationChanged();
        finishPetResourceSync();
        return;
    case PetResourceSyncCoordinator::Started:
    case PetResourceSyncCoordinator::AlreadyRunning:
        m_petResourceLocalPaths = m_petResourceSync.localPaths();
        emit petPresentationChanged();
        if (pet.id == m_settings.selectedPetId() && m_petPresentationReady)
            qCDebug(quillorinMediaLog).noquote() << QStringLiteral("正在加载宠物信息… pet_id=%1").arg(pet.id);
        startNextPetResourceDownload();
        return;
    }
}

// A deferred sync of the selected pet, once the activity lets go of it.
void ApplicationController::resumeDeferredPetResourceSync()
{
    // The stored id is cleared before syncing, so a sync deferred again stores a fresh id. A
    // selection that changed in the meantime drops the deferred sync.
    const QString id = std::exchange(m_deferredSyncPetId, QString());
    if (!id.isEmpty() && id == m_settings.selectedPetId())
        synchronizePetResources(m_petApi.petById(id));
}

void ApplicationController::synchronizeCurrentPetResources()
{
    synchronizePetResources(m_petApi.currentPet());
}

void ApplicationController::startNextPetResourceDownload()
{
    if (m_petResourceSync.inFlight())
        return;
    // One download at a time across both coordinators: the required one goes first.
    if (m_optionalPetResourceSync.inFlight())
        preemptOptionalPetResourceSync();
    // Each finished download calls this again. When no file is left, the loop ends in the commit
    // step.
    if (const auto next = m_petResourceSync.takeNextDownload()) {
        m_petApi.downloadS3File(next->remoteFileName, false);
        return;
    }
    finishPetResourceSync();
}

void ApplicationController::handlePetResourceDownloadFinished(const QString &fileName, const QString &temporaryPath,
                                                              bool)
{
    // A finished download goes to the optional coordinator whenever that one is in flight.
    if (m_optionalPetResourceSync.inFlight()) {
        handleOptionalPetResourceDownloadFinished(fileName, temporaryPath);
        return;
    }
    switch (m_petResourceSync.acceptDownload(fileName, temporaryPath, resourceSyncContextIsCurrent())) {
    case PetResourceSyncCoordinator::DownloadOutcome::Accepted:
        // For the selected pet, each accepted file refreshes the package so newly streamed clips
        // can play. A blocked asset is retried because the file it waited for may be the one that
        // just arrived.
        if (!m_petResourceSyncPet.id.isEmpty() && m_settings.selectedPetId() == m_petResourceSyncPet.id) {
            refreshPetMediaPackage();
            if (m_runtime.assetBlocked())
                loadCurrentPetAnimation();
        }
        startNextPetResourceDownload();
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::RetryScheduled:
        retryActivePetResourceDownload(m_petResourceSync.lastError());
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::Failed:
        failPetResourceSync(QStringLiteral("同步失败，请检查网络后重试"));
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::Abandoned:
        notifyPetResourceSyncStopped();
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::Ignored:
        return;
    }
}

bool ApplicationController::retryActivePetResourceDownload(const QString &reason)
{
    // A retry is scheduled only for a current, still-syncing context that has files left to fetch.
    if (!resourceSyncContextIsCurrent() || !m_petResourceSync.syncing() || !m_petResourceSync.hasPendingDownloads())
        return false;
    setStatusMessage(reason.isEmpty() ? QStringLiteral("宠物资源下载失败，正在重试") : QStringLiteral("%1，正在重试").arg(reason));
    emit petPresentationChanged();
    // One retry timer: a newer schedule replaces an older one.
    m_petResourceRetryUserId = m_session.userId();
    m_petResourceRetryPetId = m_petResourceSyncPet.id;
    m_petResourceRetryTimer.start(m_petResourceSync.retryDelayMilliseconds());
    return true;
}

void ApplicationController::runPetResourceRetry()
{
    // A timer fire is ignored when the user or the sync pet has changed since it was scheduled.
    if (m_session.userId() != m_petResourceRetryUserId || m_petResourceSyncPet.id != m_petResourceRetryPetId)
        return;
    if (resourceSyncContextIsCurrent() && !m_petResourceSync.inFlight())
        startNextPetResourceDownload();
}

void ApplicationController::failPetResourceSync(const QString &message)
{
    const PetResourceManifest manifest = m_petResourceSync.manifest();
    const QString user = manifest.userId;
    const QString pet = manifest.petId;
    // A generation target at stage 2 loses its commit authorization when its sync fails.
    if (!pet.isEmpty() && pet == m_gen.m_generationTargetPetId && m_gen.m_generationSyncStage == 2)
        m_gen.m_generationCommitAuthorized = false;
    m_petResourceSync.markFailed(message);
    setStatusMessage(message);
    emit petPresentationChanged();
    // One refetch timer: the latest failure decides what is fetched again. A pet whose sync keeps
    // failing is refetched only so many times in a row; then the user's retry or the next catalog
    // starts it again.
    if (user != m_petResourceRefetchUserId || pet != m_petResourceRefetchPetId)
        m_petResourceRefetchCount = 0;
    m_petResourceRefetchUserId = user;
    m_petResourceRefetchPetId = pet;
    // The count restarts whenever the failing user or pet differs from the last failure. Failures
    // up to MaxFailedSyncRefetches each arm the 30-second timer, and the next failure after that
    // stops it instead.
    if (++m_petResourceRefetchCount > MaxFailedSyncRefetches) {
        m_petResourceRefetchTimer.stop();
        return;
    }
    m_petResourceRefetchTimer.start(FailedSyncRefetchMs);
}

void ApplicationController::refetchFailedPetResources()
{
    const QString user = m_petResourceRefetchUserId;
    const QString pet = m_petResourceRefetchPetId;
    // The refetch goes ahead only when the same user is signed in, the failing pet is still the
    // sync pet, and the coordinator is failed and not syncing.
    if (pet.isEmpty() || !m_session.signedIn() || user != m_session.userId() || pet != m_petResourceSyncPet.id
        || m_petResourceSync.syncing() || !m_petResourceSync.failed())
        return;
    // Marks the fetch as this generation target's detail request.
    if (pet == m_gen.m_generationTargetPetId)
        m_gen.m_generationDetailRequested = true;
    m_petApi.fetchPetById(pet, user);
}

void ApplicationController::notifyPetResourceSyncStopped()
{
    setStatusMessage(QStringLiteral("宠物资源同步失败，请检查网络后重新选择宠物"));
    emit petPresentationChanged();
}

void ApplicationController::cancelPetResourceOperations()
{
    // The refetch timer is left running.
    m_petApi.cancelDownload();
    m_petResourceSync.cancel();
    cancelOptionalPetResourceOperations();
    m_petResourceSyncPet = PetInfo();
    m_petResourceRetryTimer.stop();
    m_petResourceDeferTimer.stop();
    m_deferredSyncPetId.clear();
}

void ApplicationController::retryPetResourceSync()
{
    if (!m_session.signedIn())
        return;
    // A user's retry restores the full refetch allowance.
    m_petResourceRefetchCount = 0;
    // The pet awaiting selection is preferred over the pet last being synced.
    const QString wanted = !pendingPetSelectionId().isEmpty() ? pendingPetSelectionId() : m_petResourceSyncPet.id;
    const PetInfo record = m_petApi.petById(wanted);
    if (retryStoppedPetResourceSync(record))
        return;
    // An active, failed or ready-to-commit sync is re-entered for the same pet; failing that, the
    // current pet is synced.
    if (!m_petResourceSyncPet.id.isEmpty()
        && (m_petResourceSync.failed() || m_petResourceSync.syncing() || m_petResourceSync.readyToCommit())) {
        emit petPresentationChanged();
        synchronizePetResources(m_petResourceSyncPet);
        return;
    }
    if (!m_petApi.currentPet().id.isEmpty()) {
        emit petPresentationChanged();
        synchronizeCurrentPetResources();
    }
}

bool ApplicationController::retryStoppedPetResourceSync(const PetInfo &pet)
{
    if (!m_session.signedIn() || pet.id.isEmpty())
        return false;
    if (m_session.userId().trimmed() != pet.userId.trimmed())
        return false;
    // Only a failed or abandoned sync, with nothing in flight and nothing waiting to commit, is
    // restarted.
    if (!(m_petResourceSync.failed() || m_petResourceSync.abandoned()) || m_petResourceSync.inFlight()
        || m_petResourceSync.readyToCommit())
        return false;
    // The coordinator is cancelled and the sync pet cleared, so the sync below begins anew instead
    // of re-entering the stopped one.
    m_petResourceSync.cancel();
    m_petResourceSyncPet = PetInfo();
    setStatusMessage(QStringLiteral("正在重新同步宠物资源"));
    synchronizePetResources(pet);
    return true;
}

bool ApplicationController::synchronizeNextIncompletePet(const QList<PetInfo> &pets)
{
    using Phase = GenerationWorkflow::Phase;
    const Phase phase = m_generation.phase();
    // Nothing starts while the coordinator has an owner or a generation is in progress or awaiting
    // authorization.
    if (!m_session.signedIn() || resourceSyncHasPendingOwner() || m_gen.m_awaitingGenerationCatalogAuthorization
        || m_gen.m_generationSyncStage != 0 || phase == Phase::Recognizing || phase == Phase::Uploading
        || phase == Phase::Recognized || phase == Phase::Generating)
        return false;
    // Pets are walked in list order, using the catalog record when one exists. The first "success"
    // pet without a committed package is synced, which ends the walk.
    for (const PetInfo &listed : pets) {
        PetInfo record = m_petApi.petById(listed.id);
        if (record.id.isEmpty())
            record = listed;
        if (record.avatarStatus.trimmed().toLower() != QLatin1String("success"))
            continue;
        if (requiredPackageCommitted(record))
            continue;
        synchronizePetResources(record);
        return true;
    }
    return false;
}

bool ApplicationController::resumeDeferredGenerationResourceSync()
{
    // The result is true whenever the generation target was handled, either by starting its sync
    // or by its detail fetch. The flag keeps that fetch from being sent twice.
    if (!m_session.signedIn() || m_gen.m_generationTargetPetId.isEmpty() || m_gen.m_generationSyncStage == 0
        || m_gen.m_awaitingGenerationCatalogAuthorization || resourceSyncHasPendingOwner())
        return false;
    const PetInfo record = m_petApi.petById(m_gen.m_generationTargetPetId);
    if (!record.id.isEmpty()) {
        m_gen.m_generationDetailRequested = false;
        synchronizePetResources(record);
    } else if (!m_gen.m_generationDetailRequested) {
        m_gen.m_generationDetailRequested = true;
        m_petApi.fetchPetById(m_gen.m_generationTargetPetId, m_session.userId());
    }
    return true;
}

void ApplicationController::finishPetResourceSync()
{
    PetInfo pet = m_petResourceSyncPet;
    // A stale context cancels everything instead of committing into the wrong pet's folder.
    if (!resourceSyncContextIsCurrent()) {
        cancelPetResourceOperations();
        return;
    }
    if (!m_petResourceSync.readyToCommit()) {
        failPetResourceSync(QStringLiteral("宠物资源尚未全部下载完成"));
        return;
    }
    const bool target = m_gen.m_generationSyncStage != 0 && pet.id == m_gen.m_generationTargetPetId;
    // The newest catalog record is preferred over the one the sync began with.
    PetInfo latest = m_petApi.petById(pet.id);
    if (latest.id.isEmpty())
        latest = pet;
    if (target && PetParityRules::isFailed(latest.avatarStatus)) {
        finishFailedGenerationTarget(latest);
        return;
    }
    const PetResourceManifest manifest = requiredManifest(latest);
    if (!manifest.isValid()) {
        if (target) {
            m_gen.m_generationDetailRequested = true;
            m_petApi.fetchPetById(pet.id, m_session.userId());
        } else {
            failPetResourceSync(QStringLiteral("宠物资源清单无效"));
        }
        return;
    }

    // The newest record may list more files than were fetched.
    const auto begun = m_petResourceSync.begin(manifest);
    if (begun == PetResourceSyncCoordinator::Failed) {
        failPetResourceSync(m_petResourceSync.lastError());
        return;
    }
    if (begun == PetResourceSyncCoordinator::AlreadyAbandoned) {
        emit petPresentationChanged();
        return;
    }
    m_petResourceSyncPet = latest;
    pet = latest;
    m_petResourceLocalPaths = m_petResourceSync.localPaths();
    if (begun == PetResourceSyncCoordinator::Started) {
        emit petPresentationChanged();
        startNextPetResourceDownload();
        return;
    }
    if (!m_petResourceSync.readyToCommit()) {
        failPetResourceSync(QStringLiteral("宠物资源尚未全部下载完成"));
        return;
    }

    // A generated pet's whole package waits until the catalog shows the pet complete.
    if (target && m_gen.m_generationSyncStage == 2 && !m_gen.m_generationCommitAuthorized) {
        m_gen.m_generationOutputPaths = m_petResourceSync.localPaths();
        m_gen.m_awaitingGenerationCatalogAuthorization = true;
        requestGenerationCatalogAuthorization();
        return;
    }

    // Stage 1 commits under the "1.json" marker; otherwise the marker follows the avatar status.
    const QString marker = target && m_gen.m_generationSyncStage == 1
                               ? QStringLiteral("1.json")
                               : PetParityRules::resourceMarkerName(latest.avatarStatus, 0);

    // Release every use of the files about to be replaced.
    const bool selected = latest.id == m_settings.selectedPetId();
    const QString packageDirectory = primaryPetPackageDirectory();
    const bool mediaReset = selected && !packageDirectory.isEmpty()
                            && QFileInfo(m_petResourceSync.petDirectory(pet.id)).absoluteFilePath()
                                   == QFileInfo(packageDirectory).absoluteFilePath();
    // The current URLs are kept so that a failed commit can restore the photo and the preview.
    const bool photoReset = selected && m_currentPetPhotoSource.isLocalFile();
    const bool previewReset = pet.id == m_gen.m_generationTargetPetId && m_generatedPetPhotoSource.isLocalFile();
    const QUrl keptPhoto = m_currentPetPhotoSource;
    const QUrl keptPreview = m_generatedPetPhotoSource;
    if (mediaReset) {
        mediaEvent("resource_commit_media_reset_begin");
        m_media.reset();
        dropRetainedPetFrame();
        mediaEvent("resource_commit_media_reset_complete");
    }
    if (photoReset) {
        m_currentPetPhotoSource = QUrl();
        emit petPresentationChanged();
    }
    if (previewReset) {
        m_generatedPetPhotoSource = QUrl();
        emit generationPreviewChanged();
    }

    storageEvent("resource_commit_begin");
    // On failure every released use is restored, and the media is re-read from the package
    // directory before the failure is recorded.
    if (!m_petResourceSync.commit(marker)) {
        storageEvent("resource_commit_failed");
        if (photoReset) {
            m_currentPetPhotoSource = keptPhoto;
            emit petPresentationChanged();
        }
        if (previewReset) {
            m_generatedPetPhotoSource = keptPreview;
            emit generationPreviewChanged();
        }
        if (mediaReset)
            refreshPetMediaPackage();
        failPetResourceSync(m_petResourceSync.lastError());
        return;
    }
    storageEvent("resource_commit_complete");
    // A successful commit restores the full refetch allowance.
    m_petResourceRefetchCount = 0;
    // When the committed package does not match the manifest (a partial stage-1 commit, for
    // example), the pet is synced again for the rest. The generation stage moves to 2 when catalog
    // authorization is awaited.
    const bool matched = m_petResourceSync.committedPackageMatches(manifest);
    if (matched) {
        upsertPetProfile(latest);
        if (!(target && m_gen.m_generationSyncStage == 1 && pendingPetSelectionId() == pet.id))
            activatePendingPetSelection(latest);
    }
    const bool nowSelected = latest.id == m_settings.selectedPetId();
    if (nowSelected)
        updateCurrentPetPhotoSource();
    // The generation preview takes the new photo of the now-selected pet.
    if (previewReset && nowSelected) {
        m_generatedPetPhotoSource = m_currentPetPhotoSource;
        emit generationPreviewChanged();
    }
    if (nowSelected)
        refreshPetMediaPackage();
    emit petPresentationChanged();
    if (!matched) {
        if (pet.id == m_gen.m_generationTargetPetId && m_gen.m_awaitingGenerationCatalogAuthorization)
            m_gen.m_generationSyncStage = 2;
        synchronizePetResources(latest);
        return;
    }
    // With the package complete, the generation phase is closed and the coordinator released.
    // Optional clips are then checked for the selected pet outside generation, and the next queued
    // work runs: a deferred generation sync, a pending selection, or the next incomplete pet.
    finishGenerationResourcePhase(pet);
    m_petResourceSync.cancel();
    m_petResourceSyncPet = PetInfo();
    if (m_gen.m_generationSyncStage == 0 && pet.id == m_settings.selectedPetId())
        checkOptionalPetResources(pet);
    if (resumeDeferredGenerationResourceSync() || resumePendingPetSelectionSync())
        return;
    if (m_gen.m_generationSyncStage == 0 && !resourceSyncHasPendingOwner())
        synchronizeNextIncompletePet(m_petApi.pets());
}
