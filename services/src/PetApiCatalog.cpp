/*
 * Fetches the pet list, the current pet and single pet details from the backend, sends pet
 * updates, and keeps the service's cached catalog in line with the replies. Each request takes an
 * operation epoch from beginOperation, and a callback is applied only while that epoch is current;
 * list, single-pet and detail requests also carry a sequence, so only the latest request of its
 * kind wins. List, detail and update requests also take a value of the shared m_catalogRevision
 * counter. Per-pet records keep the revision they were stored at, so an older reply never
 * overwrites a record written by a newer one.
 */
#include <services/PetApiService.h>

#include <QPointer>

#include <services/ApiClient.h>
#include <services/PetParityRules.h>

#include "ServiceTexts.h"

namespace {

// Backend code for a user with no pet; the list and single-pet fetches treat it as an empty
// result, not a failure.
constexpr int NoPetCode = 44001;

bool usesCustomSlot(const PetInfo &pet)
{
    // A pet uses a custom slot when its avatar status, trimmed and case-insensitive, is success,
    // or when PetParityRules reports it as generating.
    return pet.avatarStatus.trimmed().toLower() == QLatin1String("success")
           || PetParityRules::isGenerating(pet.avatarStatus);
}

} // namespace

void PetApiService::fetchPetList(const QString &expectedUserId)
{
    const QString userId = expectedUserId.trimmed();
    // Both counters are raised before sending, so onPetList can tell the newest list request and
    // can order this reply against detail and update replies.
    const quint64 sequence = ++m_petListSequence;
    const quint64 revision = ++m_catalogRevision;
    const quint64 epoch = beginOperation(OperationKind::Catalog);
    m_client->getAuthenticated(PetCatalogBuildPolicy::listEndpoint(),
                               [self = QPointer(this), epoch, sequence, revision, userId](const QJsonValue &data,
                                                                                           const AppError &error) {
                                   if (self)
                                       self->onPetList(epoch, sequence, revision, userId, data, error);
                               });
}

void PetApiService::onPetList(quint64 epoch, quint64 sequence, quint64 revision, const QString &expectedUserId,
                              const QJsonValue &data, const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    // endOperation runs before the sequence check, so a reply superseded by a newer list request
    // still ends its own operation.
    endOperation(OperationKind::Catalog);
    if (sequence != m_petListSequence)
        return;
    const QString operation = QStringLiteral("fetch_pet_list");
    const QString noun = QStringLiteral("宠物列表");

    PetListResult result;
    // Code 44001 gives an empty list whose available capacity equals the maximum; if the maximum
    // were 3, available would also be 3.
    if (error.code == NoPetCode) {
        result.capacity.max = PetCatalogBuildPolicy::maximumCustomPets();
        result.capacity.available = result.capacity.max;
    } else if (error.category != AppError::Category::None) {
        fail(operation, error);
        return;
    } else if (!data.isObject()) {
        fail(operation, invalidResponse(noun));
        return;
    } else if (PetCatalogBuildPolicy::catalogProtocol() == 0) {
        const PetInfo pet = PetInfo::fromJson(data.toObject());
        if (pet.id.trimmed().isEmpty()) {
            fail(operation, invalidResponse(noun));
            return;
        }
        result.pets = {pet};
        result.capacity.used = usesCustomSlot(pet) ? 1 : 0;
        result.capacity.max = PetCatalogBuildPolicy::maximumCustomPets();
        result.capacity.available = qMax(0, result.capacity.max - result.capacity.used);
    } else {
        const QJsonObject object = data.toObject();
        if (!object.value(QLatin1String("pets")).isArray() || !object.value(QLatin1String("capacity")).isObject()) {
            fail(operation, invalidResponse(noun));
            return;
        }
        result = PetListResult::fromJson(object);
        const int counted = int(std::count_if(result.pets.cbegin(), result.pets.cend(), usesCustomSlot));
        const PetCapacity &c = result.capacity;
        // Server capacity must be self-consistent and must match the local count. For example,
        // used 2 with max 3 needs available 1 and exactly two pets whose status is success or
        // generating.
        if (c.used < 0 || c.max < 0 || c.used > c.max || c.available != c.max - c.used || c.used != counted) {
            fail(operation, invalidResponse(QStringLiteral("宠物列表容量")));
            return;
        }
    }

    // An empty id, a repeated id or, when a user is expected, another user's pet rejects the whole
    // list; ids are compared trimmed.
    QSet<QString> seen;
    for (const PetInfo &pet : std::as_const(result.pets)) {
        const QString id = pet.id.trimmed();
        QString problem;
        if (id.isEmpty())
            problem = QStringLiteral("宠物列表包含无效宠物 ID");
        else if (seen.contains(id))
            problem = QStringLiteral("宠物列表包含重复宠物 ID");
        else if (!expectedUserId.isEmpty() && pet.userId.trimmed() != expectedUserId)
            problem = ServiceTexts::foreignPet();
        if (!problem.isEmpty()) {
            fail(operation, ServiceTexts::protocolError(problem));
            return;
        }
        seen.insert(id);
    }

    QSet<QString> ids;
    QHash<QString, PetInfo> records;
    QHash<QString, quint64> revisions;
    // A cached record stored at a newer revision than this list replaces the listed entry, in the
    // result as well. For example, with the list at revision 5 and a record from a later update at
    // 7, the record and its 7 are kept; otherwise the listed pet is stored at 5.
    for (PetInfo &pet : result.pets) {
        const QString id = pet.id.trimmed();
        ids.insert(id);
        const quint64 stored = m_petRecordRevisions.value(id, 0);
        if (m_petRecords.contains(id) && stored > revision) {
            pet = m_petRecords.value(id);
            records.insert(id, pet);
            revisions.insert(id, stored);
        } else {
            records.insert(id, pet);
            revisions.insert(id, revision);
        }
    }
    // Cached pets that are missing from the list survive only when they were stored at a revision
    // newer than the list; older unlisted records are dropped.
    for (auto it = m_petRecords.constBegin(); it != m_petRecords.constEnd(); ++it) {
        if (records.contains(it.key()))
            continue;
        const quint64 stored = m_petRecordRevisions.value(it.key(), 0);
        if (stored > revision) {
            records.insert(it.key(), it.value());
            revisions.insert(it.key(), stored);
        }
    }
    const QString currentId = m_currentPet.id.trimmed();
    // The current pet is cleared only when it has an id that the new list no longer contains.
    const bool clearCurrent = !currentId.isEmpty() && !ids.contains(currentId);

    // State is committed only after every check has passed, so a rejected list leaves the previous
    // pets, capacity and records unchanged.
    m_pets = result.pets;
    m_listedPetIds = ids;
    m_capacity = result.capacity;
    m_petRecords = records;
    m_petRecordRevisions = revisions;
    if (clearCurrent) {
        m_currentPet = PetInfo{};
        emit currentPetChanged();
    }
    setLastError(AppError{});
    emit petsChanged();
    emit capacityChanged();
    emit petListFetched(result);
}

void PetApiService::fetchPet(const QString &expectedUserId, const QString &expectedPetId)
{
    const QString userId = expectedUserId.trimmed();
    const QString petId = expectedPetId.trimmed();
    // No catalog revision is taken; this reply only replaces m_currentPet and never touches the
    // cached records.
    const quint64 sequence = ++m_petRequestSequence;
    const quint64 epoch = beginOperation(OperationKind::Catalog);
    m_client->getAuthenticated(QStringLiteral("/api/v1/pets"),
                               [self = QPointer(this), epoch, sequence, userId, petId](const QJsonValue &data,
                                                                                       const AppError &error) {
                                   if (self)
                                       self->onPet(epoch, sequence, userId, petId, data, error);
                               });
}

void PetApiService::onPet(quint64 epoch, quint64 sequence, const QString &expectedUserId, const QString &expectedPetId,
                          const QJsonValue &data, const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    endOperation(OperationKind::Catalog);
    if (sequence != m_petRequestSequence)
        return;
    const QString operation = QStringLiteral("fetch_pet");
    PetInfo pet;
    if (error.code == NoPetCode) {
        // No pet on the backend: the default record.
    } else if (error.category != AppError::Category::None) {
        fail(operation, error);
        return;
    } else if (!data.isObject()) {
        fail(operation, invalidResponse(QStringLiteral("宠物资料")));
        return;
    } else {
        pet = PetInfo::fromJson(data.toObject());
    }
    // With no pet (empty id) the owner check is skipped. An expected pet id still needs a match,
    // so code 44001 fails when a specific pet is expected.
    if (!expectedUserId.isEmpty() && !pet.id.trimmed().isEmpty() && pet.userId.trimmed() != expectedUserId) {
        fail(operation, ServiceTexts::protocolError(ServiceTexts::foreignPet()));
        return;
    }
    if (!expectedPetId.isEmpty() && pet.id.trimmed() != expectedPetId) {
        fail(operation, ServiceTexts::protocolError(QStringLiteral("宠物资源与当前生成任务不匹配")));
        return;
    }
    m_currentPet = pet;
    setLastError(AppError{});
    emit currentPetChanged();
    emit petFetched(m_currentPet);
}

void PetApiService::fetchPetById(const QString &petId, const QString &expectedUserId)
{
    const QString id = petId.trimmed();
    if (id.isEmpty()) {
        m_lastFailedPetUpdateId.clear();
        // An empty id fails at once through failPetDetail, and no request is sent.
        failPetDetail(id, ServiceTexts::protocolError(ServiceTexts::emptyPetId(), 44003));
        return;
    }
    const QString userId = expectedUserId.trimmed();
    // Sequences are kept per pet id, so details of different pets can be in flight together, while
    // a newer request for the same pet supersedes the older one.
    const quint64 sequence = m_petDetailSequences.value(id, 0) + 1;
    m_petDetailSequences.insert(id, sequence);
    const quint64 revision = ++m_catalogRevision;
    const quint64 epoch = beginOperation(OperationKind::Catalog);
    m_client->getAuthenticated(PetCatalogBuildPolicy::detailEndpoint(id),
                               [self = QPointer(this), epoch, sequence, revision, id, userId](const QJsonValue &data,
                                                                                              const AppError &error) {
                                   if (self)
                                       self->onPetDetail(epoch, sequence, revision, id, userId, data, error);
                               });
}

void PetApiService::onPetDetail(quint64 epoch, quint64 sequence, quint64 revision, const QString &petId,
                                const QString &expectedUserId, const QJsonValue &data, const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    endOperation(OperationKind::Catalog);
    // The reply is dropped when it has been superseded for this pet, or when a record stored at a
    // newer revision, for example from a later update, already exists.
    if (m_petDetailSequences.value(petId, 0) != sequence || m_petRecordRevisions.value(petId, 0) > revision)
        return;
    if (error.category != AppError::Category::None) {
        failPetDetail(petId, error);
        return;
    }
    if (!data.isObject()) {
        failPetDetail(petId, invalidResponse(QStringLiteral("宠物详情")));
        return;
    }
    const PetInfo pet = PetInfo::fromJson(data.toObject());
    // The detail must carry exactly the requested trimmed id.
    if (pet.id.trimmed() != petId) {
        failPetDetail(petId, ServiceTexts::protocolError(QStringLiteral("宠物详情与请求 ID 不匹配")));
        return;
    }
    if (!expectedUserId.isEmpty() && pet.userId.trimmed() != expectedUserId) {
        failPetDetail(petId, ServiceTexts::protocolError(ServiceTexts::foreignPet()));
        return;
    }
    storeRecord(petId, pet, revision);
    emit petDetailFetched(pet);
}

// Writes the record with its revision and copies it into the first listed pet and into the current
// pet with the same trimmed id. Change signals fire only for the views that changed, after the
// last error is cleared.
void PetApiService::storeRecord(const QString &petId, const PetInfo &pet, quint64 revision)
{
    m_petRecords.insert(petId, pet);
    m_petRecordRevisions.insert(petId, revision);
    bool listChanged = false;
    for (PetInfo &listed : m_pets) {
        if (listed.id.trimmed() == petId) {
            listed = pet;
            listChanged = true;
            break;
        }
    }
    const bool currentChanged = m_currentPet.id.trimmed() == petId;
    if (currentChanged)
        m_currentPet = pet;
    setLastError(AppError{});
    if (listChanged)
        emit petsChanged();
    if (currentChanged)
        emit currentPetChanged();
}

// Reports through setLastError and its own signals instead of fail, so listeners get both the
// generic failure and the pet id it concerns.
void PetApiService::failPetDetail(const QString &petId, const AppError &error)
{
    setLastError(error);
    emit operationFailed(QStringLiteral("fetch_pet_detail"), error);
    emit petDetailFailed(petId.trimmed(), error);
}

void PetApiService::updatePet(const QString &petId, const QVariantMap &fields)
{
    const QString id = petId.trimmed();
    if (id.isEmpty()) {
        fail(QStringLiteral("update_pet"), ServiceTexts::protocolError(ServiceTexts::emptyPetId(), 44003));
        return;
    }
    QJsonObject body;
    // Only these keys are forwarded; any other entry in fields is ignored.
    for (const char *key : {"pet_name", "personality", "gender", "owner_call", "birthday"}) {
        const QString name = QString::fromLatin1(key);
        if (fields.contains(name))
            body.insert(name, QJsonValue::fromVariant(fields.value(name)));
    }
    const QString firstComplete = QStringLiteral("is_first_complete");
    // is_first_complete is sent only when it converts to a nonzero integer, so a zero or false
    // value is never sent.
    if (fields.contains(firstComplete) && fields.value(firstComplete).toInt() != 0)
        body.insert(firstComplete, QJsonValue::fromVariant(fields.value(firstComplete)));
    const quint64 revision = ++m_catalogRevision;
    const quint64 epoch = beginOperation(OperationKind::Interactive);
    m_client->postJsonAuthenticated(QStringLiteral("/api/v1/pets/%1/update").arg(encodedSegment(id)), body,
                                    [self = QPointer(this), epoch, revision, id](const QJsonValue &data,
                                                                                 const AppError &error) {
                                        if (self)
                                            self->onPetUpdate(epoch, revision, id, data, error);
                                    });
}

void PetApiService::onPetUpdate(quint64 epoch, quint64 revision, const QString &petId, const QJsonValue &data,
                                const AppError &error)
{
    if (!operationIsCurrent(epoch))
        return;
    endOperation(OperationKind::Interactive);
    // Dropped when a newer revision is already stored for this pet. A failure below records the
    // pet id in m_lastFailedPetUpdateId, and a success clears it.
    if (m_petRecordRevisions.value(petId, 0) > revision)
        return;
    const QString operation = QStringLiteral("update_pet");
    if (error.category != AppError::Category::None) {
        m_lastFailedPetUpdateId = petId;
        fail(operation, error);
        return;
    }
    // A non-object reply is parsed as an empty QJsonObject, and the condition below rejects it
    // either way.
    const PetInfo pet = PetInfo::fromJson(data.toObject());
    if (!data.isObject() || pet.id.trimmed() != petId) {
        m_lastFailedPetUpdateId = petId;
        fail(operation, invalidResponse(QStringLiteral("宠物资料更新")));
        return;
    }
    m_lastFailedPetUpdateId.clear();
    storeRecord(petId, pet, revision);
    emit petUpdated(pet);
}
