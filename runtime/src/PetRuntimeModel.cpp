/*
 * Drives one desktop pet by coupling the behaviour engine, the interaction state machine, and the
 * window position and route state. The host calls tick each frame with random units, and reports
 * animationBoundary or animationPlaybackFailed when a clip ends or fails. Engine signals come back
 * through onBehaviorChanged and onPlaybackChanged to close toy interactions and advance the
 * skill-away phases. Settings supply scale, visibility and walking, and screen approach is gated
 * by screenApproachAllowed and reported through screenApproachEvent. Session, clip-set, graph and
 * lock changes go through rebase, which resets the state machine, route and pointer baseline.
 */
#include <runtime/PetRuntimeModel.h>

#include "RuntimeMath.h"

#include <domain/PetGeometry.h>
#include <foundation/AppSettings.h>

#include <QCursor>

#include <cmath>

using Posture = PetV5Behavior::Posture;
using LoopType = PetV5Behavior::LoopType;
using State = PetStateMachine::State;

// These clip names are compared with the engine's clipName to tell which toy interaction or phase
// is on screen.
const QString &PetRuntimeModel::catchClip()
{
    static const QString clip = QStringLiteral("Interaction_1_catch_frisbee");
    return clip;
}

const QString &PetRuntimeModel::catWandClip()
{
    static const QString clip = QStringLiteral("Interaction_1_wave_paw");
    return clip;
}

const QString &PetRuntimeModel::approachClip()
{
    static const QString clip = QStringLiteral("Interaction_3_approach");
    return clip;
}

const QString &PetRuntimeModel::skillAwayClip()
{
    static const QString clip = QStringLiteral("Health_1_exit");
    return clip;
}

PetRuntimeModel::PetRuntimeModel(AppSettings *settings, QObject *parent)
    : PetRuntimeModel(settings, CursorProvider(), parent)
{
}

PetRuntimeModel::PetRuntimeModel(AppSettings *settings, CursorProvider cursor, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_cursor(std::move(cursor))
{
    // Records the type of every accepted interaction, which directPointerInteractionActive reads
    // later.
    connect(this, &PetRuntimeModel::interactionAccepted, this,
            [this](const QString &type, const QString &) { m_lastInteractionType = type; });
    connect(&m_stateMachine, &PetStateMachine::stateChanged, this, &PetRuntimeModel::stateChanged);
    connect(&m_behavior, &PetV5Behavior::behaviorChanged, this, &PetRuntimeModel::onBehaviorChanged);
    connect(&m_behavior, &PetV5Behavior::playbackChanged, this, &PetRuntimeModel::onPlaybackChanged);
    connect(&m_behavior, &PetV5Behavior::loopTypeChanged, this, &PetRuntimeModel::animationLoopTypeChanged);
    connect(&m_behavior, &PetV5Behavior::sleepEndFramePauseEnabledChanged, this,
            &PetRuntimeModel::sleepEndFramePauseEnabledChanged);
    if (m_settings)
        connect(m_settings, &AppSettings::desktopWalkEnabledChanged, this, &PetRuntimeModel::syncAutonomousRoam);
    syncAutonomousRoam();
    // The pointer baseline starts at the current cursor before the first loop, so tick measures
    // motion from here.
    m_pointerMotion.reset(cursorPosition());
    m_behavior.startFullLoop(true);
    if (m_settings) {
        // Hiding the pet in settings aborts any screen approach with the reason "user_hidden".
        connect(m_settings, &AppSettings::petVisibleChanged, this, [this] {
            if (!settingsPetVisible())
                cancelScreenApproach(QStringLiteral("user_hidden"));
        });
    }
    connect(this, &PetRuntimeModel::petExtentChanged, this,
            [this] { cancelScreenApproach(QStringLiteral("scale_changed")); });
    if (m_settings)
        connect(m_settings, &AppSettings::petScaleChanged, this, &PetRuntimeModel::onSettingsScaleChanged);
}

PetRuntimeModel::~PetRuntimeModel()
{
    // The engine and the state machine are members: nothing may reach this object while they die.
    m_behavior.disconnect(this);
    m_stateMachine.disconnect(this);
}

double PetRuntimeModel::extentForScale(double s)
{
    // Non-positive or NaN scales give 128. The mapping is piecewise linear and continuous: 0.25
    // gives 192, 0.5 gives 256, 0.75 gives 384, and 1 or more gives 512.
    if (!(s > 0))
        return 128;
    if (s <= 0.5)
        return 128 + 256 * s;
    if (s <= 1)
        return 256 + 512 * (s - 0.5);
    return 512;
}

double PetRuntimeModel::settingsScale() const
{
    // Without settings the scale is 0.5, i.e. an extent of 256.
    return m_settings ? m_settings->petScale() : 0.5;
}

bool PetRuntimeModel::settingsPetVisible() const
{
    return m_settings ? m_settings->petVisible() : true;
}

QPointF PetRuntimeModel::cursorPosition() const
{
    // An injected cursor provider, when set, replaces the system cursor position.
    if (m_cursor)
        return m_cursor();
    return QPointF(QCursor::pos());
}

QPointF PetRuntimeModel::exactCursorPosition() const
{
    return m_exactCursor ? m_exactCursor() : cursorPosition();
}

double PetRuntimeModel::petExtent() const
{
    // During any away phase, the extent stays at the value captured by executeSkillCommand.
    // Otherwise a positive override beats the settings scale.
    if (m_skillAwayPhase != 0)
        return m_skillAwayExtent;
    if (m_petExtentOverride > 0)
        return m_petExtentOverride;
    return extentForScale(settingsScale());
}

void PetRuntimeModel::syncAutonomousRoam()
{
    // Without settings, the current value is passed back, so the call changes nothing.
    setAutonomousRoamEnabled(m_settings ? m_settings->desktopWalkEnabled() : m_autonomousRoamEnabled);
}

void PetRuntimeModel::onSettingsScaleChanged()
{
    // After a scale change, the pet is re-clamped so the whole extent stays inside the available
    // geometry, and only a finite, actually different position is assigned. petExtentChanged also
    // cancels screen approach via the constructor's connection.
    emit petExtentChanged();
    const double e = petExtent();
    const QPointF clamped = pawsel::domain::PetGeometry::clampTopLeft(m_position, QSizeF(e, e), m_availableGeometry);
    if (runtime_math::finite(clamped) && !runtime_math::fuzzyEqual(clamped, m_position)) {
        m_position = clamped;
        emit positionChanged();
    }
}

void PetRuntimeModel::setAutonomousRoamEnabled(bool enabled)
{
    if (m_autonomousRoamEnabled == enabled)
        return;
    m_autonomousRoamEnabled = enabled;
    emit autonomousRoamEnabledChanged();
}

void PetRuntimeModel::setInteractionMirroredHorizontally(bool mirrored)
{
    if (m_interactionMirroredHorizontally == mirrored)
        return;
    m_interactionMirroredHorizontally = mirrored;
    emit interactionMirroredHorizontallyChanged();
}

void PetRuntimeModel::setCatWandInteractionPresentationPending(bool pending)
{
    if (m_catWandPresentationPending == pending)
        return;
    m_catWandPresentationPending = pending;
    emit catWandInteractionPresentationPendingChanged();
}

void PetRuntimeModel::setWalkAssetsAvailable(bool available)
{
    if (m_walkAssetsAvailable == available)
        return;
    m_walkAssetsAvailable = available;
    emit walkAssetsAvailableChanged();
}

void PetRuntimeModel::setSleepEndFramePauseEnabled(bool enabled)
{
    m_behavior.setSleepEndFramePauseEnabled(enabled);
}

bool PetRuntimeModel::tick(qint64 elapsedMilliseconds, double intervalRandomUnit, double actionRandomUnit,
                           bool userRecentlyActive)
{
    // Nothing advances while suspended, asset-blocked, starting a toy invitation or in a
    // skill-away phase; false means "nothing changed".
    Q_UNUSED(userRecentlyActive)
    if (m_suspended || m_assetBlocked || m_toyInvitationStarting || m_skillAwayPhase != 0)
        return false;
    // Random units are clamped to [0,1], and NaN becomes 0 because both comparisons are false.
    auto clampUnit = [](double u) { return u > 1 ? 1.0 : (u > 0 ? u : 0.0); };
    const double interval = clampUnit(intervalRandomUnit);
    const double action = clampUnit(actionRandomUnit);

    const QPointF cursor = cursorPosition();
    const bool moved = m_pointerMotion.observe(cursor);
    const bool wasRoaming = m_behavior.roaming();

    PetV5Behavior::AdvanceContext context;
    context.mouseMovementAboveThreshold = moved;
    context.walkAssetsAvailable = m_walkAssetsAvailable;
    context.decorrelateCheckGroups = true;
    // Autonomous walking is suppressed while the skill menu is open.
    context.autonomousRoamEnabled = m_autonomousRoamEnabled && !m_skillMenuOpen;
    context.screenApproachAllowed = screenApproachAllowed();
    // The engine's third random input comes from the action unit, scaled by GoldenRatio and
    // wrapped into [0,1), rather than from a separate draw.
    const double derived = std::fmod(GoldenRatio * action, 1.0);

    bool changed = m_behavior.advance(elapsedMilliseconds, interval, derived, action, context);

    // Toy tracking is re-requested on every tick so it resumes after the engine moves on. If that
    // stops a walk, the walk is ended properly, and a revision change counts as a change.
    if (m_toyTrackingActive) {
        const bool roamedBefore = m_behavior.roaming();
        const quint64 revision = m_behavior.playbackRevision();
        m_behavior.beginToyTracking();
        if (roamedBefore && !m_behavior.roaming())
            endInterruptedWalk();
        if (!changed)
            changed = m_behavior.playbackRevision() != revision;
    }
    // The engine started roaming during this tick, so a route is built with the same interval
    // unit.
    if (!wasRoaming && m_behavior.roaming()) {
        startRoamRoute(interval, QRectF());
        changed = true;
    }
    // Gaze follows the toy while tracking and the cursor otherwise.
    updateGaze(m_toyTrackingActive ? m_toyTarget : cursor);
    return changed;
}

void PetRuntimeModel::onBehaviorChanged()
{
    // An approach that was reported as shown but is no longer active in the engine is recorded as
    // aborted with "source_replaced".
    if (m_presentedApproachRevision != 0 && !m_behavior.screenApproachActive())
        finishScreenApproachRecord(QStringLiteral("screen_approach_aborted"), QStringLiteral("source_replaced"));
    // Once the engine leaves the catch or wand clip, that interaction is closed, which clears its
    // stored state and mirroring and emits its completion signal.
    if (m_frisbeeCatchActive && m_behavior.clipName() != catchClip())
        finishFrisbeeCatch();
    if (m_catWandActive && m_behavior.clipName() != catWandClip())
        finishCatWandInteraction();
    emit animationChanged();
}

void PetRuntimeModel::onPlaybackChanged()
{
    const QString clip = m_behavior.clipName();
    // In phases 2 and 3, any clip other than the exit clip clears the route. Phase 1 moves to 2
    // once the exit clip starts, and mirroring is forced off in every away phase.
    if ((m_skillAwayPhase == 2 || m_skillAwayPhase == 3) && clip != skillAwayClip())
        clearRoamRoute();
    if (m_skillAwayPhase == 1 && clip == skillAwayClip())
        m_skillAwayPhase = 2;
    if (m_skillAwayPhase != 0)
        setInteractionMirroredHorizontally(false);
    emit playbackRequested();
}

void PetRuntimeModel::finishRouteOrInteraction(bool wasRoaming)
{
    // A walk that ended snaps the window to the route target. Otherwise, an interaction that
    // settled into a stable standing pose returns the state machine from Interact.
    if (wasRoaming && !m_behavior.roaming()) {
        setPosition(m_roamTarget);
        clearRoamRoute();
        m_stateMachine.finishCurrentAnimation();
    } else if (state() == State::Interact && m_behavior.posture() == Posture::Standing && m_behavior.stable()) {
        m_stateMachine.finishCurrentAnimation();
    }
}

void PetRuntimeModel::animationBoundary()
{
    // The approach check comes first and returns early, so a disallowed approach is cancelled even
    // while suspended or blocked.
    if ((m_behavior.screenApproachPending() || m_behavior.screenApproachActive()) && !screenApproachAllowed()) {
        cancelScreenApproach(QStringLiteral("display_unavailable"));
        return;
    }
    if (m_suspended || m_assetBlocked)
        return;
    if (m_skillAwayPhase == 3)
        return;
    // A boundary in phase 2 means the exit clip finished. The phase becomes 3 and the saved return
    // position is emitted; animationChanged follows only if no handler changed the phase during
    // that emit. Phase 3 ignores boundaries.
    if (m_skillAwayPhase == 2) {
        m_skillAwayPhase = 3;
        emit skillAwayExited(m_returnPosition);
        if (m_skillAwayPhase == 3)
            emit animationChanged();
        return;
    }

    const bool wasRoaming = m_behavior.roaming();
    const QString clip = m_behavior.clipName();
    // These are sampled before m_behavior.animationBoundary(), which may switch the clip and so
    // trigger onBehaviorChanged.
    const bool catchEnded = m_frisbeeCatchActive && clip == catchClip();
    const bool wandEnded = m_catWandActive && clip == catWandClip();
    // A cancelled wand still finishes but emits no toyInteractionCompleted.
    const bool wandCompleted = wandEnded && !m_catWandCancelRequested;

    if (m_behavior.screenApproachActive()) {
        // The approach counts as completed only if the revision reported by
        // reportScreenApproachPresented is the current playback revision.
        if (m_presentedApproachRevision == m_behavior.playbackRevision())
            finishScreenApproachRecord(QStringLiteral("screen_approach_completed"), QString());
        else
            finishScreenApproachRecord(QStringLiteral("screen_approach_aborted"), QStringLiteral("not_presented"));
    }
    m_behavior.animationBoundary();
    if (catchEnded) {
        if (m_frisbeeCatchActive)
            finishFrisbeeCatch();
        emit toyInteractionCompleted(catchClip());
    }
    if (wandEnded) {
        if (m_catWandActive)
            finishCatWandInteraction();
        if (wandCompleted)
            emit toyInteractionCompleted(catWandClip());
    }
    finishRouteOrInteraction(wasRoaming);
    emit animationBoundaryReached();
}

void PetRuntimeModel::animationPlaybackFailed()
{
    // A failure during an approach cancels it and reports the failure, skipping everything else,
    // even when suspended.
    if (m_behavior.screenApproachActive() || m_behavior.screenApproachPending()) {
        cancelScreenApproach(QStringLiteral("playback_failed"));
        emit playbackFailed();
        return;
    }
    if (m_suspended)
        return;
    if (m_skillAwayPhase != 0)
        clearRoamRoute();
    if (m_assetBlocked) {
        emit playbackFailed();
        return;
    }
    const bool wasRoaming = m_behavior.roaming();
    const QString clip = m_behavior.clipName();
    const bool catchPlaying = m_frisbeeCatchActive && clip == catchClip();
    const bool wandPlaying = m_catWandActive && clip == catWandClip();
    const bool moving = m_behavior.roamingMovementActive();
    // A walk broken mid-segment snaps the window to the interruption point and announces it before
    // the engine handles the failure.
    if (moving) {
        const QPointF p = roamInterruptionPosition();
        setPosition(p);
        emit roamInterruptionPositionRequested(p);
    }
    m_behavior.playbackFailed();
    if (catchPlaying && m_frisbeeCatchActive)
        finishFrisbeeCatch();
    if (wandPlaying && m_catWandActive)
        finishCatWandInteraction();
    if (moving)
        clearRoamRoute();
    finishRouteOrInteraction(wasRoaming);
    emit playbackFailed();
}

// Tracking, catch and wand are all closed, each emitting its completion signal only if it was
// active.
void PetRuntimeModel::endToyStates()
{
    stopToyTracking();
    if (m_frisbeeCatchActive)
        finishFrisbeeCatch();
    if (m_catWandActive)
        finishCatWandInteraction();
}

// Shared reset before session, clip-set, graph and lock changes: the state machine returns to its
// start, the route is dropped, and pointer motion is measured from the current cursor.
void PetRuntimeModel::rebase()
{
    m_stateMachine.reset();
    clearRoamRoute();
    m_pointerMotion.reset(cursorPosition());
}

void PetRuntimeModel::startRouteIfRoaming()
{
    if (m_behavior.roaming())
        startRoamRoute(0, QRectF());
}

void PetRuntimeModel::endRouteAfterEngineStopped(bool wasRoaming)
{
    if (wasRoaming && !m_behavior.roaming()) {
        clearRoamRoute();
        m_stateMachine.finishCurrentAnimation();
    }
}

void PetRuntimeModel::activateAnimationSession(QStringList clipNames)
{
    activateAnimationSession(clipNames, true);
}

// Toys end and state is rebased before the engine starts the new session, and a route is built if
// the engine begins roaming immediately.
void PetRuntimeModel::activateAnimationSession(const QStringList &clipNames, bool greeting)
{
    endToyStates();
    rebase();
    m_behavior.activateSession(clipNames, greeting);
    startRouteIfRoaming();
}

void PetRuntimeModel::restartAnimationSession(bool greeting)
{
    endToyStates();
    rebase();
    m_behavior.startFullLoop(greeting);
    startRouteIfRoaming();
}

void PetRuntimeModel::restartAnimationSession()
{
    restartAnimationSession(true);
}

void PetRuntimeModel::restoreAfterWellness()
{
    endToyStates();
    rebase();
    m_behavior.startAtPosture(Posture::Sitting);
}

void PetRuntimeModel::configureAnimationPackage(bool builtinPackage, bool completePackage, bool greeting)
{
    m_builtinPackage = builtinPackage;
    m_completePackage = completePackage;
    resolveAnimationLoopType(greeting);
}

void PetRuntimeModel::configureAnimationPackage(bool builtinPackage, bool completePackage)
{
    configureAnimationPackage(builtinPackage, completePackage, true);
}

void PetRuntimeModel::resolveAnimationLoopType(bool greeting)
{
    const bool wasRoaming = m_behavior.roaming();
    // Builtin or complete packages use the Activity loop; all others use Mini.
    m_behavior.setLoopType((m_builtinPackage || m_completePackage) ? LoopType::Activity : LoopType::Mini, greeting);
    endRouteAfterEngineStopped(wasRoaming);
    if (!wasRoaming && m_behavior.roaming())
        startRoamRoute(0, QRectF());
}

void PetRuntimeModel::resolveAnimationLoopType()
{
    resolveAnimationLoopType(true);
}

void PetRuntimeModel::setAvailableAnimationClips(const QStringList &clips)
{
    // Losing the approach clip cancels any approach. If the playing clip is absent from the new
    // set, the model is rebased before the engine sees the list.
    if (!clips.contains(approachClip()))
        cancelScreenApproach(QStringLiteral("resource_changed"));
    const bool wasRoaming = m_behavior.roaming();
    const QString clip = m_behavior.clipName();
    if (!clip.isEmpty() && !clips.contains(clip))
        rebase();
    m_behavior.setAvailableClips(clips);
    endRouteAfterEngineStopped(wasRoaming);
}

void PetRuntimeModel::setPetSpecies(const QString &species)
{
    // The match is case-insensitive after trimming, so " Cat " is a cat, and any other value,
    // including empty, gives Dog.
    const bool cat = species.trimmed().compare(QLatin1String("cat"), Qt::CaseInsensitive) == 0;
    m_behavior.setPetType(cat ? PetV5Behavior::PetType::Cat : PetV5Behavior::PetType::Dog);
}

bool PetRuntimeModel::replaceAnimationGraph(pawsel::domain::animation::GraphPtr graph)
{
    // The model is rebased only when the engine accepts the graph; a refused graph leaves the
    // model's state as it was.
    const bool accepted = m_behavior.replaceAnimationGraph(std::move(graph));
    if (accepted) {
        rebase();
        startRouteIfRoaming();
    }
    return accepted;
}

void PetRuntimeModel::restoreDefaultAnimationGraph()
{
    rebase();
    m_behavior.restoreDefaultAnimationGraph();
}

pawsel::domain::animation::GraphPtr PetRuntimeModel::animationGraphSnapshot() const
{
    return m_behavior.animationGraphSnapshot();
}

void PetRuntimeModel::setSuspended(bool suspended)
{
    if (m_suspended == suspended)
        return;
    m_suspended = suspended;
    // Suspending cancels any approach. Resuming re-bases the pointer so the next tick measures
    // motion from the cursor's position at resume.
    if (suspended)
        cancelScreenApproach(QStringLiteral("context_suspended"));
    else
        m_pointerMotion.reset(cursorPosition());
    emit suspendedChanged();
}

void PetRuntimeModel::setAssetBlocked(bool blocked)
{
    if (m_assetBlocked == blocked)
        return;
    // Unblocking only flips the flag. Blocking cancels any approach, stops an active walk at the
    // last reported window position (or the current one), recomputes the segment from there and
    // ends all toy states; roamRouteChanged follows assetBlockedChanged.
    if (!blocked) {
        m_assetBlocked = false;
        emit assetBlockedChanged();
        return;
    }
    cancelScreenApproach(QStringLiteral("resource_changed"));
    m_assetBlocked = true;
    bool routeChanged = false;
    if (m_behavior.roamingMovementActive()) {
        const QPointF stop = runtime_math::finite(m_lastRoamWindowPosition) ? m_lastRoamWindowPosition : m_position;
        setPosition(stop);
        m_roamSegmentStart = stop;
        m_roamSegmentDuration = roamDurationFor(stop, m_roamTarget);
        routeChanged = true;
    }
    endToyStates();
    emit assetBlockedChanged();
    if (routeChanged)
        emit roamRouteChanged();
}

void PetRuntimeModel::pauseForSystemLock()
{
    cancelScreenApproach(QStringLiteral("system_lock"));
    const LoopType loop = m_behavior.loopType();
    // Only the RemoteFull and Activity loops pause for a lock; the others just lose any approach.
    if (loop != LoopType::RemoteFull && loop != LoopType::Activity)
        return;
    // A drag in progress is clamped into bounds before the reset.
    if (dragging())
        setPosition(bounded(m_position));
    rebase();
    m_behavior.pauseForSystemLock();
}

void PetRuntimeModel::prepareSystemUnlock()
{
    m_behavior.prepareSystemUnlock();
    rebase();
}

void PetRuntimeModel::restoreAfterSystemUnlock()
{
    m_behavior.restoreAfterSystemUnlock();
}

// Does nothing unless the engine is locked, then runs prepare, rebase and restore in the same
// order as the separate calls.
bool PetRuntimeModel::resumeAfterSystemUnlock()
{
    if (!m_behavior.locked())
        return false;
    m_behavior.prepareSystemUnlock();
    rebase();
    m_behavior.restoreAfterSystemUnlock();
    return true;
}

// Screen approach: when it is allowed, the record of one approach and its cancellation.

bool PetRuntimeModel::screenApproachAllowed() const
{
    // An approach needs the feature enabled and the pet visible, with no suspension, asset block,
    // toy tracking, invitation, away phase or drag, plus a finite positive extent, position and
    // area.
    if (!m_screenApproachEnabled || !settingsPetVisible() || m_suspended || m_assetBlocked || m_toyTrackingActive
        || m_toyInvitationStarting || m_skillAwayPhase != 0 || dragging())
        return false;
    const QRectF area = availableGeometry();
    const double e = petExtent();
    if (!std::isfinite(e) || e <= 0 || !runtime_math::finite(m_position) || !runtime_math::finite(area))
        return false;
    const double x = m_position.x();
    const double y = m_position.y();
    // Both rectangles must fit inside the area. For a pet at (0,0) with extent 256, the fog
    // rectangle spans (50.6,32.8) to (255.4,237.6), the default content bounds (0,0,1,1) span
    // (0,0) to (256,256), so the area must contain (0,0) to (256,256).
    const QRectF fog(x + 0.1 * e + 25, y + 0.05 * e + 20, 0.8 * e, 0.8 * e);
    const QRectF &b = m_screenApproachContentBounds;
    const QRectF content(x + b.x() * e, y + b.y() * e, b.width() * e, b.height() * e);
    if (!runtime_math::positiveSize(area))
        return false;
    const double left = std::min(fog.left(), content.left());
    const double top = std::min(fog.top(), content.top());
    const double right = std::max(fog.right(), content.right());
    const double bottom = std::max(fog.bottom(), content.bottom());
    return left >= area.left() && top >= area.top() && right <= area.right() && bottom <= area.bottom();
}

void PetRuntimeModel::setScreenApproachEnabled(bool enabled)
{
    // Enabling only allows future approaches; disabling cancels any current one.
    m_screenApproachEnabled = enabled;
    if (!enabled)
        cancelScreenApproach(QStringLiteral("display_unavailable"));
}

void PetRuntimeModel::setScreenApproachContentBounds(const QRectF &bounds)
{
    // Bounds are fractions of the extent and must have positive size, be finite and lie inside the
    // unit square; anything else becomes the full square.
    const bool valid = runtime_math::positiveSize(bounds) && runtime_math::finite(bounds) && bounds.left() >= 0
        && bounds.top() >= 0 && bounds.right() <= 1 && bounds.bottom() <= 1;
    m_screenApproachContentBounds = valid ? bounds : QRectF(0, 0, 1, 1);
    if (!screenApproachAllowed())
        cancelScreenApproach(QStringLiteral("display_unavailable"));
}

void PetRuntimeModel::reportScreenApproachPresented(quint64 revision)
{
    // A presentation is recorded once per playback revision, and only while that revision is
    // current and the approach is still allowed.
    if (!m_behavior.screenApproachActive() || !m_screenApproachEnabled || !screenApproachAllowed())
        return;
    if (revision != m_behavior.playbackRevision() || revision == m_presentedApproachRevision)
        return;
    m_presentedApproachRevision = revision;
    emit screenApproachEvent(QStringLiteral("screen_approach_shown"), QString());
}

void PetRuntimeModel::cancelScreenApproach(const QString &reason)
{
    // Does nothing without a pending or active approach. The aborted event is emitted before the
    // engine cancels.
    if (!m_behavior.screenApproachPending() && !m_behavior.screenApproachActive())
        return;
    m_presentedApproachRevision = 0;
    emit screenApproachEvent(QStringLiteral("screen_approach_aborted"), reason);
    m_behavior.cancelScreenApproach();
}

void PetRuntimeModel::finishScreenApproachRecord(const QString &event, const QString &reason)
{
    // Clearing the recorded revision means the next approach has to be reported as presented again
    // before it can count as completed.
    m_presentedApproachRevision = 0;
    emit screenApproachEvent(event, reason);
}
