#pragma once

#include "app/AllocatorTrim.h"
#include "app/ApplicationRuntimeConfig.h"
#include "app/CursorSampler.h"
#include "app/SettingsSaveScheduler.h"
#include "app/SystemTrayController.h"
#include "app/UserEventPlaybackCoordinator.h"
#include "app/WatchedProperty.h"

#include <features/AcquisitionSurveyModel.h>
#include <features/ActivityMediaPlayer.h>
#include <features/AuthFacade.h>
#include <features/HomeSleepController.h>
#include <features/SkillController.h>
#include <features/UpdateFacade.h>
#include <features/UserEventService.h>
#include <features/WallpaperFacade.h>
#include <features/WellnessController.h>
#include <foundation/AppLifecycleState.h>
#include <foundation/AppSettings.h>
#include <foundation/CredentialStore.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>
#include <foundation/WindowStateStore.h>
#include <media/AnimationVisibleBounds.h>
#include <media/PetFrameHitTest.h>
#include <media/PetMediaController.h>
#include <platform/PlatformService.h>
#include <platform/QtOwnedWindowRegistry.h>
#include <runtime/BubbleModel.h>
#include <runtime/DesktopToyEventReporter.h>
#include <runtime/DesktopWorldCoordinator.h>
#include <runtime/HeartbeatClock.h>
#include <runtime/PetActorRegistry.h>
#include <runtime/PetProfileRegistry.h>
#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>
#include <services/AnalyticsService.h>
#include <services/ApiClient.h>
#include <services/GenerationWorkflow.h>
#include <services/PetActionLearningService.h>
#include <services/PetApiService.h>
#include <services/PetResourceSyncCoordinator.h>
#include <services/ResourceCache.h>
#include <qml/DrawnSceneShape.h>
#include <qml/NavigationModel.h>
#include <windowfollow/WindowFollowSchedule.h>
#include <windowfollow/WindowFollower.h>
#include <windowfollow/WindowPeekEvents.h>
#include <windowfollow/WindowPerchGeometry.h>
#include <windowfollow/WindowPlacement.h>

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QCursor>
#include <QMetaProperty>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QVariantMap>
#include <QHash>
#include <QImage>
#include <QVideoFrame>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class FrisbeeAlphaHitMask;
class VideoFrameDelivery;
class QQmlApplicationEngine;
class QScreen;
class TelemetryContext;
class WindowObservation;
namespace windowfollow {
class NativeDesktop;
}

// The program's composition root. One instance per run, created by the entry point without a
// parent after the telemetry context and the start-up switches, destroyed after the QML engine.
// It owns every service of the main program as a member, built in the order below and destroyed
// in exactly the reverse order; wires their signals; publishes itself and its services to QML
// ("Pawsel.Application"); and attaches to the windows of the root scene.
//
// Sources, one per feature family:
//   ApplicationController.cpp  construction, the onboarding video copies, tear-down, status message
//   ControllerWiring.cpp       signal connections, environment check, account and quit reactions
//   ControllerQml.cpp          module "Pawsel.Application" and the QML network factory
//   ControllerAttachment.cpp   window attachment and the runtime's available geometry
//   Controller<Family>.cpp     the other feature families (actors and media, panel and settings, ...)
//
// Member order matters: a family adds its members at its place in the lists below, never at the
// end. Properties, signals and invokables are declared in the order QML sees them.
class ApplicationController : public QObject
{
    Q_OBJECT
    // The activity tests drive the environment check's steps one at a time.
    friend class ControllerActivitiesTest;
    // The sharing tests drive the share poll and its clock.
    friend class ControllerPetSharingTest;
    // The retry-bound tests drive the catalog wait and the failed-sync refetch.
    friend class ControllerPetRetryBoundsTest;
    // The catalog tests drive the application state and give the panel a window.
    friend class ControllerPetCatalogTest;
    // Skills and home sleep: the tests drive the desktop commands and the home wiring directly.
    friend class ControllerSkillsTest;
    friend class ControllerHomeSleepTest;
    friend class ControllerSkillMenuTest;
    // The desktop tests give the toy window and its hit mask.
    friend class ControllerDesktopTest;

    // ---- QML properties, in meta-object order --------------------------------------------------
    Q_PROPERTY(QObject *acquisitionSurvey READ acquisitionSurvey CONSTANT)
    Q_PROPERTY(QObject *wellness READ wellness CONSTANT)
    Q_PROPERTY(bool wellnessTrialAvailable READ wellnessTrialAvailable NOTIFY wellnessTrialAvailabilityChanged)
    Q_PROPERTY(QString wellnessTrialUnavailableReason READ wellnessTrialUnavailableReason
                   NOTIFY wellnessTrialAvailabilityChanged)
    Q_PROPERTY(QObject *toyInvitation READ toyInvitation CONSTANT)
    Q_PROPERTY(QObject *homeSleep READ homeSleep CONSTANT)
    Q_PROPERTY(QObject *skills READ skills CONSTANT)
    Q_PROPERTY(bool desktopSkillMenuOpen READ desktopSkillMenuOpen NOTIFY desktopSkillMenuChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString settingsSaveProblem READ settingsSaveProblem NOTIFY settingsSaveProblemChanged)
    Q_PROPERTY(bool startedAtLogin READ startedAtLogin CONSTANT)
    Q_PROPERTY(QString buildEditionLabel READ buildEditionLabel CONSTANT)
    Q_PROPERTY(bool accountDeletionEntryVisible READ accountDeletionEntryVisible CONSTANT)
    Q_PROPERTY(bool onboardingPending READ onboardingPending NOTIFY lifecycleChanged)
    Q_PROPERTY(bool loginRequired READ loginRequired NOTIFY lifecycleChanged)
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)
    Q_PROPERTY(bool petGenerationBackVisible READ petGenerationBackVisible NOTIFY petGenerationNavigationChanged)
    Q_PROPERTY(bool applicationActive READ applicationActive NOTIFY applicationActiveChanged)
    Q_PROPERTY(bool systemSuspended READ systemSuspended NOTIFY systemSuspendedChanged)
    // Window perch: the perch sequence and the follow, for the primary pet window.
    Q_PROPERTY(bool externalWindowFollowing READ externalWindowFollowing NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowHidden READ externalWindowHidden NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowResponding READ externalWindowResponding NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(QUrl externalWindowPreparationSource READ externalWindowPreparationSource
                   NOTIFY externalWindowPreparationChanged)
    Q_PROPERTY(quint64 externalWindowPreparationId READ externalWindowPreparationId
                   NOTIFY externalWindowPreparationChanged)
    Q_PROPERTY(bool externalWindowAwaitingFrame READ externalWindowAwaitingFrame NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowSequenceActive READ externalWindowSequenceActive NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(bool externalWindowSequenceLooping READ externalWindowSequenceLooping NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(double externalWindowInteractionHeight READ externalWindowInteractionHeight
                   NOTIFY externalWindowFollowChanged)
    Q_PROPERTY(QUrl splashVideoSource READ splashVideoSource CONSTANT)
    Q_PROPERTY(QUrl generationLoadingVideoSource READ generationLoadingVideoSource CONSTANT)
    Q_PROPERTY(QUrl generatedPetPhotoSource READ generatedPetPhotoSource NOTIFY generationPreviewChanged)
    Q_PROPERTY(QUrl currentPetPhotoSource READ currentPetPhotoSource NOTIFY petPresentationChanged)
    Q_PROPERTY(bool petResourcesSyncing READ petResourcesSyncing NOTIFY petPresentationChanged)
    Q_PROPERTY(bool petResourceSyncFailed READ petResourceSyncFailed NOTIFY petPresentationChanged)
    Q_PROPERTY(bool petPresentationReady READ petPresentationReady NOTIFY petPresentationChanged)
    // Pet sharing (pets, generation and resource sync)
    Q_PROPERTY(bool petShareBusy READ petShareBusy NOTIFY petShareChanged)
    Q_PROPERTY(QVariantMap petShare READ petShare NOTIFY petShareChanged)

public:
    static constexpr int BuildNumber = 277;
    static constexpr int SettingsSaveDelayMs = 150;
    static constexpr int StatusClearDelayMs = 3000;
    static constexpr int PetSharePollIntervalMs = 2000;
    static constexpr int EnvironmentIntervalMs = 1000;
    static constexpr int HitTestIntervalMs = 33;
    static constexpr int PanelGeometrySaveDelayMs = 250;
    static constexpr int GenerationPollIntervalMs = 15000;
    static constexpr int PetReconciliationIntervalMs = 300000;
    static constexpr int PetCatalogRetryDelayMs = 30000;
    static constexpr int OptionalActionsPollDelayMs = 30000;
    static constexpr qint64 RecentUserInputMs = 9999;
    static constexpr qint64 ReconciliationOnActivationAfterMs = 59999;
    static constexpr int ToyLostReportDelayMs = 500;
    // Pet sharing: the poll cadence of a generating share, by the time since its first
    // "generating" view, and how long a generating share is still polled with its dialog closed.
    static constexpr int PetSharePollSlowMs = 10000;
    static constexpr int PetSharePollMediumMs = 5000;
    static constexpr qint64 PetSharePollMediumAfterMs = 30000;
    static constexpr qint64 PetSharePollFastAfterMs = 50000;
    static constexpr qint64 PetSharePollUnwatchedLimitMs = 60000;
    // Retry bounds: the 3000 ms catalog requests while a generated pet waits for the catalog's
    // "success" (then the usual catalog retry interval), and the automatic refetches of a failed
    // sync's pet record in a row (then only the user's retry or the next catalog).
    static constexpr int CatalogAuthorizationFastRetries = 40;
    static constexpr int MaxFailedSyncRefetches = 5;

    ApplicationController(QString dataRoot, QString legacyDataRoot, ApplicationRuntimeConfig config,
                          QObject *parent, std::shared_ptr<TelemetryContext> telemetryContext);
    ~ApplicationController() override;

    const QString &dataRoot() const { return m_dataRoot; }
    const QString &legacyDataRoot() const { return m_legacyDataRoot; }
    const ApplicationRuntimeConfig &runtimeConfig() const { return m_runtimeConfig; }

    // Registers module "Pawsel.Application" 1.0 (types and singletons) and installs the QML
    // network factory on the engine. Called once, before the root scene is loaded.
    void exposeTo(QQmlApplicationEngine &engine);
    // Binds the root scene's windows and starts the timers; false (with the reason as status
    // message) when the scene lacks what the program needs.
    bool attachWindows(QQmlApplicationEngine &engine);
    // Keeps the runtime's available area equal to that of the pet window's screen.
    void updateRuntimeGeometry();

    // ---- property readers ----
    QObject *acquisitionSurvey() { return &m_acquisitionSurvey; }
    QObject *wellness() { return &m_wellness; }
    bool wellnessTrialAvailable() const { return m_wellnessTrialUnavailableReason.isEmpty(); }
    QString wellnessTrialUnavailableReason() const { return m_wellnessTrialUnavailableReason; }
    QObject *toyInvitation() { return &m_toyInvitation; }
    QObject *homeSleep() { return &m_homeSleep; }
    QObject *skills() { return &m_skills; }
    bool desktopSkillMenuOpen() const { return m_desktopSkillMenuOpen; }
    QString statusMessage() const { return m_statusMessage; }
    // Why changes of the user's settings are not being saved ("更改未保存：" and the reason);
    // empty while they are.
    QString settingsSaveProblem() const { return m_settingsSaveProblem; }
    bool startedAtLogin() const { return m_startedAtLogin; }
    bool onboardingPending() const;
    bool trayAvailable() const { return m_trayAvailable; }
    bool applicationActive() const { return m_applicationActive; }
    bool systemSuspended() const { return m_platform->systemSuspended(); }
    QUrl splashVideoSource() const { return m_splashVideoSource; }
    QUrl generationLoadingVideoSource() const { return m_generationLoadingVideoSource; }
    bool petPresentationReady() const { return m_petPresentationReady; }
    QUrl generatedPetPhotoSource() const { return m_generatedPetPhotoSource; }
    QUrl currentPetPhotoSource() const { return m_currentPetPhotoSource; }
    bool petResourcesSyncing() const;
    bool petResourceSyncFailed() const { return m_petResourceSync.failed(); }
    // Pet sharing
    bool petShareBusy() const { return m_petShareBusy; }
    QVariantMap petShare() const { return m_petShare; }

    // ---- services, for the entry point and whole-program tests ----
    AppSettings &settings() { return m_settings; }
    SessionModel &session() { return m_session; }
    AppLifecycleState &lifecycleState() { return m_lifecycleState; }
    PetRuntimeModel &runtime() { return m_runtime; }
    PlatformService &platform() { return *m_platform; }
    AnalyticsService &analytics() { return m_analytics; }
    WallpaperFacade &wallpaper() { return m_wallpaper; }
    UpdateFacade &update() { return m_update; }
    QWindow *panelWindow() const { return m_panelWindow; }
    QWindow *petWindow() const { return m_petWindow; }
    ApiClient &apiClient() { return m_apiClient; }
    PetApiService &petApi() { return m_petApi; }
    PetProfileRegistry &petProfiles() { return m_petProfiles; }
    GenerationWorkflow &generation() { return m_generation; }
    BubbleModel &bubble() { return m_bubble; }
    HomeSleepController &homeSleepController() { return m_homeSleep; }
    SkillController &skillController() { return m_skills; }
    const PetResourceSyncCoordinator &petResourceSync() const { return m_petResourceSync; }
    // optional clips
    const PetResourceSyncCoordinator &optionalPetResourceSync() const { return m_optionalPetResourceSync; }
    PetMediaController &petMedia() { return m_media; }
    bool windowsAttached() const { return m_windowsAttached; }

    // The status message shown by the panel; a non-empty text clears itself 3000 ms after the
    // last call, or after the panel put it on screen when that came later.
    void setStatusMessage(const QString &message);
    // The panel's status toast came on screen with the status message: its time runs from now.
    Q_INVOKABLE void statusMessagePresented();
    // Something the user must not miss, such as a refusal of the start-up: the status message at
    // once while the panel is on screen (or in a run without windows), else once the panel has
    // drawn a frame on screen, however late that is. While the controller is being made there is no
    // panel yet, so it waits as well. Messages waiting together are shown together, a line each.
    void tellUser(const QString &message);
    // The one way into analytics: every event of the program passes here, and none passes while
    // analytics are suppressed for the run (smoke test, isolated run).
    void recordAnalytics(const QString &name, const QJsonObject &fields = {});

    // ---- actors, media and hit tests ----
    // Pet actors in the desktop world (ControllerActors.cpp): every actor of the registry is an
    // actor of the world and follows its runtime's position, size and profile until it leaves.
    void registerActorInDesktopWorld(PetActorPresentation *presentation);
    void removeActorFromDesktopWorld(const QString &actorId);
    PetActorRegistry &actors() { return m_actors; }
    pawsel::platform::QtOwnedWindowRegistry &windowRegistry() { return m_windowRegistry; }
    const pawsel::domain::DesktopWorld &desktopWorld() const { return m_desktopWorld.world(); }

    // Pet media package and animation loading (ControllerPetMedia.cpp).
    // The primary pet's package directory: a "--pet-resource-dir=" override, the selected pet's
    // package of the signed-in user, or the built-in demo pet; empty when none qualifies.
    QString discoverPetDirectory() const;
    // Re-resolves the package and configures the runtime and the media for it.
    void refreshPetMediaPackage();
    // Loads the clip the runtime shows into the primary media controller.
    void loadCurrentPetAnimation();
    // Moves the downloads of the current clip to the front of the running package download.
    void prioritizeCurrentAnimationResources();
    void setPetPresentationReady(bool ready);
    QString petPackageDirectory() const { return m_petPackageDirectory; }
    QString petPackageKey() const { return m_petPackageKey; }

    // Desktop hit tests, click-through and the runtime tick (ControllerHitTest.cpp).
    void updateDesktopWindowHitTests();
    void updatePetHitTest(const QPoint &cursor);
    void updateToyHitTest(const QPoint &cursor);
    void updateWellnessHitTest(const QPoint &cursor);
    void setPetClickThrough(bool clickThrough);
    void setToyClickThrough(bool clickThrough, bool force);
    void refreshHitTestImages();
    void adoptMouseAtlasMask();
    void updatePetWindowVisibility();
    // The desktop's periodic work runs only while something on the desktop needs it: the tick
    // and the approach poll while the pet shows, the hit test while a desktop window shows, the
    // perch poll while the pet shows or perches (ControllerHitTest.cpp). The tick and the hit
    // test start with the window attachment (startDesktopTimers).
    void startDesktopTimers();
    void updateDesktopTimers();
    void runtimeTick();
    bool petClickThrough() const { return m_petClickThrough; }
    bool toyClickThrough() const { return m_toyClickThrough; }
    // Desktop skill menu: its own window over the pet takes input only on its bubbles and over
    // the pet window (ControllerHitTest.cpp).
    bool skillMenuClickThroughAt(const QPoint &cursor) const;
    void updateSkillMenuHitTest(const QPoint &cursor);
    bool skillMenuClickThrough() const { return m_skillMenuClickThrough; }
    const QVideoFrame &lastPetFrame() const { return m_lastPetFrame; }

    // The pet window, its bubble and its skill menu cut to what they draw while the desktop does
    // not composite (ControllerHitTest.cpp): the pet from the alpha of its latest frame or
    // gaze atlas cell, the others from their drawn items.
    void updateDesktopWindowShapes();
    void updatePetWindowShape();

    // ---- panel, settings and account (panel navigation, onboarding, settings, account switch,
    //      start at login, quit and links) ----
    // Shows the control panel again and brings it to the front (a later instance's activation).
    void reopenPanel();
    NavigationModel *navigation() { return &m_navigation; }
    SystemTrayController &tray() { return m_tray; }
    static QString buildEditionLabel();
    static bool accountDeletionEntryVisible();
    bool loginRequired() const;
    bool petGenerationBackVisible() const { return m_petGenerationBackVisible; }
    // Hands a link to the desktop; tests replace it.
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_urlOpener = std::move(opener); }

    // ---- window perch (ControllerPerch.cpp, ControllerPerchSequence.cpp, ControllerPerchScreenApproach.cpp) ----
    // The perch sequence's phase: from the start of a perch (Preparing) over the pet's exit clip,
    // two hidden pauses and the follow on the target window, back to its desktop spot.
    enum class WindowPeekPhase : int {
        Idle = 0,
        Preparing = 1,
        Departing = 2,
        DepartedHidden = 3,
        Placing = 4,
        PerchPending = 5,
        Perched = 6,
        LeavingHidden = 7,
        Returning = 8,
        ReturnInterrupted = 9,
        Finishing = 10,
    };
    // The clip the perched pet shows.
    enum class WindowPerchPose : int { None = 0, Look = 1, Reach = 2 };
    // How far the pet window has come in showing the clip of the current phase.
    enum class WindowPeekPresentation : int { None = 0, AwaitingFrame = 1, Shown = 2, Confirmed = 3 };
    // The one perch being prepared (and, once the sequence runs, its identity until the end).
    struct WindowFollowPreparation
    {
        quint64 requestId = 0;
        std::shared_ptr<WindowObservation> observation;
        QByteArray resourceSnapshot;
        QString packageKey;
        double petExtent = 0;
        bool automatic = false;
        QRectF contentBounds;
        QUrl source;
        QUrl perchSource;
        QByteArray transitionSnapshot;
        bool prepared = false;
        QString userId;
        QRectF targetFrame;
        QRectF targetAvailable;
        bool targetChanged = false;
        WindowPerchGeometry geometry;
    };
    static constexpr int WindowFollowPollIntervalMs = 250;
    static constexpr int WindowFollowPreparationTimeoutMs = 8000;
    static constexpr int WindowPeekTickMs = 16;
    static constexpr qint64 WindowPeekDepartedPauseMs = 1000;
    static constexpr qint64 WindowPeekLeavingPauseMs = 1000;
    static constexpr qint64 WindowPeekPlacementLimitMs = 2000;
    static constexpr qint64 WindowPeekSettleMs = 300;
    static constexpr qint64 WindowPeekStepLimitMs = 8000;
    static constexpr int ScreenApproachIntervalMs = 250;

    // Property readers.
    bool externalWindowFollowing() const { return m_windowFollower.active(); }
    bool externalWindowHidden() const { return m_externalWindowHidden; }
    bool externalWindowResponding() const;
    QUrl externalWindowPreparationSource() const;
    quint64 externalWindowPreparationId() const;
    bool externalWindowAwaitingFrame() const { return m_windowPeekPresentation == WindowPeekPresentation::AwaitingFrame; }
    bool externalWindowSequenceActive() const { return m_windowPeekPhase > WindowPeekPhase::Preparing; }
    bool externalWindowSequenceLooping() const;
    double externalWindowInteractionHeight() const { return m_externalWindowInteractionHeight; }

    // Set-up by the window attachment: perch timers and every signal that ends a perch.
    void configureWindowFollow();
    bool windowFollowAllowed() const;
    void pollWindowFollow();
    void resetWindowFollowCandidate();
    // Opens a perch on the observed window; false (with the refusal id in *reason) when refused.
    bool startWindowFollow(std::shared_ptr<WindowObservation> observation, QPointF position, bool automatic,
                           QString *reason = nullptr);
    void cancelWindowFollowPreparation(const QString &reason);
    void cancelWindowFollow(const QString &reason);
    bool windowFollowPreparationValid() const;
    // Perch clips of the selected pet: their fingerprint (empty when unusable) and geometry.
    QByteArray windowPerchResourceSnapshot() const;
    WindowPerchGeometry windowPerchGeometry();
    QString windowPerchGeometryDescription(const WindowPerchGeometry &geometry, double extent) const;
    // The sequence.
    void pollWindowPeek();
    void finishWindowPeek(const QString &reason);
    void abortWindowPeek(bool applicationExit);
    QString windowPeekClip() const;
    QByteArray windowPeekTransitionSnapshot(QStringList *paths = nullptr) const;
    bool windowPeekContextValid() const;
    void recordWindowPeekEvent(const std::optional<WindowPeekEvents::Event> &event);
    // Screen approach: the approach clip's visible bounds for the primary runtime, looked up
    // again and handed on by the 250 ms tick.
    void refreshScreenApproachBounds();
    void screenApproachTick();

    WindowPeekPhase windowPeekPhase() const { return m_windowPeekPhase; }
    WindowPerchPose windowPerchPose() const { return m_perchPose; }
    WindowPeekPresentation windowPeekPresentation() const { return m_windowPeekPresentation; }
    const std::optional<WindowFollowPreparation> &windowFollowPreparation() const { return m_windowFollowPreparation; }
    WindowFollower &windowFollower() { return m_windowFollower; }
    WindowFollowSchedule &windowFollowSchedule() { return m_windowFollowSchedule; }
    const WindowPeekEvents &windowPeekEvents() const { return m_windowPeekEvents; }
    QString screenApproachSource() const { return m_screenApproachSource; }
    QByteArray screenApproachFingerprint() const { return m_screenApproachFingerprint; }
    // The desktop of other applications the perch engine reads; this machine's by default.
    void setWindowPerchDesktop(windowfollow::NativeDesktop *desktop) { m_windowPerchDesktop = desktop; }
    // The perch feature's monotonic clock; tests give their own to reach the sequence's limits.
    qint64 windowFollowNow() const;
    void setWindowFollowClock(std::function<qint64()> clock) { m_windowFollowTestClock = std::move(clock); }

    // ---- QML invokables, in meta-object order ----
    // window perch: the pet window's reports about a perch (request ids and media generations)
    Q_INVOKABLE void reportExternalWindowPlaybackFailure();
    Q_INVOKABLE void reportExternalWindowFollowPresented(quint64 generation);
    Q_INVOKABLE bool prepareExternalWindowFrame(quint64 generation);
    Q_INVOKABLE bool reportExternalWindowFollowPrepared(quint64 request, quint64 generation);
    Q_INVOKABLE void reportExternalWindowPreparationFailed(quint64 request);
    Q_INVOKABLE void reportExternalWindowSequenceBoundary(quint64 generation);
    Q_INVOKABLE void reportExternalWindowSequencePresented(quint64 generation);
    Q_INVOKABLE void requestExternalWindowResponse(quint64 generation);
    Q_INVOKABLE void reportExternalWindowResponseEnded(quint64 generation);
    // actors, media and activities: requestWellnessTrial .. requestHomeEating
    // Wellness: the settings page's trial (false, with the reason as a toast, when the pet cannot
    // take part now) and the stage window the rest session plays on.
    Q_INVOKABLE bool requestWellnessTrial();
    Q_INVOKABLE void configureWellnessWindow(QObject *window);
    // Skills (ControllerSkills.cpp): the skill page from the pet home, and the desktop skill
    // commands from the pet's right-click menu and the wheel.
    Q_INVOKABLE bool openSkills();
    Q_INVOKABLE bool desktopSkillAvailable(const QString &skill) const;
    Q_INVOKABLE bool requestDesktopSkill(const QString &skill);
    Q_INVOKABLE bool requestDesktopMenuSkill(const QString &skill);
    Q_INVOKABLE void setDesktopSkillMenuOpen(bool open);
    // Home sleep (ControllerHomeSleep.cpp): the room's bed and bowl, clicked or with the pet
    // dropped on them.
    Q_INVOKABLE void requestHomeSleep(bool fromPetDrop = false);
    Q_INVOKABLE void requestHomeEating(bool fromPetDrop = false);
    Q_INVOKABLE void showPanel();
    Q_INVOKABLE void completeOnboarding(bool createPet);
    Q_INVOKABLE void completeOnboardingToDesktop();
    Q_INVOKABLE void showWallpaperPage();
    Q_INVOKABLE void enterWallpaperPage(const QString &source);
    Q_INVOKABLE void showSettingsPage();
    Q_INVOKABLE void showPetGenerationPage(bool backVisible);
    Q_INVOKABLE void togglePet();
    Q_INVOKABLE void quit();
    // pets, generation and resource sync: startPetRecognition .. recordPetSharePopupView
    Q_INVOKABLE bool preparePetCreation();
    Q_INVOKABLE void showPetCreationLimit();
    Q_INVOKABLE bool startPetRecognition(const QUrl &localImage, const QVariantList &referenceImages);
    Q_INVOKABLE bool confirmPetGeneration(const QString &petName);
    Q_INVOKABLE void selectPet(const QString &petId);
    Q_INVOKABLE void retryPetResourceSync();
    Q_INVOKABLE bool retryPostLoginPetFetch();
    Q_INVOKABLE void retryGenerationPoll();
    Q_INVOKABLE void openCurrentPetGeneration();
    Q_INVOKABLE bool retryPetGeneration();
    // Pet sharing (ControllerPetSharing.cpp)
    Q_INVOKABLE void createPetShare(const QString &petId, const QString &displayPetName, const QString &entrySource);
    Q_INVOKABLE void recordPetShareEntryView(const QString &petId, const QString &entrySource);
    Q_INVOKABLE bool copyPetShareContent(const QString &text, const QVariant &image);
    Q_INVOKABLE void recordPetSharePopupView();
    // The panel reports when the share dialog opens and closes; a generating share is polled
    // without bound only while its dialog is open.
    Q_INVOKABLE void setPetShareDialogOpen(bool open);
    // Pet profile editing (ControllerPetProfile.cpp)
    Q_INVOKABLE void savePetProfile(const QString &petName, qint64 birthday, const QString &gender,
                                    const QString &personality, const QString &ownerCall);
    Q_INVOKABLE QString displayGender(const QString &gender) const;
    Q_INVOKABLE bool openExternalUrl(const QString &url);
    Q_INVOKABLE void refreshPlatformSettings();
    // Asks for the crash notifier's records window; the entry point answers.
    Q_INVOKABLE void openDiagnosticRecords();
    Q_INVOKABLE void setStartupAtLoginFromUi(bool enabled);
    // actors, media and activities: attachPetVideoSink .. configureWellnessWindow
    // A pet window hands over the video sink of its active output for a media generation; the
    // frames of the current generation reach the actor's media controller and, for the primary
    // actor, the desktop hit test. shownFrame: the frame the sink already shows for that generation
    // (a prepared pipeline taken over), as the window received it; the sink's own current frame is
    // never read, since a player may be publishing the next one meanwhile.
    Q_INVOKABLE void attachPetVideoSink(const QString &actorId, QObject *videoSink, quint64 frameGeneration,
                                        const QVideoFrame &shownFrame = QVideoFrame());
    // The pet window holds the pointer (a press or drag on the pet) or has let it go.
    Q_INVOKABLE void setPetPointerCaptured(bool captured);
    // An actor's pet and bubble windows (and the pet window's fog window) join the owned windows
    // with their platform styles; false, with nothing registered, when that fails.
    Q_INVOKABLE bool registerActorWindows(const QString &actorId, QObject *petWindow, QObject *bubbleWindow);
    Q_INVOKABLE void unregisterActorWindows(const QString &actorId);
    // A pet window let go of a large picture (the gaze atlas, after its hand-off back to video):
    // the allocator gives the pages it freed back a moment later.
    Q_INVOKABLE void releaseFreedMemorySoon();

signals:
    // In meta-object order.
    void diagnosticRecordsRequested();
    void externalWindowFollowChanged();
    void externalWindowPreparationChanged();
    void desktopSkillMenuChanged();
    void wellnessTrialAvailabilityChanged();
    void aboutRequested();
    void statusMessageChanged();
    void settingsSaveProblemChanged();
    void trayAvailableChanged();
    void applicationActiveChanged();
    void systemSuspendedChanged();
    void generationPreviewChanged();
    void petPresentationChanged();
    void petShareChanged();
    void petShareReady();
    void petShareCloseRequested();
    void lifecycleChanged();
    void petGenerationNavigationChanged();

private:
    // ---- wiring (ControllerWiring.cpp), in the constructor's order ----
    void connectTelemetryIdentity();
    void updateTelemetryIdentity();
    void connectActorRegistry();
    void connectEnvironmentSignals();
    void connectReleaseNotesAnalytics();
    void recordWallpaperEvent(const QString &name, const QJsonObject &fields);
    void connectServiceRequests();
    void connectShellSignals();
    void checkEnvironment();
    void handleApplicationStateChanged(Qt::ApplicationState state);
    void handleAboutToQuit();
    void handleLoginSucceeded();
    void handleSignOutPreparing();
    void flushPendingWallpaperPageViews();
    void savePanelGeometry();
    void saveSettingsNow();

    // ---- construction steps (ApplicationController.cpp) ----
    void migrateSignInState();
    void copyOnboardingVideos();
    void startStartupRequests();

    // ---- actors, media and hit tests ----
    void clearActorVideoSink(const QString &actorId);
    // Every actor's sink binding at once, at tear-down: no frame reaches the controller after it.
    void releaseActorVideoSinks();
    PetInfo shownPetRecord(const QString &petId) const;
    void handlePetFrameReadyChanged();
    bool applyClickThrough(QWindow *window, bool clickThrough, bool &applied, bool &retry, bool force);
    bool petWindowClickThroughAt(const QPoint &cursor) const;
    bool petPixelOpaqueAt(const QPointF &local, const QSizeF &size) const;
    qreal petRoamContentOffset() const;
    void setLastPetFrame(const QVideoFrame &frame);
    bool screenApproachAllowed() const;
    bool petHeldByActivity() const;
    bool petReplacedByActivity() const;
    bool wellnessTrialActive() const;
    // activities (the activity wirings fill these)
    void initializeHomeSleep();
    void initializeToyInvitation();
    void initializeWellnessTrial();
    void initializeSkills();
    void initializeAcquisitionSurvey();
    void updateToyInvitation(bool force);
    bool toyInvitationEligible() const;
    void updateWellnessEnvironment();
    void activateUserEventContext();
    bool consumeReadyUserEvent(bool allowPriorityTwo);
    void checkEnterUserEvents();
    // Wellness and user events (ControllerWellness.cpp, ControllerUserEvents.cpp).
    void connectWellnessSignals();
    void updateWellnessTrialAvailability();
    QString wellnessTrialBlockingReason() const;
    bool wellnessPetBusy() const;
    void recordWellnessSettingsChange(const QVariant &previous);
    void handleWellnessSessionChanged();
    void restoreDesktopAfterWellness();
    bool petPostureSleeping() const;
    // The acquisition survey (ControllerSurvey.cpp).
    void handleSurveySessionChanged();
    void finishAcquisitionSurvey(AcquisitionSurveyModel::Outcome outcome);
    // The holds of the home-sleep and skill activities on the pet, as the wirings above read
    // them: the home is active, its phase ("sleeping", "eating" or empty), the skill page is open,
    // and the desktop skill menu is open or a desktop skill command runs or waits.
    bool homeSleepActive() const;
    QString homeSleepPhase() const;
    bool skillPageOpened() const;
    bool desktopSkillBusy() const;
    // skills (ControllerSkills.cpp)
    void refreshSkillContext();
    void handleSkillPageChanged();
    void gateSkillGenerationStatusPoll();
    void pollSkillGenerationStatus();
    bool skillGenerationStatusPollWanted() const;
    void resetDesktopSkills();
    bool desktopSkillContextReady() const;
    void dispatchDesktopMenuSkill();
    bool startDesktopSkill(const QString &skill);
    void settleDesktopPostureCommand(const QString &nextSkill);
    void captureDesktopAwayOrigin();
    void completeDesktopSkill();
    void handleDesktopSkillBoundary();
    void handleDesktopSkillAwayExited();
    void handleDesktopSkillHomeChanged();
    bool homeAwayReady() const;
    // home sleep (ControllerHomeSleep.cpp)
    bool desktopPetBusy() const;
    void recordHomeSleepEvent(const QString &name, QJsonObject fields);
    void handleHomeEntering();
    void restoreDesktopAfterHome();
    void handleHomeSleepSessionChanged();
    void pollHomeClips();
    void handleHomeClipsFetched(const QString &petId, const AvatarGenerationView &report);
    void handleHomeClipsFailed(const QString &petId, const AppError &error);
    bool panelShowsPetPage() const;

    // ---- panel, settings and account (the panel family fills these) ----
    void initializeModels();
    void initializeStartupDefault();
    void connectPersistence();
    void scheduleSettingsSave();
    void scheduleProgramSettingsSave();
    // Marks the settings changes made while it lives as the program's own (see
    // scheduleProgramSettingsSave).
    class ProgramSettingsChange
    {
    public:
        explicit ProgramSettingsChange(ApplicationController &controller) : m_controller(controller)
        {
            ++m_controller.m_programSettingsChanges;
        }
        ~ProgramSettingsChange() { --m_controller.m_programSettingsChanges; }
        ProgramSettingsChange(const ProgramSettingsChange &) = delete;
        ProgramSettingsChange &operator=(const ProgramSettingsChange &) = delete;

    private:
        ApplicationController &m_controller;
    };
    bool flushSettings();
    bool writeUserSettings();
    void setSettingsSaveProblem(const QString &reason);
    // The waiting half of tellUser: the notice becomes the status message at the panel's next frame
    // on screen.
    void presentWhenPanelShown(const QString &notice);
    // That a change of the user's was not saved: the status message while the panel is on screen
    // (or before there are windows), else the tray's notice and the panel's next frame on screen.
    void announceUnsavedChange();
    bool panelOnScreen() const;
    void watchPanelForNotices();
    void presentPanelNotices();
    void applyCurrentUserSettings();
    // The start-at-login switch shows the system's registration, which is neither pushed back to
    // the system nor saved.
    void takeSystemStartupAtLogin();
    void completeSignOut();
    void refreshWallpaperSources();
    void configureAutoWallpaper();
    void showPendingOnboardingGreeting();
    bool loadCurrentUserSettings(bool initializeMissing);
    void initializeMissingCurrentUserSettings();
    void handlePetVisibleChanged();
    void handleSelectedPetChanged();
    void handleSessionChanged();
    void resetAccountWork();
    void clearGenerationRequest();
    void handleLoginAttempted();
    void handleLoginRequired();
    bool startupAtLoginPushAllowed() const;
    void handleStartupAtLoginChanged();
    void runPanelShowSequence();
    void setPetGenerationBackVisible(bool visible);
    void setLoginBackVisible(bool visible);
    void completeOnboardingState();
    void positionDefaultPetForOnboarding();
    void requestOnboardingGreeting();
    bool initializeTray();
    void connectTray();

    // ---- window perch ----
    WindowPlacement::Target captureForegroundTarget(double extent);
    void handleWindowFollowFrame(bool visible, QPointF position, QRectF available);
    void handleWindowFollowFinished(const QString &reason);
    bool perchActivitiesIdle() const;
    bool perchDesktopActivityIdle() const;
    bool perchRuntimeIdle() const;
    PetInfo perchPetRecord() const;
    void setWindowPeekPhase(WindowPeekPhase phase, qint64 startedAt);
    void applyWindowPeekPhase();
    void commitWindowPeek();
    void failWindowPeekStep(const QString &reason);
    void placeWindowPeek(const WindowObservation::Sample &sample, qint64 elapsed);
    bool restoreWindowPeekPosition();
    bool petAwayOnWindow() const;
    QPointF desktopPetPosition() const;
    void resumeRuntimeAfterWindowPeek();
    void setPetWindowOpacity(qreal opacity);
    void stopWindowPeekForTeardown();
    void initializeScreenApproach();
    void resetScreenApproachContext();
    void cancelScreenApproach(const QString &reason);
    void watchScreenForApproach(QScreen *screen);
    // ---- pets, generation and resource sync ----
public:
    // The generation's resource state in one value; reset() empties the ids and paths, sets the
    // stage to 0 (1 first batch, 2 whole package) and clears every flag.
    struct GenerationResourceContext
    {
        QString m_generationTargetPetId;
        QString m_generationNameUpdatePetId;
        QStringList m_generationOutputPaths;
        int m_generationSyncStage = 0;
        bool m_generationFirstBatchApplied = false;
        bool m_generationPollingAfterFirstBatch = false;
        bool m_generationDetailRequested = false;
        bool m_awaitingGenerationCatalogAuthorization = false;
        bool m_generationCommitAuthorized = false;
        void reset() { *this = GenerationResourceContext(); }
        // No package of the target is wanted any more: the stage goes to 0, the polling, detail,
        // catalog and commit flags are cleared and the staged paths forgotten; the ids stay.
        void stopResourceWait()
        {
            m_generationSyncStage = 0;
            m_generationPollingAfterFirstBatch = false;
            m_generationDetailRequested = false;
            m_awaitingGenerationCatalogAuthorization = false;
            m_generationCommitAuthorized = false;
            m_generationOutputPaths.clear();
        }
    };
    const GenerationResourceContext &generationContext() const { return m_gen; }
    QString generatingPetId() const;
    // The toast of a failed pet-service request: by operation name and backend code.
    static QString petOperationFailureText(const QString &operation, const AppError &error,
                                           bool generationNameUpdate, bool postLoginFetchPending);
    // The catalog (ControllerPetCatalog.cpp).
    void requestPetReconciliation();
    // Coming back to the program (it becomes active, the panel is shown) asks for the pet list
    // when the last request is more than a minute old.
    void reconcilePetsOnReturn();
    // The epoch-milliseconds clock of the catalog requests; tests give their own.
    void setPetCatalogClock(std::function<qint64()> clock) { m_petCatalogClock = std::move(clock); }
    // The account switch forgets the shown pet (ControllerPetSelection.cpp).
    void clearPetPresentation();
    // Quit, sign-out and account switch end every pet download (ControllerPetResources.cpp).
    void cancelPetResourceOperations();

private:
    void connectPetServices();
    // A window that is away most of the time gives back its graphics while away, and the
    // allocator its freed pages a moment later. Once per window.
    void releaseGraphicsWhileAway(QWindow *window);
    // catalog (ControllerPetCatalog.cpp)
    void handlePetListFetched(const PetListResult &result);
    void applyPetCatalog(const PetListResult &result);
    bool updatePetCatalogProfiles(const PetListResult &result);
    void reconcileCatalogPetSelection(const PetListResult &result);
    void resumeCatalogGeneration();
    void reconcileCatalogGenerationCompletion(const PetListResult &result);
    void scheduleCatalogResourceSync(const PetListResult &result);
    void completePostLoginPetFetch(const PetInfo &firstPet);
    void handlePetDetailFetched(const PetInfo &pet);
    PetProfile buildPetProfile(const PetInfo &pet, const QString &ownerId) const;
    PetResourceManifest requiredManifest(const PetInfo &pet) const;
    bool requiredPackageCommitted(const PetInfo &pet) const;
    qint64 petCatalogNow() const;
    // selection (ControllerPetSelection.cpp)
    QString pendingPetSelectionId() const;
    void setPendingPetSelection(const QString &petId);
    bool activatePetSelection(const QString &petId);
    bool activatePendingPetSelection(const PetInfo &pet);
    bool resumePendingPetSelectionSync();
    void refreshSelectedPetPresentation();
    void updateCurrentPetPhotoSource();
    QUrl petPhotoSourceFor(const PetInfo &pet) const;
    void upsertPetProfile(const PetInfo &pet);
    void handleSelectedPetIdChanged();
    void handlePetUpdated(const PetInfo &pet);
    // required resources and the commit (ControllerPetResources.cpp)
    void synchronizePetResources(PetInfo pet);
    void resumeDeferredPetResourceSync();
    void runPetResourceRetry();
    void refetchFailedPetResources();
    void synchronizeCurrentPetResources();
    void startNextPetResourceDownload();
    void handlePetResourceDownloadFinished(const QString &fileName, const QString &temporaryPath, bool algorithmOutput);
    bool resourceSyncContextIsCurrent() const;
    bool resourceSyncHasPendingOwner() const;
    bool retryActivePetResourceDownload(const QString &reason);
    void failPetResourceSync(const QString &message);
    void notifyPetResourceSyncStopped();
    bool retryStoppedPetResourceSync(const PetInfo &pet);
    bool synchronizeNextIncompletePet(const QList<PetInfo> &pets);
    bool resumeDeferredGenerationResourceSync();
    void finishPetResourceSync();
    QString primaryPetPackageDirectory() const;
    void dropRetainedPetFrame();
    // creation (ControllerPetCreation.cpp)
    bool petCreationLocked() const;
    bool petCreationAllowed(bool blocked) const;
    void handleRecognitionReady();
    void startNextReferenceUpload();
    void handleReferenceUploaded(const QString &fileKey);
    void failReferenceSlotState();
    void openPetGenerationPage();
    // generation (ControllerGeneration.cpp)
    void handleAvatarStarted();
    void handleGenerationUpdate();
    void requestGenerationPetManifest(bool completed);
    void requestGenerationCatalogAuthorization();
    void finishGenerationResourcePhase(const PetInfo &pet);
    void beginPetTransformationCountdown(const PetInfo &pet);
    void finishPetTransformationCountdown(quint64 countdownId);
    void clearPetTransformationCountdown();
    void expirePetTransformationCountdown();
    void checkPetTransformationCountdown();
    void updateSkillGenerationStates(const QString &petId, const AvatarGenerationView &view);
    void finishFailedGenerationTarget(const PetInfo &pet);
    void finishMissingGenerationRecord(const AppError &error);
    // failures (ControllerPetFailures.cpp)
    void handlePetOperationFailed(const QString &operation, const AppError &error);
    void handlePetDetailFailed(const QString &petId, const AppError &error);
    void finishTerminalPetDetailFailure(const AppError &error);
    bool postLoginPetFetchPending() const;
    void showPostLoginPetFetchError();
    void handlePetShareFailed();
    // sharing (ControllerPetSharing.cpp)
    void handlePetShareCreated(const PetShareView &share);
    void handlePetShareFetched(const PetShareView &share);
    void handlePetShare(const PetShareView &share);
    void setPetShare(const PetShareView &share);
    void pollPetShare();
    void stopPetSharePolling();
    // retry bounds
    void scheduleCatalogAuthorizationRetry();
    // optional clips (ControllerOptionalClips.cpp)
    void connectOptionalPetResources();
    bool optionalResourceSyncContextIsCurrent() const;
    void checkOptionalPetResources(const PetInfo &pet);
    void pollOptionalActions();
    void handleOptionalActionsFetched(const QString &petId, const AvatarGenerationView &report);
    void handleOptionalActionsFailed(const QString &petId, const AppError &error);
    void retryOptionalPetResources(const QString &reason);
    void preemptOptionalPetResourceSync();
    void cancelOptionalPetResourceOperations();
    void startOptionalPetResourceSync(const PetInfo &pet);
    void resumeOptionalPetResourceCheck();
    void startNextOptionalPetResourceDownload();
    void scheduleOptionalDownloadRetry();
    bool handleOptionalPetResourceDownloadFailure(const QString &reason);
    void handleOptionalPetResourceDownloadFinished(const QString &fileName, const QString &temporaryPath);
    void finishOptionalPetResourceSync();
    bool applyHealthClipStatus(const QString &status);
    // The poll pointed at a user and pet (the skill, home and wellness wirings ask for it).
    void pollOptionalActionsFor(const QString &userId, const QString &petId);
    void handleWellnessRefreshRequested();
    // An open skill page with a clip the report calls generated wants the record again; the
    // perch or follow holds the pet.
    bool skillClipsAwaitPetRecord(const AvatarGenerationView &report) const;
    bool petPerchedOrFollowing() const;

    // ---- constructor arguments ----
    QString m_dataRoot;
    QString m_legacyDataRoot;
    ApplicationRuntimeConfig m_runtimeConfig;

    // ---- services, in construction order ----
    // Members are built top to bottom and destroyed bottom to top, and the order carries weight:
    // a service is declared after everything it is handed at construction (the heartbeat first for
    // the timers that beat on it, the session store after the credential store, the account, update
    // and pet services after the API client, the runtime after the settings, the desktop world after
    // the window registry, the wallpaper after the settings, session, platform and API client), so
    // it never sees a neighbour that does not exist yet or is already gone.
    // The desktop tick's heartbeat: while the tick runs, the slow polls of the controller and the
    // wellness stage fire on its beats instead of waking the process by themselves.
    HeartbeatClock m_heartbeat;
    AppSettings m_settings;
    SessionModel m_session;
    std::unique_ptr<CredentialStore> m_credentialStore;
    // With volatile credentials the session file lives in this private folder, removed with the
    // controller, so a smoke or isolated run never writes or clears the user's stored session.
    std::unique_ptr<QTemporaryDir> m_volatileSessionRoot;
    SessionStore m_sessionStore;
    WindowStateStore m_windowStateStore;
    AppLifecycleState m_lifecycleState;
    NavigationModel m_navigation;
    PetProfileRegistry m_petProfiles;
    WindowPlacement m_windowPlacement;
    WindowFollower m_windowFollower;
    WindowFollowSchedule m_windowFollowSchedule;
    AnimationVisibleBounds m_visibleBounds;
    // The window perch's timers; the rest of its state is with the feature state below.
    std::unique_ptr<RuntimeTimer> m_windowFollowPollTimer = m_heartbeat.createTimer();
    QTimer m_windowFollowPreparationTimer;
    QTimer m_windowPeekTimer;
    ApiClient m_apiClient;
    AuthFacade m_auth;
    AcquisitionSurveyModel m_acquisitionSurvey;
    UpdateFacade m_update;
    AnalyticsService m_analytics;
    DesktopToyEventReporter m_toyEvents;
    PetApiService m_petApi;
    PetActionLearningService m_actionLearning;
    ResourceCache m_resourceCache;
    PetResourceSyncCoordinator m_petResourceSync;
    PetResourceSyncCoordinator m_optionalPetResourceSync;
    UserEventService m_userEvents;
    UserEventPlaybackCoordinator m_userEventPlayback;
    GenerationWorkflow m_generation;
    BubbleModel m_bubble;
    PetMediaController m_media;
    WellnessController m_wellness;
    QString m_wellnessTrialUnavailableReason;
    ToyInvitationController m_toyInvitation;
    HomeSleepController m_homeSleep;
    SkillController m_skills;
    PetRuntimeModel m_runtime;
    pawsel::platform::QtOwnedWindowRegistry m_windowRegistry;
    pawsel::application::DesktopWorldCoordinator m_desktopWorld;
    std::unique_ptr<PlatformService> m_platform;
    WallpaperFacade m_wallpaper;
    PetActorRegistry m_actors;
    SystemTrayController m_tray;

    // ---- the controller's timers, no parent ----
    QTimer m_settingsSaveTimer;
    QTimer m_statusClearTimer;
    QTimer m_petSharePollTimer;
    std::unique_ptr<RuntimeTimer> m_environmentTimer = m_heartbeat.createTimer();
    AllocatorTrim m_allocatorTrim;
    QTimer m_runtimeTickTimer;
    QTimer m_hitTestTimer;
    // The cursor position the runtime tick and the hit test share, read through the platform.
    QElapsedTimer m_cursorClock;
    CursorSampler m_cursorSampler{[this] { return m_platform->cursorPosition(); },
                                  [this] { return m_cursorClock.elapsed(); }};
    // Set once the windows are attached.
    bool m_desktopTimersEnabled = false;
    std::unique_ptr<RuntimeTimer> m_screenApproachTimer;
    bool m_windowFollowPollEnabled = false;
    QTimer m_panelGeometryTimer;
    QTimer m_generationPollTimer;
    QTimer m_petReconciliationTimer;
    QTimer m_petCatalogRetryTimer;
    QTimer m_optionalActionsPollTimer;

    // ---- feature state (43) ----
    // window attachment
    QPointer<QWindow> m_panelWindow;
    QPointer<QWindow> m_petWindow;
    QPointer<QWindow> m_bubbleWindow;
    QPointer<QWindow> m_frisbeeWindow;
    QPointer<FrisbeeAlphaHitMask> m_frisbeeAlphaHitMask;
    QPointer<QScreen> m_runtimeScreen;
    QMetaObject::Connection m_runtimeScreenAvailableConnection;
    QMetaObject::Connection m_runtimeScreenGeometryConnection;
    bool m_windowsAttached = false;
    bool m_trayAvailable = false;

    // actors, media and hit tests
    QHash<QString, std::shared_ptr<VideoFrameDelivery>> m_actorFrameDeliveries;
    QHash<QString, quint64> m_actorSinkSerials;
    QHash<QString, QMetaObject::Connection> m_actorSinkConnections;
    quint64 m_sinkBindSerial = 0;
    QVideoFrame m_lastPetFrame;
    // Counts the frames kept as m_lastPetFrame: the hit test reads a pixel again only for a new
    // frame, a new point or a new presentation of it.
    quint64 m_lastPetFrameSerial = 0;
    struct PetPixelTest
    {
        quint64 frame = 0; // m_lastPetFrameSerial
        QPointF local;
        QSizeF size;
        bool mirrored = false;
        bool opaque = false;
    };
    mutable std::optional<PetPixelTest> m_lastPetPixelTest;
    mutable quint64 m_petPixelTests = 0;
    QString m_petPackageDirectory;
    QString m_petPackageKey;
    QString m_petPackageOwner;
    bool m_petGreetingPlayed = false;
    // A missing clip is starting the sync of its package (a reload inside it only reorders).
    bool m_prioritizingAnimationResources = false;
    QPointer<QWindow> m_wellnessWindow;
    QList<QMetaObject::Connection> m_wellnessWindowConnections;
    // The acquisition survey: the last page shown other than the account and survey pages, and
    // the page the sign-in wants once the survey is done (empty: none waits).
    NavigationModel::Route m_surveyReturnRoute = NavigationModel::Route::Onboarding;
    std::optional<NavigationModel::Route> m_routeAfterSurvey;
    // The gaze atlas's opacity for the hit test: a one-bit mask made off the GUI thread once per
    // atlas file and kept between gazes (the media names the atlas only while it is shown).
    AtlasAlphaMask m_mouseAtlasMask;
    QUrl m_mouseAtlasMaskSource;
    QFutureWatcher<AtlasAlphaMask> m_mouseAtlasMaskWatcher;
    bool m_petClickThrough = false;
    bool m_petClickThroughRetry = false;
    bool m_toyClickThrough = false;
    bool m_toyClickThroughRetry = false;
    bool m_toyDesktopInputEnabled = false;
    bool m_wellnessClickThrough = true;
    bool m_wellnessClickThroughRetry = false;
    bool m_petPointerCaptured = false;
    // Desktop skill menu: the primary pet window's menu window and its click-through state.
    QPointer<QWindow> m_skillMenuWindow;
    QPointer<QWindow> m_skillMenuOwner; // the pet window m_skillMenuWindow was read from
    bool m_skillMenuClickThrough = false;
    bool m_skillMenuClickThroughRetry = false;
    // Window cuts: what the pet window's last cut was made from (the picture's verdicts at the
    // window's points decide whether a new frame needs a new cut), that cut before the walk
    // offset, and the drawn-item followers.
    struct PetShapeSource
    {
        QVideoFrame frame;
        QByteArray mask;
        QUrl atlasSource;
        bool atlasLoaded = false;
        int atlasFrame = -1;
        QSize size;
        bool mirrored = false;
        bool operator==(const PetShapeSource &) const = default;
    };
    std::optional<PetShapeSource> m_petShapeSource;
    // The bytes each new frame's verdicts are read into (those of the cut before last, reused).
    QByteArray m_petShapeScratch;
    QRegion m_petShapeDrawn;
    QPointer<QWindow> m_petShapeWindow;
    // The pet view's "roamContentOffset", found once per window (a lookup by name searches the
    // view's hundreds of properties one by one) and read again only after it changed: the hit
    // test and the cut read it every 33 ms.
    mutable QPointer<QWindow> m_roamOffsetWindow;
    mutable WatchedProperty m_roamOffset;
    std::unique_ptr<DrawnSceneShape> m_bubbleShape;
    std::unique_ptr<DrawnSceneShape> m_skillMenuShape;

    // skills and home sleep
    QPointer<QTimer> m_skillGenerationStatusTimer;
    bool m_skillPageBubblePaused = false;
    bool m_desktopSkillMenuOpen = false;
    QString m_activeDesktopSkill;
    QStringList m_desktopSkillQueue;
    quint64 m_desktopSkillRevision = 0;
    QPointF m_desktopAwayOrigin;
    QString m_desktopAwayScreen;
    QTimer m_homeClipPollTimer;
    QString m_homeClipPollPetId;
    QString m_homeClipPollUserId;
    bool m_homeClipPollStopped = false;
    qint32 m_homeClipPollFailures = 0;
    QPointF m_homeReturnPosition;
    QString m_homeReturnScreen;

    // panel, settings and account
    QString m_statusMessage;
    bool m_onboardingFinished = false;
    bool m_onboardingGreetingPending = false;
    bool m_petGenerationBackVisible = false;
    bool m_applyingUserSettings = false;
    bool m_settingsSaveSuppressed = false;
    bool m_userSettingsLoaded = false;
    bool m_userSettingsStored = false;
    // Why the current user's file could not be loaded, for the user (which file, what to do) and
    // for the log; both empty after a successful load.
    QString m_settingsLoadFailure;
    QString m_settingsLoadError;
    // ProgramSettingsChange scopes open now.
    int m_programSettingsChanges = 0;
    // True while the constructor runs: messages then wait for the panel (tellUser).
    bool m_constructing = true;
    QString m_settingsSaveProblem;
    // A change of the user's (not the program's own, see scheduleProgramSettingsSave) waits for the
    // save timer.
    bool m_settingsChangePending = false;
    // Notices waiting for the panel's first frame on screen, and the watch for it.
    QStringList m_panelNotices;
    QMetaObject::Connection m_panelNoticeWatch;
    std::optional<NavigationModel::Route> m_postLoginRoute;
    bool m_postLoginPetFetchPending = false;
    // Settings writes wait for a quiet period, never longer than the longest postponement.
    SettingsSaveScheduler m_settingsSaveScheduler{m_settingsSaveTimer, SettingsSaveDelayMs};
    std::function<bool(const QUrl &)> m_urlOpener;

    // window perch
    QElapsedTimer m_windowFollowClock;
    std::function<qint64()> m_windowFollowTestClock;
    windowfollow::NativeDesktop *m_windowPerchDesktop = nullptr;
    std::shared_ptr<WindowObservation> m_windowFollowCandidate;
    quint64 m_windowFollowCandidateWindow = 0;
    qint64 m_windowFollowCandidateProcess = 0;
    quint64 m_windowFollowCandidateGeneration = 0;
    quint64 m_windowFollowRequestCounter = 0;
    std::optional<WindowFollowPreparation> m_windowFollowPreparation;
    WindowPeekPhase m_windowPeekPhase = WindowPeekPhase::Idle;
    qint64 m_windowPeekPhaseStartedAt = 0;
    quint64 m_windowPeekRequestId = 0;
    QRectF m_windowPeekTargetFrame;
    QRectF m_windowPeekTargetAvailable;
    bool m_windowPeekTargetMoved = false;
    qint64 m_windowPeekStableSince = -1;
    WindowPeekPresentation m_windowPeekPresentation = WindowPeekPresentation::None;
    quint64 m_windowPeekExpectedGeneration = 0;
    bool m_externalWindowHidden = false;
    double m_externalWindowInteractionHeight = -1;
    QPointF m_windowPeekRestorePosition;
    double m_windowPeekRestoreExtent = 0;
    QString m_windowFollowPackageKey;
    bool m_windowFollowAutomatic = false;
    WindowPerchPose m_perchPose = WindowPerchPose::None;
    QByteArray m_perchResourceSnapshot;
    WindowPeekEvents m_windowPeekEvents;
    // screen approach
    QString m_screenApproachSource;
    QByteArray m_screenApproachFingerprint;

    // pets, generation and resource sync
    QSet<QString> m_catalogPetIds;
    QSet<QString> m_missingGenerationPetIds;
    GenerationResourceContext m_gen;
    PetInfo m_petResourceSyncPet;
    QStringList m_petResourceLocalPaths;
    QUrl m_generatedPetPhotoSource;
    QUrl m_currentPetPhotoSource;
    QString m_transformationUserId;
    QString m_transformationPetId;
    quint64 m_transformationCountdownId = 0;
    QTimer m_transformationSafetyTimer;
    QString m_pendingPetName;
    QList<QUrl> m_referencePhotos;
    QList<int> m_referencePhotoSlots;
    int m_referenceUploadSlot = -1;
    RecognitionResult m_recognition;
    QString m_recognizedSpecies;
    QStringList m_referenceImageKeys{QString(), QString(), QString()};
    bool m_generationStartPending = false;
    // One timer per kind of delayed step, each with the context it captured.
    QTimer m_petResourceDeferTimer;
    QString m_deferredSyncPetId;
    QTimer m_petResourceRetryTimer;
    QString m_petResourceRetryUserId;
    QString m_petResourceRetryPetId;
    QTimer m_petResourceRefetchTimer;
    QString m_petResourceRefetchUserId;
    QString m_petResourceRefetchPetId;
    // Pet sharing
    QVariantMap m_petShare;
    bool m_petShareBusy = false;
    bool m_petShareCreating = false;
    bool m_petShareDialogOpen = false;
    QString m_petShareEntrySource;
    QVariantMap m_petShareAnalyticsContext;
    // Retry bounds: the 3000 ms catalog requests of the current wait, the refetches in a row.
    int m_catalogAuthorizationRetries = 0;
    int m_petResourceRefetchCount = 0;
    // Monotonic milliseconds; -1: not running. The clock is replaceable by the sharing tests.
    std::function<qint64()> m_petShareClock;
    qint64 m_petShareGeneratingSinceMs = -1;
    qint64 m_petShareUnwatchedSinceMs = -1;
    // optional clips: the target, its merged record, the poll spacing, one timer per delayed step
    QString m_optionalActionTargetUserId;
    QString m_optionalActionTargetPetId;
    PetInfo m_optionalResourcePet;
    QElapsedTimer m_optionalActionsPollClock;
    QString m_optionalActionsPolledUserId;
    QString m_optionalActionsPolledPetId;
    QTimer m_optionalStartDeferTimer;
    QString m_optionalDeferUserId;
    QString m_optionalDeferPetId;
    QTimer m_optionalRetryTimer;
    QTimer m_optionalCommitWaitTimer;

    // onboarding videos
    QUrl m_splashVideoSource;
    QUrl m_generationLoadingVideoSource;

    // application and session flags
    bool m_startedAtLogin = false;
    bool m_applicationActive = false;
    bool m_sessionLocked = false;
    bool m_userRecentlyActive = true;
    bool m_lastSignedIn = false;
    QString m_lastSessionUserId;
    bool m_petPresentationPending = false;
    bool m_petPresentationReady = true;
    qint64 m_lastPetReconciliationAt = 0;
    std::function<qint64()> m_petCatalogClock;
    QList<QJsonObject> m_pendingWallpaperPageViews;
};
