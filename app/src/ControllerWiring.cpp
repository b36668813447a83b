// The controller's signal connections, in the order the constructor makes them, and the shell's
// own reactions: the telemetry identity, the one-second environment check, application state,
// the quit work, the account reactions, the shell timers and the analytics forwarding.
// Every connection has the controller as context and the automatic type.
#include "app/ApplicationController.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>
#include <telemetry/TelemetryContext.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QHash>

#include <utility>

// The telemetry identity follows the account and the names of its pets, and is set once now.
// Made only when the run has a telemetry context, and before any other reaction to a session
// change, so that whatever those reactions log already carries the new account.
void ApplicationController::connectTelemetryIdentity()
{
    connect(&m_session, &SessionModel::sessionChanged, this, &ApplicationController::updateTelemetryIdentity);
    connect(&m_petProfiles, &PetProfileRegistry::profilesChanged, this,
            &ApplicationController::updateTelemetryIdentity);
    updateTelemetryIdentity();
}

void ApplicationController::updateTelemetryIdentity()
{
    const std::shared_ptr<TelemetryContext> context = m_apiClient.telemetryContext();
    if (!context)
        return;
    const QString user = m_session.signedIn() ? m_session.userId() : QString();
    // The controller never hands a phone number to the telemetry.
    context->setAccount(user, QString());
    QHash<QString, QString> names;
    if (!user.isEmpty() && m_petProfiles.activeUserId() == user) {
        for (const QVariant &entry : m_petProfiles.profiles()) {
            const QVariantMap profile = entry.toMap();
            if (profile.value(QStringLiteral("userId")).toString() == user)
                names.insert(profile.value(QStringLiteral("id")).toString(),
                             profile.value(QStringLiteral("name")).toString());
        }
    }
    context->setPets(user, names);
}

// The desktop world mirrors the windows the program owns and the actors on them. Connected before
// the primary actor is registered, so that its own actorAdded places it in the world too.
void ApplicationController::connectActorRegistry()
{
    connect(&m_windowRegistry, &pawsel::platform::QtOwnedWindowRegistry::topologyChanged, this,
            [this] { m_desktopWorld.synchronizeTopology(); });
    connect(&m_actors, &PetActorRegistry::actorAdded, this, &ApplicationController::registerActorInDesktopWorld);
    connect(&m_actors, &PetActorRegistry::actorRemoving, this, &ApplicationController::removeActorFromDesktopWorld);
}

// The platform's suspend state is forwarded to QML; the wellness stage hears of the settings and
// the account it depends on. Made before initializeModels loads the settings and restores the
// session, so that what the load changes already reaches the stage.
void ApplicationController::connectEnvironmentSignals()
{
    connect(m_platform.get(), &PlatformService::systemSuspendedChanged, this,
            &ApplicationController::systemSuspendedChanged);
    // The wellness stage: desktop restore, analytics, its settings and the account.
    connectWellnessSignals();
    // The primary actor follows the selected pet through connectPetServices, made with the other
    // pet connections once the shell's own are in place.
}

// The release notes' analytics carry the signed-in user.
void ApplicationController::connectReleaseNotesAnalytics()
{
    connect(&m_update.notes(), &UpdateNotesController::event, this,
            [this](const QString &name, const QJsonObject &fields) {
                QJsonObject copy = fields;
                copy.insert(QStringLiteral("uid"), m_session.userId());
                recordAnalytics(name, copy);
            });
}

// Wallpaper page views that come before analytics started wait for it; everything else is
// recorded at once (and dropped by the gate while analytics are suppressed).
void ApplicationController::recordWallpaperEvent(const QString &name, const QJsonObject &fields)
{
    if (name == QLatin1StringView("wallpaper_page_view") && !m_analytics.isStarted()
        && !m_runtimeConfig.analyticsSuppressed) {
        m_pendingWallpaperPageViews.append(fields);
        return;
    }
    recordAnalytics(name, fields);
}

void ApplicationController::flushPendingWallpaperPageViews()
{
    const QList<QJsonObject> pending = std::exchange(m_pendingWallpaperPageViews, {});
    for (const QJsonObject &fields : pending) {
        if (m_session.signedIn() && fields.value(QStringLiteral("uid")).toString() == m_session.userId())
            recordAnalytics(QStringLiteral("wallpaper_page_view"), fields);
    }
}

// The services' requests to the shell: queued wallpaper page views flushed when analytics start,
// status messages and settings saves, and the account's life cycle. Made before the models load
// and the start-up requests go out, so that no message or account answer finds nobody listening.
void ApplicationController::connectServiceRequests()
{
    connect(&m_analytics, &AnalyticsService::started, this, &ApplicationController::flushPendingWallpaperPageViews);
    connect(&m_wallpaper, &WallpaperFacade::statusMessageRequested, this, &ApplicationController::setStatusMessage);
    connect(&m_wallpaper, &WallpaperFacade::settingsSaveRequested, this, [this](bool byUser) {
        if (byUser)
            scheduleSettingsSave();
        else
            scheduleProgramSettingsSave();
    });
    // The optional-action and share poll timers are connected with the pet family (connectPetServices).
    connect(&m_update, &UpdateFacade::statusMessageRequested, this, &ApplicationController::setStatusMessage);
    connect(&m_auth, &AuthFacade::statusMessageRequested, this, &ApplicationController::setStatusMessage);
    connect(&m_auth, &AuthFacade::loginAttempted, this, &ApplicationController::handleLoginAttempted);
    connect(&m_auth, &AuthFacade::loginSucceeded, this, &ApplicationController::handleLoginSucceeded);
    connect(&m_auth, &AuthFacade::sessionResumed, this, [this] {
        if (m_session.signedIn() && m_session.userId() == m_settings.userId())
            applyCurrentUserSettings();
    });
    connect(&m_auth, &AuthFacade::signOutPreparing, this, &ApplicationController::handleSignOutPreparing);
    connect(&m_auth, &AuthFacade::signedOut, this, &ApplicationController::completeSignOut);
    connect(&m_auth, &AuthFacade::loginRequired, this, &ApplicationController::handleLoginRequired);
}

void ApplicationController::handleLoginSucceeded()
{
    m_lifecycleState.setHasSuccessfulLogin(true);
    m_lifecycleState.setExplicitLogoutRequested(false);
    m_lifecycleState.setSessionReconnectPreferred(true);
    m_lifecycleState.setOnboardingCompleted(true);
    if (!m_lifecycleState.save())
        setStatusMessage(QStringLiteral("登录恢复状态保存失败"));
    emit lifecycleChanged();
}

void ApplicationController::handleSignOutPreparing()
{
    m_lifecycleState.setExplicitLogoutRequested(true);
    m_lifecycleState.setSessionReconnectPreferred(false);
    if (!m_lifecycleState.save())
        setStatusMessage(QStringLiteral("退出状态保存失败"));
    emit lifecycleChanged();
    // The sync target and the generation request are forgotten and the pet downloads cancelled.
    clearGenerationRequest();
    m_generationPollTimer.stop();
    cancelPetResourceOperations();
    m_apiClient.cancelPendingRequests();
}

// The shell's timers, the quit work, the primary pet's playback and frame reports, the application
// state, then the pet service's answers and the tray. Made at the end of the constructor, just
// before the start-up requests: every service and every earlier reaction exists before one of
// these timers can fire or a reply of the pet service can arrive.
void ApplicationController::connectShellSignals()
{
    connect(&m_settingsSaveTimer, &QTimer::timeout, this, &ApplicationController::saveSettingsNow);
    connect(&m_statusClearTimer, &QTimer::timeout, this, [this] { setStatusMessage(QString()); });
    m_environmentTimer->setCallback([this] { checkEnvironment(); });
    connect(&m_runtimeTickTimer, &QTimer::timeout, this, &ApplicationController::runtimeTick);
    connect(&m_hitTestTimer, &QTimer::timeout, this, &ApplicationController::updateDesktopWindowHitTests);
    connect(m_platform.get(), &PlatformService::windowShapingNeededChanged, this,
            &ApplicationController::updateDesktopWindowShapes);
    connect(&m_panelGeometryTimer, &QTimer::timeout, this, &ApplicationController::savePanelGeometry);
    // The generation poll, the reconciliation and the catalog retry timers are connected with the
    // pet service's answers below (connectPetServices).
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &ApplicationController::handleAboutToQuit);
    connect(&m_runtime, &PetRuntimeModel::playbackRequested, this, [this] {
        updateDesktopWindowHitTests();
        loadCurrentPetAnimation();
    });
    connect(&m_runtime, &PetRuntimeModel::animationBoundaryReached, this, [this] { consumeReadyUserEvent(true); });
    connect(&m_media, &PetMediaController::mediaChanged, this, &ApplicationController::refreshHitTestImages);
    connect(&m_mouseAtlasMaskWatcher, &QFutureWatcherBase::finished, this, &ApplicationController::adoptMouseAtlasMask);
    connect(&m_media, &PetMediaController::frameReadyChanged, this, &ApplicationController::handlePetFrameReadyChanged);
    // The transformation countdown's end is connected with the pet family too.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &ApplicationController::handleApplicationStateChanged);
    // The pet service's answers, the pet family's timers and the transformation countdown.
    connectPetServices();
    // The tray's requests; a second launch reopens the panel, and the tray's quit comes last.
    connectTray();
    connect(m_platform.get(), &PlatformService::reopenRequested, this, &ApplicationController::reopenPanel);
    connect(&m_tray, &SystemTrayController::quitRequested, this, &ApplicationController::quit);
}

void ApplicationController::saveSettingsNow()
{
    const bool changed = std::exchange(m_settingsChangePending, false);
    // Only the user's own changes are announced; the settings page's line tells of the rest.
    if (m_userSettingsLoaded) {
        if (!writeUserSettings() && changed)
            announceUnsavedChange();
        return;
    }
    // This user's settings could not be loaded: the change holds for this run only, and the user
    // hears why instead of taking it for saved.
    if (!changed)
        return;
    DiagnosticLog::storageFailure(QStringLiteral("settings_save_dropped"), m_settingsLoadError);
    announceUnsavedChange();
}

void ApplicationController::announceUnsavedChange()
{
    // A change made while the panel is hidden (from the tray, say) is told by the tray at once as
    // well.
    if (m_windowsAttached && !panelOnScreen() && m_trayAvailable)
        m_tray.showNotice(m_settingsSaveProblem);
    tellUser(m_settingsSaveProblem);
}

void ApplicationController::savePanelGeometry()
{
    if (m_panelWindow && WindowStateStore::canSavePanelGeometry(m_panelWindow->windowStates()))
        m_windowStateStore.savePanelGeometry(m_panelWindow->geometry());
}

// Every second once the windows are attached.
void ApplicationController::checkEnvironment()
{
    const bool locked = m_platform->sessionLocked();
    updateToyInvitation(false);
    updateWellnessEnvironment();
    if (locked != m_sessionLocked) {
        m_sessionLocked = locked;
        activateUserEventContext();
        const QDateTime now = QDateTime::currentDateTime();
        if (locked) {
            m_userEvents.handleSystemLockStarted(now);
            m_runtime.pauseForSystemLock();
        } else {
            m_userEvents.handleSystemLockEnded(now);
            // A pet at home stays there; the wallpaper hears of the unlock in every case.
            if (!homeSleepActive()) {
                m_runtime.prepareSystemUnlock();
                if (!consumeReadyUserEvent(false))
                    m_runtime.restoreAfterSystemUnlock();
            }
            m_wallpaper.handleSystemUnlock();
        }
    }
    const qint64 idle = m_platform->millisecondsSinceLastUserInput();
    m_userRecentlyActive = idle <= RecentUserInputMs;
    const QString petId = m_settings.selectedPetId();
    if (homeSleepActive() || m_wellness.active() || !m_session.signedIn() || petId.isEmpty())
        return;
    activateUserEventContext();
    m_userEvents.checkCurrentEvents(idle <= 999, shownPetRecord(petId).birthday, QDateTime::currentDateTime());
    consumeReadyUserEvent(false);
}

void ApplicationController::handleApplicationStateChanged(Qt::ApplicationState state)
{
    const bool active = state == Qt::ApplicationActive;
    if (active == m_applicationActive)
        return;
    m_applicationActive = active;
    emit applicationActiveChanged();
    if (active)
        reconcilePetsOnReturn();
}

void ApplicationController::handleAboutToQuit()
{
    flushSettings();
    m_generationPollTimer.stop();
    m_petReconciliationTimer.stop();
    m_petCatalogRetryTimer.stop();
    cancelPetResourceOperations();
    m_apiClient.cancelPendingRequests();
    if (!m_runtimeConfig.analyticsSuppressed)
        m_analytics.recordSessionEnd();
}
