// Window perch, the sequence: the exit clip on the desktop, a hidden pause, the placement on the
// target window and the hand-over to the follower, then the end of the perch, a second hidden
// pause and the entry clip back on the desktop spot. Ticked every 16 ms from the exit clip on;
// the pet window's reports (boundaries, shown frames) move it on. Also the perch's analytics.
#include "app/ApplicationController.h"

#include <domain/PetGeometry.h>
#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPerchPlayback.h>

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QScreen>

#include <cmath>

namespace {

const QString ExitClip = QStringLiteral("Health_1_exit");
const QString EntryClip = QStringLiteral("Health_2_enter");
const QString AfterReturnClip = QStringLiteral("Standby_1");

// Rounds each coordinate to the nearest integer for screen lookups and window positions.
QPoint roundedPoint(const QPointF &point)
{
    return QPoint(static_cast<int>(std::round(point.x())), static_cast<int>(std::round(point.y())));
}

// Phases in which the pet is off screen; applyWindowPeekPhase hides the pet window whenever this
// returns true.
bool hiddenPhase(ApplicationController::WindowPeekPhase phase)
{
    using Phase = ApplicationController::WindowPeekPhase;
    return phase == Phase::DepartedHidden || phase == Phase::Placing || phase == Phase::LeavingHidden
           || phase == Phase::ReturnInterrupted;
}

// An end without a reason is reported as a lost target, never as an unknown one.
QString knownReason(const QString &reason)
{
    return reason.isEmpty() ? QStringLiteral("target_unavailable") : reason;
}

} // namespace

// Phase and start time are always set together, because every timeout in pollWindowPeek is
// measured from startedAt.
void ApplicationController::setWindowPeekPhase(WindowPeekPhase phase, qint64 startedAt)
{
    m_windowPeekPhase = phase;
    m_windowPeekPhaseStartedAt = startedAt;
}

void ApplicationController::setPetWindowOpacity(qreal opacity)
{
    if (m_petWindow)
        m_petWindow->setOpacity(opacity);
}

// ---- clips ------------------------------------------------------------------------------------

QString ApplicationController::windowPeekClip() const
{
    // While following, the perch pose picks the clip, and None gives an empty name. Otherwise
    // Departing plays the exit clip, Returning plays the entry clip, and every other phase uses
    // the runtime's own clip.
    if (m_windowFollower.active()) {
        switch (m_perchPose) {
        case WindowPerchPose::Reach:
            return WindowPerchPlayback::ReachClip;
        case WindowPerchPose::None:
            return {};
        case WindowPerchPose::Look:
            return WindowPerchPlayback::LookClip;
        }
    }
    if (m_windowPeekPhase == WindowPeekPhase::Departing)
        return ExitClip;
    if (m_windowPeekPhase == WindowPeekPhase::Returning)
        return EntryClip;
    return m_runtime.animationClip();
}

QByteArray ApplicationController::windowPeekTransitionSnapshot(QStringList *paths) const
{
    const PetInfo pet = perchPetRecord();
    // The exit and entry clips under the two member names the perch clip fingerprint reads.
    QJsonObject clips;
    // A clip the pet does not declare is left out of the object, so the snapshot differs from one
    // that has both clips.
    const QString exitKey = PetMediaController::resolveDeclaredAnimationKey(pet.videos, ExitClip);
    if (pet.videos.contains(exitKey))
        clips.insert(WindowPerchPlayback::LookClip, pet.videos.value(exitKey));
    const QString entryKey = PetMediaController::resolveDeclaredAnimationKey(pet.videos, EntryClip);
    if (pet.videos.contains(entryKey))
        clips.insert(WindowPerchPlayback::ReachClip, pet.videos.value(entryKey));
    const QByteArray snapshot = WindowPerchPlayback::resourceSnapshot(m_petPackageDirectory, clips);
    // Paths are filled only when the caller asks for them and the snapshot is non-empty.
    if (paths && !snapshot.isEmpty())
        *paths = WindowPerchPlayback::mixedPaths(m_petPackageDirectory, clips);
    return snapshot;
}

bool ApplicationController::windowPeekContextValid() const
{
    // Valid only while the preparation still matches the current user, package, pet size and both
    // snapshots, and the pet window exists, the pet is visible, onboarding is done and the desktop
    // is idle.
    if (!m_windowFollowPreparation)
        return false;
    const WindowFollowPreparation &preparation = *m_windowFollowPreparation;
    return m_petWindow && m_settings.petVisible() && !onboardingPending() && m_session.userId() == preparation.userId
           && m_petPackageKey == preparation.packageKey && preparation.petExtent == m_runtime.petExtent()
           && windowPerchResourceSnapshot() == preparation.resourceSnapshot
           && windowPeekTransitionSnapshot() == preparation.transitionSnapshot && perchDesktopActivityIdle();
}

// ---- the tick ---------------------------------------------------------------------------------

void ApplicationController::pollWindowPeek()
{
    // In Idle the tick stops its own timer, so polling ends once a perch has fully wound down.
    if (m_windowPeekPhase == WindowPeekPhase::Idle) {
        m_windowPeekTimer.stop();
        return;
    }
    // On sleep or lock the perch is finished first. A perch that was already returning or
    // finishing is forced into ReturnInterrupted, and the first tick after waking turns that into
    // Finishing.
    if (systemSuspended() || m_sessionLocked || m_platform->sessionLocked()) {
        finishWindowPeek(systemSuspended() ? QStringLiteral("system_sleep") : QStringLiteral("screen_locked"));
        if (m_windowPeekPhase == WindowPeekPhase::Returning || m_windowPeekPhase == WindowPeekPhase::Finishing) {
            setWindowPeekPhase(WindowPeekPhase::ReturnInterrupted, windowFollowNow());
            applyWindowPeekPhase();
        }
        return;
    }
    // While perched, the follower drives; the tick checks nothing.
    if (m_windowPeekPhase == WindowPeekPhase::Perched)
        return;
    if (!windowPeekContextValid()) {
        // By enum order, phases from LeavingHidden on are already heading home, so a broken
        // context aborts straight to the desktop. Earlier phases finish with animation_unavailable
        // if either snapshot changed, or with context_changed otherwise.
        if (m_windowPeekPhase >= WindowPeekPhase::LeavingHidden) {
            abortWindowPeek(false);
        } else if (m_windowFollowPreparation
                   && (windowPerchResourceSnapshot() != m_windowFollowPreparation->resourceSnapshot
                       || windowPeekTransitionSnapshot() != m_windowFollowPreparation->transitionSnapshot)) {
            finishWindowPeek(QStringLiteral("animation_unavailable"));
        } else {
            finishWindowPeek(QStringLiteral("context_changed"));
        }
        return;
    }

    const qint64 now = windowFollowNow();
    const qint64 elapsed = now - m_windowPeekPhaseStartedAt;
    switch (m_windowPeekPhase) {
    case WindowPeekPhase::Finishing:
        // If no frame confirmation arrives in time, Finishing is forced to Idle before the abort.
        // The abort then sees no active phase, so it skips the position restore, and the runtime
        // is resumed here instead.
        if (elapsed >= WindowPeekStepLimitMs) {
            m_windowPeekPhase = WindowPeekPhase::Idle;
            m_windowPeekRequestId = 0;
            m_windowPeekTargetMoved = false;
            resumeRuntimeAfterWindowPeek();
            abortWindowPeek(false);
        }
        return;
    case WindowPeekPhase::Departing:
    // Departing waits for a boundary report and PerchPending waits for a frame report; after the
    // step limit the step fails and the pet heads home through LeavingHidden.
    case WindowPeekPhase::PerchPending:
        if (elapsed >= WindowPeekStepLimitMs) {
            failWindowPeekStep(QStringLiteral("animation_failed"));
            return;
        }
        break;
    case WindowPeekPhase::DepartedHidden:
        // After the hidden pause, placement starts and the tick begins sampling the target.
        if (elapsed >= WindowPeekDepartedPauseMs) {
            setWindowPeekPhase(WindowPeekPhase::Placing, now);
            applyWindowPeekPhase();
        }
        break;
    case WindowPeekPhase::Placing:
        if (elapsed >= WindowPeekPlacementLimitMs) {
            failWindowPeekStep(QStringLiteral("geometry_timeout"));
            return;
        }
        break;
    case WindowPeekPhase::LeavingHidden:
        if (elapsed >= WindowPeekLeavingPauseMs) {
            setWindowPeekPhase(WindowPeekPhase::Returning, now);
            applyWindowPeekPhase();
        }
        return;
    case WindowPeekPhase::Returning:
        // The entry clip gets at most the step limit; without a boundary report the tick moves on
        // to Finishing itself.
        if (elapsed >= WindowPeekStepLimitMs) {
            setWindowPeekPhase(WindowPeekPhase::Finishing, now);
            applyWindowPeekPhase();
        }
        return;
    case WindowPeekPhase::ReturnInterrupted:
        // ReturnInterrupted lasts for a single tick.
        setWindowPeekPhase(WindowPeekPhase::Finishing, now);
        applyWindowPeekPhase();
        return;
    default:
        break;
    }

    // Only the phases before landing watch the target: a closed, fullscreen or maximized window
    // ends the perch, and only Placing tries to place the pet.
    if (m_windowPeekPhase != WindowPeekPhase::Departing && m_windowPeekPhase != WindowPeekPhase::DepartedHidden
        && m_windowPeekPhase != WindowPeekPhase::Placing)
        return;
    if (!m_windowFollowPreparation)
        return;
    const WindowObservation::Sample sample = m_windowFollowPreparation->observation->sample();
    if (sample.state == WindowObservation::State::Ended)
        finishWindowPeek(knownReason(sample.reason));
    else if (sample.target.fullscreen)
        finishWindowPeek(QStringLiteral("window_fullscreen"));
    else if (sample.target.maximized)
        finishWindowPeek(QStringLiteral("window_maximized"));
    else if (m_windowPeekPhase == WindowPeekPhase::Placing)
        placeWindowPeek(sample, now - m_windowPeekPhaseStartedAt);
}

// Commits only on a steady target. A change of frame or available area restarts the settle clock.
// A target flagged as moved must stay still for WindowPeekSettleMs, while an unflagged, unchanged
// target commits at once.
void ApplicationController::placeWindowPeek(const WindowObservation::Sample &sample, qint64 elapsed)
{
    // Not ready, or a capture tool active: the target is flagged as moved and the clock is
    // cleared, so settling starts over on a later tick.
    if (sample.state != WindowObservation::State::Ready || !sample.captureTool.isEmpty()) {
        if (elapsed < WindowPeekPlacementLimitMs) {
            m_windowPeekStableSince = -1;
            m_windowPeekTargetMoved = true;
        }
        return;
    }
    const WindowFollowPreparation &preparation = *m_windowFollowPreparation;
    const WindowPlacement::Result result = WindowPlacement::calculate(
        sample.target, preparation.petExtent, preparation.contentBounds, false, preparation.geometry);
    // The phase and the deadline are checked again after the calculation.
    if (m_windowPeekPhase != WindowPeekPhase::Placing || elapsed >= WindowPeekPlacementLimitMs)
        return;
    if (!result.accepted) {
        m_windowPeekStableSince = -1;
        m_windowPeekTargetMoved = true;
        return;
    }
    const qint64 now = windowFollowNow();
    if (!windowfollow::fuzzyEqual(sample.target.frame, m_windowPeekTargetFrame)
        || !windowfollow::fuzzyEqual(sample.target.available, m_windowPeekTargetAvailable)) {
        m_windowPeekTargetFrame = sample.target.frame;
        m_windowPeekTargetAvailable = sample.target.available;
        m_windowPeekStableSince = now;
        m_windowPeekTargetMoved = true;
        return;
    }
    if (m_windowPeekTargetMoved) {
        if (m_windowPeekStableSince == -1)
            m_windowPeekStableSince = now;
        if (now - m_windowPeekStableSince < WindowPeekSettleMs)
            return;
    }
    // Until the preparation is marked prepared, each tick repeats these checks without committing.
    if (preparation.prepared)
        commitWindowPeek();
}

void ApplicationController::commitWindowPeek()
{
    if (!m_windowFollowPreparation)
        return;
    // A copy, because finishWindowPeek can reach abortWindowPeek, which resets
    // m_windowFollowPreparation.
    const WindowFollowPreparation preparation = *m_windowFollowPreparation;
    const WindowObservation::Sample sample = preparation.observation->sample();
    const WindowPlacement::Result result = WindowPlacement::calculate(
        sample.target, preparation.petExtent, preparation.contentBounds, false, preparation.geometry);
    if (sample.state != WindowObservation::State::Ready || !sample.captureTool.isEmpty() || !result.accepted)
        return;
    const double extent = preparation.petExtent;
    // The envelope is in extent units. Position (1000,200), envelope (0.1,0.2,0.8,0.7) and extent
    // 150 give an on-screen box (1015,230,120,105).
    const QRectF area = preparation.geometry.envelope(preparation.contentBounds, extent);
    const QRectF onScreen(result.position.x() + area.x() * extent, result.position.y() + area.y() * extent,
                          area.width() * extent, area.height() * extent);
    QScreen *screen = QGuiApplication::screenAt(roundedPoint(onScreen.center()));
    // The whole box must fit in the available area of the screen under its centre; otherwise the
    // perch ends as screen_changed.
    if (!screen || !QRectF(screen->availableGeometry()).contains(onScreen)) {
        finishWindowPeek(QStringLiteral("screen_changed"));
        return;
    }
    // A newer request or a phase change since the placement began makes this commit stale.
    if (m_windowPeekRequestId != preparation.requestId || m_windowPeekPhase != WindowPeekPhase::Placing)
        return;

    setWindowPeekPhase(WindowPeekPhase::PerchPending, windowFollowNow());
    // The window stays transparent until reportExternalWindowSequencePresented sees the first
    // frame of the perch clip.
    m_windowPeekPresentation = WindowPeekPresentation::AwaitingFrame;
    m_externalWindowHidden = false;
    setPetWindowOpacity(0);
    m_perchPose = WindowPerchPose::None;
    m_perchResourceSnapshot.clear();
    // An empty resource snapshot leaves the pose at None, and windowPeekClip then gives an empty
    // clip while following.
    if (!preparation.resourceSnapshot.isEmpty()) {
        m_perchResourceSnapshot = preparation.resourceSnapshot;
        m_perchPose = WindowPerchPose::Look;
    }
    if (!m_windowFollower.begin(preparation.observation, extent, preparation.contentBounds, preparation.geometry)) {
        finishWindowPeek(QStringLiteral("target_unavailable"));
        return;
    }
    loadCurrentPetAnimation();
    // Only frames of this generation count as shown or as a boundary; reports from older frames
    // are ignored.
    m_windowPeekExpectedGeneration = m_media.frameGeneration();
    if (m_windowFollowPreparation)
        m_windowFollowPreparation->source = QUrl();
    emit externalWindowPreparationChanged();
    emit externalWindowFollowChanged();
    updatePetWindowVisibility();
}

// Brings the window in line with the phase. The interaction height is reset every time; hidden
// phases hide the window; Returning and Finishing load a new clip and wait for its first frame.
void ApplicationController::applyWindowPeekPhase()
{
    m_externalWindowInteractionHeight = -1;
    if (hiddenPhase(m_windowPeekPhase)) {
        m_externalWindowHidden = true;
        if (m_petWindow)
            m_petWindow->hide();
    } else {
        m_externalWindowHidden = false;
        if (m_windowPeekPhase == WindowPeekPhase::Returning) {
            if (m_petWindow)
                m_petWindow->hide();
            setPetWindowOpacity(0);
            // Without a screen or a pet window there is no home to return to, so the perch is
            // aborted.
            if (!restoreWindowPeekPosition()) {
                abortWindowPeek(false);
                return;
            }
            m_windowPeekPresentation = WindowPeekPresentation::AwaitingFrame;
            loadCurrentPetAnimation();
            m_windowPeekExpectedGeneration = m_media.frameGeneration();
            if (m_windowFollowPreparation) {
                m_windowFollowPreparation->source = QUrl();
                PetMediaController after;
                // The standby clip is handed over for after the return; if loading fails, the
                // source stays empty.
                if (after.loadPet(m_petPackageDirectory, perchPetRecord(), AfterReturnClip))
                    m_windowFollowPreparation->source = after.primarySource();
                emit externalWindowPreparationChanged();
            }
        } else if (m_windowPeekPhase == WindowPeekPhase::Finishing) {
            m_windowPeekPresentation = WindowPeekPresentation::AwaitingFrame;
            m_runtime.restoreAfterWellness();
            loadCurrentPetAnimation();
            m_windowPeekExpectedGeneration = m_media.frameGeneration();
            if (m_windowFollowPreparation) {
                m_windowFollowPreparation->source = QUrl();
                emit externalWindowPreparationChanged();
            }
        }
    }
    emit externalWindowFollowChanged();
    updatePetWindowVisibility();
}

// ---- ends -------------------------------------------------------------------------------------

void ApplicationController::failWindowPeekStep(const QString &reason)
{
    const qint64 now = windowFollowNow();
    setWindowPeekPhase(WindowPeekPhase::LeavingHidden, now);
    recordWindowPeekEvent(m_windowPeekEvents.ended(reason, now));
    m_windowFollower.cancel(reason);
    WindowPlacement::logFailure(QStringLiteral("preparation_timeout"));
    m_windowFollowSchedule.ended(QDateTime::currentDateTimeUtc());
    m_perchPose = WindowPerchPose::None;
    m_perchResourceSnapshot.clear();
    m_windowFollowAutomatic = false;
    m_windowFollowPreparationTimer.stop();
    m_windowPeekPresentation = WindowPeekPresentation::None;
    if (m_windowFollowPreparation) {
        m_windowFollowPreparation->source = QUrl();
        m_windowFollowPreparation->observation->stop();
    }
    emit externalWindowPreparationChanged();
    applyWindowPeekPhase();
}

// Preparing goes straight to Idle and always aborts. Departing through Perched moves to
// LeavingHidden and then walks home if a return is allowed, or aborts if not. Any other phase only
// cancels the follower and keeps its phase when a return is allowed.
void ApplicationController::finishWindowPeek(const QString &givenReason)
{
    const QString reason = knownReason(givenReason);
    const qint64 now = windowFollowNow();
    recordWindowPeekEvent(m_windowPeekEvents.ended(reason, now));
    // A return needs the same user, package and pet size as the preparation, a visible pet and an
    // idle desktop; quitting never allows one.
    const bool returnAllowed = reason != QLatin1String("application_exit") && m_settings.petVisible()
                               && m_windowFollowPreparation && m_petPackageKey == m_windowFollowPreparation->packageKey
                               && m_session.userId() == m_windowFollowPreparation->userId
                               && m_windowFollowPreparation->petExtent == m_runtime.petExtent()
                               && perchActivitiesIdle() && !m_toyInvitation.active();
    const WindowPeekPhase entry = m_windowPeekPhase;
    if (entry == WindowPeekPhase::Preparing) {
        m_windowPeekPhase = WindowPeekPhase::Idle;
        m_windowPeekTargetMoved = false;
        m_windowPeekRequestId = 0;
        m_windowFollower.cancel(reason);
        WindowPlacement::logFailure(reason);
    } else if (entry >= WindowPeekPhase::Departing && entry <= WindowPeekPhase::Perched) {
        setWindowPeekPhase(WindowPeekPhase::LeavingHidden, now);
        m_windowFollower.cancel(reason);
        // Ends after the pet has landed are not logged as placement failures.
        if (entry != WindowPeekPhase::PerchPending && entry != WindowPeekPhase::Perched)
            WindowPlacement::logFailure(reason);
    } else {
        m_windowFollower.cancel(reason);
        if (returnAllowed)
            return;
    }
    m_windowFollowSchedule.ended(QDateTime::currentDateTimeUtc());
    if (entry > WindowPeekPhase::Preparing && returnAllowed) {
        m_perchPose = WindowPerchPose::None;
        m_perchResourceSnapshot.clear();
        m_windowFollowAutomatic = false;
        m_windowFollowPreparationTimer.stop();
        m_windowFollowPreparation->observation->stop();
        m_windowFollowPreparation->source = QUrl();
        m_windowPeekPresentation = WindowPeekPresentation::None;
        emit externalWindowPreparationChanged();
        applyWindowPeekPhase();
        return;
    }
    // Reached when no return is allowed, or when the perch was still Preparing.
    abortWindowPeek(reason == QLatin1String("application_exit"));
}

void ApplicationController::abortWindowPeek(bool applicationExit)
{
    recordWindowPeekEvent(m_windowPeekEvents.ended(
        applicationExit ? QStringLiteral("application_exit") : QStringLiteral("context_changed"), windowFollowNow()));
    // Read before the phase is reset, so only a perch that had passed Preparing restores the
    // position and resumes the runtime.
    const bool wasActive = m_windowPeekPhase > WindowPeekPhase::Preparing;
    const bool restorable = m_windowFollowPreparation && m_session.userId() == m_windowFollowPreparation->userId
                            && m_petPackageKey == m_windowFollowPreparation->packageKey
                            && m_windowFollowPreparation->petExtent == m_runtime.petExtent();
    m_windowPeekPhase = WindowPeekPhase::Idle;
    m_windowPeekRequestId = 0;
    m_windowPeekTargetMoved = false;
    m_windowPeekTimer.stop();
    m_windowFollowPreparationTimer.stop();
    if (m_windowFollowPreparation) {
        if (m_windowFollowPreparation->observation)
            m_windowFollowPreparation->observation->stop();
        m_windowFollowPreparation.reset();
    }
    m_windowPeekPresentation = WindowPeekPresentation::None;
    m_perchPose = WindowPerchPose::None;
    m_perchResourceSnapshot.clear();
    m_windowFollowAutomatic = false;
    // On quit the window stays hidden; in every other case it is shown again.
    m_externalWindowHidden = applicationExit;
    m_externalWindowInteractionHeight = -1;
    if (!applicationExit && wasActive) {
        // The pet never stays where the target window was: without its saved spot (or with the
        // monitor of that spot gone) it is kept inside the screen it is on now.
        if (!restorable || !restoreWindowPeekPosition()) {
            updateRuntimeGeometry();
            const double extent = m_runtime.petExtent();
            const QPointF kept = pawsel::domain::PetGeometry::clampTopLeft(
                m_runtime.position(), QSizeF(extent, extent), m_runtime.availableGeometry());
            m_runtime.setPosition(kept);
            if (m_petWindow)
                m_petWindow->setPosition(roundedPoint(kept));
        }
        loadCurrentPetAnimation();
        resumeRuntimeAfterWindowPeek();
    }
    setPetWindowOpacity(1);
    emit externalWindowPreparationChanged();
    emit externalWindowFollowChanged();
    updatePetWindowVisibility();
}

void ApplicationController::resumeRuntimeAfterWindowPeek()
{
    // An open skill page shows the pet itself and keeps the desktop one suspended.
    m_runtime.setSuspended(m_skills.opened() || systemSuspended() || m_sessionLocked);
}

// From its departure until its return begins, the pet stands on another program's window: the
// runtime follows that window, but the pet's home on the desktop stays the spot it left from.
bool ApplicationController::petAwayOnWindow() const
{
    // By enum order, this covers Departing through LeavingHidden.
    return m_windowPeekPhase >= WindowPeekPhase::Departing && m_windowPeekPhase <= WindowPeekPhase::LeavingHidden;
}

// The position kept in the settings, so that a quit, a crash or a session end during a perch
// never makes the other window's spot the pet's place at the next start.
QPointF ApplicationController::desktopPetPosition() const
{
    return petAwayOnWindow() ? m_windowPeekRestorePosition : m_runtime.position();
}

bool ApplicationController::restoreWindowPeekPosition()
{
    // The screen is found under the centre of the saved square: a saved position of (100,100) with
    // extent 200 gives the centre (200,200). The clamp uses the current extent, not the saved one.
    const double half = 0.5 * m_windowPeekRestoreExtent;
    const QPoint centre = roundedPoint(m_windowPeekRestorePosition + QPointF(half, half));
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Fails only when there is no screen at all or no pet window.
    if (!screen || !m_petWindow)
        return false;
    const QRectF area(screen->availableGeometry());
    const double extent = m_runtime.petExtent();
    const QPointF position =
        pawsel::domain::PetGeometry::clampTopLeft(m_windowPeekRestorePosition, QSizeF(extent, extent), area);
    m_runtime.setAvailableGeometry(area);
    m_runtime.setPosition(position);
    m_petWindow->setPosition(roundedPoint(position));
    return true;
}

// ---- the pet window's reports without a follow ------------------------------------------------

void ApplicationController::reportExternalWindowSequencePresented(quint64 generation)
{
    // Ignored while following, hidden or off screen, and for frames from another generation. The
    // first matching frame makes the window opaque; the second confirms it, and a confirmation in
    // Finishing ends the perch.
    if (m_windowPeekPhase <= WindowPeekPhase::Preparing || m_windowFollower.active() || m_externalWindowHidden
        || !m_petWindow || !m_petWindow->isVisible() || systemSuspended() || m_sessionLocked || !m_media.frameReady()
        || generation != m_media.frameGeneration() || generation != m_windowPeekExpectedGeneration)
        return;
    if (m_windowPeekPresentation == WindowPeekPresentation::AwaitingFrame) {
        m_windowPeekPresentation = WindowPeekPresentation::Shown;
        setPetWindowOpacity(1);
        emit externalWindowFollowChanged();
    } else if (m_windowPeekPresentation == WindowPeekPresentation::Shown) {
        m_windowPeekPresentation = WindowPeekPresentation::Confirmed;
        if (m_windowPeekPhase == WindowPeekPhase::Finishing)
            abortWindowPeek(false);
    }
}

void ApplicationController::reportExternalWindowSequenceBoundary(quint64 generation)
{
    // The end of the exit clip leads to the hidden pause, and the end of the entry clip leads to
    // Finishing; boundaries in any other phase are ignored.
    if (generation != m_media.frameGeneration() || m_windowPeekPhase <= WindowPeekPhase::Preparing
        || systemSuspended() || m_sessionLocked)
        return;
    if (m_windowPeekPhase == WindowPeekPhase::Departing) {
        setWindowPeekPhase(WindowPeekPhase::DepartedHidden, windowFollowNow());
        applyWindowPeekPhase();
    } else if (m_windowPeekPhase == WindowPeekPhase::Returning) {
        setWindowPeekPhase(WindowPeekPhase::Finishing, windowFollowNow());
        applyWindowPeekPhase();
    }
}

// ---- analytics --------------------------------------------------------------------------------

void ApplicationController::recordWindowPeekEvent(const std::optional<WindowPeekEvents::Event> &event)
{
    // An empty event or suppressed analytics records nothing; the user id comes from the event
    // base fields.
    if (!event || m_runtimeConfig.analyticsSuppressed)
        return;
    m_analytics.recordForUser(event->name, event->fields,
                              m_windowPeekEvents.base().value(QStringLiteral("uid")).toString());
}

// ---- tear-down --------------------------------------------------------------------------------

void ApplicationController::stopWindowPeekForTeardown()
{
    m_windowPeekTimer.stop();
    m_windowPeekPhase = WindowPeekPhase::Idle;
    m_windowFollowPollEnabled = false;
    m_windowFollowPollTimer->stop();
    m_windowFollowPreparationTimer.stop();
    if (m_windowFollowPreparation) {
        if (m_windowFollowPreparation->observation)
            m_windowFollowPreparation->observation->stop();
        m_windowFollowPreparation.reset();
    }
    resetWindowFollowCandidate();
    disconnect(&m_windowFollower, nullptr, this, nullptr);
    m_windowFollower.cancel(QStringLiteral("owner_destroyed"));
    m_windowFollowSchedule.ended(QDateTime::currentDateTimeUtc());
}
