/*
 * Tracks the service's asynchronous API work and the pet selection held in memory. beginOperation
 * and endOperation keep one total counter plus one counter per OperationKind, and emit a per-kind
 * busy signal, busyChanged or anyBusyChanged only when a counter crosses zero. cancelPending
 * advances the operation epoch that beginOperation hands out and zeroes every counter. Errors go
 * through fail, which records the last error and emits operationFailed. reset builds on
 * cancelPending and then clears every cached pet, capacity and generation value.
 */
#include <services/PetApiService.h>

#include <QFile>

#include <services/ApiClient.h>

#include "ServiceTexts.h"

int PetCatalogBuildPolicy::catalogProtocol()
{
    return 0;
}

QString PetCatalogBuildPolicy::listEndpoint()
{
    return QStringLiteral("/api/v1/pets");
}

QString PetCatalogBuildPolicy::detailEndpoint(const QString &)
{
    return QStringLiteral("/api/v1/pets");
}

int PetCatalogBuildPolicy::maximumCustomPets()
{
    return 1;
}

QString PetCatalogBuildPolicy::creationLimitMessage(int)
{
    return QStringLiteral("内测期间可创建一只定制宠物，正式版将开放更多名额，敬请期待～");
}

bool PetCatalogBuildPolicy::additionalCreationAllowed(int usedCustomPets, bool generationRunning, int availableSlots)
{
    // Allowed only while no custom pet is used, no generation runs and a slot is free: (0, false,
    // 1) gives true, while (1, false, 3) or (0, true, 1) give false.
    return usedCustomPets <= 0 && !generationRunning && availableSlots > 0;
}

PetApiService::PetApiService(ApiClient *client, QObject *parent) : QObject(parent), m_client(client)
{
    m_downloadDirectory = defaultDownloadDirectory();
    // Leftovers of earlier runs go once per process, before the first download of this one.
    static const bool swept = [this] {
        sweepStaleDownloads(m_downloadDirectory);
        return true;
    }();
    Q_UNUSED(swept);
}

PetApiService::~PetApiService() = default;

// Returns a reference so callers change the counter in place; Transfer and any unlisted value
// share m_pendingTransfer.
int &PetApiService::pendingOperationCount(OperationKind kind)
{
    switch (kind) {
    case OperationKind::Interactive:
        return m_pendingInteractive;
    case OperationKind::Catalog:
        return m_pendingCatalog;
    case OperationKind::Generation:
        return m_pendingGeneration;
    case OperationKind::Transfer:
        break;
    }
    return m_pendingTransfer;
}

void PetApiService::emitOperationBusyChanged(OperationKind kind)
{
    switch (kind) {
    case OperationKind::Interactive:
        emit interactiveBusyChanged();
        break;
    case OperationKind::Catalog:
        emit catalogBusyChanged();
        break;
    case OperationKind::Generation:
        emit generationBusyChanged();
        break;
    case OperationKind::Transfer:
        emit transferBusyChanged();
        break;
    }
}

quint64 PetApiService::beginOperation(OperationKind kind)
{
    // Example: starting two Catalog operations from idle emits catalogBusyChanged, busyChanged and
    // anyBusyChanged on the first call and nothing on the second.
    const bool wasIdle = m_pendingOperations <= 0;
    ++m_pendingOperations;
    int &counter = pendingOperationCount(kind);
    const bool kindWasIdle = counter <= 0;
    ++counter;
    if (kindWasIdle)
        emitOperationBusyChanged(kind);
    if (wasIdle) {
        emit busyChanged();
        emit anyBusyChanged();
    }
    // Callers keep this epoch for their reply; cancelPending increments it, so a value taken
    // before a cancel no longer matches the current one.
    return m_operationEpoch;
}

void PetApiService::endOperation(OperationKind kind)
{
    const bool wasBusy = m_pendingOperations > 0;
    m_pendingOperations = qMax(0, m_pendingOperations - 1);
    int &counter = pendingOperationCount(kind);
    // Counter 2 becomes 1 quietly; counter 1 drops to 0 and emits the kind's signal; counter 0, as
    // after cancelPending, stays 0 with no signal, just as the total clamps at zero.
    if (counter - 1 > 0) {
        --counter;
    } else {
        const bool kindWasBusy = counter > 0;
        counter = 0;
        if (kindWasBusy)
            emitOperationBusyChanged(kind);
    }
    if (wasBusy != (m_pendingOperations > 0)) {
        emit busyChanged();
        emit anyBusyChanged();
    }
}

void PetApiService::setLastError(const AppError &error)
{
    // Errors equal by ServiceTexts::sameError emit no lastErrorChanged, so repeated failures do
    // not re-signal.
    if (ServiceTexts::sameError(error, m_lastError))
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

void PetApiService::fail(const QString &operation, const AppError &error)
{
    setLastError(error);
    emit operationFailed(operation, error);
}

AppError PetApiService::invalidResponse(const QString &what)
{
    return AppError{AppError::Category::Protocol, -1, QStringLiteral("%1响应缺少必要字段").arg(what), true};
}

QString PetApiService::encodedSegment(const QString &text)
{
    // Trims, encodes as UTF-8 and percent-encodes all but unreserved characters, so "a b/c"
    // becomes "a%20b%2Fc" and stays one path segment.
    return QString::fromLatin1(text.trimmed().toUtf8().toPercentEncoding());
}

PetInfo PetApiService::petById(const QString &petId) const
{
    return m_petRecords.value(petId.trimmed());
}

bool PetApiService::selectCurrentPet(const QString &petId)
{
    const QString id = petId.trimmed();
    // An empty id clears the selection; a non-empty one must be listed and have a stored record
    // with an id, or nothing changes and false is returned.
    const PetInfo candidate = id.isEmpty() ? PetInfo{} : m_petRecords.value(id);
    if (!id.isEmpty() && (!m_listedPetIds.contains(id) || candidate.id.isEmpty()))
        return false;
    if (candidate.id == m_currentPet.id && candidate.toJson() == m_currentPet.toJson())
        return true;
    m_currentPet = candidate;
    emit currentPetChanged();
    return true;
}

void PetApiService::cancelDownload()
{
    // The lists are swapped out before any work, so a re-entrant call finds them empty and nothing
    // is cancelled, removed or ended twice.
    const QList<quint64> ids = std::exchange(m_downloadRequestIds, {});
    for (quint64 id : ids) {
        if (m_client)
            m_client->cancelFileRequest(id);
    }
    for (const QString &path : std::exchange(m_downloadTemporaryFiles, {}))
        QFile::remove(path);
    // One Transfer operation ends per cancelled request id; without a client the requests are not
    // cancelled but their operations still end.
    for (qsizetype i = 0; i < ids.size(); ++i)
        endOperation(OperationKind::Transfer);
}

void PetApiService::cancelPending()
{
    // Downloads are cancelled first so their endOperation calls settle the counters before the
    // rest are zeroed below.
    cancelDownload();
    m_avatarStartPending = false;
    ++m_operationEpoch;
    const int all = std::exchange(m_pendingOperations, 0);
    const int interactive = std::exchange(m_pendingInteractive, 0);
    const int catalog = std::exchange(m_pendingCatalog, 0);
    const int generation = std::exchange(m_pendingGeneration, 0);
    const int transfer = std::exchange(m_pendingTransfer, 0);
    if (interactive > 0)
        emit interactiveBusyChanged();
    if (all > 0) {
        emit busyChanged();
        emit anyBusyChanged();
    }
    if (catalog > 0)
        emit catalogBusyChanged();
    if (generation > 0)
        emit generationBusyChanged();
    if (transfer > 0)
        emit transferBusyChanged();
}

void PetApiService::reset()
{
    cancelPending();
    m_currentPet = PetInfo{};
    m_pets.clear();
    m_listedPetIds.clear();
    m_petRecords.clear();
    m_petRecordRevisions.clear();
    m_petDetailSequences.clear();
    m_capacity = PetCapacity{};
    m_recognition = RecognitionResult{};
    m_avatarStart = AvatarStartResult{};
    m_generation = AvatarGenerationView{};
    m_lastFailedPetUpdateId.clear();
    // Signals only if an error was recorded, unlike the change signals below, which always fire.
    setLastError(AppError{});
    emit currentPetChanged();
    emit petsChanged();
    emit capacityChanged();
    emit recognitionChanged();
    emit avatarStartChanged();
    emit generationChanged();
}
