// Settings persistence: which user's settings file is loaded, the start-up overrides, first-time
// defaults, the coalesced writes, and the reactions that keep the pet, the tray and the
// wallpapers in step with the settings.
#include "app/ApplicationController.h"

#include <services/PetParityRules.h>

#include <cmath>

namespace {

// Relative difference above 1e-12, or absolute when one coordinate is 0.
bool sameCoordinate(qreal a, qreal b)
{
    if (a == 0 || b == 0)
        return std::abs(a - b) <= 1e-12;
    return std::abs(a - b) <= 1e-12 * std::min(std::abs(a), std::abs(b));
}

bool samePoint(const QPointF &a, const QPointF &b)
{
    return sameCoordinate(a.x(), b.x()) && sameCoordinate(a.y(), b.y());
}

} // namespace

void ApplicationController::initializeModels()
{
    m_apiClient.setNetworkRequestsEnabled(m_runtimeConfig.networkRequestsEnabled);
    if (m_runtimeConfig.sessionSnapshot) {
        m_session.restore(*m_runtimeConfig.sessionSnapshot);
    } else if (!m_sessionStore.load(&m_session) && !m_sessionStore.lastError().isEmpty()) {
        // A user who meets the welcome page learns why the sign-in was not kept.
        tellUser(m_session.signedIn() ? m_sessionStore.lastError()
                                      : QStringLiteral("未能恢复登录状态，请重新登录：") + m_sessionStore.lastError());
    }
    if (m_lifecycleState.explicitLogoutRequested() && m_session.signedIn()) {
        m_session.clear();
        if (!m_sessionStore.clear())
            tellUser(m_sessionStore.lastError());
    }
    m_settings.setUserId(m_session.signedIn() ? m_session.userId() : QStringLiteral("guest"));
    // The panel does not exist yet: the refusal waits until the user can see it.
    if (!loadCurrentUserSettings(false))
        tellUser(m_settingsLoadFailure);
    activateUserEventContext();
    m_apiClient.setTokens(m_session.accessToken(), m_session.refreshToken());
}

bool ApplicationController::loadCurrentUserSettings(bool initializeMissing)
{
    const bool stored = m_settings.hasStoredSettings();
    m_applyingUserSettings = true;
    m_settingsSaveSuppressed = true;
    if (!m_settings.load()) {
        // The start-at-login switch shows what the system will do, as it does for a missing file:
        // the file that would say otherwise cannot be read.
        takeSystemStartupAtLogin();
        m_applyingUserSettings = false;
        m_settingsSaveSuppressed = false;
        m_userSettingsLoaded = false;
        m_userSettingsStored = false;
        // Nothing is saved for this user until a later load succeeds, so the file stays as it is.
        // The user is told which file and what to do; the log keeps the technical reason.
        m_settingsLoadError = m_settings.lastError();
        m_settingsLoadFailure = m_settings.fileRefusal().isEmpty() ? m_settingsLoadError : m_settings.fileRefusal();
        setSettingsSaveProblem(m_settingsLoadFailure);
        return false;
    }
    m_settingsLoadFailure.clear();
    m_settingsLoadError.clear();
    setSettingsSaveProblem(QString());
    if (m_runtimeConfig.startupAtLoginOverride)
        m_settings.setStartupAtLogin(*m_runtimeConfig.startupAtLoginOverride);
    if (m_runtimeConfig.petScaleOverride)
        m_settings.setPetScale(*m_runtimeConfig.petScaleOverride);
    if (m_runtimeConfig.activityModeOverride)
        m_settings.setActivityModeNum(*m_runtimeConfig.activityModeOverride);
    m_userSettingsLoaded = true;
    m_applyingUserSettings = false;
    m_settingsSaveSuppressed = false;
    m_userSettingsStored = stored;
    if (!stored && initializeMissing)
        initializeMissingCurrentUserSettings();
    return true;
}

void ApplicationController::initializeMissingCurrentUserSettings()
{
    if (!m_userSettingsLoaded || m_userSettingsStored)
        return;
    m_applyingUserSettings = true;
    m_settingsSaveSuppressed = true;
    m_settings.setStartupAtLogin(m_runtimeConfig.startupAtLoginOverride.value_or(m_platform->startupAtLogin()));
    if (m_runtimeConfig.activityModeOverride)
        m_settings.setActivityModeNum(*m_runtimeConfig.activityModeOverride);
    m_applyingUserSettings = false;
    m_settingsSaveSuppressed = false;
    if (writeUserSettings())
        m_userSettingsStored = true;
    else
        tellUser(m_settings.lastError());
}

// A change of the user's: saved after the quiet period, or, while this user's settings cannot be
// saved, reported as not saved when the period ends (saveSettingsNow).
void ApplicationController::scheduleSettingsSave()
{
    if (m_programSettingsChanges > 0) {
        scheduleProgramSettingsSave();
        return;
    }
    if (m_settingsSaveSuppressed)
        return;
    m_settingsChangePending = true;
    m_settingsSaveScheduler.schedule();
}

// The program's own changes (the pet's moves, the pet the catalog settles on, the wallpaper
// rotation's bookkeeping) are saved like the user's, but one that cannot be saved is not
// announced: the user changed nothing, and a walking pet would keep the message up for as long
// as it walks.
void ApplicationController::scheduleProgramSettingsSave()
{
    if (m_settingsSaveSuppressed || !m_userSettingsLoaded)
        return;
    m_settingsSaveScheduler.schedule();
}

bool ApplicationController::flushSettings()
{
    m_settingsSaveTimer.stop();
    m_settingsChangePending = false;
    // Nothing is saved for a user whose settings could not be loaded, and nothing failed: each
    // change made meanwhile was announced as not saved when it was made.
    if (!m_userSettingsLoaded)
        return true;
    return writeUserSettings();
}

bool ApplicationController::writeUserSettings()
{
    const bool saved = m_settings.save();
    setSettingsSaveProblem(saved ? QString() : m_settings.lastError());
    return saved;
}

void ApplicationController::setSettingsSaveProblem(const QString &reason)
{
    const QString problem = reason.isEmpty() ? QString() : QStringLiteral("更改未保存：") + reason;
    if (problem == m_settingsSaveProblem)
        return;
    // A notice of the old problem still waiting for the panel is out of date now.
    m_panelNotices.removeAll(m_settingsSaveProblem);
    m_settingsSaveProblem = problem;
    emit settingsSaveProblemChanged();
}

void ApplicationController::connectPersistence()
{
    connect(&m_runtime, &PetRuntimeModel::availableGeometryRefreshRequested, this,
            &ApplicationController::updateRuntimeGeometry, Qt::QueuedConnection);
    for (auto signal : {&AppSettings::petScaleChanged, &AppSettings::wellnessEnabledChanged,
                        &AppSettings::wellnessFrequencySecondsChanged, &AppSettings::desktopWalkEnabledChanged,
                        &AppSettings::pendingPetSelectionIdChanged, &AppSettings::builtinPetSelectedChanged})
        connect(&m_settings, signal, this, &ApplicationController::scheduleSettingsSave);
    connect(&m_runtime, &PetRuntimeModel::positionChanged, this, [this] {
        m_settings.setPetPosition(desktopPetPosition());
        scheduleProgramSettingsSave();
    });
    connect(&m_settings, &AppSettings::petPositionChanged, this, [this] {
        // The desktop spot kept during a perch never pulls the pet off the window it is on.
        if (petAwayOnWindow())
            return;
        if (m_settings.hasPetPosition() && !samePoint(m_settings.petPosition(), m_runtime.position()))
            m_runtime.setPosition(m_settings.petPosition());
    });
    connect(&m_settings, &AppSettings::petVisibleChanged, this, &ApplicationController::handlePetVisibleChanged);
    connect(this, &ApplicationController::lifecycleChanged, this, &ApplicationController::updatePetWindowVisibility);
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this, &ApplicationController::handleSelectedPetChanged);
    for (auto signal : {&AppSettings::autoWallpaperEnabledChanged, &AppSettings::autoWallpaperFrequencyChanged}) {
        connect(&m_settings, signal, this, [this] {
            scheduleSettingsSave();
            configureAutoWallpaper();
        });
    }
    connect(&m_settings, &AppSettings::startupAtLoginChanged, this,
            &ApplicationController::handleStartupAtLoginChanged);
    connect(&m_session, &SessionModel::sessionChanged, this, &ApplicationController::handleSessionChanged);
    // The onboarding greeting waits for the pet's first presented frame.
    connect(this, &ApplicationController::petPresentationChanged, this,
            &ApplicationController::showPendingOnboardingGreeting);
}

void ApplicationController::handlePetVisibleChanged()
{
    const bool visible = m_settings.petVisible();
    updatePetWindowVisibility();
    if (!visible)
        m_bubble.dismiss();
    m_tray.setPetVisible(visible);
    recordAnalytics(visible ? QStringLiteral("pet_show") : QStringLiteral("pet_hide"));
    scheduleSettingsSave();
}

void ApplicationController::handleSelectedPetChanged()
{
    // activities: the wellness and home-sleep controllers forget the previous pet.
    m_wellness.clear();
    m_homeSleep.clear();
    const QString id = m_settings.selectedPetId().trimmed();
    // The new pet stays hidden until its first frame, unless its transformation countdown is what
    // switches to it: the countdown has shown it already.
    const bool countdownPet = !m_transformationPetId.isEmpty() && id == m_transformationPetId;
    if (!id.isEmpty() && !countdownPet) {
        setPetPresentationReady(false);
    } else {
        m_petPresentationPending = false;
        m_runtime.setAssetBlocked(false);
        setPetPresentationReady(true);
    }
    activateUserEventContext();
    scheduleSettingsSave();
    refreshPetMediaPackage();
    refreshWallpaperSources();
    if (m_windowsAttached)
        checkEnterUserEvents();
}

void ApplicationController::refreshWallpaperSources()
{
    if (m_postLoginPetFetchPending)
        return;
    const QString id = m_settings.selectedPetId().trimmed();
    PetInfo pet = id.isEmpty() ? PetInfo() : m_petApi.petById(id);
    if (pet.id.isEmpty() && m_petApi.currentPet().id == id)
        pet = m_petApi.currentPet();
    m_wallpaper.setBuiltinSpecies(pet.species);
    m_wallpaper.refreshLibrary();
}

void ApplicationController::configureAutoWallpaper()
{
    m_wallpaper.setWindowsAttached(m_windowsAttached);
    m_wallpaper.configureAutoRotation();
}
