// Cursor gaze, toy interactions, clicks, user events and skill commands of the pet runtime.
#include <runtime/PetRuntimeModel.h>

#include "RuntimeMath.h"

#include <domain/PetGeometry.h>

#include <QtMath>

#include <cmath>

using pawsel::domain::PetGeometry;
using runtime_math::finite;
using Posture = PetV5Behavior::Posture;
using State = PetStateMachine::State;

// Gaze.

QPointF PetRuntimeModel::gazeOrigin() const
{
    // The gaze origin is centred horizontally and a quarter of the extent below the top, e.g. a
    // top-left of (100,200) with extent 256 gives (228,264).
    const double e = petExtent();
    return QPointF(m_position.x() + e / 2.0, m_position.y() + e / 4.0);
}

int PetRuntimeModel::mouseAtlasFrameForScreenPoints(const QPointF &target, const QPointF &origin)
{
    // Screen y grows downward. Adding 180 and 360 and then taking fmod maps the angle into [0,360)
    // measured from the leftward direction: a target straight left gives 180+180+360 = 720, i.e.
    // 0, and a target straight right gives 180.
    const double theta = qRadiansToDegrees(std::atan2(target.y() - origin.y(), target.x() - origin.x()));
    const double angle = std::fmod(theta + 180.0 + 360.0, 360.0);
    return PetV5Behavior::mouseAtlasFrameForAngle(angle, 16, 8, 120, 1, 119, 270.0, false, 0.0);
}

void PetRuntimeModel::setMouseAtlasFrame(int frame)
{
    if (frame == m_mouseAtlasFrame)
        return;
    m_mouseAtlasFrame = frame;
    emit mouseAtlasFrameChanged();
}

void PetRuntimeModel::updateGaze(const QPointF &target)
{
    const QPointF origin = gazeOrigin();
    if (!finite(target) || !finite(origin))
        return; // no direction to look in
    setMouseAtlasFrame(mouseAtlasFrameForScreenPoints(target, origin));
}

// Toys.

void PetRuntimeModel::stopToyTracking()
{
    // Safe to call repeatedly. The target is reset and the engine is told to end tracking only on
    // the first call.
    if (!m_toyTrackingActive)
        return;
    m_toyTrackingActive = false;
    m_toyTarget = QPointF(0, 0);
    m_behavior.endToyTracking();
}

bool PetRuntimeModel::trackToyAt(QPointF targetCenter)
{
    if (m_suspended || m_assetBlocked || !finite(targetCenter))
        return false;
    // The flag is set even if the engine refuses tracking now, because tick re-calls
    // beginToyTracking while the flag stays set. The method therefore reports true regardless of
    // the engine's answer.
    m_toyTrackingActive = true;
    m_toyTarget = targetCenter;
    updateGaze(m_toyTarget);
    const bool wasRoaming = m_behavior.roaming();
    const bool started = m_behavior.beginToyTracking();
    // Only a walk that tracking actually replaced drops its route and leaves the Walk state.
    if (wasRoaming && started)
        endInterruptedWalk();
    return true;
}

void PetRuntimeModel::endInterruptedWalk()
{
    clearRoamRoute();
    // Something else replaced the walk (the toy gaze, a user event): the interaction state must
    // not stay in Walk without a route, or the pet never counts as idle again until it walks.
    if (state() == State::Walk)
        m_stateMachine.finishCurrentAnimation();
}

bool PetRuntimeModel::prepareForToyDrag()
{
    if (m_suspended)
        return false;
    // The intent is signalled before the asset and engine checks, so listeners see it even when
    // the drag is refused.
    emit interactionIntent();
    if (m_assetBlocked || !m_behavior.wakeAndGreetForToy())
        return false;
    clearRoamRoute();
    m_stateMachine.interact();
    emit interactionAccepted(QStringLiteral("toy"), QStringLiteral("wake_and_greet"));
    return true;
}

bool PetRuntimeModel::catchFrisbeeAt(QPointF targetCenter, bool movingRight)
{
    if (m_suspended || m_assetBlocked || !finite(targetCenter))
        return false;
    // Roaming is sampled before playFrisbeeCatch, whose success may end the walk that this flag
    // later clears.
    const bool wasRoaming = m_behavior.roaming();
    if (!m_behavior.playFrisbeeCatch())
        return false;
    stopToyTracking();
    m_frisbeeCatchActive = true;
    if (wasRoaming)
        clearRoamRoute();
    // Moving right, the target centre becomes the top-left. Moving left, the pet shifts one full
    // extent left, e.g. a centre x of 500 with extent 256 gives 244, and bounded then clamps the
    // result.
    const QPointF topLeft = movingRight ? targetCenter : QPointF(targetCenter.x() - petExtent(), targetCenter.y());
    m_frisbeeCatchPosition = bounded(topLeft);
    m_frisbeeCatchMovingRight = movingRight;
    // The stored position is applied by presentFrisbeeCatch only once the catch clip is really
    // playing.
    m_frisbeeCatchPresentationPending = true;
    m_stateMachine.interact();
    emit interactionAccepted(QStringLiteral("toy"), catchClip());
    return true;
}

bool PetRuntimeModel::presentFrisbeeCatch()
{
    if (m_suspended || !m_frisbeeCatchActive || !m_frisbeeCatchPresentationPending)
        return false;
    // Until the engine's clip is the catch clip, this returns false and keeps the pending position
    // and mirroring for a later call.
    if (m_behavior.clipName() != catchClip())
        return false;
    m_frisbeeCatchPresentationPending = false;
    // The catch is shown mirrored only when the pet is moving right.
    setInteractionMirroredHorizontally(m_frisbeeCatchMovingRight);
    setPosition(m_frisbeeCatchPosition);
    m_frisbeeCatchMovingRight = false;
    m_frisbeeCatchPosition = QPointF(0, 0);
    return true;
}

void PetRuntimeModel::finishFrisbeeCatch()
{
    if (!m_frisbeeCatchActive)
        return;
    m_frisbeeCatchMovingRight = false;
    m_frisbeeCatchActive = false;
    m_frisbeeCatchPresentationPending = false;
    m_frisbeeCatchPosition = QPointF(0, 0);
    setInteractionMirroredHorizontally(false);
    emit frisbeeCatchCompleted();
}

bool PetRuntimeModel::playCatWandAt(QPointF targetCenter)
{
    if (m_suspended || m_assetBlocked || !finite(targetCenter))
        return false;
    const bool wasRoaming = m_behavior.roaming();
    const double e = petExtent();
    // The target ends up horizontally centred and 15% of the extent below the top, e.g. target
    // (600,400) with extent 256 gives (472, 361.6) before bounded clamps it.
    m_catWandPosition = bounded(targetCenter - QPointF(0.5 * e, 0.15 * e));
    // The pending state is set before the engine call and rolled back below if the engine refuses
    // the wand.
    setCatWandInteractionPresentationPending(true);
    setInteractionMirroredHorizontally(false);
    if (!m_behavior.playCatWand()) {
        m_catWandPosition = QPointF(0, 0);
        setCatWandInteractionPresentationPending(false);
        return false;
    }
    stopToyTracking();
    m_catWandActive = true;
    m_catWandCancelRequested = false;
    if (wasRoaming)
        clearRoamRoute();
    m_stateMachine.interact();
    emit interactionAccepted(QStringLiteral("toy"), catWandClip());
    return true;
}

bool PetRuntimeModel::presentCatWandInteraction()
{
    if (m_suspended || !m_catWandActive || !m_catWandPresentationPending)
        return false;
    if (m_behavior.clipName() != catWandClip())
        return false;
    const QPointF position = m_catWandPosition;
    m_catWandPosition = QPointF(0, 0);
    setPosition(position);
    setCatWandInteractionPresentationPending(false);
    return true;
}

bool PetRuntimeModel::relocateCatWandInteractionTo(QPointF targetCenter)
{
    if (m_suspended || !m_catWandActive || !finite(targetCenter))
        return false;
    const double e = petExtent();
    // The available geometry clamps the position. While presentation is pending, only the stored
    // position changes, and presentCatWandInteraction applies it later.
    const QPointF topLeft =
        PetGeometry::clampTopLeft(targetCenter - QPointF(0.5 * e, 0.15 * e), QSizeF(e, e), m_availableGeometry);
    // Once the wand is on screen, the window moves directly.
    if (m_catWandPresentationPending)
        m_catWandPosition = topLeft;
    else
        setPosition(topLeft);
    return true;
}

bool PetRuntimeModel::cancelCatWandInteraction()
{
    if (m_suspended || !m_catWandActive)
        return false;
    // The flag makes animationBoundary finish the wand without emitting toyInteractionCompleted,
    // and that boundary is run at once.
    m_catWandCancelRequested = true;
    animationBoundary();
    return true;
}

void PetRuntimeModel::finishCatWandInteraction()
{
    if (!m_catWandActive)
        return;
    m_catWandPosition = QPointF(0, 0);
    m_catWandActive = false;
    m_catWandCancelRequested = false;
    setCatWandInteractionPresentationPending(false);
    emit catWandInteractionCompleted();
}

bool PetRuntimeModel::beginToyInvitation()
{
    if (m_suspended || m_assetBlocked || dragging())
        return false;
    // The flag is raised before inviteForToy and lowered if the engine refuses. While it is set,
    // tick returns early and screen approach is not allowed.
    m_toyInvitationStarting = true;
    if (m_behavior.inviteForToy())
        return true;
    m_toyInvitationStarting = false;
    return false;
}

void PetRuntimeModel::endToyInvitation()
{
    if (!m_toyInvitationStarting)
        return;
    m_toyInvitationStarting = false;
    const QString clip = m_behavior.clipName();
    // If the invitation left one of these clips playing, the engine restarts at the standing
    // posture.
    if (clip == QLatin1String("Connect_6") || clip == QLatin1String("Connect_3") || clip == QLatin1String("Base_1"))
        m_behavior.startAtPosture(Posture::Standing);
}

// Clicks, user events and skill commands.

void PetRuntimeModel::interact()
{
    if (m_behavior.screenApproachActive() || m_suspended)
        return;
    // During a skill-away phase, a click passes only if the engine could play "Base_5".
    if (m_skillAwayPhase != 0 && !m_behavior.canPlayEvent(QStringLiteral("Base_5")))
        return;
    emit interactionIntent();
    // A click counts as accepted only if the engine's playback revision moved. Otherwise the state
    // machine, route and signals stay untouched.
    const quint64 revision = m_behavior.playbackRevision();
    m_behavior.click();
    if (m_behavior.playbackRevision() == revision)
        return;
    m_stateMachine.interact();
    clearRoamRoute();
    emit interactionAccepted(QStringLiteral("click"), m_behavior.clipName());
}

bool PetRuntimeModel::canPlayUserEvent(QString animationName) const
{
    if (m_suspended || m_assetBlocked)
        return false;
    return m_behavior.canPlayEvent(animationName);
}

bool PetRuntimeModel::playUserEvent(QString animationName)
{
    if (m_suspended)
        return false;
    emit interactionIntent();
    if (m_assetBlocked || !m_behavior.canPlayEvent(animationName))
        return false;
    // When roaming, the pet snaps to the interruption point and announces it before playing. That
    // move stays even if playEvent then fails.
    if (!m_behavior.roaming())
        return m_behavior.playEvent(animationName);
    const QPointF p = roamInterruptionPosition();
    setPosition(p);
    emit roamInterruptionPositionRequested(p);
    if (!m_behavior.playEvent(animationName))
        return false;
    endInterruptedWalk();
    return true;
}

bool PetRuntimeModel::directPointerInteractionActive() const
{
    const State s = state();
    // A click-started Interact counts because the constructor's interactionAccepted handler stores
    // the type "click".
    return s == State::Drag || (s == State::Interact && m_lastInteractionType == QLatin1String("click"));
}

bool PetRuntimeModel::skillCommandBusy() const
{
    // An unstable engine counts as busy except during a seated mouse-following gaze without toy
    // tracking. Otherwise it is busy only while a transition is pending or the pet is roaming.
    if (!m_behavior.stable()) {
        const bool gazingSeated =
            m_behavior.mouseFollowing() && m_behavior.posture() == Posture::Sitting && !m_toyTrackingActive;
        if (!gazingSeated)
            return true;
    }
    return m_behavior.transitionPending() || m_behavior.roaming();
}

bool PetRuntimeModel::canExecuteSkillCommand(const QString &skill) const
{
    if (m_skillAwayPhase != 0 || m_suspended || m_assetBlocked || dragging())
        return false;
    return m_behavior.canRequestSkillPosture(skill);
}

bool PetRuntimeModel::executeSkillCommand(const QString &skill, const QRectF &area)
{
    if (!canExecuteSkillCommand(skill))
        return false;
    clearRoamRoute();
    // For "away", the extent is frozen so petExtent stays fixed through the phases. The roam area
    // falls back to the available geometry when empty or not finite, and the current position is
    // saved for the return. Phase 1 then waits in onPlaybackChanged for the exit clip.
    if (skill == QLatin1String("away")) {
        m_skillAwayExtent = petExtent();
        m_roamArea = (runtime_math::positiveSize(area) && finite(area)) ? area : m_availableGeometry;
        m_returnPosition = m_position;
        m_skillAwayPhase = 1;
        emit availableGeometryChanged();
    }
    if (m_behavior.requestSkillPosture(skill)) {
        emit interactionIntent();
        return true;
    }
    // The route is cleared again when the engine refuses the posture.
    clearRoamRoute();
    return false;
}
