// Creating a pet from photos: the guards (signed in, one custom pet per account, nothing else
// generating or downloading), the recognition of the main photo, the reference uploads one at a
// time, and the request that starts the avatar generation.
#include "app/ApplicationController.h"


namespace {

// The status texts shared by the guards below: sign in first, a resource download in progress,
// another pet already generating, and the custom pet limit reached.
const QString SignInFirst = QStringLiteral("请先登录再生成宠物形象");
const QString DownloadRunning = QStringLiteral("宠物资源正在下载，请完成同步后再创建");
const QString GenerationRunning = QStringLiteral("已有宠物正在生成，请等待完成后再创建");
const QString LimitReached = QStringLiteral("自定义宠物数量已达上限");

// The generation poll timer is reset to this pace at each new recognition; failure handling starts
// that timer at 30000 ms, so a fresh creation returns to polling every 15000 ms.
constexpr int PollIntervalMs = 15000;

// Wraps a recognition rejection as a Backend-category error with the given code and message, ready
// for GenerationWorkflow::fail.
AppError recognitionError(int code, const QString &message)
{
    return AppError{AppError::Category::Backend, code, message, true};
}

} // namespace

// Creation is locked while any part of an earlier creation is live: a start request not yet
// answered, a generated pet awaiting catalog confirmation, a resource sync running or failed, or
// the workflow anywhere from recognition through generation; phases not listed do not lock.
bool ApplicationController::petCreationLocked() const
{
    using Phase = GenerationWorkflow::Phase;
    const Phase phase = m_generation.phase();
    return m_generationStartPending || m_gen.m_awaitingGenerationCatalogAuthorization || m_petResourceSync.syncing()
           || m_petResourceSync.failed() || phase == Phase::Recognizing || phase == Phase::Uploading
           || phase == Phase::Recognized || phase == Phase::Generating;
}

// `blocked` goes to the policy with the used and available capacity from the last catalog;
// startPetRecognition passes whether a pet is generating, while preparePetCreation and
// confirmPetGeneration pass false.
bool ApplicationController::petCreationAllowed(bool blocked) const
{
    return PetCatalogBuildPolicy::additionalCreationAllowed(m_petProfiles.usedCapacity(), blocked,
                                                            m_petProfiles.availableCapacity());
}

// Returns true only when a new pet may be started; otherwise it sets the reason as status and,
// where it can, leads the user back to the work in progress.
bool ApplicationController::preparePetCreation()
{
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn()) {
        setStatusMessage(SignInFirst);
        return false;
    }
    const QString generating = generatingPetId();
    const bool locked = petCreationLocked();
    // With nothing in progress only capacity remains to check; at the limit the limit message is
    // shown.
    if (!locked && generating.isEmpty()) {
        if (petCreationAllowed(false))
            return true;
        showPetCreationLimit();
        return false;
    }
    // A pet already generating on the backend re-attaches local state to it: it becomes the
    // target, the workflow enters Generating if it is not there yet, polling restarts and the
    // generation page opens.
    if (!generating.isEmpty()) {
        m_gen.m_generationTargetPetId = generating;
        if (m_generation.phase() != GenerationWorkflow::Phase::Generating)
            m_generation.beginGeneration(QString());
        retryGenerationPoll();
        openPetGenerationPage();
    }
    // A failed download is retried here, so the user's attempt also restarts the sync that blocks
    // creation.
    if (m_petResourceSync.failed())
        retryPetResourceSync();
    // The download message wins whenever a sync is running or failed; every other blocking case
    // gets the generation message.
    setStatusMessage(m_petResourceSync.syncing() || m_petResourceSync.failed() ? DownloadRunning : GenerationRunning);
    return false;
}

void ApplicationController::openPetGenerationPage()
{
    showPetGenerationPage(true);
}

// The limit shown is the catalog's maximum capacity capped by the policy's maximum, with the
// policy's value used when the catalog reported none above zero; a catalog maximum of 5 against a
// policy maximum of 3 shows 3.
void ApplicationController::showPetCreationLimit()
{
    const int maximum = PetCatalogBuildPolicy::maximumCustomPets();
    const int capacity = m_petProfiles.maximumCapacity() > 0 ? m_petProfiles.maximumCapacity() : maximum;
    setStatusMessage(PetCatalogBuildPolicy::creationLimitMessage(qMin(capacity, maximum)));
}

bool ApplicationController::startPetRecognition(const QUrl &localImage, const QVariantList &referenceImages)
{
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn()) {
        setStatusMessage(SignInFirst);
        return false;
    }
    const QString generating = generatingPetId();
    const bool locked = petCreationLocked();
    // Unlike preparePetCreation, a pet that is already generating is passed to the policy as
    // blocking instead of being re-attached.
    if (locked || !petCreationAllowed(!generating.isEmpty())) {
        setStatusMessage(m_petResourceSync.syncing() || m_petResourceSync.failed() ? DownloadRunning
                         : !generating.isEmpty() || locked                           ? GenerationRunning
                                                                                     : LimitReached);
        return false;
    }
    // From here the state of any earlier creation is dropped: the pending selection, polling,
    // resource operations, generation bookkeeping and previous recognition results.
    setPendingPetSelection(QString());
    m_generationPollTimer.stop();
    cancelPetResourceOperations();
    m_gen.reset();

    m_referencePhotos.clear();
    m_referencePhotoSlots.clear();
    m_referenceUploadSlot = -1;
    // Three empty keys, one per reference slot, so the start request always carries three entries
    // positioned by slot even when some photos are missing.
    m_referenceImageKeys = QStringList(3, QString());
    m_recognition = RecognitionResult();
    m_petResourceLocalPaths.clear();
    m_pendingPetName.clear();
    m_recognizedSpecies.clear();
    // At most three reference entries are read, each either a QUrl or a string; empty ones are
    // skipped but each kept photo remembers its slot, so entries [a, empty, c] give photos a, c
    // with slots 0, 2 while key 1 stays empty.
    for (int slot = 0; slot < qMin<qsizetype>(referenceImages.size(), 3); ++slot) {
        const QVariant entry = referenceImages.at(slot);
        const QUrl url = entry.metaType().id() == QMetaType::QUrl ? entry.toUrl() : QUrl(entry.toString());
        if (url.isEmpty())
            continue;
        m_referencePhotos.append(url);
        m_referencePhotoSlots.append(slot);
    }

    m_generationPollTimer.setInterval(PollIntervalMs);
    // The preview signal is emitted only when there was a preview to clear.
    if (!m_generatedPetPhotoSource.isEmpty()) {
        m_generatedPetPhotoSource = QUrl();
        emit generationPreviewChanged();
    }
    m_generation.beginRecognition();
    // A request that cannot be sent fails the workflow at once with the API's last error;
    // otherwise handleRecognitionReady takes over when the answer arrives.
    if (!m_petApi.recognizePet(localImage)) {
        m_generation.fail(m_petApi.lastError(), GenerationWorkflow::FailureKind::RecognitionUnknown,
                          GenerationWorkflow::RetryAction::None);
        return false;
    }
    return true;
}

void ApplicationController::handleRecognitionReady()
{
    // Answers arriving after the workflow has left Recognizing are ignored.
    if (m_generation.phase() != GenerationWorkflow::Phase::Recognizing)
        return;
    m_recognition = m_petApi.recognition();
    const QString scene = m_recognition.scene;
    if (scene == QLatin1String("supported")) {
        // An empty detected type falls back to the species kept from earlier; both an image key
        // and a species are needed to continue.
        QString type = m_recognition.detectedType.trimmed();
        if (type.isEmpty())
            type = m_recognizedSpecies;
        if (!m_recognition.imageKey.isEmpty() && !type.isEmpty()) {
            m_recognizedSpecies = type;
            // With reference photos the workflow moves to Uploading and sends them one at a time;
            // without any it is recognized at once.
            if (!m_referencePhotos.isEmpty()) {
                m_generation.beginUpload();
                startNextReferenceUpload();
            } else {
                m_generation.recognitionComplete();
            }
            return;
        }
    }
    AppError error;
    GenerationWorkflow::FailureKind kind = GenerationWorkflow::FailureKind::RecognitionUnknown;
    // A "supported" scene missing its key or type also ends here, with its own code; only
    // "not_cat_dog" is classed as unsupported, every other scene as unknown.
    if (scene == QLatin1String("supported")) {
        error = recognitionError(44003, QStringLiteral("未识别到支持的猫或狗，请更换清晰照片"));
    } else if (scene == QLatin1String("not_cat_dog")) {
        error = recognitionError(42000, QStringLiteral("暂不支持这类宠物，请上传猫咪或狗狗照片"));
        kind = GenerationWorkflow::FailureKind::RecognitionUnsupported;
    } else if (scene == QLatin1String("multiple_pets")) {
        error = recognitionError(42000, QStringLiteral("检测到多只宠物，请单只入镜"));
    } else {
        error = recognitionError(42000, QStringLiteral("未能识别宠物，请重新上传"));
    }
    m_generation.fail(error, kind, GenerationWorkflow::RetryAction::None);
    setStatusMessage(error.message);
}

// Used when the photo and slot lists, or the active slot, are out of step; the error is Protocol
// category with code -1.
void ApplicationController::failReferenceSlotState()
{
    m_generation.fail(AppError{AppError::Category::Protocol, -1, QStringLiteral("辅助参考图槽位状态无效"), true},
                      GenerationWorkflow::FailureKind::RecognitionUnknown, GenerationWorkflow::RetryAction::None);
}

// Each call takes the next photo and its slot from the front of both lists;
// handleReferenceUploaded stores the key and calls back here, so uploads run strictly one after
// another until the list is empty and the workflow becomes Recognized.
void ApplicationController::startNextReferenceUpload()
{
    if (m_generation.phase() != GenerationWorkflow::Phase::Uploading)
        return;
    if (m_referencePhotos.isEmpty()) {
        m_generation.recognitionComplete();
        return;
    }
    if (m_referencePhotoSlots.isEmpty()) {
        failReferenceSlotState();
        return;
    }
    m_referenceUploadSlot = m_referencePhotoSlots.takeFirst();
    const QUrl photo = m_referencePhotos.takeFirst();
    // On a failed send the active slot is cleared, so a late upload answer fails the slot check
    // instead of writing a key.
    if (!m_petApi.uploadS3File(photo)) {
        m_referenceUploadSlot = -1;
        m_generation.fail(m_petApi.lastError(), GenerationWorkflow::FailureKind::RecognitionUnknown,
                          GenerationWorkflow::RetryAction::None);
    }
}

void ApplicationController::handleReferenceUploaded(const QString &fileKey)
{
    if (m_generation.phase() != GenerationWorkflow::Phase::Uploading)
        return;
    // The slot must be one set by startNextReferenceUpload and lie within the three keys; -1 means
    // no upload was expected.
    if (m_referenceUploadSlot < 0 || m_referenceUploadSlot >= m_referenceImageKeys.size()) {
        failReferenceSlotState();
        return;
    }
    m_referenceImageKeys[m_referenceUploadSlot] = fileKey;
    m_referenceUploadSlot = -1;
    startNextReferenceUpload();
}

// Requires the Recognized phase, and repeats the guards because the situation may have changed
// while the user was naming the pet.
bool ApplicationController::confirmPetGeneration(const QString &petName)
{
    if (!m_runtimeConfig.networkRequestsEnabled || m_generation.phase() != GenerationWorkflow::Phase::Recognized)
        return false;
    const QString generating = generatingPetId();
    // Here waiting for catalog confirmation counts as a download, whereas startPetRecognition
    // covers it through the lock and shows the generation message.
    const bool downloadBusy = m_petResourceSync.syncing() || m_petResourceSync.failed()
                              || m_gen.m_awaitingGenerationCatalogAuthorization;
    if (m_generationStartPending || downloadBusy || !generating.isEmpty() || !petCreationAllowed(false)) {
        setStatusMessage(downloadBusy                                                  ? DownloadRunning
                         : !generating.isEmpty() || m_generationStartPending ? GenerationRunning
                                                                                       : LimitReached);
        return false;
    }
    const QString name = petName.trimmed();
    if (name.isEmpty()) {
        setStatusMessage(QStringLiteral("请填写宠物昵称"));
        return false;
    }
    if (m_recognition.imageKey.isEmpty() || m_recognizedSpecies.isEmpty()) {
        setStatusMessage(QStringLiteral("识别结果缺少必要字段"));
        return false;
    }
    // The name and request inputs are stored before sending; m_generationStartPending keeps
    // creation locked until the answer, and handlePetOperationFailed clears it when start_avatar
    // fails.
    m_pendingPetName = name;
    m_generation.rememberGenerationRequest(m_recognition.imageKey, m_recognizedSpecies, name, m_referenceImageKeys);
    m_generationStartPending = true;
    m_petApi.startAvatar(m_recognition.imageKey, m_recognizedSpecies, m_referenceImageKeys);
    return true;
}

// Asks the catalog whether the generated pet is complete; resetting the retry count gives
// reconcileCatalogGenerationCompletion its fast retries again, and updating the timestamp keeps
// reconcilePetsOnReturn from fetching again straight away.
void ApplicationController::requestGenerationCatalogAuthorization()
{
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn())
        return;
    m_petCatalogRetryTimer.stop();
    m_catalogAuthorizationRetries = 0;
    m_lastPetReconciliationAt = petCatalogNow();
    m_petApi.fetchPetList(m_session.userId());
}
