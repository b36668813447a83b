#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include <foundation/AppError.h>
#include <media/PetInfo.h>
#include <services/AvatarGenerationView.h>
#include <services/BackendRecords.h>

class ApiClient;

// Fixed rules of the pet catalog: the single-pet protocol and its custom-pet limit.
class PetCatalogBuildPolicy
{
public:
    PetCatalogBuildPolicy() = delete;
    static int catalogProtocol();
    static QString listEndpoint();
    static QString detailEndpoint(const QString &petId);
    static int maximumCustomPets();
    static QString creationLimitMessage(int limit);
    static bool additionalCreationAllowed(int usedCustomPets, bool generationRunning, int availableSlots);
};

// The program's road to the backend's pet endpoints: pet list and records, the current pet,
// profile updates, photo recognition, reference uploads, avatar generation and its polls, pet
// file downloads and sharing. Keeps busy flags per operation kind, the last error and the pet
// state for QML.
//
// Every request keeps the operation epoch it began in; cancelPending() and reset() advance the
// epoch, so replies of earlier requests change nothing. Catalog replies are ordered by sequence
// numbers and revisions, never by arrival. Reply callbacks are guarded: a reply arriving after
// the service is gone is ignored.
class PetApiService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool interactiveBusy READ interactiveBusy NOTIFY interactiveBusyChanged)
    Q_PROPERTY(bool anyBusy READ anyBusy NOTIFY anyBusyChanged)
    Q_PROPERTY(bool catalogBusy READ catalogBusy NOTIFY catalogBusyChanged)
    Q_PROPERTY(bool generationBusy READ generationBusy NOTIFY generationBusyChanged)
    Q_PROPERTY(bool transferBusy READ transferBusy NOTIFY transferBusyChanged)
    Q_PROPERTY(PetInfo currentPet READ currentPet NOTIFY currentPetChanged)
    Q_PROPERTY(RecognitionResult recognition READ recognition NOTIFY recognitionChanged)
    Q_PROPERTY(AvatarStartResult avatarStart READ avatarStart NOTIFY avatarStartChanged)
    Q_PROPERTY(AvatarGenerationView generation READ generation NOTIFY generationChanged)
    Q_PROPERTY(AppError lastError READ lastError NOTIFY lastErrorChanged)

public:
    enum class OperationKind { Interactive = 0, Catalog = 1, Generation = 2, Transfer = 3 };

    static constexpr qint64 MaxPhotoBytes = 31457280;

    PetApiService(ApiClient *client, QObject *parent = nullptr);
    ~PetApiService() override;

    // State.
    PetInfo currentPet() const { return m_currentPet; }
    QList<PetInfo> pets() const { return m_pets; }
    PetCapacity capacity() const { return m_capacity; }
    AppError lastError() const { return m_lastError; }
    QString lastFailedPetUpdateId() const { return m_lastFailedPetUpdateId; }
    PetInfo petById(const QString &petId) const;
    RecognitionResult recognition() const { return m_recognition; }
    AvatarStartResult avatarStart() const { return m_avatarStart; }
    AvatarGenerationView generation() const { return m_generation; }
    bool busy() const { return m_pendingOperations > 0; }
    bool interactiveBusy() const { return m_pendingInteractive > 0; }
    bool anyBusy() const { return m_pendingOperations > 0; }
    bool catalogBusy() const { return m_pendingCatalog > 0; }
    bool generationBusy() const { return m_pendingGeneration > 0; }
    bool transferBusy() const { return m_pendingTransfer > 0; }
    bool selectCurrentPet(const QString &petId);

    // Catalog.
    void fetchPetList(const QString &expectedUserId);
    Q_INVOKABLE void fetchPet(const QString &expectedUserId = QString(), const QString &expectedPetId = QString());
    void fetchPetById(const QString &petId, const QString &expectedUserId);
    Q_INVOKABLE void updatePet(const QString &petId, const QVariantMap &fields);

    // Generation.
    Q_INVOKABLE bool recognizePet(const QUrl &localImage);
    bool uploadS3File(const QUrl &localImage);
    Q_INVOKABLE void startAvatar(const QString &imageKey, const QString &species,
                                 const QStringList &referenceImageKeys = QStringList());
    Q_INVOKABLE void pollAvatar(const QString &petId);
    Q_INVOKABLE void pollOptionalActions(const QString &petId);
    static QString localPath(const QUrl &url);

    // Files. Temporary downloads live in a private folder of this user; see downloadDirectory().
    void downloadS3File(const QString &fileName, bool algorithmOutput);
    void cancelDownload();
    // The folder of temporary downloads: "<temp>/pawsel-downloads-<uid>", created owner-only.
    QString downloadDirectory() const;
    void setDownloadDirectory(const QString &directory);
    // Removes leftover "pawsel-download-*.part" files of earlier runs from the folder.
    static void sweepStaleDownloads(const QString &directory);
    static QString defaultDownloadDirectory();

    // Sharing.
    void createPetShare(const QString &petId, const QString &displayPetName, bool hidePetName,
                        std::function<void(const PetShareView &)> callback = {});
    void fetchPetShare(const QString &shareId);

    Q_INVOKABLE void reset();
    void cancelPending();

    // Shared by the operations.
    quint64 beginOperation(OperationKind kind);
    void endOperation(OperationKind kind);
    bool operationIsCurrent(quint64 epoch) const { return epoch == m_operationEpoch; }
    void setLastError(const AppError &error);
    void fail(const QString &operation, const AppError &error);
    static AppError invalidResponse(const QString &what);
    // Trimmed, UTF-8, every byte outside the unreserved characters percent-encoded.
    static QString encodedSegment(const QString &text);

signals:
    void busyChanged();
    void interactiveBusyChanged();
    void anyBusyChanged();
    void catalogBusyChanged();
    void generationBusyChanged();
    void transferBusyChanged();
    void currentPetChanged();
    void petFetched(const PetInfo &pet);
    void petsChanged();
    void capacityChanged();
    void petListFetched(const PetListResult &result);
    void petDetailFetched(const PetInfo &pet);
    void petDetailFailed(const QString &petId, const AppError &error);
    void petUpdated(const PetInfo &pet);
    void petShareCreated(const PetShareView &share);
    void petShareFetched(const PetShareView &share);
    void recognitionChanged();
    void avatarStartChanged();
    void generationChanged();
    void optionalActionsFetched(const QString &petId, const AvatarGenerationView &generation);
    void optionalActionsFailed(const QString &petId, const AppError &error);
    void lastErrorChanged();
    void uploadFinished(const QString &fileName);
    void downloadFinished(const QString &fileName, const QString &temporaryPath, bool algorithmOutput);
    void operationFailed(const QString &operation, const AppError &error);

private:
    int &pendingOperationCount(OperationKind kind);
    void emitOperationBusyChanged(OperationKind kind);
    void failPetDetail(const QString &petId, const AppError &error);
    // Stores a detail or update record: the record table, the first listed copy and the current
    // pet; clears the last error and announces what changed.
    void storeRecord(const QString &petId, const PetInfo &pet, quint64 revision);
    bool sendPhoto(const QUrl &localImage, bool reference);
    void populatePublicMediaUrls(PetShareView &share) const;

    void onPetList(quint64 epoch, quint64 sequence, quint64 revision, const QString &expectedUserId,
                   const QJsonValue &data, const AppError &error);
    void onPet(quint64 epoch, quint64 sequence, const QString &expectedUserId, const QString &expectedPetId,
               const QJsonValue &data, const AppError &error);
    void onPetDetail(quint64 epoch, quint64 sequence, quint64 revision, const QString &petId,
                     const QString &expectedUserId, const QJsonValue &data, const AppError &error);
    void onPetUpdate(quint64 epoch, quint64 revision, const QString &petId, const QJsonValue &data,
                     const AppError &error);
    void onPhoto(quint64 epoch, bool reference, const QJsonValue &data, const AppError &error);
    void onAvatarStart(quint64 epoch, const QJsonValue &data, const AppError &error);
    void onAvatarPoll(quint64 epoch, quint64 sequence, const QJsonValue &data, const AppError &error);
    void onOptionalActions(quint64 epoch, quint64 sequence, const QString &petId, const QJsonValue &data,
                           const AppError &error);
    void onDownload(quint64 epoch, quint64 requestId, const QString &fileName, bool algorithmOutput,
                    const QString &temporaryPath, const QString &localPath, const AppError &error);

    ApiClient *m_client = nullptr;
    int m_pendingOperations = 0;
    int m_pendingInteractive = 0;
    int m_pendingCatalog = 0;
    int m_pendingGeneration = 0;
    int m_pendingTransfer = 0;
    quint64 m_operationEpoch = 0;
    quint64 m_petRequestSequence = 0;
    quint64 m_petListSequence = 0;
    QHash<QString, quint64> m_petDetailSequences;
    quint64 m_catalogRevision = 0;
    quint64 m_avatarPollSequence = 0;
    quint64 m_optionalActionsPollSequence = 0;
    // Request ids of every running download (the last one started first in line), so that
    // cancelDownload stops them all.
    QList<quint64> m_downloadRequestIds;
    QSet<QString> m_downloadTemporaryFiles;
    PetInfo m_currentPet;
    QList<PetInfo> m_pets;
    QSet<QString> m_listedPetIds;
    QHash<QString, PetInfo> m_petRecords;
    QHash<QString, quint64> m_petRecordRevisions;
    PetCapacity m_capacity;
    RecognitionResult m_recognition;
    AvatarStartResult m_avatarStart;
    AvatarGenerationView m_generation;
    AppError m_lastError;
    QString m_lastFailedPetUpdateId;
    bool m_avatarStartPending = false;
    QString m_downloadDirectory;
};
