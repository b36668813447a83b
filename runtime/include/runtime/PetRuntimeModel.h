/*
 * Declares the QObject that one pet window binds to. Its state comes from an owned
 * PetStateMachine, and its clip, looping, lock and roaming flags come from an owned PetV5Behavior,
 * which the getters read live. QML and native callers feed it position, screen geometry, extent,
 * ticks with caller-drawn random units, pointer drags, toy requests and skill requests. The model
 * answers with change signals and with requests such as playbackRequested or
 * roamInterruptionPositionRequested. Cursor input comes through two replaceable providers, and the
 * pointer tracker is built with PointerMotionThreshold.
 */
#pragma once

#include <runtime/PetPointerMotionTracker.h>

#include <domain/PetStateMachine.h>
#include <domain/PetV5Behavior.h>

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

// Only a pointer to the settings is stored, so a forward declaration is enough and includers do
// not pull in the settings header.
class AppSettings;

// The runtime of one pet on the desktop. Owns the pet's behaviour engine and interaction state
// machine and adapts them to the desktop: the pet window's position, the screen area it lives in,
// its extent, the tick, the cursor gaze, roam routes, drags, toys, skill commands, the screen
// approach, suspension, missing clips and the system lock. Every value the pet window shows is a
// property with a change signal. GUI thread only.
class PetRuntimeModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PetStateMachine::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QPointF position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(QPointF roamTarget READ roamTarget NOTIFY roamTargetChanged)
    Q_PROPERTY(QPointF roamSegmentStart READ roamSegmentStart NOTIFY roamRouteChanged)
    Q_PROPERTY(qint64 roamSegmentDuration READ roamSegmentDuration NOTIFY roamRouteChanged)
    Q_PROPERTY(bool roamReturning READ roamReturning NOTIFY roamRouteChanged)
    Q_PROPERTY(QRectF availableGeometry READ availableGeometry WRITE setAvailableGeometry NOTIFY availableGeometryChanged)
    Q_PROPERTY(double petExtent READ petExtent WRITE setPetExtent NOTIFY petExtentChanged)
    Q_PROPERTY(QString animationClip READ animationClip NOTIFY animationChanged)
    Q_PROPERTY(bool animationLooping READ animationLooping NOTIFY animationChanged)
    Q_PROPERTY(bool screenApproaching READ screenApproaching NOTIFY animationChanged)
    Q_PROPERTY(QRectF screenApproachFogBounds READ screenApproachFogBounds CONSTANT)
    Q_PROPERTY(QPointF screenApproachFogOffset READ screenApproachFogOffset CONSTANT)
    Q_PROPERTY(bool sleepEndFramePauseEnabled READ sleepEndFramePauseEnabled WRITE setSleepEndFramePauseEnabled
                   NOTIFY sleepEndFramePauseEnabledChanged)
    Q_PROPERTY(bool animationForceInterrupt READ animationForceInterrupt NOTIFY animationChanged)
    Q_PROPERTY(bool animationLocked READ animationLocked NOTIFY animationChanged)
    Q_PROPERTY(bool assetBlocked READ assetBlocked WRITE setAssetBlocked NOTIFY assetBlockedChanged)
    Q_PROPERTY(bool suspended READ suspended NOTIFY suspendedChanged)
    Q_PROPERTY(PetV5Behavior::LoopType animationLoopType READ animationLoopType NOTIFY animationLoopTypeChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY stateChanged)
    Q_PROPERTY(bool roamingMovementActive READ roamingMovementActive NOTIFY animationChanged)
    Q_PROPERTY(bool skillAwayActive READ skillAwayActive NOTIFY animationChanged)
    Q_PROPERTY(quint64 playbackRevision READ playbackRevision NOTIFY animationChanged)
    Q_PROPERTY(int mouseAtlasFrame READ mouseAtlasFrame NOTIFY mouseAtlasFrameChanged)
    Q_PROPERTY(bool walkAssetsAvailable READ walkAssetsAvailable WRITE setWalkAssetsAvailable
                   NOTIFY walkAssetsAvailableChanged)
    Q_PROPERTY(bool autonomousRoamEnabled READ autonomousRoamEnabled NOTIFY autonomousRoamEnabledChanged)
    Q_PROPERTY(bool interactionMirroredHorizontally READ interactionMirroredHorizontally
                   NOTIFY interactionMirroredHorizontallyChanged)
    Q_PROPERTY(bool catWandInteractionPresentationPending READ catWandInteractionPresentationPending
                   NOTIFY catWandInteractionPresentationPendingChanged)

public:
    // Source of the cursor position in logical desktop pixels (QCursor::pos by default).
    using CursorProvider = std::function<QPointF()>;

    // Passed to the member tracker at construction, and equal to that tracker's own default. The
    // pet therefore counts a cursor move once the cursor lies more than 3 logical pixels from the
    // last reference point.
    static constexpr double PointerMotionThreshold = 3.0;
    static constexpr double GoldenRatio = 1.61803398875;
    static const QString &catchClip();
    static const QString &catWandClip();
    static const QString &approachClip();
    static const QString &skillAwayClip();

    explicit PetRuntimeModel(AppSettings *settings, QObject *parent = nullptr);
    PetRuntimeModel(AppSettings *settings, CursorProvider cursor, QObject *parent = nullptr);
    ~PetRuntimeModel() override;

    // Replaces the cursor source (the owner's shared sample once it exists).
    void setCursorProvider(CursorProvider cursor) { m_cursor = std::move(cursor); }
    // Replaces the source a drag reads: the cursor's position now, never a shared sample taken
    // before the pointer event that moves the pet (nothing corrects the pet once the pointer
    // rests). Without one, a drag reads the cursor source.
    void setExactCursorProvider(CursorProvider cursor) { m_exactCursor = std::move(cursor); }

    // Extent of the square pet window for a settings scale: 128 at 0 (and for NaN), 256 at 0.5,
    // 512 at 1 and above, linear in between.
    static double extentForScale(double scale);

    // Properties.
    PetStateMachine::State state() const { return m_stateMachine.state(); }
    QPointF position() const { return m_position; }
    QPointF roamTarget() const { return m_roamTarget; }
    QPointF roamSegmentStart() const { return m_roamSegmentStart; }
    qint64 roamSegmentDuration() const { return m_roamSegmentDuration; }
    bool roamReturning() const { return m_roamReturning; }
    QRectF availableGeometry() const;
    double petExtent() const;
    // Clip, looping, screenApproaching, forceInterrupt, locked, roamingMovementActive and
    // playbackRevision are read from m_behavior on every call and all notify through
    // animationChanged. A change inside the engine reaches QML only when that signal fires. Loop
    // type and the sleep-end pause have signals of their own.
    QString animationClip() const { return m_behavior.clipName(); }
    bool animationLooping() const { return m_behavior.looping(); }
    bool screenApproaching() const { return m_behavior.screenApproachActive(); }
    // Fixed values declared CONSTANT, so QML reads them once and never waits for a change signal.
    QRectF screenApproachFogBounds() const { return QRectF(0.1, 0.05, 0.8, 0.8); }
    QPointF screenApproachFogOffset() const { return QPointF(25, 20); }
    bool sleepEndFramePauseEnabled() const { return m_behavior.sleepEndFramePauseEnabled(); }
    bool animationForceInterrupt() const { return m_behavior.forceInterrupt(); }
    bool animationLocked() const { return m_behavior.locked(); }
    bool assetBlocked() const { return m_assetBlocked; }
    bool suspended() const { return m_suspended; }
    PetV5Behavior::LoopType animationLoopType() const { return m_behavior.loopType(); }
    // Derived from the state machine, so it refreshes with stateChanged instead of a signal of its
    // own.
    bool dragging() const { return state() == PetStateMachine::State::Drag; }
    bool roamingMovementActive() const { return m_behavior.roamingMovementActive(); }
    // True for any nonzero phase, negative values included. skillAwayPhase() exposes the raw
    // phase. The property refreshes on animationChanged.
    bool skillAwayActive() const { return m_skillAwayPhase != 0; }
    quint64 playbackRevision() const { return m_behavior.playbackRevision(); }
    int mouseAtlasFrame() const { return m_mouseAtlasFrame; }
    bool walkAssetsAvailable() const { return m_walkAssetsAvailable; }
    bool autonomousRoamEnabled() const { return m_autonomousRoamEnabled; }
    bool interactionMirroredHorizontally() const { return m_interactionMirroredHorizontally; }
    bool catWandInteractionPresentationPending() const { return m_catWandPresentationPending; }

    // Invokable operations.
    Q_INVOKABLE void setPosition(QPointF position);
    // Takes a revision of the same quint64 type as playbackRevision(). The field of that type,
    // m_presentedApproachRevision, starts at 0.
    Q_INVOKABLE void reportScreenApproachPresented(quint64 revision);
    Q_INVOKABLE void setSuspended(bool suspended);
    Q_INVOKABLE void activateAnimationSession(QStringList clipNames);
    Q_INVOKABLE void restartAnimationSession(bool greeting);
    Q_INVOKABLE void restartAnimationSession();
    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void dragTo(QPointF position);
    Q_INVOKABLE void dragToCursor();
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void cancelDrag();
    Q_INVOKABLE void interact();
    // Const, so asking never changes the pet's state. playUserEvent is the call that acts.
    Q_INVOKABLE bool canPlayUserEvent(QString animationName) const;
    Q_INVOKABLE bool playUserEvent(QString animationName);
    Q_INVOKABLE bool prepareForToyDrag();
    Q_INVOKABLE bool trackToyAt(QPointF targetCenter);
    Q_INVOKABLE void stopToyTracking();
    Q_INVOKABLE bool catchFrisbeeAt(QPointF targetCenter, bool movingRight);
    Q_INVOKABLE bool presentFrisbeeCatch();
    Q_INVOKABLE bool playCatWandAt(QPointF targetCenter);
    Q_INVOKABLE bool presentCatWandInteraction();
    Q_INVOKABLE bool relocateCatWandInteractionTo(QPointF targetCenter);
    Q_INVOKABLE bool cancelCatWandInteraction();
    // Randomness is passed in: two unit values arrive as arguments, together with whether the user
    // was recently active. Tests can therefore pass fixed values.
    Q_INVOKABLE bool tick(qint64 elapsedMilliseconds, double intervalRandomUnit, double actionRandomUnit,
                          bool userRecentlyActive);
    Q_INVOKABLE void animationBoundary();
    Q_INVOKABLE void animationPlaybackFailed();
    Q_INVOKABLE void restoreAfterWellness();
    Q_INVOKABLE void advanceRoamRoute();
    Q_INVOKABLE void completeRoamRoute();
    Q_INVOKABLE void reportRoamWindowPosition(QPointF position);
    Q_INVOKABLE void pauseForSystemLock();
    Q_INVOKABLE void prepareSystemUnlock();
    Q_INVOKABLE void restoreAfterSystemUnlock();
    Q_INVOKABLE bool resumeAfterSystemUnlock();

    // Native callers.
    void setPetExtent(double extent);
    void setAvailableGeometry(const QRectF &geometry);
    void setAssetBlocked(bool blocked);
    void setWalkAssetsAvailable(bool available);
    void setSleepEndFramePauseEnabled(bool enabled);
    void setAutonomousRoamEnabled(bool enabled);
    // The desktop skill menu is open: the pet does not start roaming on its own meanwhile.
    void setSkillMenuOpen(bool open) { m_skillMenuOpen = open; }
    bool skillMenuOpen() const { return m_skillMenuOpen; }
    void setInteractionMirroredHorizontally(bool mirrored);
    void setCatWandInteractionPresentationPending(bool pending);
    void activateAnimationSession(const QStringList &clipNames, bool greeting);
    void configureAnimationPackage(bool builtinPackage, bool completePackage, bool greeting);
    void configureAnimationPackage(bool builtinPackage, bool completePackage);
    void resolveAnimationLoopType(bool greeting);
    void resolveAnimationLoopType();
    void setAvailableAnimationClips(const QStringList &clips);
    void setPetSpecies(const QString &species);
    bool replaceAnimationGraph(pawsel::domain::animation::GraphPtr graph);
    void restoreDefaultAnimationGraph();
    pawsel::domain::animation::GraphPtr animationGraphSnapshot() const;
    bool directPointerInteractionActive() const;
    bool skillCommandBusy() const;
    // canExecuteSkillCommand is const and only asks. executeSkillCommand also receives the area
    // the skill works in.
    bool canExecuteSkillCommand(const QString &skill) const;
    bool executeSkillCommand(const QString &skill, const QRectF &area);
    bool beginToyInvitation();
    void endToyInvitation();
    QPointF gazeOrigin() const;
    // Static, so the frame depends only on the two points passed in. m_mouseAtlasFrame starts at
    // frame 1.
    static int mouseAtlasFrameForScreenPoints(const QPointF &target, const QPointF &origin);
    bool screenApproachAllowed() const;
    // Screen approach starts disabled (m_screenApproachEnabled false), with content bounds of the
    // unit rectangle until setScreenApproachContentBounds is called.
    void setScreenApproachEnabled(bool enabled);
    void setScreenApproachContentBounds(const QRectF &bounds);
    void cancelScreenApproach(const QString &reason);

    // Internal steps, public for the owner's diagnostics and for tests.
    QPointF bounded(const QPointF &point) const;
    void startRoamRoute(double speedUnit, const QRectF &area);
    void clearRoamRoute();
    // Const, so it can be asked about any pair of points without starting a route. Its qint64
    // result has the type of roamSegmentDuration.
    qint64 roamDurationFor(const QPointF &from, const QPointF &to) const;
    QPointF roamInterruptionPosition() const;
    void finishFrisbeeCatch();
    void finishCatWandInteraction();
    void finishScreenApproachRecord(const QString &event, const QString &reason);

    // Read-only views for the owner and tests.
    const PetV5Behavior &behavior() const { return m_behavior; }
    QRectF screenApproachContentBounds() const { return m_screenApproachContentBounds; }
    bool screenApproachEnabled() const { return m_screenApproachEnabled; }
    bool toyTrackingActive() const { return m_toyTrackingActive; }
    bool toyInvitationStarting() const { return m_toyInvitationStarting; }
    bool frisbeeCatchActive() const { return m_frisbeeCatchActive; }
    QPointF frisbeeCatchPosition() const { return m_frisbeeCatchPosition; }
    bool catWandActive() const { return m_catWandActive; }
    QPointF catWandPosition() const { return m_catWandPosition; }
    int skillAwayPhase() const { return m_skillAwayPhase; }
    QPointF returnPosition() const { return m_returnPosition; }
    QRectF roamArea() const { return m_roamArea; }
    double roamSpeed() const { return m_roamSpeed; }
    QString lastInteractionType() const { return m_lastInteractionType; }
    // Read-only access to the member tracker, so its reference point can be inspected without
    // feeding it a sample.
    const PetPointerMotionTracker &pointerMotion() const { return m_pointerMotion; }

signals:
    // Carries the same event and reason pair that finishScreenApproachRecord receives.
    void screenApproachEvent(const QString &event, const QString &reason);
    void interactionIntent();
    void playbackFailed();
    void stateChanged();
    void positionChanged();
    void roamTargetChanged();
    void roamRouteChanged();
    void roamInterruptionPositionRequested(QPointF position);
    void availableGeometryChanged();
    void availableGeometryRefreshRequested();
    void petExtentChanged();
    void animationChanged();
    void sleepEndFramePauseEnabledChanged();
    void assetBlockedChanged();
    void suspendedChanged();
    void animationLoopTypeChanged();
    void playbackRequested();
    void mouseAtlasFrameChanged();
    void walkAssetsAvailableChanged();
    void autonomousRoamEnabledChanged();
    void interactionMirroredHorizontallyChanged();
    void catWandInteractionPresentationPendingChanged();
    void animationBoundaryReached();
    // Carries the point the pet returns to, which returnPosition() also exposes.
    void skillAwayExited(QPointF returnPosition);
    void frisbeeCatchCompleted();
    void catWandInteractionCompleted();
    void toyInteractionCompleted(const QString &actionId);
    void interactionAccepted(const QString &interactionType, const QString &actionId);

private:
    QPointF cursorPosition() const;
    QPointF exactCursorPosition() const;
    double settingsScale() const;
    bool settingsPetVisible() const;
    void syncAutonomousRoam();
    void onBehaviorChanged();
    void onPlaybackChanged();
    void onSettingsScaleChanged();
    void endToyStates();
    void endInterruptedWalk();
    void rebase();
    void startRouteIfRoaming();
    void endRouteAfterEngineStopped(bool wasRoaming);
    void finishRouteOrInteraction(bool wasRoaming);
    void updateGaze(const QPointF &target);
    void setMouseAtlasFrame(int frame);

    quint64 m_presentedApproachRevision = 0;
    bool m_screenApproachEnabled = false;
    QRectF m_screenApproachContentBounds{0, 0, 1, 1};
    AppSettings *m_settings;
    PetStateMachine m_stateMachine;
    PetV5Behavior m_behavior;
    // Position, roam target, segment start, return position and last reported roam-window position
    // all start at the same point, so none of them differs from the pet's position before a first
    // route.
    QPointF m_position{40, 40};
    QPointF m_roamTarget{40, 40};
    QPointF m_roamSegmentStart{40, 40};
    QPointF m_returnPosition{40, 40};
    QPointF m_lastRoamWindowPosition{40, 40};
    QRectF m_roamArea{0, 0, 0, 0};
    int m_skillAwayPhase = 0;
    bool m_skillMenuOpen = false;
    double m_skillAwayExtent = 0;
    double m_roamSpeed = 0;
    qint64 m_roamSegmentDuration = 0;
    bool m_roamReturning = false;
    // Value held until the first setAvailableGeometry call.
    QRectF m_availableGeometry{0, 0, 1920, 1080};
    double m_petExtentOverride = 0;
    QPointF m_dragOffset{0, 0};
    PetPointerMotionTracker m_pointerMotion{PointerMotionThreshold};
    int m_mouseAtlasFrame = 1;
    bool m_walkAssetsAvailable = false;
    // Autonomous roaming starts enabled. The property has no QML setter.
    bool m_autonomousRoamEnabled = true;
    // Both package flags start true; configureAnimationPackage receives both of them.
    bool m_builtinPackage = true;
    bool m_completePackage = true;
    bool m_assetBlocked = false;
    bool m_suspended = false;
    bool m_toyInvitationStarting = false;
    bool m_localDrag = false;
    bool m_dragAccepted = false;
    bool m_frisbeeCatchActive = false;
    bool m_frisbeeCatchPresentationPending = false;
    bool m_frisbeeCatchMovingRight = false;
    QPointF m_frisbeeCatchPosition{0, 0};
    bool m_catWandActive = false;
    bool m_catWandCancelRequested = false;
    bool m_catWandPresentationPending = false;
    QPointF m_catWandPosition{0, 0};
    bool m_toyTrackingActive = false;
    bool m_interactionMirroredHorizontally = false;
    QPointF m_toyTarget{0, 0};
    QString m_dragClip;
    QString m_lastInteractionType;
    CursorProvider m_cursor;
    CursorProvider m_exactCursor;
};
