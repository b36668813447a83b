// The primary pet's media: which package it plays (a command-line override, the selected pet's
// committed package, or the built-in demo pet), how its runtime is configured for that package,
// loading the clip the runtime asks for, and the presentation gate that holds a personal pet
// until its first frame is on screen.
#include "app/ApplicationController.h"

#include <foundation/AppSettings.h>
#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <foundation/SessionModel.h>
#include <media/DefaultPetDirectory.h>
#include <media/PetMediaController.h>
#include <runtime/PetRuntimeModel.h>
#include <services/PetApiService.h>
#include <services/PetResourceManifest.h>
#include <services/PetResourceStore.h>
#include <services/PetResourceSyncCoordinator.h>
#include <services/ResourceCache.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// An argument such as "--pet-resource-dir=/tmp/pkg" yields "/tmp/pkg", because mid() cuts exactly
// the prefix's length off the front.
const QString PetResourceDirPrefix = QStringLiteral("--pet-resource-dir=");
// refreshPetMediaPackage starts a session with the greeting only when the discovered package lists
// this clip and the greeting has not yet played for the current owner.
const QString GreetingClip = QStringLiteral("Base_1");

// The store's directory name of a pet: its id percent-encoded (unreserved characters kept);
// "." and ".." would name the store itself or its parent, so their dots are encoded too.
QString petDirectoryName(const QString &petId)
{
    // A separator in an id cannot add a path level, so "a/b" becomes "a%2Fb" and the result is
    // always a single directory name under qv_pet.
    QString name = QString::fromLatin1(petId.toUtf8().toPercentEncoding());
    if (name == QLatin1StringView(".") || name == QLatin1StringView(".."))
        name.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    return name;
}

QString absoluteDirectory(const QString &path)
{
    // A relative path resolves against the working directory, and cleanPath drops "." segments and
    // doubled separators. The same folder therefore always gives the same string, which the
    // package key comparison in refreshPetMediaPackage depends on.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString ApplicationController::discoverPetDirectory() const
{
    // Arguments are scanned in order. The first override whose directory has package metadata
    // wins, and an override without metadata is skipped rather than ending the search.
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &argument : arguments) {
        if (!argument.startsWith(PetResourceDirPrefix))
            continue;
        const QString candidate = argument.mid(PetResourceDirPrefix.size());
        if (!candidate.isEmpty() && pawsel::hasPetPackageMetadata(candidate))
            return absoluteDirectory(candidate);
    }

    // Once a pet is selected, the built-in demo is never the answer. Every failure below returns
    // an empty path, and refreshPetMediaPackage answers that by holding the pet's presentation.
    const QString petId = m_settings.selectedPetId().trimmed();
    if (!petId.isEmpty()) {
        if (!m_session.signedIn())
            return {};
        const QString userId = m_session.userId();
        // A folder that has metadata but is not credited to this user and pet is ignored. The
        // credit can come from a committed package or from a streaming snapshot still being
        // filled, so a folder left by another account is never shown.
        if (!m_petResourceSync.committedPackageBelongsTo(userId, petId)
            && !m_petResourceSync.streamingSnapshotBelongsTo(userId, petId))
            return {};
        const QString relative = QStringLiteral("qv_pet/") + petDirectoryName(petId);
        // The legacy root is tried first, so a package present in both roots is served from the
        // legacy root.
        for (const QString &root : {m_legacyDataRoot, m_resourceCache.rootPath()}) {
            const QString candidate = QDir(root).filePath(relative);
            if (pawsel::hasPetPackageMetadata(candidate))
                return absoluteDirectory(candidate);
        }
        return {};
    }

    // Only the demo pet, with nothing selected, reaches this point.
    return pawsel::defaultPetDirectory(QCoreApplication::applicationDirPath(), pawsel::builtInResourceRoot(), true);
}

PetInfo ApplicationController::shownPetRecord(const QString &petId) const
{
    if (petId.isEmpty())
        return {};
    // The catalog lookup comes first. The current pet is used only when its id equals the one
    // asked for, so a record of another pet is never returned, and an empty id tells callers that
    // neither source knew the pet.
    PetInfo record = m_petApi.petById(petId);
    if (record.id.isEmpty()) {
        const PetInfo current = m_petApi.currentPet();
        if (current.id == petId)
            record = current;
    }
    return record;
}

QString ApplicationController::primaryPetPackageDirectory() const
{
    return m_petPackageDirectory;
}

void ApplicationController::dropRetainedPetFrame()
{
    setLastPetFrame(QVideoFrame());
}

void ApplicationController::refreshPetMediaPackage()
{
    const QString petId = m_settings.selectedPetId().trimmed();
    const QString directory = discoverPetDirectory();

    // The owner is "builtin" for the demo, otherwise "user:pet". Any change re-arms the greeting,
    // so switching from pet A to pet B and back to A plays A's greeting again.
    const QString owner = petId.isEmpty() ? QStringLiteral("builtin")
                                          : QStringLiteral("%1:%2").arg(m_session.userId(), petId);
    if (owner != m_petPackageOwner) {
        m_petPackageOwner = owner;
        m_petGreetingPlayed = false;
    }
    // The key joins the owner and the absolute folder. For example, "u1:p1|" before the package
    // exists becomes "u1:p1|/data/qv_pet/p1" once it appears, which counts as a package change.
    const QString packageKey = owner + u'|' + (directory.isEmpty() ? QString() : absoluteDirectory(directory));
    const bool packageChanged = packageKey != m_petPackageKey;

    // A personal pet with no package stays hidden until handlePetFrameReadyChanged sees a frame
    // from a package found later.
    if (!petId.isEmpty() && directory.isEmpty()) {
        m_petPresentationPending = true;
        setPetPresentationReady(false);
    }
    m_petPackageDirectory = directory;
    m_petPackageKey = packageKey;
    refreshScreenApproachBounds();

    if (packageChanged) {
        // The old player and its retained frame are dropped, so nothing from the previous package
        // stays on screen. Only a personal pet is gated again, and the demo pet shows without
        // waiting for a frame.
        m_media.reset();
        setLastPetFrame(QVideoFrame());
        if (!petId.isEmpty()) {
            m_petPresentationPending = true;
            setPetPresentationReady(false);
        }
    }

    const PetInfo record = shownPetRecord(petId);
    // The record's species is used only when the record really is the selected pet. Otherwise, and
    // always for the demo pet, the runtime plays as "cat".
    m_runtime.setPetSpecies(!petId.isEmpty() && petId == record.id ? record.species : QStringLiteral("cat"));

    const QStringList clips = directory.isEmpty() ? QStringList() : m_media.availableAnimationClips(directory);
    const bool greetingDue = !m_petGreetingPlayed && clips.contains(GreetingClip);
    // The package counts as complete in three cases: for the demo pet, when the backend avatar
    // status is "success" (trimmed, case-insensitive), or when this user's committed package
    // already holds 2.json.
    const bool complete = petId.isEmpty()
                          || record.avatarStatus.trimmed().compare(QLatin1StringView("success"), Qt::CaseInsensitive) == 0
                          || (m_session.signedIn() && !directory.isEmpty()
                              && m_petResourceSync.committedPackageBelongsTo(m_session.userId(), petId)
                              && QFileInfo(QDir(directory).filePath(QStringLiteral("2.json"))).isFile());
    m_runtime.configureAnimationPackage(petId.isEmpty(), complete, false);
    // Walking needs all three clips; if any one is missing, walk assets are reported as
    // unavailable.
    m_runtime.setWalkAssetsAvailable(clips.contains(QStringLiteral("Base_2_R"))
                                      && clips.contains(QStringLiteral("Connect_5_R"))
                                      && clips.contains(QStringLiteral("Connect_4_R")));

    // A new package gets a fresh session and an immediate load when it has clips. The greeting is
    // marked played as soon as it is handed to the runtime.
    if (packageChanged) {
        if (greetingDue)
            m_petGreetingPlayed = true;
        m_runtime.activateAnimationSession(clips, greetingDue);
        if (!directory.isEmpty() && !clips.isEmpty())
            loadCurrentPetAnimation();
        return;
    }
    // The package is the same, but the greeting clip has only now appeared, for example after a
    // streamed download. The session restarts with the greeting, and nothing is reloaded here.
    if (greetingDue) {
        m_petGreetingPlayed = true;
        m_runtime.activateAnimationSession(clips, true);
        return;
    }
    // Comparing the runtime's playback revision before and after the clip list is updated shows
    // whether the runtime changed what it plays. When it did, no load is made here.
    const quint64 revision = m_runtime.playbackRevision();
    m_runtime.setAvailableAnimationClips(clips);
    const bool revisionChanged = m_runtime.playbackRevision() != revision;
    if (directory.isEmpty() || clips.isEmpty()) {
        m_media.reset();
        setLastPetFrame(QVideoFrame());
    } else if (!revisionChanged && !m_media.playable() && !m_media.mouseAtlas()
               && m_media.fallbackSource().isEmpty()) {
        loadCurrentPetAnimation();
    }
}

void ApplicationController::loadCurrentPetAnimation()
{
    // The window perch replaces the runtime's clip while its sequence runs.
    const QString clip = windowPeekClip();
    // Returns without loading when there is no package or windowPeekClip gives no clip.
    if (m_petPackageDirectory.isEmpty() || clip.isEmpty())
        return;
    const PetInfo record = shownPetRecord(m_settings.selectedPetId().trimmed());
    if (m_session.signedIn())
        m_wellness.refresh(record, m_petPackageDirectory);
    // The home and the skill page follow the package the pet plays.
    m_homeSleep.refresh(record, m_petPackageDirectory);
    // Skills get an empty user id when signed out, while wellness is refreshed only for a
    // signed-in session.
    m_skills.activate(m_session.signedIn() ? m_session.userId() : QString(), record, m_petPackageDirectory);
    // A known pet record loads through loadPet together with its record; the demo pet, or a pet
    // without a record, loads the bare package.
    const bool loaded = !record.id.isEmpty() ? m_media.loadPet(m_petPackageDirectory, record, clip)
                                             : m_media.loadPackage(m_petPackageDirectory, clip);
    if (loaded) {
        if (quillorinMediaLog().isInfoEnabled()) {
            // Indexed by m_media.kind(), so the order of these names follows the values kind()
            // returns.
            static const char *const kinds[] = {"still", "mixed", "mouse_atlas"};
            qCInfo(quillorinMediaLog).noquote() << DiagnosticLog::eventMessage(
                QStringLiteral("pet_animation_loaded"), {},
                {{QStringLiteral("clip"), clip}, {QStringLiteral("kind"), QLatin1StringView(kinds[m_media.kind()])}});
        }
        m_runtime.setAssetBlocked(false);
        return;
    }
    // Failures are handled in this order. A screen approach tells the runtime playback failed. An
    // active window follow is cancelled. A declared file that is still missing blocks assets and
    // moves that file to the front of the download queue. Anything else shows the media error.
    if (m_runtime.screenApproaching()) {
        m_runtime.animationPlaybackFailed();
    } else if (externalWindowFollowing() || externalWindowSequenceActive()) {
        cancelWindowFollow(QStringLiteral("animation_unavailable"));
    } else if (m_media.failureReason() == PetMediaController::DeclaredResourceMissing) {
        m_runtime.setAssetBlocked(true);
        prioritizeCurrentAnimationResources();
    } else {
        setStatusMessage(m_media.lastError());
        m_runtime.animationPlaybackFailed();
    }
}

void ApplicationController::prioritizeCurrentAnimationResources()
{
    const QString petId = m_settings.selectedPetId().trimmed();
    // Only a signed-in session with a selected personal pet has downloads to reorder.
    if (!m_session.signedIn() || petId.isEmpty())
        return;
    const PetInfo record = shownPetRecord(petId);
    // Without a record no manifest can be built, so the pet is fetched and a later sync can use
    // it.
    if (record.id.isEmpty()) {
        m_petApi.fetchPetById(petId, m_session.userId());
        return;
    }
    const PetResourceManifest manifest = PetResourceStore::manifestForPet(record, m_session.userId(), false);
    if (!manifest.isValid())
        return;
    // Nothing fetches the clip unless a sync of this package runs: start one when no other pet's
    // sync owns the coordinator (a first batch was committed and the sync let go, or a committed
    // file is gone). The sync may refresh the package and load the clip again, which fails the
    // same way; that nested call only reorders.
    if (!m_petResourceSync.sameActiveTarget(manifest)) {
        // Any pending owner of the coordinator blocks the start. The flag makes a nested call from
        // inside synchronizePetResources return here instead of starting a second sync.
        if (resourceSyncHasPendingOwner() || m_prioritizingAnimationResources)
            return;
        m_prioritizingAnimationResources = true;
        synchronizePetResources(record);
        m_prioritizingAnimationResources = false;
        // The sync may not have taken this manifest, for example when it was deferred for an
        // activity or the pet's status forbids a commit. In that case there is nothing to reorder.
        if (!m_petResourceSync.sameActiveTarget(manifest))
            return;
    }
    QStringList keys = m_media.missingLogicalKeys();
    // When nothing is reported missing, all files the current clip requires are pushed forward
    // instead.
    if (keys.isEmpty())
        keys = m_media.requiredLogicalKeys();
    m_petResourceSync.prioritize(keys);
    // A sync waiting for its retry delay fetches the clip now; an abandoned one (no queue) stays
    // stopped until the user retries.
    if (!m_petResourceSync.inFlight() && m_petResourceSync.hasPendingDownloads() && resourceSyncContextIsCurrent())
        startNextPetResourceDownload();
}

void ApplicationController::handlePetFrameReadyChanged()
{
    // Only the first ready frame after the gate was raised releases it, and only for a personal
    // pet.
    if (m_media.frameReady() && m_petPresentationPending && !m_settings.selectedPetId().trimmed().isEmpty()) {
        m_petPresentationPending = false;
        setPetPresentationReady(true);
    }
}

void ApplicationController::setPetPresentationReady(bool ready)
{
    // When the value is unchanged, window visibility and the onboarding greeting are still
    // refreshed. No signal is emitted and no hit tests are redone.
    if (ready == m_petPresentationReady) {
        updatePetWindowVisibility();
        if (ready)
            showPendingOnboardingGreeting();
        return;
    }
    m_petPresentationReady = ready;
    updatePetWindowVisibility();
    emit petPresentationChanged();
    if (ready)
        showPendingOnboardingGreeting();
    // The cursor is sampled once and every hit test is recomputed, because what lies under the
    // cursor changes when the pet appears or disappears.
    const QPoint cursor = m_cursorSampler.sample();
    updatePetHitTest(cursor);
    updateWellnessHitTest(cursor);
    updateToyHitTest(cursor);
}
