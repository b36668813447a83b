// Placement, roam routes and drag of the pet runtime.
#include <runtime/PetRuntimeModel.h>

#include "RuntimeMath.h"

#include <domain/PetGeometry.h>

#include <cmath>

using pawsel::domain::PetGeometry;
using runtime_math::finite;
using runtime_math::fuzzyEqual;
using runtime_math::positiveSize;
using LoopType = PetV5Behavior::LoopType;
using State = PetStateMachine::State;

// Any accepted move cancels a pending screen approach before the new position is stored. That
// includes drags, route ends and skill-away restores. A position that is fuzzily equal to the
// current one returns early, so it neither cancels anything nor emits.
void PetRuntimeModel::setPosition(QPointF position)
{
    // A non-finite position would put the window nowhere; it is refused.
    if (!finite(position) || fuzzyEqual(position, m_position))
        return;
    cancelScreenApproach(QStringLiteral("position_changed"));
    m_position = position;
    emit positionChanged();
}

void PetRuntimeModel::setPetExtent(double extent)
{
    // The override is never below 1: values at or under 1, NaN and infinities all become 1.0. For
    // example, 0.5 gives 1.0 and 64 stays 64.
    const double value = (extent > 1 && std::isfinite(extent)) ? extent : 1.0;
    if (fuzzyEqual(value, m_petExtentOverride))
        return;
    m_petExtentOverride = value;
    emit petExtentChanged();
}

QRectF PetRuntimeModel::availableGeometry() const
{
    // While a skill-away phase runs with a usable roam area, callers see that area instead of the
    // stored screen geometry.
    if (m_skillAwayPhase != 0 && positiveSize(m_roamArea))
        return m_roamArea;
    return m_availableGeometry;
}

void PetRuntimeModel::setAvailableGeometry(const QRectF &geometry)
{
    // Empty, non-finite or fuzzily unchanged geometry is ignored.
    if (!positiveSize(geometry) || !finite(geometry) || fuzzyEqual(geometry, m_availableGeometry))
        return;
    if ((m_behavior.roaming() && positiveSize(m_roamArea)) || m_skillAwayPhase != 0)
        return; // sent again on availableGeometryRefreshRequested when the route ends
    m_availableGeometry = geometry;
    cancelScreenApproach(QStringLiteral("screen_changed"));
    emit availableGeometryChanged();
    // The pet is clamped into the new screen geometry. It is written directly rather than through
    // setPosition, so no second cancelScreenApproach with "position_changed" follows the
    // "screen_changed" one.
    const QPointF clamped = bounded(m_position);
    if (finite(clamped) && !fuzzyEqual(clamped, m_position)) {
        m_position = clamped;
        emit positionChanged();
    }
}

QPointF PetRuntimeModel::bounded(const QPointF &point) const
{
    // This clamps against the stored screen geometry, never the roam area that availableGeometry()
    // may report.
    const double e = petExtent();
    return PetGeometry::clampTopLeft(point, QSizeF(e, e), m_availableGeometry);
}

qint64 PetRuntimeModel::roamDurationFor(const QPointF &from, const QPointF &to) const
{
    // A zero, negative or NaN speed gives 1. Otherwise the horizontal distance divided by the
    // speed is rounded, with a floor of 1; y is ignored.
    if (!(m_roamSpeed > 0))
        return 1;
    return std::max<qint64>(1, runtime_math::roundToInt64(std::fabs(to.x() - from.x()) / m_roamSpeed));
}

void PetRuntimeModel::startRoamRoute(double speedUnit, const QRectF &area)
{
    if (m_assetBlocked || !m_behavior.roaming())
        return;
    // speedUnit is clamped to [0, 1], and NaN falls to 0.
    const double unit = speedUnit > 1 ? 1.0 : (speedUnit > 0 ? speedUnit : 0.0);
    m_stateMachine.startWalk();
    const QRectF routeArea = (positiveSize(area) && finite(area)) ? area : m_availableGeometry;
    m_roamArea = routeArea;
    m_returnPosition = m_lastRoamWindowPosition = m_roamSegmentStart = m_position;
    // The outbound leg runs horizontally from the current position to the area's right edge.
    m_roamTarget = QPointF(routeArea.x() + routeArea.width(), m_position.y());
    m_roamReturning = false;
    // Speed scales with the area width. For example, width 2000 and unit 0.5 give 0.15 * 2000 /
    // 4000 = 0.075. Starting at x = 500 in an area at x = 0, the 1500 to go gives a duration of
    // 20000.
    m_roamSpeed = (0.1 + 0.1 * unit) * routeArea.width() / 4000.0;
    m_roamSegmentDuration = roamDurationFor(m_roamSegmentStart, m_roamTarget);
    emit roamTargetChanged();
    emit roamRouteChanged();
}

void PetRuntimeModel::advanceRoamRoute()
{
    if (m_skillAwayPhase != 0 || m_suspended || m_assetBlocked || !m_behavior.roamingMovementActive()
        || m_roamReturning)
        return;
    m_roamReturning = true;
    // The return leg starts one pet extent left of the area's left edge, so the pet comes in from
    // beyond that edge back to its return position. The m_roamReturning guard means this runs once
    // per route.
    m_roamSegmentStart = QPointF(m_roamArea.x() - petExtent(), m_returnPosition.y());
    m_roamTarget = m_returnPosition;
    m_roamSegmentDuration = roamDurationFor(m_roamSegmentStart, m_roamTarget);
    emit roamTargetChanged();
    emit roamRouteChanged();
}

void PetRuntimeModel::completeRoamRoute()
{
    if (m_suspended || m_assetBlocked || !m_behavior.roamingMovementActive() || !m_roamReturning)
        return;
    // This is accepted only during the return leg. The segment collapses onto the return position
    // with zero duration before the behavior decides whether roaming continues.
    m_roamReturning = false;
    m_roamSegmentDuration = 0;
    m_roamSegmentStart = m_roamTarget = m_returnPosition;
    emit roamTargetChanged();
    emit roamRouteChanged();
    m_behavior.finishRoamRoute();
    // When roaming has stopped, the pet is placed at the return position and the route is cleared,
    // which also requests a geometry refresh. Otherwise the area and speed stay as they are.
    if (!m_behavior.roaming()) {
        setPosition(m_roamTarget);
        clearRoamRoute();
        m_stateMachine.finishCurrentAnimation();
    }
}

void PetRuntimeModel::reportRoamWindowPosition(QPointF position)
{
    // Only positions reported while movement is active are kept; roamInterruptionPosition reads
    // them.
    if (!m_assetBlocked && m_behavior.roamingMovementActive() && finite(position))
        m_lastRoamWindowPosition = position;
}

QPointF PetRuntimeModel::roamInterruptionPosition() const
{
    const double e = petExtent();
    // If the last reported window lies wholly outside the area horizontally, the return position
    // is used instead. For example, with area x = 0, width 1000 and extent 100, a window at -100
    // falls back, while one at -50 is kept.
    if (m_lastRoamWindowPosition.x() >= m_roamArea.x() + m_roamArea.width()
        || m_roamArea.x() >= m_lastRoamWindowPosition.x() + e)
        return m_returnPosition;
    return m_lastRoamWindowPosition;
}

void PetRuntimeModel::clearRoamRoute()
{
    const bool hadArea = positiveSize(m_roamArea);
    // The phase is reset first, so availableGeometry() reports the screen again when the signals
    // below fire. The return position is clamped into that screen, the walk ends and listeners are
    // asked to reread geometry and extent.
    if (m_skillAwayPhase != 0) {
        m_skillAwayPhase = 0;
        const QPointF p = bounded(m_returnPosition);
        setInteractionMirroredHorizontally(false);
        if (state() == State::Walk)
            m_stateMachine.finishCurrentAnimation();
        setPosition(p);
        emit animationChanged();
        emit availableGeometryChanged();
        emit petExtentChanged();
        emit roamInterruptionPositionRequested(p);
    }
    // These comparisons are taken before the reset, so each signal below fires only for a real
    // change.
    const bool targetMoved = !fuzzyEqual(m_roamTarget, m_position);
    const bool startMoved = !fuzzyEqual(m_roamSegmentStart, m_position);
    const qint64 oldDuration = m_roamSegmentDuration;
    const bool wasReturning = m_roamReturning;

    m_roamArea = QRectF(0, 0, 0, 0);
    // Every route point collapses onto the current position.
    m_returnPosition = m_lastRoamWindowPosition = m_roamSegmentStart = m_roamTarget = m_position;
    m_roamSpeed = 0;
    m_roamSegmentDuration = 0;
    m_roamReturning = false;

    if (targetMoved)
        emit roamTargetChanged();
    if (startMoved || targetMoved || wasReturning || oldDuration != 0)
        emit roamRouteChanged();
    // Geometry dropped by setAvailableGeometry while the route had an area is asked for again
    // here.
    if (hadArea)
        emit availableGeometryRefreshRequested();
}

void PetRuntimeModel::beginDrag()
{
    // A drag is refused during a screen approach or while suspended.
    if (m_behavior.screenApproachActive() || m_suspended)
        return;
    emit interactionIntent();
    m_localDrag = false;
    auto offsetFromCursor = [this] {
        // The grab offset keeps the cursor on the same point of the pet; a non-finite cursor gives
        // a zero offset.
        const QPointF cursor = exactCursorPosition();
        return finite(cursor) ? cursor - m_position : QPointF(0, 0);
    };
    // Mini loops drag through the state machine alone. m_localDrag records whether it entered
    // Drag, and such a drag is never accepted.
    if (m_behavior.loopType() == LoopType::Mini) {
        m_dragOffset = offsetFromCursor();
        m_stateMachine.beginDrag();
        m_dragAccepted = false;
        m_localDrag = state() == State::Drag;
        m_dragClip.clear();
        return;
    }
    const quint64 revision = m_behavior.playbackRevision();
    m_behavior.beginDrag();
    // An unchanged playback revision means the behavior did not take the drag, so no drag state is
    // set and the route is kept.
    if (m_behavior.playbackRevision() == revision) {
        m_dragAccepted = false;
        m_dragClip.clear();
        return;
    }
    m_dragOffset = offsetFromCursor();
    m_stateMachine.beginDrag();
    clearRoamRoute();
    if (state() == State::Drag && m_behavior.playbackRevision() != revision) {
        m_dragAccepted = true;
        m_dragClip = m_behavior.clipName();
    } else {
        m_dragAccepted = false;
        m_dragClip.clear();
    }
}

void PetRuntimeModel::dragTo(QPointF position)
{
    if (!m_suspended && dragging())
        setPosition(position);
}

void PetRuntimeModel::dragToCursor()
{
    if (!m_suspended && dragging())
        setPosition(exactCursorPosition() - m_dragOffset);
}

void PetRuntimeModel::endDrag()
{
    if (!dragging())
        return;
    const double e = petExtent();
    const double third = e / 3.0;
    // The drop area is the screen widened by a third of the extent on every side. With extent 90,
    // a 1920x1080 screen at the origin becomes (-30, -30, 1980, 1140).
    const QRectF drop = m_availableGeometry.adjusted(-third, -third, third, third);
    setPosition(PetGeometry::clampTopLeft(m_position, QSizeF(e, e), drop));
    m_stateMachine.endDrag();
    // The behavior is told only when it began the drag itself.
    if (!m_localDrag)
        m_behavior.endDrag();
    // The clip name was captured in beginDrag, when the drag was accepted.
    if (m_dragAccepted)
        emit interactionAccepted(QStringLiteral("drag"), m_dragClip);
    m_dragAccepted = false;
    m_dragClip.clear();
    m_localDrag = false;
}

void PetRuntimeModel::cancelDrag()
{
    // This tears down like endDrag but without the drop clamp and without reporting acceptance.
    if (!dragging())
        return;
    m_stateMachine.endDrag();
    if (!m_localDrag)
        m_behavior.endDrag();
    m_dragAccepted = false;
    m_dragClip.clear();
    m_localDrag = false;
}
