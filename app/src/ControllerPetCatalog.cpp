// The pet catalog: fetching the signed-in account's pet list at the right moments and turning
// each accepted list into local state, in a fixed order: profiles and known ids, the shown and
// pending pet, adoption and completion of a generation, the next resource sync. Also applies the
// single pet records other features fetch.
#include "app/ApplicationController.h"

#include <services/PetParityRules.h>
#include <services/PetResourceStore.h>

#include <QDateTime>
#include <QTimer>

namespace {

constexpr int CatalogAuthorizationRetryMs = 3000;

QString trimmedLower(const QString &text)
{
    return text.trimmed().toLower();
}

bool generatingStatus(const QString &status)
{
    const QString s = trimmedLower(status);
    return s == QLatin1String("generating") || s == QLatin1String("priority");
}

// The same target, download for download.
bool sameDownloads(const PetResourceManifest &a, const PetResourceManifest &b)
{
    if (a.userId != b.userId || a.petId != b.petId
        || a.avatarStatus.trimmed().compare(b.avatarStatus.trimmed(), Qt::CaseInsensitive) != 0
        || a.downloads.size() != b.downloads.size())
        return false;
    for (qsizetype i = 0; i < a.downloads.size(); ++i) {
        if (!(a.downloads.at(i) == b.downloads.at(i)))
            return false;
    }
    return true;
}

} // namespace

PetResourceManifest ApplicationController::requiredManifest(const PetInfo &pet) const
{
    return PetResourceStore::manifestForPet(pet, m_session.userId(), false);
}

// The pet's required manifest for the signed-in user is valid and its committed package is it.
bool ApplicationController::requiredPackageCommitted(const PetInfo &pet) const
{
    const PetResourceManifest manifest = requiredManifest(pet);
    return manifest.isValid() && m_petResourceSync.committedPackageMatches(manifest);
}

void ApplicationController::requestPetReconciliation()
{
    if (!m_runtimeConfig.networkRequestsEnabled || !m_session.signedIn())
        return;
    if (m_petApi.catalogBusy()) {
        m_petCatalogRetryTimer.start();
        return;
    }
    m_petCatalogRetryTimer.stop();
    m_lastPetReconciliationAt = petCatalogNow();
    m_petApi.fetchPetList(m_session.userId());
}

qint64 ApplicationController::petCatalogNow() const
{
    return m_petCatalogClock ? m_petCatalogClock() : QDateTime::currentMSecsSinceEpoch();
}

void ApplicationController::reconcilePetsOnReturn()
{
    if (m_session.signedIn() && petCatalogNow() - m_lastPetReconciliationAt > ReconciliationOnActivationAfterMs)
        requestPetReconciliation();
}

bool ApplicationController::postLoginPetFetchPending() const
{
    return m_postLoginPetFetchPending;
}

bool ApplicationController::retryPostLoginPetFetch()
{
    if (!m_postLoginPetFetchPending || !m_session.signedIn() || m_petApi.catalogBusy())
        return false;
    setStatusMessage(QString());
    m_petApi.fetchPetList(m_session.userId());
    return true;
}

// A failed post-login fetch opens the error page on the next turn, only while the same user is
// still signed in and still waits for it.
void ApplicationController::showPostLoginPetFetchError()
{
    const QString user = m_session.userId();
    QTimer::singleShot(0, this, [this, user] {
        if (!m_panelWindow || !m_session.signedIn() || m_session.userId() != user || !m_postLoginPetFetchPending)
            return;
        m_navigation.navigate(NavigationModel::Route::Error);
        showPanel();
    });
}

void ApplicationController::handlePetListFetched(const PetListResult &result)
{
    m_petCatalogRetryTimer.stop();
    applyPetCatalog(result);
}

void ApplicationController::applyPetCatalog(const PetListResult &result)
{
    if (!m_session.signedIn())
        return;
    if (!updatePetCatalogProfiles(result))
        return;
    reconcileCatalogPetSelection(result);
    resumeCatalogGeneration();
    reconcileCatalogGenerationCompletion(result);
    scheduleCatalogResourceSync(result);
    completePostLoginPetFetch(result.pets.isEmpty() ? PetInfo() : result.pets.constFirst());
    emit petPresentationChanged();
}

PetProfile ApplicationController::buildPetProfile(const PetInfo &pet, const QString &ownerId) const
{
    PetProfile profile;
    profile.id = pet.id;
    profile.userId = ownerId;
    profile.name = pet.name;
    profile.avatarStatus = pet.avatarStatus;
    profile.birthday = pet.birthday;
    profile.gender = pet.gender;
    profile.personality = pet.personality;
    profile.ownerCall = pet.ownerCall;
    const QUrl photo = petPhotoSourceFor(pet);
    profile.avatarSource = photo.isEmpty() ? QString() : photo.toString();
    profile.presentationReady = m_petResourceSync.committedPackageBelongsTo(ownerId, pet.id)
                                || PetParityRules::isFailed(pet.avatarStatus);
    profile.species = pet.species;
    const PetResourceManifest manifest = PetResourceStore::manifestForPet(pet, ownerId, false);
    const bool committed = manifest.isValid() && m_petResourceSync.committedPackageMatches(manifest);
    profile.desktopToyReady = PetParityRules::canShowDesktopToy(pet, committed);
    return profile;
}

bool ApplicationController::updatePetCatalogProfiles(const PetListResult &result)
{
    const QString user = m_session.userId();
    QList<PetProfile> profiles;
    QSet<QString> catalogIds;
    QSet<QString> missing;
    for (const PetInfo &listed : result.pets) {
        PetInfo pet = m_petApi.petById(listed.id);
        if (pet.id.isEmpty())
            pet = listed;
        QString owner = pet.userId.trimmed();
        if (owner.isEmpty())
            owner = user;
        if (owner != user) {
            setStatusMessage(QStringLiteral("宠物资源与当前账号不匹配"));
            return false;
        }
        profiles.append(buildPetProfile(pet, owner));
        catalogIds.insert(pet.id);
        if (m_missingGenerationPetIds.contains(pet.id) && generatingStatus(pet.avatarStatus))
            missing.insert(pet.id);
    }
    if (!m_petProfiles.replaceAll(profiles, result.capacity.used, result.capacity.max, result.capacity.available)) {
        setStatusMessage(QStringLiteral("宠物列表响应无效"));
        return false;
    }
    m_catalogPetIds = catalogIds;
    m_missingGenerationPetIds = missing;
    return true;
}

void ApplicationController::reconcileCatalogPetSelection(const PetListResult &result)
{
    // The pet settled on here is the program's choice, not a change of the user's.
    const ProgramSettingsChange programChange(*this);
    // A failed generation target ends its generation.
    for (const PetInfo &pet : result.pets) {
        if (!m_gen.m_generationTargetPetId.isEmpty() && pet.id == m_gen.m_generationTargetPetId
            && PetParityRules::isFailed(pet.avatarStatus)) {
            finishFailedGenerationTarget(pet);
            break;
        }
    }

    // A pending selection outside the catalog is dropped; one inside is activated when ready.
    const QString pending = pendingPetSelectionId();
    if (!pending.isEmpty() && !m_catalogPetIds.contains(pending) && pending != m_gen.m_generationTargetPetId)
        setPendingPetSelection(QString());
    if (!pendingPetSelectionId().isEmpty()) {
        const PetInfo record = m_petApi.petById(pendingPetSelectionId());
        if (PetParityRules::isFailed(record.avatarStatus))
            setPendingPetSelection(QString());
        else
            activatePendingPetSelection(record);
    }

    // The shown pet: the preferred one when committed, else the old one while it still has a
    // committed package of this user, else the built-in pet.
    QString chosen;
    if (!m_settings.builtinPetSelected()) {
        const QString preferred = m_petProfiles.restoredProfileId(m_settings.selectedPetId());
        if (!preferred.isEmpty()) {
            const PetInfo record = m_petApi.petById(preferred);
            if (!PetParityRules::isFailed(record.avatarStatus)) {
                if (requiredPackageCommitted(record)) {
                    chosen = preferred;
                } else {
                    if (pendingPetSelectionId().isEmpty())
                        setPendingPetSelection(preferred);
                    const QString selected = m_settings.selectedPetId().trimmed();
                    const PetInfo current = m_petApi.petById(selected);
                    if (!selected.isEmpty() && !current.id.isEmpty()
                        && !PetParityRules::isFailed(current.avatarStatus) && m_catalogPetIds.contains(selected)
                        && m_petResourceSync.committedPackageBelongsTo(m_session.userId(), selected))
                        chosen = selected;
                }
            }
        }
    }

    // Apply it.
    m_petApi.selectCurrentPet(chosen);
    m_petProfiles.selectForActor(QStringLiteral("primary"), chosen);
    if (m_settings.selectedPetId() != chosen)
        m_settings.setSelectedPetId(chosen);
    m_session.setCurrentPetId(chosen);
    // The tray offers a custom pet until the account has one, complete or on its way.
    m_tray.setAccountState(true, m_petProfiles.hasCompletedProfile() || m_petProfiles.hasGeneratingProfile());
    // Last, the presentation follows the pet chosen above.
    refreshSelectedPetPresentation();
}

void ApplicationController::resumeCatalogGeneration()
{
    const QString generating = generatingPetId();
    if (generating.isEmpty() || m_generation.phase() == GenerationWorkflow::Phase::Generating)
        return;
    m_gen.m_generationTargetPetId = generating;
    m_generation.beginGeneration(QString());
    m_gen.m_generationDetailRequested = false;
    m_gen.m_generationFirstBatchApplied = false;
    m_gen.m_generationPollingAfterFirstBatch = false;
    m_gen.m_generationSyncStage = 0;
    retryGenerationPoll();
}

void ApplicationController::reconcileCatalogGenerationCompletion(const PetListResult &result)
{
    if (!m_gen.m_awaitingGenerationCatalogAuthorization)
        return;
    const PetInfo *target = nullptr;
    for (const PetInfo &pet : result.pets) {
        if (pet.id == m_gen.m_generationTargetPetId) {
            target = &pet;
            break;
        }
    }
    if (!target || target->avatarStatus.trimmed().compare(QLatin1String("success"), Qt::CaseInsensitive) != 0) {
        scheduleCatalogAuthorizationRetry();
        return;
    }
    PetInfo record = m_petApi.petById(target->id);
    if (record.id.isEmpty())
        record = *target;
    const PetResourceManifest manifest = requiredManifest(record);
    if (!manifest.isValid()) {
        scheduleCatalogAuthorizationRetry();
        return;
    }
    if (!m_petResourceSync.committedPackageMatches(manifest)) {
        if (sameDownloads(m_petResourceSync.manifest(), manifest) && m_petResourceSync.readyToCommit()) {
            m_petResourceSyncPet = record;
            m_gen.m_generationSyncStage = 2;
            m_petResourceSync.begin(manifest);
            m_gen.m_generationCommitAuthorized = true;
            finishPetResourceSync();
        } else {
            m_gen.m_generationCommitAuthorized = false;
            m_gen.m_generationSyncStage = 2;
            synchronizePetResources(record);
        }
        return;
    }
    // The committed package is the whole generated pet: the generation is complete.
    m_catalogAuthorizationRetries = 0;
    m_gen.m_awaitingGenerationCatalogAuthorization = false;
    m_gen.m_generationCommitAuthorized = false;
    m_gen.m_generationPollingAfterFirstBatch = false;
    m_gen.m_generationSyncStage = 0;
    // The short wait was for this completion only; later deferrals wait the usual time again.
    m_petCatalogRetryTimer.setInterval(PetCatalogRetryDelayMs);
    if (m_petResourceSync.manifest().petId == record.id)
        cancelPetResourceOperations();
    upsertPetProfile(record);
    if (record.id == m_settings.selectedPetId())
        refreshSelectedPetPresentation();
    if (m_generation.phase() == GenerationWorkflow::Phase::Generating)
        m_generation.complete(m_gen.m_generationOutputPaths);
    m_gen.m_generationOutputPaths.clear();
    setStatusMessage(QStringLiteral("宠物形象已全部生成并下载完成"));
}

// While a generated pet waits for the catalog to show it complete, the catalog is asked again
// every 3000 ms, but only so many times in a row: a backend that never reports the pet complete
// is then asked at the usual catalog retry interval.
void ApplicationController::scheduleCatalogAuthorizationRetry()
{
    if (++m_catalogAuthorizationRetries <= CatalogAuthorizationFastRetries)
        m_petCatalogRetryTimer.start(CatalogAuthorizationRetryMs);
    else
        m_petCatalogRetryTimer.start(PetCatalogRetryDelayMs);
}

void ApplicationController::scheduleCatalogResourceSync(const PetListResult &result)
{
    const bool started = !m_gen.m_awaitingGenerationCatalogAuthorization && resumeDeferredGenerationResourceSync();
    if (!started && !m_gen.m_awaitingGenerationCatalogAuthorization && !resumePendingPetSelectionSync()
        && !m_gen.m_awaitingGenerationCatalogAuthorization && m_gen.m_generationSyncStage == 0
        && !resourceSyncHasPendingOwner())
        synchronizeNextIncompletePet(result.pets);
    checkOptionalPetResources(m_petApi.petById(m_settings.selectedPetId()));
}

// The page after a sign-in, once the first catalog tells whether the user has a pet; a new user
// sees the acquisition survey first and that page after it.
void ApplicationController::completePostLoginPetFetch(const PetInfo &firstPet)
{
    if (!m_postLoginPetFetchPending || !m_session.signedIn() || !m_postLoginRoute)
        return;
    const NavigationModel::Route route = NavigationModel::postLoginRoute(*m_postLoginRoute, firstPet.id);
    m_postLoginPetFetchPending = false;
    m_postLoginRoute.reset();
    refreshWallpaperSources();
    QTimer::singleShot(0, this, [this, user = m_session.userId(), route] {
        if (!m_panelWindow || !m_session.signedIn() || m_session.userId() != user)
            return;
        if (m_acquisitionSurvey.active()) {
            m_routeAfterSurvey = route;
            m_navigation.navigate(NavigationModel::Route::AcquisitionSurvey);
        } else {
            m_navigation.navigate(route);
        }
        showPanel();
    });
}

void ApplicationController::handlePetDetailFetched(const PetInfo &pet)
{
    if (!m_session.signedIn())
        return;
    const QString owner = pet.userId.trimmed();
    if (!owner.isEmpty() && owner != m_session.userId())
        return;
    upsertPetProfile(pet);
    const bool target = !pet.id.isEmpty() && pet.id == m_gen.m_generationTargetPetId;
    const bool failed = PetParityRules::isFailed(pet.avatarStatus);
    if (target && failed) {
        finishFailedGenerationTarget(pet);
        return;
    }
    const bool selected = !pet.id.isEmpty() && pet.id == m_settings.selectedPetId();
    if (selected && !failed) {
        m_petApi.selectCurrentPet(pet.id);
        m_petProfiles.selectForActor(QStringLiteral("primary"), pet.id);
    }
    if (target && (m_gen.m_generationDetailRequested || m_gen.m_generationSyncStage != 0)) {
        m_gen.m_generationDetailRequested = false;
        synchronizePetResources(pet);
        return;
    }
    if (!pet.id.isEmpty() && pet.id == m_petResourceSyncPet.id && m_petResourceSync.failed()) {
        synchronizePetResources(pet);
        return;
    }
    if (selected)
        synchronizePetResources(pet);
}
