/*
 * Tracks one pet-image generation as a phase machine, together with the generation id, the output
 * paths, a priority-ready flag, the last failure and a retry action. Most transition methods set
 * the phase, clear any stored failure and emit changed once, while fail records the error instead.
 * rememberGenerationRequest stores the inputs needed to restart generation without emitting
 * anything. prepareRetry uses the stored retry action to choose which phase to return to.
 */
#include <services/GenerationWorkflow.h>

bool GenerationWorkflow::GenerationRequest::isValid() const
{
    // Each field is checked after trimming, so a whitespace-only image key, species or name makes
    // the request invalid.
    return !imageKey.trimmed().isEmpty() && !species.trimmed().isEmpty() && !petName.trimmed().isEmpty();
}

GenerationWorkflow::GenerationWorkflow(QObject *parent) : QObject(parent) {}

void GenerationWorkflow::clearFailure()
{
    m_error = AppError{};
    m_failureKind = FailureKind::None;
    m_retryAction = RetryAction::None;
}

void GenerationWorkflow::reset()
{
    m_phase = Phase::Idle;
    m_generationId.clear();
    m_outputPaths.clear();
    m_priorityReady = false;
    clearFailure();
    m_request = GenerationRequest{};
    emit changed();
}

void GenerationWorkflow::beginRecognition()
{
    // reset already clears the stored request and emits changed, so listeners see an Idle state
    // before the Recognizing one.
    reset();
    m_phase = Phase::Recognizing;
    clearFailure();
    emit changed();
}

void GenerationWorkflow::beginUpload()
{
    m_phase = Phase::Uploading;
    clearFailure();
    emit changed();
}

void GenerationWorkflow::recognitionComplete()
{
    m_phase = Phase::Recognized;
    clearFailure();
    emit changed();
}

void GenerationWorkflow::beginGeneration(const QString &generationId)
{
    m_phase = Phase::Generating;
    m_generationId = generationId.trimmed();
    m_outputPaths.clear();
    m_priorityReady = false;
    clearFailure();
    emit changed();
}

void GenerationWorkflow::markPriorityReady(const QStringList &outputPaths)
{
    // Ignored outside Generating, so a late priority result cannot revive a completed or failed
    // workflow.
    if (m_phase != Phase::Generating)
        return;
    m_priorityReady = true;
    m_outputPaths = outputPaths;
    clearFailure();
    emit changed();
}

void GenerationWorkflow::complete(const QStringList &outputPaths)
{
    m_phase = Phase::Completed;
    m_outputPaths = outputPaths;
    m_priorityReady = true;
    clearFailure();
    emit changed();
}

void GenerationWorkflow::fail(const AppError &error, FailureKind kind, RetryAction retry)
{
    m_phase = Phase::Failed;
    m_error = error;
    m_failureKind = kind;
    // A restart is lowered to no retry when no valid request is remembered, for example after
    // reset emptied it; prepareRetry checks again because a request may be remembered in between.
    m_retryAction = (retry == RetryAction::RestartGeneration && !m_request.isValid()) ? RetryAction::None : retry;
    emit changed();
}

bool GenerationWorkflow::prepareRetry()
{
    if (m_phase != Phase::Failed)
        return false;
    switch (m_retryAction) {
    case RetryAction::RestartGeneration:
        if (!m_request.isValid())
            return false;
        // The run goes back to Recognized with the stored request, so generation can be started
        // again; the id and outputs of the failed run are dropped.
        m_phase = Phase::Recognized;
        m_generationId.clear();
        m_outputPaths.clear();
        m_priorityReady = false;
        clearFailure();
        emit changed();
        return true;
    case RetryAction::ResumePolling:
        // Resuming keeps the generation id and outputs so polling can continue the same run.
        m_phase = Phase::Generating;
        clearFailure();
        emit changed();
        return true;
    case RetryAction::None:
        break;
    }
    // With no retry action, only a generation failure can be retried, and it starts over from Idle
    // through reset.
    if (m_failureKind != FailureKind::Generation)
        return false;
    reset();
    return true;
}

void GenerationWorkflow::rememberGenerationRequest(const QString &imageKey, const QString &species,
                                                   const QString &petName, const QStringList &referenceImageKeys)
{
    m_request.imageKey = imageKey.trimmed();
    m_request.species = species.trimmed();
    m_request.petName = petName.trimmed();
    m_request.referenceImageKeys.clear();
    // At most the first three reference keys are kept, trimmed; empty keys are kept here, while
    // startAvatar skips them when building its body.
    for (qsizetype i = 0; i < qMin<qsizetype>(3, referenceImageKeys.size()); ++i)
        m_request.referenceImageKeys.append(referenceImageKeys.at(i).trimmed());
}
