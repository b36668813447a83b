#include "app/ApplicationController.h"
#include "app/ResourceCopies.h"

#include <features/ActivityMediaPlayer.h>

#include <foundation/LogCategories.h>
#include <services/EndpointEnvironment.h>
#include <services/PetParityRules.h>
#include <telemetry/TelemetryContext.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>

#include <utility>

namespace {

// The folder of the session file: the data root, or the run's private folder with volatile
// credentials. A private folder that cannot be made leaves an empty name, which the session store
// would resolve to the real data location; a non-existent path inside the temporary folder
// keeps every write failing there instead.
QString sessionRoot(const QTemporaryDir *volatileRoot, const QString &root)
{
    if (!volatileRoot)
        return root;
    if (volatileRoot->isValid())
        return volatileRoot->path();
    return QDir::temp().filePath(QStringLiteral("quillorin-no-session/unavailable"));
}

template<typename Timer>
void configureTimer(Timer &timer, int interval, bool singleShot)
{
    timer.setInterval(interval);
    timer.setSingleShot(singleShot);
}

} // namespace

ApplicationController::ApplicationController(QString dataRoot, QString legacyDataRoot,
                                             ApplicationRuntimeConfig config, QObject *parent,
                                             std::shared_ptr<TelemetryContext> telemetryContext)
    : QObject(parent)
    , m_dataRoot(std::move(dataRoot))
    , m_legacyDataRoot(std::move(legacyDataRoot))
    , m_runtimeConfig(std::move(config))
    , m_settings(m_dataRoot, m_legacyDataRoot, this)
    , m_session(this)
    , m_credentialStore(m_runtimeConfig.volatileCredentials ? CredentialStore::createVolatile() : nullptr)
    , m_volatileSessionRoot(m_runtimeConfig.volatileCredentials ? std::make_unique<QTemporaryDir>() : nullptr)
    , m_sessionStore(sessionRoot(m_volatileSessionRoot.get(), m_dataRoot),
                     sessionRoot(m_volatileSessionRoot.get(), m_legacyDataRoot), m_credentialStore.get(), this)
    , m_windowStateStore(m_dataRoot)
    , m_lifecycleState(m_dataRoot, m_legacyDataRoot)
    , m_navigation(this)
    , m_petProfiles(this)
    , m_windowPlacement([this] { return captureForegroundTarget(m_runtime.petExtent()); })
    , m_windowFollower()
    , m_windowFollowSchedule(QDir(m_dataRoot).filePath(QStringLiteral("qt_client/window-follow.json")))
    , m_visibleBounds(QDir(m_dataRoot).filePath(QStringLiteral("qt_client/animation-visible-bounds")))
    , m_apiClient(nullptr, this)
    , m_auth(&m_apiClient, &m_session, this)
    , m_acquisitionSurvey(QDir(m_dataRoot).filePath(QStringLiteral("qt_client/acquisition-survey")), this)
    , m_update(&m_apiClient, this, &m_heartbeat)
    , m_analytics(&m_apiClient, m_dataRoot, QString::number(BuildNumber), this)
    , m_toyEvents([this] { return m_session.signedIn() ? m_session.userId() : QString(); }, ToyLostReportDelayMs,
                  this)
    , m_petApi(&m_apiClient, this)
    , m_actionLearning(&m_apiClient, &m_session, this)
    , m_resourceCache(m_legacyDataRoot, this)
    , m_petResourceSync(m_legacyDataRoot)
    , m_optionalPetResourceSync(m_legacyDataRoot)
    , m_userEvents(m_legacyDataRoot)
    , m_generation(this)
    , m_bubble(this)
    , m_media(this)
    , m_wellness(nullptr, ActivityTime{&m_heartbeat})
    , m_wellnessTrialUnavailableReason(QStringLiteral("健康时刻准备中，请稍后再试"))
    , m_toyInvitation(m_dataRoot, this)
    , m_homeSleep(nullptr)
    , m_skills(m_dataRoot, this)
    , m_runtime(&m_settings, this)
    , m_windowRegistry(this)
    , m_desktopWorld(&m_windowRegistry)
    , m_platform(m_runtimeConfig.platformFactory ? m_runtimeConfig.platformFactory(this) : PlatformService::create(this))
    , m_wallpaper(m_dataRoot, m_legacyDataRoot, &m_settings, &m_session, m_platform.get(), &m_apiClient, this)
    , m_actors(&m_settings, this)
    , m_tray(this)
    , m_startedAtLogin(QCoreApplication::arguments().contains(QStringLiteral("--startup"), Qt::CaseSensitive))
{
    // The telemetry identity follows the account and the pets' names. A backend named by the
    // environment (a local test backend) replaces the built-in one before the first request.
    if (const QUrl backend = EndpointEnvironment::fromEnvironment().backendUrl; backend.isValid())
        m_apiClient.setBaseUrlOverride(backend);
    m_apiClient.setTelemetryContext(telemetryContext);
    if (telemetryContext)
        connectTelemetryIdentity();

    // Analytics know the session; the desktop world and the primary actor exist before QML.
    m_analytics.setSession(&m_session);
    m_desktopWorld.createScene(pawsel::domain::DesktopScene{pawsel::domain::SceneId{QStringLiteral("desktop:default")},
                                                            QStringLiteral("默认桌面")});
    connectActorRegistry();
    m_actors.registerExistingActor(QStringLiteral("primary"), m_settings.selectedPetId(), &m_runtime, &m_media,
                                   &m_bubble, true);

    // The activities' own wirings, before the shell's, so that their reactions to a shared signal
    // run first.
    initializeHomeSleep();
    initializeToyInvitation();
    initializeWellnessTrial();
    initializeSkills();
    initializeScreenApproach();

    // Platform and wellness signals, before the models load.
    connectEnvironmentSignals();
    m_applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;

    // The controller's timers: configured here, none of them runs yet.
    configureTimer(m_settingsSaveTimer, SettingsSaveDelayMs, true);
    configureTimer(m_statusClearTimer, StatusClearDelayMs, true);
    configureTimer(m_petSharePollTimer, PetSharePollIntervalMs, true);
    configureTimer(*m_environmentTimer, EnvironmentIntervalMs, false);
    configureTimer(m_runtimeTickTimer, PetParityRules::petRuntimeTickMilliseconds(), false);
    configureTimer(m_hitTestTimer, HitTestIntervalMs, false);
    // Precise, so that the two keep the common phase they start with (see updateDesktopTimers).
    m_runtimeTickTimer.setTimerType(Qt::PreciseTimer);
    m_hitTestTimer.setTimerType(Qt::PreciseTimer);
    m_cursorClock.start();
    m_runtime.setCursorProvider([this] { return QPointF(m_cursorSampler.sample()); });
    m_runtime.setExactCursorProvider([this] { return QPointF(m_platform->exactCursorPosition()); });
    configureTimer(m_panelGeometryTimer, PanelGeometrySaveDelayMs, true);
    configureTimer(m_generationPollTimer, GenerationPollIntervalMs, true);
    configureTimer(m_petReconciliationTimer, PetReconciliationIntervalMs, false);
    configureTimer(m_petCatalogRetryTimer, PetCatalogRetryDelayMs, true);
    configureTimer(m_optionalActionsPollTimer, OptionalActionsPollDelayMs, true);

    // Whether the account and update services may reach the network, then the update state.
    m_auth.setExternalRequestsAllowed(m_runtimeConfig.networkRequestsEnabled);
    m_update.setExternalRequestsAllowed(m_runtimeConfig.networkRequestsEnabled);
    m_update.initializeUpdates(m_dataRoot, m_legacyDataRoot);

    // Analytics of the release notes and the wallpaper pages.
    connectReleaseNotesAnalytics();
    m_wallpaper.setStartedAtLogin(m_startedAtLogin);
    m_wallpaper.setEventRecorder(
        [this](const QString &name, const QJsonObject &fields) { recordWallpaperEvent(name, fields); });

    // The services' requests to the shell and the account's life cycle.
    connectServiceRequests();

    // A failed lifecycle load is told once the panel is on screen: for a file that cannot be read
    // at all, which file and what to do.
    if (!m_lifecycleState.load())
        tellUser(m_lifecycleState.fileRefusal().isEmpty() ? m_lifecycleState.lastError() : m_lifecycleState.fileRefusal());

    // The stored models, the account's pet profiles and the start-at-login default.
    initializeAcquisitionSurvey();
    initializeModels();
    migrateSignInState();
    m_petProfiles.activateAccount(m_session.signedIn() ? m_session.userId() : QString());
    initializeStartupDefault();

    // A personal pet is held back until its first frame is on screen.
    m_petPresentationPending = m_session.signedIn() && !m_settings.builtinPetSelected()
                               && !m_settings.selectedPetId().trimmed().isEmpty();
    m_petPresentationReady = !m_petPresentationPending;
    m_lastSignedIn = m_session.signedIn();
    m_lastSessionUserId = m_session.signedIn() ? m_session.userId() : QString();

    // Saving what changes, the onboarding videos' copies, then the shell's timers and the pet
    // service's answers.
    connectPersistence();
    copyOnboardingVideos();
    connectShellSignals();

    // Everything listens now: the start-up requests go out.
    startStartupRequests();
    m_constructing = false;
}

ApplicationController::~ApplicationController()
{
    // The per-actor video sinks are released first: a frame a sink publishes while the rest goes
    // (a decoder thread does not wait for us) must find no binding left to reach the controller.
    releaseActorVideoSinks();
    // window perch: the sequence, the preparation, the candidate, the follow and the schedule end.
    stopWindowPeekForTeardown();

    // The activity and runtime senders stop reaching the controller before members go.
    disconnect(&m_runtime, nullptr, this, nullptr);
    disconnect(&m_toyInvitation, nullptr, this, nullptr);
    disconnect(&m_wellness, nullptr, this, nullptr);
    for (const QMetaObject::Connection &connection : std::as_const(m_wellnessWindowConnections))
        disconnect(connection);
    disconnect(&m_homeSleep, nullptr, this, nullptr);
    disconnect(&m_skills, nullptr, this, nullptr);

    // The members are destroyed in reverse order of construction.
}

void ApplicationController::migrateSignInState()
{
    if (!m_session.signedIn() || m_lifecycleState.explicitLogoutRequested())
        return;
    if (m_lifecycleState.hasSuccessfulLogin() && m_lifecycleState.sessionReconnectPreferred())
        return;
    m_lifecycleState.setHasSuccessfulLogin(true);
    m_lifecycleState.setExplicitLogoutRequested(false);
    m_lifecycleState.setSessionReconnectPreferred(true);
    m_lifecycleState.setOnboardingCompleted(true);
    // A file the load refused refuses the save as well, and the user has heard which and what to
    // do about it.
    if (!m_lifecycleState.save() && m_lifecycleState.fileRefusal().isEmpty())
        tellUser(QStringLiteral("登录恢复状态迁移失败"));
}

void ApplicationController::copyOnboardingVideos()
{
    const QDir root(m_dataRoot);
    m_splashVideoSource = pawsel::app::keptLocalCopy(
        QStringLiteral(":/onboarding/splash_video.mp4"), root.filePath(QStringLiteral("qt_client/onboarding/splash_video.mp4")));
    m_generationLoadingVideoSource = pawsel::app::keptLocalCopy(
        QStringLiteral(":/onboarding/gen_loading.mp4"), root.filePath(QStringLiteral("qt_client/onboarding/gen_loading.mp4")));
}

void ApplicationController::startStartupRequests()
{
    if (!m_runtimeConfig.networkRequestsEnabled)
        return;
    if (m_session.signedIn()) {
        m_auth.resumeSession();
        m_petReconciliationTimer.start();
        requestPetReconciliation();
    }
    m_update.checkForUpdatesAutomatically();
}

bool ApplicationController::onboardingPending() const
{
    return !m_runtimeConfig.skipOnboarding && !m_session.signedIn() && !m_onboardingFinished;
}

void ApplicationController::setStatusMessage(const QString &message)
{
    if (message == m_statusMessage) {
        if (!message.isEmpty())
            m_statusClearTimer.start();
        return;
    }
    m_statusMessage = message;
    if (message.isEmpty())
        m_statusClearTimer.stop();
    else
        m_statusClearTimer.start();
    emit statusMessageChanged();
}

void ApplicationController::tellUser(const QString &message)
{
    // A status message set while the panel is hidden or still being made would run out unseen.
    if (m_constructing || (m_windowsAttached && !panelOnScreen()))
        presentWhenPanelShown(message);
    else
        setStatusMessage(message);
}

void ApplicationController::statusMessagePresented()
{
    if (!m_statusMessage.isEmpty())
        m_statusClearTimer.start();
}

bool ApplicationController::panelOnScreen() const
{
    return m_panelWindow && m_panelWindow->isVisible() && m_panelWindow->isExposed()
           && m_panelWindow->visibility() != QWindow::Minimized;
}

void ApplicationController::presentWhenPanelShown(const QString &notice)
{
    if (notice.isEmpty() || m_panelNotices.contains(notice))
        return;
    m_panelNotices.append(notice);
    watchPanelForNotices();
}

// Until the notices are shown, every frame the panel swaps asks whether it is on screen now. A
// message set before that would run out (3000 ms) while the panel is still being made, or hidden.
void ApplicationController::watchPanelForNotices()
{
    auto *panel = qobject_cast<QQuickWindow *>(m_panelWindow.data());
    if (!panel || m_panelNotices.isEmpty() || m_panelNoticeWatch)
        return;
    m_panelNoticeWatch = connect(panel, &QQuickWindow::frameSwapped, this,
                                 &ApplicationController::presentPanelNotices, Qt::QueuedConnection);
    panel->update();
}

void ApplicationController::presentPanelNotices()
{
    if (!m_panelNotices.isEmpty() && !panelOnScreen())
        return;
    // Also when the notices were taken back before the panel came (see setSettingsSaveProblem).
    disconnect(std::exchange(m_panelNoticeWatch, {}));
    if (!m_panelNotices.isEmpty())
        setStatusMessage(std::exchange(m_panelNotices, {}).join(u'\n'));
}

void ApplicationController::recordAnalytics(const QString &name, const QJsonObject &fields)
{
    if (m_runtimeConfig.analyticsSuppressed)
        return;
    m_analytics.record(name, fields);
}

void ApplicationController::openDiagnosticRecords()
{
    emit diagnosticRecordsRequested();
}
