/*
 * Creates and fetches public pet shares through the API client. Both requests register an
 * Interactive operation, check in their reply that the service still exists and the epoch is
 * current, and end the operation before looking at the result. They then either fail with the
 * error or fill in the share's media URLs, clear the last error and emit the share.
 */
#include <services/PetApiService.h>

#include <QPointer>

#include <services/ApiClient.h>

#include "ServiceTexts.h"

// Fills the cover and photo URLs from the client's request builder for share media; without a
// client or share id the URLs stay as they were, and an empty file name gives an empty URL.
void PetApiService::populatePublicMediaUrls(PetShareView &share) const
{
    const QString shareId = share.shareId.trimmed();
    if (!m_client || shareId.isEmpty())
        return;
    const auto mediaUrl = [this, &shareId](const QString &fileName) {
        if (fileName.trimmed().isEmpty())
            return QUrl();
        return m_client
            ->makeRequest(QStringLiteral("/api/v1/shares/%1/media/%2").arg(encodedSegment(shareId), encodedSegment(fileName)),
                          false)
            .url();
    };
    share.coverUrl = mediaUrl(share.coverFileName);
    share.petPhotoUrl = mediaUrl(share.petPhotoFileName);
}

void PetApiService::createPetShare(const QString &petId, const QString &displayPetName, bool hidePetName,
                                   std::function<void(const PetShareView &)> callback)
{
    const QString operation = QStringLiteral("create_pet_share");
    const QString id = petId.trimmed();
    // An empty id fails before any operation begins, so the busy counters never move.
    if (id.isEmpty()) {
        fail(operation, ServiceTexts::protocolError(ServiceTexts::emptyPetId(), 44003));
        return;
    }
    const quint64 epoch = beginOperation(OperationKind::Interactive);
    const QJsonObject body{{QStringLiteral("display_pet_name"), displayPetName.trimmed()},
                           {QStringLiteral("hide_pet_name"), hidePetName}};
    m_client->postJsonAuthenticated(
        QStringLiteral("/api/v1/pets/%1/shares").arg(encodedSegment(id)), body,
        [self = QPointer(this), epoch, operation, callback = std::move(callback)](const QJsonValue &data,
                                                                                  const AppError &error) {
            // A reply arriving after the service is gone, or whose epoch operationIsCurrent
            // rejects, returns before endOperation; cancelPending, which advances the epoch, has
            // already zeroed the counters.
            if (!self || !self->operationIsCurrent(epoch))
                return;
            self->endOperation(OperationKind::Interactive);
            if (error.category != AppError::Category::None) {
                self->fail(operation, error);
                return;
            }
            PetShareView share = PetShareView::fromJson(data.toObject());
            // A created share must carry both a share id and a share URL.
            if (!data.isObject() || share.shareId.trimmed().isEmpty() || share.shareUrl.trimmed().isEmpty()) {
                self->fail(operation, invalidResponse(QStringLiteral("宠物分享")));
                return;
            }
            self->populatePublicMediaUrls(share);
            self->setLastError(AppError{});
            // The callback runs only for status "generating" or "ready", while petShareCreated is
            // emitted for any valid share.
            if (callback && (share.status == QLatin1String("generating") || share.status == QLatin1String("ready")))
                callback(share);
            // Checked again because the callback may destroy the service.
            if (self)
                emit self->petShareCreated(share);
        });
}

void PetApiService::fetchPetShare(const QString &shareId)
{
    const QString operation = QStringLiteral("fetch_pet_share");
    const QString id = shareId.trimmed();
    if (id.isEmpty()) {
        fail(operation, ServiceTexts::protocolError(QStringLiteral("分享码不能为空"), 44003));
        return;
    }
    const quint64 epoch = beginOperation(OperationKind::Interactive);
    // Fetching goes unauthenticated and, unlike creation, accepts a reply without a share URL.
    m_client->getJsonUnauthenticated(
        QStringLiteral("/api/v1/shares/%1").arg(encodedSegment(id)),
        [self = QPointer(this), epoch, operation](const QJsonValue &data, const AppError &error) {
            if (!self || !self->operationIsCurrent(epoch))
                return;
            self->endOperation(OperationKind::Interactive);
            if (error.category != AppError::Category::None) {
                self->fail(operation, error);
                return;
            }
            PetShareView share = PetShareView::fromJson(data.toObject());
            if (!data.isObject() || share.shareId.trimmed().isEmpty()) {
                self->fail(operation, invalidResponse(QStringLiteral("宠物分享")));
                return;
            }
            self->populatePublicMediaUrls(share);
            self->setLastError(AppError{});
            emit self->petShareFetched(share);
        });
}
