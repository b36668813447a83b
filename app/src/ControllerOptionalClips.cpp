// The selected pet's optional action clips (walking, window perch, the toy clip, stretches, home
// eating and sleeping, skill clips): which ones the pet still lacks, polling the backend for their
// generation at most every 30 s, merging reported clips into the pet's record, and downloading and
// committing them through a second resource coordinator that always gives way to the required
// one. Nothing here shows a status message; failures are analytics events and a later poll.
#include "app/ApplicationController.h"

#include <features/SkillTrainingSession.h>
#include <services/PetParityRules.h>
#include <services/PetResourceStore.h>
#include <windowfollow/WindowPerchPlayback.h>

#include <QJsonArray>

#include <algorithm>

namespace {

constexpr int OptionalWaitMs = 1000;
const QString WalkAction = QStringLiteral("walk_v1");

// The trimmed, lower-cased status of the first action task whose action or batch type is `key`.
QString optionalActionTaskStatus(const AvatarGenerationView &report, const QString &key)
{
    for (const QJsonValue &value : report.actionTasks) {
        const QJsonObject task = value.toObject();
        if (task.value(QStringLiteral("action_type")).toString().trimmed().toLower() == key
            || task.value(QStringLiteral("batch_type")).toString().trimmed().toLower() == key)
            return task.value(QStringLiteral("status")).toString().trimmed().toLower();
    }
    return QString();
}

// The status of the first task whose action type is exactly "health", as received; empty when
// there is none.
QString healthTaskStatus(const AvatarGenerationView &report)
{
    for (const QJsonValue &value : report.actionTasks) {
        const QJsonObject task = value.toObject();
        if (task.value(QStringLiteral("action_type")).toString() == QLatin1String("health"))
            return task.value(QStringLiteral("status")).toString();
    }
    return QString();
}

bool hasMixedFile(const QJsonObject &videos, const QString &clip)
{
    return !videos.value(clip).toObject().value(QStringLiteral("mixed")).toString().trimmed().isEmpty();
}

bool hasCompleteOptionalWalkVideos(const PetInfo &pet)
{
    return hasMixedFile(pet.videos, QStringLiteral("Walk_1_right"))
           && hasMixedFile(pet.videos, QStringLiteral("Walk_1_right_start"))
           && hasMixedFile(pet.videos, QStringLiteral("Walk_1_right_end"));
}

// Handshake, feeding, daily and health clips reach the pet only through its record.
bool mergedFromReport(const QString &clip)
{
    return PetParityRules::isOptionalVideoKey(clip) && clip != QLatin1String("Interaction_2_handshake")
           && clip != QLatin1String("Feed_1_eat_back") && !clip.startsWith(QLatin1String("Health_"))
           && !clip.startsWith(QLatin1String("Daily_"));
}

bool optionalClipsComplete(const PetInfo &pet)
{
    return PetParityRules::hasCompleteDesktopToyVideos(pet) && WindowPerchPlayback::declaredComplete(pet.videos);
}

} // namespace

void ApplicationController::connectOptionalPetResources()
{
    for (QTimer *timer : {&m_optionalStartDeferTimer, &m_optionalRetryTimer, &m_optionalCommitWaitTimer})
        timer->setSingleShot(true);
    connect(&m_optionalActionsPollTimer, &QTimer::timeout, this, &ApplicationController::pollOptionalActions);
    connect(&m_optionalStartDeferTimer, &QTimer::timeout, this, &ApplicationController::resumeOptionalPetResourceCheck);
    connect(&m_optionalRetryTimer, &QTimer::timeout, this, [this] {
        if (optionalResourceSyncContextIsCurrent())
            startNextOptionalPetResourceDownload();
    });
    connect(&m_optionalCommitWaitTimer, &QTimer::timeout, this, &ApplicationController::finishOptionalPetResourceSync);
    // The stretch clips still on their way: the wellness controller asks again every 10 s.
    connect(&m_wellness, &WellnessController::refreshRequested, this,
            &ApplicationController::handleWellnessRefreshRequested);
    connect(&m_petApi, &PetApiService::optionalActionsFetched, this, &ApplicationController::handleOptionalActionsFetched);
    connect(&m_petApi, &PetApiService::optionalActionsFailed, this, &ApplicationController::handleOptionalActionsFailed);
}

// The stretch clips' task: "pending" or "generating" keeps the wellness controller asking; true
// when they are ready on the server but not here yet.
bool ApplicationController::applyHealthClipStatus(const QString &status)
{
    m_wellness.setHealthClipsPending(status == QLatin1String("pending") || status == QLatin1String("generating"));
    return status == QLatin1String("completed") && !m_wellness.ready();
}

// The pet follows another window or runs its perch sequence.
bool ApplicationController::petPerchedOrFollowing() const
{
    return externalWindowFollowing() || m_windowPeekPhase != WindowPeekPhase::Idle;
}

// The skill, home and wellness wirings point the poll at the signed-in user's selected pet.
void ApplicationController::pollOptionalActionsFor(const QString &userId, const QString &petId)
{
    // Work for another target ends here, so that its record is never merged into this pet's.
    if (userId != m_optionalActionTargetUserId || petId != m_optionalActionTargetPetId) {
        if (!m_optionalActionTargetPetId.isEmpty() || m_optionalPetResourceSync.syncing())
            cancelOptionalPetResourceOperations();
        m_optionalActionTargetUserId = userId;
        m_optionalActionTargetPetId = petId;
        m_optionalResourcePet = m_petApi.petById(petId);
    }
    pollOptionalActions();
}

void ApplicationController::handleWellnessRefreshRequested()
{
    const QString petId = m_settings.selectedPetId();
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn() || m_petApi.generationBusy()
        || petId.isEmpty())
        return;
    pollOptionalActionsFor(m_session.userId(), petId);
}

// While the skill page is open: a skill still unavailable here has a clip of its chain that the
// report calls generated, so the pet's record is wanted again.
bool ApplicationController::skillClipsAwaitPetRecord(const AvatarGenerationView &report) const
{
    if (!m_skills.opened())
        return false;
    const QVariantList items = m_skills.skills();
    return std::any_of(items.cbegin(), items.cend(), [&report](const QVariant &value) {
        const QVariantMap item = value.toMap();
        if (item.value(QStringLiteral("available")).toBool())
            return false;
        const QStringList chain = SkillTrainingSession::chain(item.value(QStringLiteral("id")).toString());
        return std::any_of(chain.cbegin(), chain.cend(), [&report](const QString &clip) {
            return report.animationGenerationStatus(clip) == ActionGenerationStatus::Completed;
        });
    });
}

bool ApplicationController::optionalResourceSyncContextIsCurrent() const
{
    if (!m_session.signedIn())
        return false;
    const PetResourceManifest manifest = m_optionalPetResourceSync.manifest();
    return manifest.isValid() && manifest.userId == m_session.userId() && !m_optionalActionTargetPetId.isEmpty()
           && manifest.petId == m_optionalActionTargetPetId && m_optionalActionTargetPetId == m_settings.selectedPetId();
}

void ApplicationController::checkOptionalPetResources(const PetInfo &pet)
{
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn())
        return;
    const QString petId = pet.id.trimmed();
    if (petId.isEmpty() || petId != m_settings.selectedPetId()
        || pet.avatarStatus.trimmed().toLower() != QLatin1String("success"))
        return;
    const PetResourceManifest required = PetResourceStore::manifestForPet(pet, m_session.userId(), false);
    const PetResourceManifest optional = PetResourceStore::manifestForPet(pet, m_session.userId(), true);
    if (!required.isValid() || !optional.isValid())
        return;
    if (m_optionalPetResourceSync.syncing()) {
        if (m_optionalPetResourceSync.sameActiveTarget(optional))
            return;
        // Also drops the download in flight, so that its late file never reaches a sync.
        cancelOptionalPetResourceOperations();
    }
    m_optionalActionTargetUserId = m_session.userId();
    m_optionalActionTargetPetId = petId;
    m_optionalResourcePet = pet;
    if (optional.downloads.size() > required.downloads.size()) {
        startOptionalPetResourceSync(pet);
        return;
    }
    recordAnalytics(QStringLiteral("optional_asset_check"), {{QStringLiteral("pet_id"), petId},
                                                             {QStringLiteral("manifest_version"), 1},
                                                             {QStringLiteral("missing_count"), 3}});
    pollOptionalActions();
}

void ApplicationController::pollOptionalActions()
{
    const QString user = m_session.userId();
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn() || user != m_optionalActionTargetUserId
        || m_optionalActionTargetPetId.isEmpty() || m_optionalActionTargetPetId != m_settings.selectedPetId()) {
        cancelOptionalPetResourceOperations();
        return;
    }
    // At most one poll every 30 s for the same user and pet.
    if (m_optionalActionsPollClock.isValid() && m_optionalActionsPolledUserId == user
        && m_optionalActionsPolledPetId == m_optionalActionTargetPetId) {
        const qint64 elapsed = m_optionalActionsPollClock.elapsed();
        if (elapsed >= 0 && elapsed <= OptionalActionsPollDelayMs - 1) {
            if (!m_optionalActionsPollTimer.isActive())
                m_optionalActionsPollTimer.start(int(OptionalActionsPollDelayMs - elapsed));
            return;
        }
    }
    if (m_petApi.generationBusy()) {
        m_optionalActionsPollTimer.start(OptionalActionsPollDelayMs);
        return;
    }
    m_optionalActionsPollTimer.stop();
    m_optionalActionsPollTimer.setInterval(OptionalActionsPollDelayMs);
    m_optionalActionsPolledUserId = user;
    m_optionalActionsPolledPetId = m_optionalActionTargetPetId;
    m_optionalActionsPollClock.start();
    m_petApi.pollOptionalActions(m_optionalActionTargetPetId);
}

void ApplicationController::handleOptionalActionsFailed(const QString &petId, const AppError &error)
{
    if (petId != m_optionalActionTargetPetId || m_session.userId() != m_optionalActionTargetUserId)
        return;
    // No generation record, no such pet, or not the owner: nothing to wait for.
    if (error.code == 42001 || error.code == 44001 || error.code == 44008) {
        m_optionalActionsPollTimer.stop();
        return;
    }
    retryOptionalPetResources(error.message.isEmpty() ? QStringLiteral("可选动作进度获取失败") : error.message);
}

void ApplicationController::handleOptionalActionsFetched(const QString &petId, const AvatarGenerationView &report)
{
    if (!m_session.signedIn() || petId.isEmpty() || petId != m_optionalActionTargetPetId
        || petId != m_settings.selectedPetId() || m_session.userId() != m_optionalActionTargetUserId)
        return;
    PetInfo latest = m_petApi.petById(petId);
    updateSkillGenerationStates(petId, report);
    const bool healthReady = applyHealthClipStatus(healthTaskStatus(report));
    if (latest.id.isEmpty())
        latest = m_optionalResourcePet;

    PetInfo merged = latest;
    for (auto it = report.videos.constBegin(); it != report.videos.constEnd(); ++it) {
        if (mergedFromReport(it.key()))
            merged.videos.insert(it.key(), it.value());
    }
    m_optionalResourcePet = merged;

    const QString walk = optionalActionTaskStatus(report, WalkAction);
    const QString toys = optionalActionTaskStatus(report, QStringLiteral("interact_toys"));
    const bool toysMissing = toys == QLatin1String("completed") && !PetParityRules::hasCompleteDesktopToyVideos(merged);
    const bool refetch = healthReady || toysMissing || skillClipsAwaitPetRecord(report);
    const bool changed = merged.videos != latest.videos;

    if (!refetch && WindowPerchPlayback::declaredComplete(merged.videos)) {
        if (changed) {
            startOptionalPetResourceSync(merged);
            return;
        }
    } else {
        // The record is fetched again; its reply reaches the required sync through the catalog
        // path, which checks the optional clips again once the package is in place.
        m_optionalActionsPollTimer.start();
        m_petApi.fetchPetById(petId, m_session.userId());
        if (changed) {
            startOptionalPetResourceSync(merged);
            return;
        }
        if (toysMissing)
            return;
    }

    if (walk == QLatin1String("completed")) {
        if (hasCompleteOptionalWalkVideos(merged))
            startOptionalPetResourceSync(merged);
        else
            m_optionalActionsPollTimer.start();
    } else if (walk == QLatin1String("failed")) {
        retryOptionalPetResources(QStringLiteral("可选动作生成失败"));
    } else {
        m_optionalActionsPollTimer.start();
    }
}

void ApplicationController::retryOptionalPetResources(const QString &reason)
{
    if (!reason.trimmed().isEmpty())
        m_optionalPetResourceSync.markFailed(reason);
    refreshSkillContext();
    recordAnalytics(QStringLiteral("optional_asset_skip_feature"),
                    {{QStringLiteral("pet_id"), m_optionalActionTargetPetId},
                     {QStringLiteral("action_id"), WalkAction},
                     {QStringLiteral("feature_name"), QStringLiteral("activity_roam")}});
    if (m_session.signedIn() && m_session.userId() == m_optionalActionTargetUserId
        && !m_optionalActionTargetPetId.isEmpty() && m_optionalActionTargetPetId == m_settings.selectedPetId())
        m_optionalActionsPollTimer.start();
}

void ApplicationController::cancelOptionalPetResourceOperations()
{
    m_optionalActionsPollTimer.stop();
    m_optionalStartDeferTimer.stop();
    m_optionalRetryTimer.stop();
    m_optionalCommitWaitTimer.stop();
    // The pet service has one download channel: an optional file still on its way is dropped with
    // its sync, so its late result can never be taken for a file of the required sync.
    if (m_optionalPetResourceSync.inFlight())
        m_petApi.cancelDownload();
    m_optionalPetResourceSync.cancel();
    m_optionalActionTargetUserId.clear();
    m_optionalActionTargetPetId.clear();
    m_optionalResourcePet = PetInfo();
    refreshSkillContext();
}

void ApplicationController::preemptOptionalPetResourceSync()
{
    cancelOptionalPetResourceOperations();
}

void ApplicationController::startOptionalPetResourceSync(const PetInfo &pet)
{
    const QString petId = pet.id.trimmed();
    if (!m_session.signedIn() || petId.isEmpty() || petId != m_settings.selectedPetId()
        || m_session.userId().trimmed() != pet.userId.trimmed())
        return;
    // The required sync owns the store and the download channel while it has work pending; the
    // two coordinators never stage the same pet at once.
    if (resourceSyncHasPendingOwner()) {
        m_optionalDeferUserId = m_session.userId();
        m_optionalDeferPetId = petId;
        m_optionalStartDeferTimer.start(OptionalWaitMs);
        return;
    }
    const PetResourceManifest manifest = PetResourceStore::manifestForPet(pet, m_session.userId(), true);
    if (!manifest.isValid()) {
        retryOptionalPetResources(QStringLiteral("可选动作资源清单无效"));
        return;
    }
    if (m_optionalPetResourceSync.committedPackageMatches(manifest)) {
        m_optionalActionsPollTimer.stop();
        refreshPetMediaPackage();
        if (!optionalClipsComplete(pet))
            pollOptionalActions();
        return;
    }
    if (m_optionalPetResourceSync.inFlight())
        return;
    m_optionalResourcePet = pet;
    m_optionalActionTargetUserId = m_session.userId();
    m_optionalActionTargetPetId = petId;
    switch (m_optionalPetResourceSync.begin(manifest)) {
    case PetResourceSyncCoordinator::Failed:
        retryOptionalPetResources(m_optionalPetResourceSync.lastError());
        return;
    case PetResourceSyncCoordinator::NothingPending:
        finishOptionalPetResourceSync();
        return;
    case PetResourceSyncCoordinator::Started:
        startNextOptionalPetResourceDownload();
        return;
    case PetResourceSyncCoordinator::AlreadyRunning:
        if (m_optionalPetResourceSync.readyToCommit())
            finishOptionalPetResourceSync();
        return;
    case PetResourceSyncCoordinator::AlreadyAbandoned:
        retryOptionalPetResources(QString());
        return;
    }
}

// The deferred start, once the required sync has let go: the pet's current record is checked again.
void ApplicationController::resumeOptionalPetResourceCheck()
{
    const QString user = std::exchange(m_optionalDeferUserId, QString());
    const QString petId = std::exchange(m_optionalDeferPetId, QString());
    if (petId.isEmpty() || !m_session.signedIn() || m_session.userId() != user || petId != m_settings.selectedPetId())
        return;
    checkOptionalPetResources(m_petApi.petById(petId));
}

void ApplicationController::startNextOptionalPetResourceDownload()
{
    refreshSkillContext();
    // One download at a time across both coordinators.
    if (m_optionalPetResourceSync.inFlight() || m_petResourceSync.inFlight())
        return;
    if (const auto next = m_optionalPetResourceSync.takeNextDownload()) {
        m_petApi.downloadS3File(next->remoteFileName, false);
        return;
    }
    finishOptionalPetResourceSync();
}

void ApplicationController::scheduleOptionalDownloadRetry()
{
    m_optionalRetryTimer.start(m_optionalPetResourceSync.retryDelayMilliseconds());
}

void ApplicationController::handleOptionalPetResourceDownloadFinished(const QString &fileName,
                                                                      const QString &temporaryPath)
{
    switch (m_optionalPetResourceSync.acceptDownload(fileName, temporaryPath, optionalResourceSyncContextIsCurrent())) {
    case PetResourceSyncCoordinator::DownloadOutcome::Accepted:
        // A newly arrived eating or sleeping clip is usable at once.
        m_homeSleep.refresh(m_optionalResourcePet, m_optionalPetResourceSync.petDirectory(m_optionalResourcePet.id));
        startNextOptionalPetResourceDownload();
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::RetryScheduled:
        scheduleOptionalDownloadRetry();
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::Failed:
        retryOptionalPetResources(QStringLiteral("可选动作资源下载失败"));
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::Abandoned:
        retryOptionalPetResources(QString());
        return;
    case PetResourceSyncCoordinator::DownloadOutcome::Ignored:
        return;
    }
}

bool ApplicationController::handleOptionalPetResourceDownloadFailure(const QString &reason)
{
    if (!m_optionalPetResourceSync.inFlight())
        return false;
    switch (m_optionalPetResourceSync.failActiveDownload(reason, optionalResourceSyncContextIsCurrent())) {
    case PetResourceSyncCoordinator::DownloadOutcome::RetryScheduled:
        scheduleOptionalDownloadRetry();
        break;
    case PetResourceSyncCoordinator::DownloadOutcome::Abandoned:
        retryOptionalPetResources(QString());
        break;
    default:
        break;
    }
    return true;
}

void ApplicationController::finishOptionalPetResourceSync()
{
    // The commit replaces files that may be playing: wait while the pet is held elsewhere.
    if (petHeldByActivity() || petPerchedOrFollowing()) {
        m_optionalCommitWaitTimer.start(OptionalWaitMs);
        return;
    }
    if (!optionalResourceSyncContextIsCurrent()) {
        cancelOptionalPetResourceOperations();
        return;
    }
    if (!m_optionalPetResourceSync.readyToCommit()) {
        retryOptionalPetResources(QStringLiteral("可选动作资源尚未全部下载完成"));
        return;
    }
    const PetInfo pet = m_optionalResourcePet;
    const bool mediaReset = pet.id == m_settings.selectedPetId();
    if (mediaReset) {
        m_media.reset();
        dropRetainedPetFrame();
    }
    if (!m_optionalPetResourceSync.commit(PetParityRules::resourceMarkerName(pet.avatarStatus, 0))) {
        // The store rolled the package back: the pet plays its former clips again.
        if (mediaReset)
            refreshPetMediaPackage();
        retryOptionalPetResources(m_optionalPetResourceSync.lastError());
        return;
    }
    if (mediaReset)
        refreshPetMediaPackage();
    const bool pollAgain = !optionalClipsComplete(pet);
    recordAnalytics(QStringLiteral("optional_asset_ready"),
                    {{QStringLiteral("pet_id"), pet.id}, {QStringLiteral("action_id"), WalkAction}});
    m_optionalActionsPollTimer.stop();
    m_optionalPetResourceSync.cancel();
    if (pollAgain)
        pollOptionalActions();
}
