// The shown pet: the user's choice, the pending selection that waits for a committed package,
// the pet photo, single-profile updates and what an account change forgets.
#include "app/ApplicationController.h"

#include <media/ClipVocabulary.h>
#include <services/PetParityRules.h>

#include <QDir>
#include <QFileInfo>

namespace {

const QString PrimaryActor = QStringLiteral("primary");

} // namespace

// True only while a sync runs for the pet the settings hold as selected. A sync for another pet,
// or one with no pet id recorded, reports false.
bool ApplicationController::petResourcesSyncing() const
{
    return m_petResourceSync.syncing() && !m_petResourceSyncPet.id.isEmpty()
           && m_settings.selectedPetId() == m_petResourceSyncPet.id;
}

QString ApplicationController::pendingPetSelectionId() const
{
    return m_settings.pendingPetSelectionId();
}

// The id is trimmed first. The setter runs only on a real change, so calling again with the same
// id does not fire pendingPetSelectionIdChanged, which would schedule another settings save.
void ApplicationController::setPendingPetSelection(const QString &petId)
{
    const QString id = petId.trimmed();
    if (id != m_settings.pendingPetSelectionId())
        m_settings.setPendingPetSelectionId(id);
}

// Cases are tried in this order: clear the choice, ignore a pet that is unknown or hidden, select
// a failed pet's profile only, show a ready pet at once, and otherwise wait for its package.
void ApplicationController::selectPet(const QString &petId)
{
    const QString id = petId.trimmed();
    // An empty id clears any pending choice and switches to the built-in pet, which
    // activatePetSelection records as builtinPetSelected.
    if (id.isEmpty()) {
        setPendingPetSelection(QString());
        activatePetSelection(QString());
        return;
    }
    const PetInfo record = m_petApi.petById(id);
    // A pet the service does not know, or one the parity rules keep hidden, is ignored without any
    // message.
    if (record.id.isEmpty() || !PetParityRules::showCustomPet(record.id, record.avatarStatus))
        return;
    // For a failed avatar, only the primary actor's profile changes. The selected id, the session
    // and the media package keep the previous pet.
    if (PetParityRules::isFailed(record.avatarStatus)) {
        m_petProfiles.selectForActor(PrimaryActor, id);
        emit petPresentationChanged();
        return;
    }
    // The pet is shown at once only if its required package is committed and activation succeeds.
    // Activation can still refuse a pet that is missing from the catalog or that the service
    // rejects, and then the pet waits like one without a package.
    if (requiredPackageCommitted(record) && activatePetSelection(id)) {
        setPendingPetSelection(QString());
        checkOptionalPetResources(record);
        return;
    }
    // The pet is remembered as pending, so activatePendingPetSelection can show it once its
    // package commits.
    setPendingPetSelection(id);
    if (retryStoppedPetResourceSync(record))
        return;
    // A new sync starts only when no other owner holds the sync. Otherwise the message tells a
    // failed sync for this same pet apart from a sync that is busy with something else.
    if (!resourceSyncHasPendingOwner())
        synchronizePetResources(record);
    else if (m_petResourceSync.failed() && m_petResourceSyncPet.id == id)
        setStatusMessage(QStringLiteral("同步失败，请检查网络后重试"));
    else
        setStatusMessage(QStringLiteral("宠物资源正在后台同步，请稍后"));
}

// A non-empty id that is not in the catalog, or that the service refuses, returns false before any
// state changes. An empty id always succeeds and selects the built-in pet.
bool ApplicationController::activatePetSelection(const QString &petId)
{
    const QString id = petId.trimmed();
    if (!id.isEmpty() && (!m_catalogPetIds.contains(id) || !m_petApi.selectCurrentPet(id)))
        return false;
    if (id.isEmpty())
        m_petApi.selectCurrentPet(QString());
    // Profiles, settings and session are updated first. The photo and media refresh that follow
    // read the pet the service now holds as current.
    m_petProfiles.selectForActor(PrimaryActor, id);
    m_settings.setSelectedPetId(id);
    m_settings.setBuiltinPetSelected(id.isEmpty());
    m_session.setCurrentPetId(id);
    updateCurrentPetPhotoSource();
    refreshPetMediaPackage();
    emit petPresentationChanged();
    return true;
}

// Only the pending pet is activated, and only for a signed-in user, a catalog pet and a non-failed
// avatar. Any other pet returns false and stays pending.
bool ApplicationController::activatePendingPetSelection(const PetInfo &pet)
{
    const QString id = pet.id.trimmed();
    if (!m_session.signedIn() || id.isEmpty() || id != pendingPetSelectionId() || !m_catalogPetIds.contains(id)
        || PetParityRules::isFailed(pet.avatarStatus))
        return false;
    // The transformation countdown's end shows this pet.
    if (m_transformationCountdownId != 0 && m_transformationPetId == id)
        return false;
    // The wait for the package ends: whoever asked for this pet was told of the change then.
    const ProgramSettingsChange programChange(*this);
    if (!requiredPackageCommitted(pet) || !activatePetSelection(id))
        return false;
    // The pending id is cleared only after activation succeeds. A refused activation leaves it
    // pending for a later attempt.
    setPendingPetSelection(QString());
    return true;
}

// Returns true when the pending pet was shown or a sync for it was started. It returns false when
// no one is signed in, nothing is pending, another owner holds the sync, or the pet is unknown or
// failed.
bool ApplicationController::resumePendingPetSelectionSync()
{
    const QString pending = pendingPetSelectionId();
    if (!m_session.signedIn() || pending.isEmpty() || resourceSyncHasPendingOwner())
        return false;
    const PetInfo record = m_petApi.petById(pending);
    if (record.id.isEmpty() || !m_catalogPetIds.contains(record.id) || PetParityRules::isFailed(record.avatarStatus))
        return false;
    if (activatePendingPetSelection(record))
        return true;
    // A sync restarts only for the pet under generation with a nonzero sync stage, or for a pet
    // whose avatar status allows a resource manifest to be committed.
    if ((record.id == m_gen.m_generationTargetPetId && m_gen.m_generationSyncStage != 0)
        || PetParityRules::canCommitResourceManifest(record.avatarStatus)) {
        synchronizePetResources(record);
        return true;
    }
    return false;
}

void ApplicationController::refreshSelectedPetPresentation()
{
    updateCurrentPetPhotoSource();
    refreshPetMediaPackage();
    refreshWallpaperSources();
}

// Emits petPresentationChanged only when the URL actually changes.
void ApplicationController::updateCurrentPetPhotoSource()
{
    const QUrl photo = petPhotoSourceFor(m_petApi.currentPet());
    if (photo == m_currentPetPhotoSource)
        return;
    m_currentPetPhotoSource = photo;
    emit petPresentationChanged();
}

// A local keyframe file under the legacy data root comes first, then a web photo URL. Otherwise
// the result is empty.
QUrl ApplicationController::petPhotoSourceFor(const PetInfo &pet) const
{
    if (pet.id.isEmpty())
        return {};
    const QString keyFrame = pawsel::packageFileName(pet.keyframes.value(QStringLiteral("pet_photo")).toString());
    if (!keyFrame.isEmpty()) {
        QString encoded = PetApiService::encodedSegment(pet.id);
        // A segment of exactly "." or ".." would name the current or the parent directory. It
        // becomes "%2E" or "%2E%2E", so the path stays one level below qv_pet.
        if (encoded == QLatin1String(".") || encoded == QLatin1String(".."))
            encoded.replace(QLatin1Char('.'), QLatin1String("%2E"));
        const QString path = QDir(m_legacyDataRoot)
                                 .filePath(QStringLiteral("qv_pet/%1/keyframe/%2").arg(encoded, keyFrame));
        const QFileInfo file(path);
        // Only an existing regular file counts. A missing keyframe falls through to the web photo.
        if (file.isFile())
            return QUrl::fromLocalFile(file.absoluteFilePath());
    }
    const QUrl web(pet.photoUrl.trimmed(), QUrl::TolerantMode);
    if (web.isValid() && !web.host().isEmpty()
        && (web.scheme() == QLatin1String("https") || web.scheme() == QLatin1String("http")))
        return web;
    return {};
}

// Ignored unless a user is signed in and the pet is in the catalog. A pet with a blank userId is
// stored as owned by the session user.
void ApplicationController::upsertPetProfile(const PetInfo &pet)
{
    const QString id = pet.id.trimmed();
    if (id.isEmpty() || !m_session.signedIn() || !m_catalogPetIds.contains(id))
        return;
    const QString owner = pet.userId.trimmed().isEmpty() ? m_session.userId() : pet.userId;
    m_petProfiles.upsert(buildPetProfile(pet, owner));
}

// Keeps the primary actor's profile and the profile selection on the id the settings now hold.
void ApplicationController::handleSelectedPetIdChanged()
{
    if (PetActorPresentation *primary = m_actors.primaryActor())
        primary->setProfileId(m_settings.selectedPetId());
    m_petProfiles.selectForActor(PrimaryActor, m_settings.selectedPetId());
}

// An update for a pet owned by another user is not stored. Its name-update marker is cleared, a
// mismatch is reported and reconciliation is requested.
void ApplicationController::handlePetUpdated(const PetInfo &pet)
{
    const QString owner = pet.userId.trimmed();
    if (!owner.isEmpty() && owner != m_session.userId().trimmed()) {
        if (!m_gen.m_generationNameUpdatePetId.isEmpty() && pet.id == m_gen.m_generationNameUpdatePetId)
            m_gen.m_generationNameUpdatePetId.clear();
        setStatusMessage(QStringLiteral("宠物资源与当前账号不匹配"));
        requestPetReconciliation();
        return;
    }
    upsertPetProfile(pet);
    // Only the selected pet's update refreshes what is shown: photo, media package and wallpapers.
    if (!pet.id.isEmpty() && pet.id == m_settings.selectedPetId()) {
        m_petApi.selectCurrentPet(pet.id);
        m_petProfiles.selectForActor(PrimaryActor, pet.id);
        refreshSelectedPetPresentation();
    }
    // An update that answers a generation name update only clears the marker. Every other update
    // announces a successful save.
    if (!m_gen.m_generationNameUpdatePetId.isEmpty() && pet.id == m_gen.m_generationNameUpdatePetId)
        m_gen.m_generationNameUpdatePetId.clear();
    else
        setStatusMessage(QStringLiteral("保存成功"));
    requestPetReconciliation();
}

void ApplicationController::clearPetPresentation()
{
    m_homeSleep.clear();
    m_wellness.clear();
    setPendingPetSelection(QString());
    m_catalogPetIds.clear();
    m_missingGenerationPetIds.clear();
    m_petResourceLocalPaths.clear();
    // The preview state is read before it is cleared, so generationPreviewChanged fires only if a
    // preview was actually shown.
    const bool hadPreview = !m_generatedPetPhotoSource.isEmpty();
    m_generatedPetPhotoSource = QUrl();
    m_currentPetPhotoSource = QUrl();
    dropRetainedPetFrame();
    m_mouseAtlasMask = AtlasAlphaMask();
    m_mouseAtlasMaskSource = QUrl();
    m_petPackageDirectory.clear();
    m_petPackageKey.clear();
    m_media.reset();
    if (hadPreview)
        emit generationPreviewChanged();
    emit petPresentationChanged();
}
