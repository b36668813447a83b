/*
 * Handles the generation side of the pet API: recognizing a pet photo, uploading reference photos,
 * starting avatar generation and polling its progress. Each request starts an operation, and its
 * callback applies a result only while that epoch is current. Polls also carry a sequence, so only
 * the newest poll of each kind is applied. Results are stored in m_recognition, m_avatarStart and
 * m_generation and announced by signals. Optional-action polls report only through their own
 * signals, without stored state or the last error.
 */
#include <services/PetApiService.h>

#include <QFileInfo>
#include <QPointer>

#include <services/ApiClient.h>

#include "ServiceTexts.h"

QString PetApiService::localPath(const QUrl &url)
{
    // A URL that is not a local file falls back to its string form, so a plain path passed as a
    // URL still resolves.
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

bool PetApiService::recognizePet(const QUrl &localImage)
{
    return sendPhoto(localImage, false);
}

bool PetApiService::uploadS3File(const QUrl &localImage)
{
    return sendPhoto(localImage, true);
}

// Returns false only when a local check fails, after reporting it through fail; true means a
// request was sent, and the result arrives later through onPhoto.
bool PetApiService::sendPhoto(const QUrl &localImage, bool reference)
{
    const QString operation = reference ? QStringLiteral("upload_file") : QStringLiteral("recognize_pet");
    const QFileInfo file(localPath(localImage));
    if (!file.isFile()) {
        fail(operation, AppError{AppError::Category::Storage, -1,
                                 reference ? QStringLiteral("请选择可读取的参考照片")
                                           : QStringLiteral("请选择可读取的宠物照片"),
                                 true});
        return false;
    }
    // The limit is inclusive: a file of exactly MaxPhotoBytes is accepted.
    if (file.size() > MaxPhotoBytes) {
        fail(operation, AppError{AppError::Category::Storage, -1,
                                 reference ? QStringLiteral("参考照片不能超过 30 MB")
                                           : QStringLiteral("宠物照片不能超过 30 MB"),
                                 true});
        return false;
    }
    const quint64 epoch = beginOperation(OperationKind::Interactive);
    m_client->postMultipartAuthenticated(
        reference ? QStringLiteral("/api/v1/fs/s3/upload") : QStringLiteral("/api/v1/pets/recognize"),
        file.filePath(), reference,
        [self = QPointer(this), epoch, reference](const QJsonValue &data, const AppError &error) {
            if (self)
                self->onPhoto(epoch, reference, data, error);
        });
    return true;
}

void PetApiService::onPhoto(quint64 epoch, bool reference, const QJsonValue &data, const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    endOperation(OperationKind::Interactive);
    const QString operation = reference ? QStringLiteral("upload_file") : QStringLiteral("recognize_pet");
    if (error.category != AppError::Category::None) {
        fail(operation, error);
        return;
    }
    if (!reference) {
        if (data.isObject())
            m_recognition = RecognitionResult::fromJson(data.toObject());
        // A recognition without an image key is rejected, but m_recognition keeps the parsed
        // object even then.
        if (!data.isObject() || m_recognition.imageKey.isEmpty()) {
            fail(operation, invalidResponse(QStringLiteral("宠物识别")));
            return;
        }
        setLastError(AppError{});
        emit recognitionChanged();
        return;
    }
    // An upload reply must carry a non-empty fileName, and that name is passed on through
    // uploadFinished.
    const QString fileName = data.toObject().value(QLatin1String("fileName")).toString();
    if (fileName.isEmpty()) {
        fail(operation, invalidResponse(QStringLiteral("参考照片上传")));
        return;
    }
    setLastError(AppError{});
    emit uploadFinished(fileName);
}

void PetApiService::startAvatar(const QString &imageKey, const QString &species, const QStringList &referenceImageKeys)
{
    // The body is built before validation. Up to three non-empty reference keys keep their
    // position, so keys a, empty, c give reference_1 a and reference_3 c.
    QJsonObject body{{QStringLiteral("image_key"), imageKey.trimmed()}, {QStringLiteral("species"), species.trimmed()}};
    QJsonObject references;
    for (qsizetype i = 0; i < qMin<qsizetype>(3, referenceImageKeys.size()); ++i) {
        const QString key = referenceImageKeys.at(i).trimmed();
        if (!key.isEmpty())
            references.insert(QStringLiteral("reference_%1").arg(i + 1), key);
    }
    if (!references.isEmpty())
        body.insert(QStringLiteral("reference_image_keys"), references);
    if (imageKey.trimmed().isEmpty() || species.trimmed().isEmpty()) {
        fail(QStringLiteral("start_avatar"),
             ServiceTexts::protocolError(QStringLiteral("识别结果缺少宠物图片或物种"), 44003));
        return;
    }
    // While a start is pending, further calls return silently; onAvatarStart clears the flag when
    // its reply is current.
    if (m_avatarStartPending)
        return;
    m_avatarStartPending = true;
    const quint64 epoch = beginOperation(OperationKind::Interactive);
    m_client->postJsonAuthenticated(QStringLiteral("/api/v1/pets/avatar/start"), body,
                                    [self = QPointer(this), epoch](const QJsonValue &data, const AppError &error) {
                                        if (self)
                                            self->onAvatarStart(epoch, data, error);
                                    });
}

void PetApiService::onAvatarStart(quint64 epoch, const QJsonValue &data, const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    m_avatarStartPending = false;
    endOperation(OperationKind::Interactive);
    const QString operation = QStringLiteral("start_avatar");
    if (error.category != AppError::Category::None) {
        fail(operation, error);
        return;
    }
    if (data.isObject())
        m_avatarStart = AvatarStartResult::fromJson(data.toObject());
    // Both the generation id and the pet id are required, and m_avatarStart is overwritten by a
    // parsed object even when it is then rejected.
    if (!data.isObject() || m_avatarStart.generationId.isEmpty() || m_avatarStart.petId.isEmpty()) {
        fail(operation, invalidResponse(QStringLiteral("宠物形象生成")));
        return;
    }
    setLastError(AppError{});
    emit avatarStartChanged();
}

void PetApiService::pollAvatar(const QString &petId)
{
    const QString id = petId.trimmed();
    if (id.isEmpty())
        return;
    // Uses its own sequence, apart from pollOptionalActions on the same endpoint, so neither kind
    // of poll supersedes the other.
    const quint64 sequence = ++m_avatarPollSequence;
    const quint64 epoch = beginOperation(OperationKind::Generation);
    m_client->getAuthenticated(QStringLiteral("/api/v1/pets/%1/avatar/generation").arg(encodedSegment(id)),
                               [self = QPointer(this), epoch, sequence](const QJsonValue &data, const AppError &error) {
                                   if (self)
                                       self->onAvatarPoll(epoch, sequence, data, error);
                               });
}

void PetApiService::onAvatarPoll(quint64 epoch, quint64 sequence, const QJsonValue &data, const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    // endOperation runs before the sequence check, so a superseded poll still ends its own
    // operation.
    endOperation(OperationKind::Generation);
    if (sequence != m_avatarPollSequence)
        return;
    const QString operation = QStringLiteral("poll_avatar");
    if (error.category != AppError::Category::None) {
        fail(operation, error);
        return;
    }
    if (!data.isObject()) {
        fail(operation, invalidResponse(QStringLiteral("宠物生成进度")));
        return;
    }
    m_generation = AvatarGenerationView::fromJson(data.toObject());
    setLastError(AppError{});
    emit generationChanged();
}

void PetApiService::pollOptionalActions(const QString &petId)
{
    const QString id = petId.trimmed();
    if (id.isEmpty())
        return;
    const quint64 sequence = ++m_optionalActionsPollSequence;
    const quint64 epoch = beginOperation(OperationKind::Generation);
    m_client->getAuthenticated(QStringLiteral("/api/v1/pets/%1/avatar/generation").arg(encodedSegment(id)),
                               [self = QPointer(this), epoch, sequence, id](const QJsonValue &data,
                                                                            const AppError &error) {
                                   if (self)
                                       self->onOptionalActions(epoch, sequence, id, data, error);
                               });
}

void PetApiService::onOptionalActions(quint64 epoch, quint64 sequence, const QString &petId, const QJsonValue &data,
                                      const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    endOperation(OperationKind::Generation);
    if (sequence != m_optionalActionsPollSequence)
        return;
    // Failures go to optionalActionsFailed with the pet id instead of fail, so the service's last
    // error is left unchanged.
    if (error.category != AppError::Category::None) {
        emit optionalActionsFailed(petId, error);
        return;
    }
    if (!data.isObject()) {
        emit optionalActionsFailed(petId, invalidResponse(QStringLiteral("宠物可选动作进度")));
        return;
    }
    emit optionalActionsFetched(petId, AvatarGenerationView::fromJson(data.toObject()));
}
