/*
 * Models a toy that is dragged out of a dock panel, thrown across the desktop, bounced under
 * gravity, and then caught or shown again below a pet. A phase field decides which entry points
 * act. A drag starts with beginDockedDrag or beginDetachedDrag, follows the pointer through
 * updateDrag and ends with endDrag or cancelDrag; advancePhysics then steps any flight, while
 * advanceToyTracking and advanceCatWandInteraction run on a clock. In cat wand mode nothing is
 * thrown: quick back-and-forth shaking during a drag raises interaction signals, and the receiver
 * answers through completeCatWandInteraction. Sizes, speeds and gravity scale with the pet extent.
 */
#include <runtime/FrisbeeMotionModel.h>

#include "RuntimeMath.h"

#include <algorithm>
#include <cmath>

using runtime_math::finite;
using runtime_math::fuzzyEqual;
using runtime_math::positiveSize;
using runtime_math::timeBetween;

namespace {

double length(const QPointF &p)
{
    return std::hypot(p.x(), p.y());
}

double dot(const QPointF &a, const QPointF &b)
{
    return a.x() * b.x() + a.y() * b.y();
}

} // namespace

FrisbeeMotionModel::FrisbeeMotionModel(QObject *parent) : QObject(parent) {}

double FrisbeeMotionModel::petScale() const
{
    // Scale is the pet extent over 256, floored at 0.5: extent 512 gives 2, 256 gives 1, and 64
    // gives 0.5 rather than 0.25.
    return std::max(m_petExtent / 256.0, 0.5);
}

bool FrisbeeMotionModel::invitationAvailable() const
{
    return (m_phase == Docked || m_phase == Detached) && !m_catWandInteractionInProgress
        && !m_heldForPetInteraction && !m_desktopHandoffPending;
}

bool FrisbeeMotionModel::dockVisualVisible() const
{
    // During a dock drag the dock visual and the desktop window are exact complements, so exactly
    // one shows. Otherwise the dock visual stays up while a desktop handoff is pending, until
    // confirmDesktopFramePresented clears that flag.
    if (m_phase == Docked)
        return true;
    if (m_phase == DraggingFromDock)
        return m_pointerInsidePanel && !m_heldForPetInteraction;
    return m_desktopHandoffPending;
}

bool FrisbeeMotionModel::desktopWindowVisible() const
{
    if (detached())
        return true;
    if (m_phase == DraggingFromDock)
        return !m_pointerInsidePanel || m_heldForPetInteraction;
    return false;
}

bool FrisbeeMotionModel::desktopPresenter() const
{
    return desktopWindowVisible();
}

bool FrisbeeMotionModel::toyTrackingActive() const
{
    return m_phase != Docked && m_phase != CaughtHidden && !m_catWandInteractionInProgress
        && !m_toyTrackingExpired;
}

QPointF FrisbeeMotionModel::toyTargetCenter() const
{
    // In cat wand mode the tracked point is 0.3 of the size in from the top-left, the same point
    // playPoint gives; otherwise it is the centre.
    const double k = m_catWandMode ? 0.3 : 0.5;
    return m_globalTopLeft + QPointF(k * m_visualSize, k * m_visualSize);
}

QPointF FrisbeeMotionModel::playPoint() const
{
    return m_globalTopLeft + QPointF(0.3 * m_visualSize, 0.3 * m_visualSize);
}

QRectF FrisbeeMotionModel::topLeftLimits(const QRectF &b) const
{
    // The opaque bounds are fractions of the square visual, so the limits keep the opaque part,
    // not the whole square, inside b. Example: b is 0,0 by 1000x800, o is (0.1, 0.2, 0.8, 0.6) and
    // size is 100. Then minX is -10 and the range is 1000 - 90 + 10 = 920, so maxX is 910 and the
    // opaque span just touches 0 and 1000. A negative range becomes zero, pinning the toy at the
    // minimum.
    const QRectF &o = m_visualOpaqueBounds;
    const double s = m_visualSize;
    const double minX = b.x() - o.x() * s;
    const double rangeX = std::max(0.0, (b.x() + b.width()) - (o.x() + o.width()) * s - minX);
    const double minY = b.y() - o.y() * s;
    const double rangeY = std::max(0.0, (b.y() + b.height()) - (o.y() + o.height()) * s - minY);
    return QRectF(minX, minY, rangeX, rangeY);
}

QPointF FrisbeeMotionModel::clampedTopLeft(const QPointF &topLeft, const QRectF &bounds) const
{
    const QRectF limits = topLeftLimits(bounds);
    return QPointF(std::min(limits.x() + limits.width(), std::max(limits.x(), topLeft.x())),
                   std::min(limits.y() + limits.height(), std::max(limits.y(), topLeft.y())));
}

QPointF FrisbeeMotionModel::boundedDockCenter(const QPointF &point)
{
    // A non-finite coordinate falls back to the middle of the dock area.
    auto clampUnit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5; };
    return QPointF(clampUnit(point.x()), clampUnit(point.y()));
}

void FrisbeeMotionModel::sampleVelocity(const QPointF &position, qint64 timestampMilliseconds)
{
    // A sample 7 ms or less after the last one is ignored and keeps the old reference, so the next
    // sample measures over a longer span.
    const qint64 elapsed = timeBetween(m_lastSampleMs, timestampMilliseconds);
    if (elapsed <= 7)
        return;
    // Velocity is in pixels per second, smoothed 35/65 toward the new reading: a previous 1000 and
    // a move of 20 px in 10 ms (2000) give 1650.
    const QPointF instantaneous = (position - m_lastSamplePosition) * 1000.0 / double(elapsed);
    const QPointF blended = 0.35 * m_velocity + 0.65 * instantaneous;
    // A jump too large to measure (a pointer far outside any screen) gives no velocity: the
    // sample is refused and the toy does not move on its own.
    m_velocity = finite(blended) ? blended : QPointF(0, 0);
    m_lastSamplePosition = position;
    m_lastSampleMs = timestampMilliseconds;
}

void FrisbeeMotionModel::resetCatWandGesture()
{
    m_catWandGestureArmed = false;
    m_catWandReversalCount = 0;
    m_lastGestureVelocity = QPointF(0, 0);
    m_lastGestureMs = 0;
    if (!m_catWandInteractionInProgress) {
        m_catWandTarget = QPointF(0, 0);
        m_catWandAnchor = QPointF(0, 0);
        m_catWandStopRequested = false;
        m_catWandClockStartMs = 0;
    }
}

void FrisbeeMotionModel::clearInteractionState()
{
    m_catWandStopRequested = false;
    m_heldForPetInteraction = false;
    m_catchRequested = false;
    m_catWandGestureArmed = false;
    m_catWandInteractionInProgress = false;
    m_catWandReversalCount = 0;
    m_lastGestureVelocity = QPointF(0, 0);
    m_catWandTarget = QPointF(0, 0);
    m_catWandAnchor = QPointF(0, 0);
    m_lastGestureMs = 0;
    m_catWandClockStartMs = 0;
}

void FrisbeeMotionModel::placeBelowPet(const QPointF &petTopLeft)
{
    const double s = m_visualSize;
    // Centres the toy under the pet, 6 px to the left, with its lower third below the pet's bottom
    // edge. Extent 256 and size 90 put it 77 px right of and 196 px below the pet's top-left.
    m_globalTopLeft = QPointF(petTopLeft.x() + (m_petExtent - s) / 2.0 - 6.0,
                              petTopLeft.y() + m_petExtent - 2.0 * s / 3.0);
}

bool FrisbeeMotionModel::beginDockedDrag(const QPointF &position, double visualSize, qint64 timestampMilliseconds)
{
    // Only a docked toy can be drawn out; the caller supplies the starting top-left and size
    // because the drag begins from them.
    if (m_phase != Docked || !std::isfinite(visualSize) || visualSize <= 0 || !finite(position))
        return false;
    m_globalTopLeft = position;
    m_visualSize = visualSize;
    m_desktopHandoffPending = false;
    startDrag(DraggingFromDock, true, timestampMilliseconds);
    return true;
}

bool FrisbeeMotionModel::beginDetachedDrag(qint64 timestampMilliseconds)
{
    if (m_phase != Detached && m_phase != Flying)
        return false;
    startDrag(DraggingDetached, false, timestampMilliseconds);
    return true;
}

void FrisbeeMotionModel::startDrag(Phase phase, bool insidePanel, qint64 timestampMilliseconds)
{
    // The velocity reference is reset to the current position and time, so the first updateDrag
    // sample measures from the grab point.
    stopMotion();
    m_lastSamplePosition = m_globalTopLeft;
    m_lastSampleMs = m_lastActivityMs = timestampMilliseconds;
    m_toyTrackingExpired = false;
    m_pointerInsidePanel = insidePanel;
    m_catchRequested = false;
    resetCatWandGesture();
    m_phase = phase;
    emit stateChanged();
    emit dragStarted();
}

bool FrisbeeMotionModel::updateDrag(const QPointF &position, const QPointF &candidateDockCenter, bool insidePanel,
                                    qint64 timestampMilliseconds)
{
    if (!dragging() || !finite(position))
        return false;
    const bool wasInside = m_pointerInsidePanel;
    m_pointerInsidePanel = insidePanel;
    m_globalTopLeft = position;
    if (m_phase == DraggingFromDock) {
        // Leaving the panel marks a handoff to the desktop window; coming back before release
        // cancels it, and the dock position follows the pointer again.
        if (wasInside && !insidePanel)
            m_desktopHandoffPending = true;
        if (insidePanel) {
            m_desktopHandoffPending = false;
            m_dockCenter = boundedDockCenter(candidateDockCenter);
        }
    } else if (insidePanel) {
        m_dockCenter = boundedDockCenter(candidateDockCenter);
    }
    sampleVelocity(position, timestampMilliseconds);
    m_lastActivityMs = timestampMilliseconds;
    m_toyTrackingExpired = false;
    // Shake detection runs on every accepted drag move, after the velocity sample it reads.
    if (m_catWandMode)
        shakeStep(timestampMilliseconds);
    emit stateChanged();
    return true;
}

void FrisbeeMotionModel::shakeStep(qint64 now)
{
    m_catWandTarget = playPoint();
    // Slow moves neither count as reversals nor reset the gesture; they only update the target to
    // the play point.
    if (length(m_velocity) < ShakeSpeed * petScale())
        return;
    const QPointF v = m_velocity;
    auto isReversal = [this, &v] {
        const QPointF last = m_lastGestureVelocity;
        // A reversal is a move at least 120 degrees away from the previous fast move, since the
        // cosine of the angle must be -0.5 or less. A zero previous velocity never counts.
        return !(last.x() == 0 && last.y() == 0) && dot(last, v) <= -0.5 * length(last) * length(v);
    };
    // A gap longer than ShakePauseMs between fast moves makes the gesture stale.
    auto isStale = [this, now] { return m_lastGestureMs != 0 && timeBetween(m_lastGestureMs, now) > ShakePauseMs; };

    if (m_catWandInteractionInProgress) {
        // During an interaction each fresh reversal restarts the stop clock. If the play point is
        // also more than WandRelocationFactor pet extents from the anchor, the anchor moves there
        // and a relocation is requested.
        const bool reversal = !isStale() && isReversal();
        m_lastGestureVelocity = v;
        m_lastGestureMs = now;
        if (!reversal)
            return;
        m_catWandClockStartMs = now;
        if (length(m_catWandTarget - m_catWandAnchor) <= WandRelocationFactor * m_petExtent)
            return;
        m_catWandAnchor = m_catWandTarget;
        emit catWandInteractionRelocationRequested(m_catWandTarget);
        if (!m_catWandMode || m_catWandInteractionInProgress)
            return;
        // The receiver ended the interaction: the same sample may start a new shake at once.
    }

    // Outside an interaction, reversals accumulate unless a pause intervenes. The fourth one
    // starts an interaction, and the gesture memory is then cleared so the next shake is counted
    // from scratch.
    if (isStale())
        m_catWandReversalCount = 0;
    else if (isReversal())
        ++m_catWandReversalCount;
    m_lastGestureVelocity = v;
    m_lastGestureMs = now;
    m_catWandGestureArmed = m_catWandReversalCount > 3;
    if (!m_catWandGestureArmed)
        return;
    m_catWandGestureArmed = false;
    m_catWandInteractionInProgress = true;
    m_catWandStopRequested = false;
    m_catWandClockStartMs = now;
    m_catWandAnchor = m_catWandTarget;
    m_catWandReversalCount = 0;
    m_lastGestureVelocity = QPointF(0, 0);
    m_lastGestureMs = 0;
    emit catWandInteractionRequested(m_catWandTarget);
}

bool FrisbeeMotionModel::advanceCatWandInteraction(qint64 timestampMilliseconds)
{
    if (!m_catWandMode || !m_catWandInteractionInProgress || m_catWandStopRequested)
        return false;
    // The stop is requested once WandStopDelayMs have passed since the interaction began or last
    // reversed, and only while the play point lies beyond the relocation distance from the anchor.
    // It is raised at most once until completeCatWandInteraction, and a timestamp before the clock
    // start is refused.
    if (timestampMilliseconds < m_catWandClockStartMs
        || timeBetween(m_catWandClockStartMs, timestampMilliseconds) < WandStopDelayMs)
        return false;
    if (length(m_catWandTarget - m_catWandAnchor) <= WandRelocationFactor * m_petExtent)
        return false;
    m_catWandStopRequested = true;
    emit catWandInteractionStopRequested();
    return true;
}

void FrisbeeMotionModel::completeCatWandInteraction()
{
    if (!m_catWandInteractionInProgress)
        return;
    clearInteractionState();
    // -1 makes advanceToyTracking take the next timestamp as a fresh baseline instead of measuring
    // inactivity from an old one.
    m_lastActivityMs = -1;
    m_toyTrackingExpired = false;
    emit stateChanged();
}

bool FrisbeeMotionModel::releaseOrSettle(qint64 timestampMilliseconds, const QRectF &flightBounds)
{
    const bool fromDock = m_phase == DraggingFromDock;
    m_lastBounds = flightBounds.normalized();
    // A release long after the last pointer sample carries no throw: the velocity is cleared
    // first.
    if (timeBetween(m_lastSampleMs, timestampMilliseconds) > StaleReleaseMs)
        stopMotion();
    if (positiveSize(m_lastBounds) && finite(m_lastBounds))
        m_globalTopLeft = clampedTopLeft(m_globalTopLeft, m_lastBounds);
    m_lastActivityMs = timestampMilliseconds;
    m_toyTrackingExpired = false;

    // The throw speed scales with the pet. A throw from the dock keeps the handoff pending until
    // the desktop window confirms a frame, and catch distance is measured from the launch centre.
    if (!m_catWandMode && length(m_velocity) >= ThrowSpeed * petScale()) {
        m_catchRequested = false;
        m_launchCenter = m_globalTopLeft + QPointF(m_visualSize / 2.0, m_visualSize / 2.0);
        if (fromDock)
            m_desktopHandoffPending = true;
        m_pointerInsidePanel = false;
        m_phase = Flying;
        emit stateChanged();
        return true;
    }
    stopMotion();
    resetCatWandGesture();
    // Otherwise the toy docks only if it is released over the panel and not held for the pet.
    m_phase = (m_pointerInsidePanel && !m_heldForPetInteraction) ? Docked : Detached;
    emit stateChanged();
    return true;
}

bool FrisbeeMotionModel::endDrag(qint64 timestampMilliseconds, const QRectF &flightBounds)
{
    if (!dragging())
        return false;
    return releaseOrSettle(timestampMilliseconds, flightBounds);
}

bool FrisbeeMotionModel::cancelDrag(qint64 timestampMilliseconds, const QRectF &flightBounds)
{
    if (!dragging())
        return false;
    // Dock drags and cat wand drags are released as endDrag would release them; other drags skip
    // the throw-speed test.
    if (m_phase == DraggingFromDock || m_catWandMode)
        return releaseOrSettle(timestampMilliseconds, flightBounds);
    // A frisbee dragged on the desktop drops and flies on with the velocity it had.
    m_lastBounds = flightBounds.normalized();
    if (positiveSize(m_lastBounds) && finite(m_lastBounds))
        m_globalTopLeft = clampedTopLeft(m_globalTopLeft, m_lastBounds);
    m_pointerInsidePanel = false;
    m_phase = Flying;
    emit stateChanged();
    return true;
}

bool FrisbeeMotionModel::beginPetInteraction()
{
    // During a dock drag the toy becomes held for the pet. That keeps the desktop window shown
    // even over the panel and stops the toy from docking on release.
    if (m_phase != DraggingFromDock)
        return detached();
    m_desktopHandoffPending = true;
    m_heldForPetInteraction = true;
    emit stateChanged();
    return true;
}

bool FrisbeeMotionModel::confirmDesktopFramePresented()
{
    if (!desktopPresenter() || !m_desktopHandoffPending)
        return false;
    m_desktopHandoffPending = false;
    emit stateChanged();
    return true;
}

bool FrisbeeMotionModel::advanceToyTracking(qint64 timestampMilliseconds)
{
    if (m_phase == Docked || m_phase == CaughtHidden || m_catWandInteractionInProgress || m_toyTrackingExpired
        || timestampMilliseconds < 0)
        return false;
    if (m_phase == Flying) {
        m_lastActivityMs = timestampMilliseconds;
        return false;
    }
    // An unset or future activity time is replaced by this timestamp, so a clock that jumps
    // backwards restarts the timeout instead of expiring it.
    if (m_lastActivityMs == -1 || m_lastActivityMs > timestampMilliseconds) {
        m_lastActivityMs = timestampMilliseconds;
        return false;
    }
    if (timeBetween(m_lastActivityMs, timestampMilliseconds) < TrackingTimeoutMs)
        return false;
    m_toyTrackingExpired = true;
    emit stateChanged();
    return true;
}

void FrisbeeMotionModel::advancePhysics(double elapsedSeconds, const QRectF &flightBounds)
{
    m_lastBounds = flightBounds.normalized();
    if (m_phase != Flying || !positiveSize(m_lastBounds) || !finite(m_lastBounds) || !std::isfinite(elapsedSeconds)
        || elapsedSeconds <= 0)
        return;

    const double scale = petScale();
    // A long frame is cut to MaxStepSeconds, so a stall advances the flight by at most one capped
    // step.
    const double dt = elapsedSeconds >= MaxStepSeconds ? MaxStepSeconds : elapsedSeconds;
    // Friction is defined per sixtieth of a second: a 1/60 s step multiplies by
    // FrictionPerSixtieth once, and a 1/30 s step by its square. Gravity is added to the downward
    // speed before friction.
    const double friction = std::pow(FrictionPerSixtieth, 60.0 * dt);
    const double gravity = Gravity * scale;

    double vx = m_velocity.x() * friction;
    double vy = (m_velocity.y() + gravity * dt) * friction;
    const double nextX = m_globalTopLeft.x() + vx * dt;
    const double nextY = m_globalTopLeft.y() + vy * dt;
    const QRectF limits = topLeftLimits(m_lastBounds);
    const double minX = limits.x();
    const double maxX = limits.x() + limits.width();
    const double minY = limits.y();
    const double maxY = limits.y() + limits.height();

    double x = nextX;
    // Hitting a side wall pins x and reverses vx, scaled by WallRestitution.
    if (nextX <= minX) {
        x = minX;
        vx = -WallRestitution * vx;
    } else if (nextX >= maxX) {
        x = maxX;
        vx = -WallRestitution * vx;
    }

    double y = nextY;
    bool stopped = false;
    if (nextY <= minY) {
        y = minY;
        // At the ceiling the vertical speed is forced downward, scaled by CeilingRestitution.
        vy = CeilingRestitution * std::fabs(vy);
    } else if (nextY >= maxY) {
        y = maxY;
        // On the floor a falling toy loses horizontal speed to FloorFriction. It then bounces, or
        // stops if it falls slower than FloorStopSpeed scaled by the pet; a toy at the floor line
        // that is not falling stops as well.
        if (vy > 0) {
            vx = FloorFriction * vx;
            if (vy < FloorStopSpeed * scale) {
                stopped = true;
            } else {
                vy = -FloorRestitution * vy;
            }
        } else {
            stopped = true;
        }
    }
    if (stopped) {
        vx = 0;
        vy = 0;
    }
    m_globalTopLeft = QPointF(x, y);
    m_velocity = QPointF(vx, vy);

    const QPointF center = m_globalTopLeft + QPointF(m_visualSize / 2.0, m_visualSize / 2.0);
    // A catch is offered once per flight. The toy must be far enough from the launch centre and
    // slow enough, and its centre must be at least one pet extent above the bottom of the bounds.
    // The bool tells the receiver whether the toy was moving right.
    if (!m_catchRequested && length(center - m_launchCenter) >= CatchDistanceFactor * m_petExtent
        && length(m_velocity) <= CatchSpeed * scale && m_lastBounds.height() >= m_petExtent
        && center.y() >= m_lastBounds.top() && center.y() <= m_lastBounds.bottom() - m_petExtent) {
        m_catchRequested = true;
        emit catchRequested(center, vx > 0);
        if (m_phase != Flying) {
            // The receiver took the frisbee (completeCatch) or grabbed it: this step is over.
            emit stateChanged();
            return;
        }
    }

    // A toy lying within RestDistance of the floor and slower than both rest speeds is stopped
    // even without floor contact this step.
    if (!stopped && std::fabs(m_globalTopLeft.y() - maxY) < RestDistance
        && std::fabs(m_velocity.x()) < RestSpeedAcross && std::fabs(m_velocity.y()) < RestSpeedDown) {
        stopMotion();
        stopped = true;
    }
    if (stopped)
        m_phase = Detached;
    emit stateChanged();
}

void FrisbeeMotionModel::completeCatch()
{
    if (m_phase != Flying || !m_catchRequested)
        return;
    stopMotion();
    m_pointerInsidePanel = false;
    m_desktopHandoffPending = false;
    m_phase = CaughtHidden;
    emit stateChanged();
}

void FrisbeeMotionModel::showBelowPet(const QPointF &petTopLeft)
{
    if (m_phase != CaughtHidden || !finite(petTopLeft))
        return;
    placeBelowPet(petTopLeft);
    clearInteractionState();
    m_pointerInsidePanel = false;
    m_phase = Detached;
    emit stateChanged();
}

bool FrisbeeMotionModel::showForInvitation(const QPointF &petTopLeft)
{
    if ((m_phase != Docked && m_phase != Detached) || m_catWandInteractionInProgress || m_heldForPetInteraction
        || m_desktopHandoffPending || !finite(petTopLeft))
        return false;
    // The invitation shows a smaller toy than the dock: 0.85 of the docked size in cat wand mode
    // and 0.68 otherwise, both scaled with the pet.
    m_visualSize = DockedSize * petScale() * (m_catWandMode ? 0.85 : 0.68);
    stopMotion();
    placeBelowPet(petTopLeft);
    clearInteractionState();
    m_pointerInsidePanel = false;
    m_phase = Detached;
    emit stateChanged();
    // A stateChanged receiver may move the toy on, so the result reports the phase after the
    // signal.
    return m_phase == Detached;
}

void FrisbeeMotionModel::resetDocked()
{
    m_dockCenter = QPointF(0.21, 0.84);
    stopMotion();
    m_pointerInsidePanel = true;
    m_desktopHandoffPending = false;
    clearInteractionState();
    m_lastActivityMs = -1;
    m_toyTrackingExpired = false;
    m_visualSize = DockedSize * petScale();
    m_phase = Docked;
    emit stateChanged();
}

void FrisbeeMotionModel::setCatWandMode(bool catWand)
{
    if (catWand == m_catWandMode)
        return;
    m_catWandMode = catWand;
    // Switching modes always puts the toy back in the dock with its interaction state cleared.
    resetDocked();
}

void FrisbeeMotionModel::setDockCenter(const QPointF &center)
{
    const QPointF bounded = boundedDockCenter(center);
    if (fuzzyEqual(bounded, m_dockCenter))
        return;
    m_dockCenter = bounded;
    emit stateChanged();
}

void FrisbeeMotionModel::setPetExtent(double extent)
{
    if (!std::isfinite(extent) || extent <= 0 || fuzzyEqual(extent, m_petExtent))
        return;
    const double oldScale = petScale();
    m_petExtent = extent;
    const double newScale = petScale();
    // When docked, the size follows the new scale directly. Elsewhere the toy is resized about its
    // centre and clamped into the last bounds: extent 256 to 512 turns a 60 px toy into 120 px
    // with the same centre.
    if (m_phase == Docked) {
        m_visualSize = DockedSize * newScale;
    } else {
        const QPointF center = m_globalTopLeft + QPointF(m_visualSize / 2.0, m_visualSize / 2.0);
        m_visualSize = m_visualSize * newScale / oldScale;
        m_globalTopLeft = center - QPointF(m_visualSize / 2.0, m_visualSize / 2.0);
        if (positiveSize(m_lastBounds) && finite(m_lastBounds))
            m_globalTopLeft = clampedTopLeft(m_globalTopLeft, m_lastBounds);
    }
    emit stateChanged();
}

void FrisbeeMotionModel::setVisualOpaqueBounds(const QRectF &bounds)
{
    QRectF next(0, 0, 1, 1);
    if (finite(bounds)) {
        // Bounds are clipped to the unit square; a non-finite or empty result falls back to the
        // whole square, so the full visual counts as opaque.
        const QRectF clipped = bounds.normalized().intersected(QRectF(0, 0, 1, 1));
        if (!clipped.isEmpty())
            next = clipped;
    }
    if (fuzzyEqual(next, m_visualOpaqueBounds))
        return;
    m_visualOpaqueBounds = next;
    emit stateChanged();
}

void FrisbeeMotionModel::clampToBounds(const QRectF &bounds)
{
    if (!positiveSize(bounds) || !finite(bounds))
        return;
    m_lastBounds = bounds.normalized();
    const QPointF clamped = clampedTopLeft(m_globalTopLeft, m_lastBounds);
    // A clamp that moves nothing emits nothing.
    if (fuzzyEqual(clamped, m_globalTopLeft))
        return;
    m_globalTopLeft = clamped;
    emit stateChanged();
}
