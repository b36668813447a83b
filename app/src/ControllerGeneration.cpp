// The wait for a generated pet: adopting the new pet, polling its generation, asking for its
// record when a batch is ready, applying committed batches (the transformation countdown and the
// switch to the new pet), and ending a generation that failed or lost its record.
#include "app/ApplicationController.h"

#include <services/PetParityRules.h>
#include <services/PetResourceStore.h>

namespace {

// Poll interval while a generation is running, and after a first batch is applied.
constexpr int PollIntervalMs = 15000;
constexpr int FailedPollIntervalMs = 30000;
// Code given to generation failures when no other code is passed.
constexpr int FailedGenerationCode = 42000;
// A countdown is 3 steps of 1 s and a 0.8 s hold; a countdown whose end never arrives (its bubble
// was dismissed or replaced) stops blocking the new pet after this.
constexpr int TransformationSafetyMs = 15000;

// Case and surrounding spaces are ignored: " Priority " counts as generating, while
// "priority_ready" does not.
bool generatingStatus(const QString &status)
{
    const QString s = status.trimmed().toLower();
    return s == QLatin1String("generating") || s == QLatin1String("priority");
}

// Every generation error is a recoverable backend error.
AppError generationError(const QString &message, int code = FailedGenerationCode)
{
    AppError error;
    error.category = AppError::Category::Backend;
    error.code = code;
    error.message = message;
    error.recoverable = true;
    return error;
}

} // namespace

// Returns the first profile, in list order, whose avatar status is generating and whose id is not
// among those that lost their generation record. Returns an empty string when there is none.
QString ApplicationController::generatingPetId() const
{
    for (const QVariant &entry : m_petProfiles.profiles()) {
        const QVariantMap profile = entry.toMap();
        const QString id = profile.value(QStringLiteral("id")).toString();
        if (generatingStatus(profile.value(QStringLiteral("avatarStatus")).toString())
            && !m_missingGenerationPetIds.contains(id))
            return id;
    }
    return {};
}

// Acts only in the Recognized phase and only when the start result carries both ids; otherwise
// only the start-pending flag is cleared. The new pet becomes the target and the pending
// selection, the first poll is sent at once, and the pending name is saved to the pet.
void ApplicationController::handleAvatarStarted()
{
    m_generationStartPending = false;
    if (m_generation.phase() != GenerationWorkflow::Phase::Recognized)
        return;
    const AvatarStartResult start = m_petApi.avatarStart();
    if (start.petId.isEmpty() || start.generationId.isEmpty())
        return;
    m_gen.reset();
    m_gen.m_generationTargetPetId = start.petId;
    // The new target leaves the missing ids, so generatingPetId can report it again.
    m_missingGenerationPetIds.remove(start.petId);
    setPendingPetSelection(start.petId);
    m_generation.beginGeneration(start.generationId);
    m_generationPollTimer.setInterval(PollIntervalMs);
    retryGenerationPoll();
    m_gen.m_generationNameUpdatePetId = start.petId;
    m_petApi.updatePet(start.petId, QVariantMap{{QStringLiteral("pet_name"), m_pendingPetName},
                                                {QStringLiteral("is_first_complete"), 1}});
}

void ApplicationController::retryGenerationPoll()
{
    // Nothing is polled offline, signed out or without a target.
    if (!m_runtimeConfig.networkRequestsEnabled || m_gen.m_generationTargetPetId.isEmpty() || !m_session.signedIn())
        return;
    // The timer is stopped before the request, so the next poll waits until the update handler
    // restarts it.
    m_generationPollTimer.stop();
    m_petApi.pollAvatar(m_gen.m_generationTargetPetId);
}

void ApplicationController::handleGenerationUpdate()
{
    const AvatarGenerationView view = m_petApi.generation();
    // Skill generation states follow every view. The rest runs only while generating or while
    // polling after a first batch.
    updateSkillGenerationStates(m_gen.m_generationTargetPetId, view);
    if (m_generation.phase() != GenerationWorkflow::Phase::Generating && !m_gen.m_generationPollingAfterFirstBatch)
        return;
    const QString status = view.status;
    // A failure stops polling, withdraws the target's pending selection and fails the workflow. A
    // restart is offered only when the saved request is valid.
    if (status == QLatin1String("failed")) {
        m_generationPollTimer.stop();
        if (pendingPetSelectionId() == m_gen.m_generationTargetPetId)
            setPendingPetSelection(QString());
        const QString message = view.errorMessage.isEmpty() ? QStringLiteral("宠物形象生成失败，请重试") : view.errorMessage;
        m_generation.fail(generationError(message), GenerationWorkflow::FailureKind::Generation,
                          m_generation.generationRequest().isValid() ? GenerationWorkflow::RetryAction::RestartGeneration
                                                                     : GenerationWorkflow::RetryAction::None);
        m_gen.stopResourceWait();
        setStatusMessage(message);
        requestPetReconciliation();
    } else if (status == QLatin1String("priority_ready")) {
        // Once the first batch is applied, or the completed stage is set, priority_ready only
        // keeps polling. Otherwise it asks for the first-batch record.
        if (m_gen.m_generationFirstBatchApplied || m_gen.m_generationSyncStage == 2) {
            m_gen.m_generationPollingAfterFirstBatch = true;
            m_generationPollTimer.start(PollIntervalMs);
        } else {
            requestGenerationPetManifest(false);
        }
    } else if (status == QLatin1String("completed")) {
        requestGenerationPetManifest(true);
    } else {
        // Any other status keeps polling at the timer's current interval.
        m_generationPollTimer.start();
    }
}

void ApplicationController::requestGenerationPetManifest(bool completed)
{
    if (!m_session.signedIn() || m_gen.m_generationTargetPetId.isEmpty())
        return;
    // Stage 1 stands for the first batch and stage 2 for the completed set. Stage 2 is never
    // lowered: a priority_ready after completed leaves it at 2.
    if (completed)
        m_gen.m_generationSyncStage = 2;
    else if (m_gen.m_generationSyncStage != 2)
        m_gen.m_generationSyncStage = 1;
    m_gen.m_generationPollingAfterFirstBatch = true;
    m_generationPollTimer.stop();
    // The record is fetched once per generation; the flag is reset only when the completed stage
    // finishes.
    if (!m_gen.m_generationDetailRequested) {
        m_gen.m_generationDetailRequested = true;
        m_petApi.fetchPetById(m_gen.m_generationTargetPetId, m_session.userId());
    }
}


// Runs when a resource sync ends for the target pet while a stage is pending. Stage 1 marks the
// workflow priority-ready, may start the countdown and keeps polling. Stage 2 clears the
// per-generation flags, stops polling and completes the workflow if it is still generating.
void ApplicationController::finishGenerationResourcePhase(const PetInfo &pet)
{
    if (m_gen.m_generationSyncStage == 0 || pet.id != m_gen.m_generationTargetPetId || !resourceSyncContextIsCurrent())
        return;
    const int stage = m_gen.m_generationSyncStage;
    m_petResourceLocalPaths = m_petResourceSync.localPaths();
    const QUrl photo = petPhotoSourceFor(pet);
    if (!photo.isEmpty()) {
        m_generatedPetPhotoSource = photo;
        emit generationPreviewChanged();
    }
    {
        const ProgramSettingsChange programChange(*this);
        m_settings.setPetVisible(true);
    }
    m_gen.m_generationFirstBatchApplied = true;
    m_gen.m_generationSyncStage = 0;
    // The stage is read before being reset to 0, which marks this sync as handled.
    if (stage == 1) {
        m_gen.m_generationCommitAuthorized = false;
        m_gen.m_generationPollingAfterFirstBatch = true;
        m_generation.markPriorityReady(m_petResourceLocalPaths);
        if (pendingPetSelectionId() == pet.id)
            beginPetTransformationCountdown(pet);
        setStatusMessage(pet.id == m_settings.selectedPetId() ? QStringLiteral("首批宠物动作已下载并切换")
                                                              : QStringLiteral("首批宠物动作已下载，准备变身"));
        m_generationPollTimer.start(PollIntervalMs);
        return;
    }
    m_gen.m_generationPollingAfterFirstBatch = false;
    m_gen.m_generationDetailRequested = false;
    m_gen.m_awaitingGenerationCatalogAuthorization = false;
    m_gen.m_generationCommitAuthorized = false;
    m_gen.m_generationOutputPaths.clear();
    m_generationPollTimer.stop();
    m_petCatalogRetryTimer.setInterval(PetCatalogRetryDelayMs);
    if (m_generation.phase() == GenerationWorkflow::Phase::Generating)
        m_generation.complete(m_petResourceLocalPaths);
    setStatusMessage(QStringLiteral("宠物形象已全部生成并下载完成"));
}

// Needs a signed-in user and needs the pet to be the pending selection. The user and pet are kept,
// so that the end of the countdown can check that neither has changed.
void ApplicationController::beginPetTransformationCountdown(const PetInfo &pet)
{
    if (!m_session.signedIn() || pet.id.isEmpty() || pendingPetSelectionId() != pet.id)
        return;
    // A countdown still running for an earlier pet is replaced, not left to block its pet.
    if (m_transformationCountdownId != 0)
        expirePetTransformationCountdown();
    m_transformationUserId = m_session.userId();
    m_transformationPetId = pet.id;
    // Holds the id the bubble gives this countdown; 0 is used here for no countdown.
    m_transformationCountdownId = m_bubble.showCountdown(1.0, 0.8);
    m_transformationSafetyTimer.start(TransformationSafetyMs);
}

void ApplicationController::clearPetTransformationCountdown()
{
    m_transformationCountdownId = 0;
    m_transformationUserId.clear();
    m_transformationPetId.clear();
    m_transformationSafetyTimer.stop();
}

void ApplicationController::finishPetTransformationCountdown(quint64 countdownId)
{
    // Only the current countdown's id is accepted: a late end for id 3, after countdown 4 has
    // begun, is ignored.
    if (countdownId == 0 || countdownId != m_transformationCountdownId)
        return;
    // Any end of this countdown releases the record, so that a pet it could not switch to now is
    // shown by its pending selection as soon as its package allows; the switch itself runs while
    // the record still names the pet, which the selection change reads.
    const QString user = m_transformationUserId;
    const QString petId = m_transformationPetId;
    // A sign-out, another user or a changed pending selection drops the countdown without a
    // switch.
    if (!m_session.signedIn() || m_session.userId() != user || pendingPetSelectionId() != petId) {
        clearPetTransformationCountdown();
        return;
    }
    if (!m_catalogPetIds.contains(petId)) {
        // The new pet is not in the last catalog yet: the next one activates the pending selection.
        clearPetTransformationCountdown();
        requestPetReconciliation();
        return;
    }
    const PetInfo record = m_petApi.petById(petId);
    // The switch needs the pet's record with its required package committed; otherwise the pending
    // selection stays.
    if (record.id.isEmpty() || !requiredPackageCommitted(record)) {
        clearPetTransformationCountdown();
        return;
    }
    // The countdown is over (a bubble change meanwhile must not end it again), but its pet is
    // still named while the switch runs.
    m_transformationCountdownId = 0;
    m_transformationSafetyTimer.stop();
    m_petPresentationPending = false;
    setPetPresentationReady(true);
    // The pending selection is cleared only if activation succeeds; otherwise it remains to show
    // the pet later.
    const bool activated = activatePetSelection(record.id);
    clearPetTransformationCountdown();
    if (activated)
        setPendingPetSelection(QString());
}

// The countdown never finished (dismissed, replaced, or its window gone): it ends as if it had,
// so the pet is activated now or, when the last catalog does not list it yet, by the next one.
void ApplicationController::expirePetTransformationCountdown()
{
    if (m_transformationCountdownId != 0)
        finishPetTransformationCountdown(m_transformationCountdownId);
}

// The bubble stopped showing this countdown without finishing it.
void ApplicationController::checkPetTransformationCountdown()
{
    // The countdown counts as stopped when the bubble shows none, or shows one with another
    // revision.
    if (m_transformationCountdownId != 0
        && (!m_bubble.countdownActive() || m_bubble.countdownRevision() != m_transformationCountdownId))
        expirePetTransformationCountdown();
}

// Reopens the generation for the primary actor's pet, preferring a failed profile's own record
// over the current pet. A failed pet puts the workflow into Failed, while a generating one resumes
// polling with an empty generation id.
void ApplicationController::openCurrentPetGeneration()
{
    if (!m_runtimeConfig.networkRequestsEnabled)
        return;
    PetInfo pet = m_petApi.currentPet();
    const PetProfile profile = m_petProfiles.profileForActor(QStringLiteral("primary"));
    if (PetParityRules::isFailed(profile.avatarStatus)) {
        const PetInfo failed = m_petApi.petById(profile.id);
        if (!failed.id.isEmpty())
            pet = failed;
    }
    if (pet.id.isEmpty())
        return;
    m_gen.m_generationTargetPetId = pet.id;
    if (PetParityRules::isFailed(pet.avatarStatus)) {
        m_generation.fail(generationError(QStringLiteral("生成失败")), GenerationWorkflow::FailureKind::Generation,
                          m_generation.generationRequest().isValid() ? GenerationWorkflow::RetryAction::RestartGeneration
                                                                     : GenerationWorkflow::RetryAction::None);
    } else if (PetParityRules::isGenerating(pet.avatarStatus)) {
        m_generation.beginGeneration(QString());
        retryGenerationPoll();
    }
}

// Only a failed generation can be retried, and only online and signed in. It returns true when a
// new start request was sent, polling resumed, or the state was reset for a fresh start.
bool ApplicationController::retryPetGeneration()
{
    if (!m_runtimeConfig.networkRequestsEnabled || m_generation.phase() != GenerationWorkflow::Phase::Failed
        || m_generation.failureKind() != GenerationWorkflow::FailureKind::Generation || !m_session.signedIn())
        return false;
    switch (m_generation.retryAction()) {
    case GenerationWorkflow::RetryAction::RestartGeneration: {
        const GenerationWorkflow::GenerationRequest request = m_generation.generationRequest();
        if (!request.isValid())
            return false;
        const QString generating = generatingPetId();
        const bool syncBusy = m_petResourceSync.syncing() || m_petResourceSync.failed();
        // An error with code 42001 skips the capacity check.
        const bool allowanceSkipped = m_generation.error().code == 42001;
        const bool allowed = allowanceSkipped
                             || PetCatalogBuildPolicy::additionalCreationAllowed(
                                 m_petProfiles.usedCapacity(), false, m_petProfiles.availableCapacity());
        // The message names the first applicable reason: sync busy, then another pet generating,
        // then capacity. A start already pending alone shows the capacity text.
        if (m_generationStartPending || syncBusy || !generating.isEmpty() || !allowed) {
            setStatusMessage(syncBusy ? QStringLiteral("宠物资源正在下载，请完成同步后再创建")
                             : !generating.isEmpty() ? QStringLiteral("已有宠物正在生成，请等待完成后再创建")
                                                     : QStringLiteral("自定义宠物数量已达上限"));
            return false;
        }
        if (!m_generation.prepareRetry())
            return false;
        m_generationPollTimer.stop();
        cancelPetResourceOperations();
        m_petResourceLocalPaths.clear();
        setPendingPetSelection(QString());
        m_pendingPetName = request.petName;
        m_recognizedSpecies = request.species;
        m_referenceImageKeys = request.referenceImageKeys;
        m_gen.reset();
        // The flag stays set until handleAvatarStarted clears it.
        m_generationStartPending = true;
        m_petApi.startAvatar(request.imageKey, request.species, request.referenceImageKeys);
        return true;
    }
    case GenerationWorkflow::RetryAction::ResumePolling:
        if (m_gen.m_generationTargetPetId.isEmpty() || !m_generation.prepareRetry())
            return false;
        retryGenerationPoll();
        return true;
    case GenerationWorkflow::RetryAction::None:
        if (!m_generation.prepareRetry())
            return false;
        m_generationPollTimer.stop();
        cancelPetResourceOperations();
        m_petResourceLocalPaths.clear();
        setPendingPetSelection(QString());
        m_gen.reset();
        return true;
    }
    return false;
}

// Ends a generation whose target record reports a failed status, with its own message for
// partial_failed. Polling, catalog retries and resource work stop, and the workflow fails only if
// it was still generating.
void ApplicationController::finishFailedGenerationTarget(const PetInfo &pet)
{
    if (pet.id.isEmpty() || pet.id != m_gen.m_generationTargetPetId || !PetParityRules::isFailed(pet.avatarStatus))
        return;
    const bool requestValid = m_generation.generationRequest().isValid();
    m_generationPollTimer.stop();
    m_petCatalogRetryTimer.stop();
    cancelPetResourceOperations();
    if (pendingPetSelectionId() == pet.id)
        setPendingPetSelection(QString());
    m_gen.stopResourceWait();
    m_petResourceLocalPaths.clear();
    const QString text = pet.avatarStatus.trimmed().compare(QLatin1String("partial_failed"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("宠物形象生成不完整，请重新生成")
                             : QStringLiteral("宠物形象生成失败，请重新生成");
    if (m_generation.phase() == GenerationWorkflow::Phase::Generating)
        m_generation.fail(generationError(text), GenerationWorkflow::FailureKind::Generation,
                          requestValid ? GenerationWorkflow::RetryAction::RestartGeneration
                                       : GenerationWorkflow::RetryAction::None);
    setStatusMessage(text);
    emit petPresentationChanged();
}

// The target is recorded as missing, so generatingPetId skips it. Resource work is cancelled only
// when it belongs to that pet, and the failure offers a restart whatever the saved request.
void ApplicationController::finishMissingGenerationRecord(const AppError &error)
{
    const QString target = m_gen.m_generationTargetPetId;
    m_generationPollTimer.stop();
    if (!target.isEmpty() && target == m_petResourceSyncPet.id)
        cancelPetResourceOperations();
    if (pendingPetSelectionId() == target)
        setPendingPetSelection(QString());
    if (!target.isEmpty())
        m_missingGenerationPetIds.insert(target);
    m_gen.reset();
    AppError failure = error;
    failure.message = QStringLiteral("宠物生成记录不存在，请重新生成");
    failure.recoverable = true;
    m_generation.fail(failure, GenerationWorkflow::FailureKind::Generation,
                      GenerationWorkflow::RetryAction::RestartGeneration);
    setStatusMessage(failure.message);
    requestPetReconciliation();
}
