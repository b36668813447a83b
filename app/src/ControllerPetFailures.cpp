// Failed pet-service requests: one status toast chosen by operation and backend code, then the
// consequence for the generation, its polling, the resource download and the pet-list fetch.
#include "app/ApplicationController.h"

#include <services/PetParityRules.h>

namespace {

// Slower pace used for generation polling after a failed poll or a failed target detail request.
constexpr int FailedPollIntervalMs = 30000;

// One row of a code-to-text table read by byCode.
struct CodeText
{
    int code;
    const char *text;
};

bool isNetwork(const AppError &error)
{
    return error.category == AppError::Category::Network;
}

// The text of the first row whose code matches; `fallback` otherwise.
template<size_t N>
QString byCode(const AppError &error, const CodeText (&rows)[N], const char *fallback)
{
    for (const CodeText &row : rows) {
        if (row.code == error.code)
            return QString::fromUtf8(row.text);
    }
    return QString::fromUtf8(fallback);
}

// Texts for recognition failures by backend code; a code not listed gets the generic recognition
// failure text.
constexpr CodeText RecognitionTexts[] = {
    {30001, "参数无效"}, {42003, "图片格式不支持"}, {42004, "文件过大"},
    {42005, "宽高比不合规"}, {42006, "图片不合规"}, {60002, "上游服务错误"},
};
// The codes 42002, 42012 and 44011 listed here are also the ones handlePetOperationFailed treats
// as final for a start.
constexpr CodeText AvatarStartTexts[] = {
    {42002, "已有宠物正在生成，请稍后"}, {42012, "累计形象生成次数已达上限"}, {44003, "参数无效"},
    {44011, "自定义宠物数量已达上限"}, {50001, "服务器内部错误"},
};
constexpr CodeText PetUpdateTexts[] = {
    {30001, "路径 id 非法"}, {44001, "宠物不存在"}, {44003, "参数无效"}, {44004, "敏感内容"},
    {44007, "信息已被修改"}, {44008, "非宠物主"}, {44009, "资料已完善"}, {44010, "首次完善昵称必填"},
    {50001, "服务器内部错误"},
};

} // namespace

// Network errors get the generic network text for recognize, start and update; the name update
// after a generation start has its own two texts; operations not named fall back to the backend's
// own message.
QString ApplicationController::petOperationFailureText(const QString &operation, const AppError &error,
                                                       bool generationNameUpdate, bool postLoginFetchPending)
{
    const QString network = QStringLiteral("网络错误，请检查网络后重试");
    if (operation == QLatin1String("recognize_pet"))
        return isNetwork(error) ? network : byCode(error, RecognitionTexts, "识别失败");
    if (operation == QLatin1String("start_avatar"))
        return isNetwork(error) ? network : byCode(error, AvatarStartTexts, "生成失败，请稍后再试");
    // Checked before the general update case because the pet already exists and only its profile
    // save failed: code 44004 outside a network error gives the sensitive-name text, anything else
    // the save-failed text.
    if (operation == QLatin1String("update_pet") && generationNameUpdate)
        return error.code == 44004 && !isNetwork(error) ? QStringLiteral("宠物已开始生成，但昵称包含敏感内容")
                                                        : QStringLiteral("宠物已开始生成，但资料保存失败");
    if (operation == QLatin1String("update_pet"))
        return isNetwork(error) ? network : byCode(error, PetUpdateTexts, "保存失败");
    // Only a fetch the post-login page is waiting for gets a dedicated text; a background catalog
    // fetch shows the error message unchanged.
    if (operation == QLatin1String("fetch_pet_list") && postLoginFetchPending) {
        if (isNetwork(error))
            return QStringLiteral("宠物信息获取失败，请检查网络后重试");
        return error.message.isEmpty() ? QStringLiteral("宠物信息获取失败，请重试") : error.message;
    }
    if (operation == QLatin1String("poll_avatar") && error.code == 42001)
        return QStringLiteral("宠物生成记录不存在，请重新生成");
    if (operation == QLatin1String("create_pet_share")) {
        if (error.code == 44012)
            return QStringLiteral("宠物分享资源尚未准备好，请稍后重试");
        return error.message.isEmpty() ? QStringLiteral("分享创建失败，请重试") : error.message;
    }
    return error.message;
}

// The text is chosen once, shown as status, and copied into the error handed to the workflow, so
// the page and the toast say the same thing.
void ApplicationController::handlePetOperationFailed(const QString &operation, const AppError &error)
{
    // Share failures still set the status text below; none of the later branches matches them.
    if (operation == QLatin1String("create_pet_share") || operation == QLatin1String("fetch_pet_share"))
        handlePetShareFailed();
    if (operation == QLatin1String("start_avatar"))
        m_generationStartPending = false;
    // A failed update counts as the post-generation name update only when the API's last failed
    // update is the pet recorded for it.
    const bool nameUpdate = operation == QLatin1String("update_pet") && !m_gen.m_generationNameUpdatePetId.isEmpty()
                            && m_gen.m_generationNameUpdatePetId == m_petApi.lastFailedPetUpdateId();
    const bool postLoginPending = postLoginPetFetchPending();
    const QString text = petOperationFailureText(operation, error, nameUpdate, postLoginPending);
    setStatusMessage(text);

    AppError shown = error;
    shown.message = text;
    using Kind = GenerationWorkflow::FailureKind;
    using Retry = GenerationWorkflow::RetryAction;
    if (operation == QLatin1String("recognize_pet") || operation == QLatin1String("upload_file")) {
        m_generationPollTimer.stop();
        m_generation.fail(shown, Kind::RecognitionUnknown, Retry::None);
    } else if (operation == QLatin1String("start_avatar")) {
        m_generationPollTimer.stop();
        // These three codes end the start with no retry; any other start failure offers
        // RestartGeneration. Either way the catalog is fetched again.
        const bool final = error.code == 42002 || error.code == 42012 || error.code == 44011;
        m_generation.fail(shown, Kind::Generation, final ? Retry::None : Retry::RestartGeneration);
        requestPetReconciliation();
    } else if (operation == QLatin1String("update_pet") && nameUpdate) {
        m_gen.m_generationNameUpdatePetId.clear();
        requestPetReconciliation();
    } else if (operation == QLatin1String("poll_avatar")) {
        // Poll failures count only while generating or still polling after the first batch; a
        // missing record (42001) ends the generation as recoverable, anything else slows polling
        // to 30000 ms.
        if (m_generation.phase() == GenerationWorkflow::Phase::Generating || m_gen.m_generationPollingAfterFirstBatch) {
            if (error.code == 42001) {
                shown.recoverable = true;
                finishMissingGenerationRecord(shown);
            } else {
                m_generationPollTimer.start(FailedPollIntervalMs);
            }
        }
    } else if (operation == QLatin1String("download_file")) {
        // Optional resource downloads are handled on their own and stop here; otherwise the
        // coordinator decides whether the active download is retried, abandoned or left as it is.
        if (handleOptionalPetResourceDownloadFailure(text))
            return;
        switch (m_petResourceSync.failActiveDownload(text, resourceSyncContextIsCurrent())) {
        case PetResourceSyncCoordinator::DownloadOutcome::RetryScheduled:
            retryActivePetResourceDownload(text);
            break;
        case PetResourceSyncCoordinator::DownloadOutcome::Abandoned:
            notifyPetResourceSyncStopped();
            break;
        default:
            break;
        }
    } else if (operation == QLatin1String("fetch_pet_list")) {
        // The post-login error page opens on the next turn, and the catalog retry timer restarts
        // while the user is still signed in.
        if (postLoginPending)
            showPostLoginPetFetchError();
        if (m_session.signedIn())
            m_petCatalogRetryTimer.start();
    }
}

// Only failed detail requests for the generation target or for the pet whose resource sync failed
// are acted on; all others are ignored.
void ApplicationController::handlePetDetailFailed(const QString &petId, const AppError &error)
{
    const QString id = petId.trimmed();
    if (!m_session.signedIn() || id.isEmpty())
        return;
    // 44001 and 44008 are terminal: neither is retried.
    const bool terminal = error.code == 44001 || error.code == 44008;
    if (id == m_gen.m_generationTargetPetId
        && (m_gen.m_generationDetailRequested || m_gen.m_generationSyncStage != 0
            || m_gen.m_generationPollingAfterFirstBatch)) {
        if (terminal) {
            finishTerminalPetDetailFailure(error);
        } else {
            m_gen.m_generationDetailRequested = false;
            m_generationPollTimer.start(FailedPollIntervalMs);
        }
        return;
    }
    // For the pet whose sync failed, a terminal error cancels the sync and fetches the catalog
    // again; any other error reports a sync failure with the network text, the backend message or
    // a default.
    if (id == m_petResourceSyncPet.id && m_petResourceSync.failed()) {
        if (terminal) {
            cancelPetResourceOperations();
            setStatusMessage(error.code == 44008 ? QStringLiteral("无权访问该宠物")
                                                 : QStringLiteral("宠物不存在或已删除"));
            requestPetReconciliation();
        } else {
            failPetResourceSync(isNetwork(error)            ? QStringLiteral("网络错误，请检查网络后重试")
                                : !error.message.isEmpty() ? error.message
                                                           : QStringLiteral("宠物信息获取失败，正在重试"));
        }
    }
}

// Ends everything tied to the generation target: polling, resource work, a pending selection of it
// and the resource wait. Only a live generation is failed, with restart offered for 44001 and none
// for 44008, before the catalog is fetched again.
void ApplicationController::finishTerminalPetDetailFailure(const AppError &error)
{
    m_generationPollTimer.stop();
    cancelPetResourceOperations();
    if (pendingPetSelectionId() == m_gen.m_generationTargetPetId)
        setPendingPetSelection(QString());
    m_gen.stopResourceWait();
    const QString text = error.code == 44008 ? QStringLiteral("无权访问该宠物") : QStringLiteral("宠物不存在或已删除");
    if (m_generation.phase() == GenerationWorkflow::Phase::Generating) {
        AppError shown = error;
        shown.message = text;
        m_generation.fail(shown, GenerationWorkflow::FailureKind::Generation,
                          error.code == 44001 ? GenerationWorkflow::RetryAction::RestartGeneration
                                              : GenerationWorkflow::RetryAction::None);
    }
    setStatusMessage(text);
    requestPetReconciliation();
}
