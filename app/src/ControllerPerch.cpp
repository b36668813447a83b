// Window perch, start and follow: the 250 ms poll that watches the foreground window for the perch
// schedule, the start of a perch with its preparation record, the cancellations, the follower's
// frames, the perch clips of the selected pet, and the pet window's reports about a perch.
#include "app/ApplicationController.h"

#include <foundation/LogCategories.h>
#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/WindowFollowStartCheck.h>
#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPerchPlayback.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// Key under which the perch asks for its visible-bounds analysis and cancels it. Every cancel in
// configureWindowFollow and windowPerchGeometry uses this same key, so the perch has one analysis
// job at a time.
const QString WindowPerchAnalysisKey = QStringLiteral("window-perch");

// The content bounds are the union of the look pose and the reach pose, so placement leaves room
// for whichever pose plays. For example, look (0,10 40x30) and reach (5,0 40x30) give (0,0 45x40).
QRectF contentBoundsOf(const WindowPerchGeometry &geometry)
{
    return geometry.look.bounds | geometry.reach.bounds;
}

// Each coordinate is rounded to the nearest integer by std::round, with halves going away from
// zero, so (10.5, -2.5) becomes (11, -3).
QPoint roundedPoint(const QPointF &point)
{
    return QPoint(static_cast<int>(std::round(point.x())), static_cast<int>(std::round(point.y())));
}

} // namespace

// ---- properties -------------------------------------------------------------------------------

bool ApplicationController::externalWindowResponding() const
{
    // True only while the follower runs and the pose is Reach, that is, while the pet plays its
    // response to the window.
    return m_windowFollower.active() && m_perchPose == WindowPerchPose::Reach;
}

// Empty when no preparation is held. Otherwise it starts as the transition clip and becomes the
// perch clip in reportExternalWindowFollowPrepared.
QUrl ApplicationController::externalWindowPreparationSource() const
{
    return m_windowFollowPreparation ? m_windowFollowPreparation->source : QUrl();
}

// 0 means there is nothing to prepare. Request ids come from a pre-incremented counter, so a real
// request is never 0, and reportExternalWindowPreparationFailed ignores 0 for that reason.
quint64 ApplicationController::externalWindowPreparationId() const
{
    if (!m_windowFollowPreparation || m_windowFollowPreparation->source.isEmpty())
        return 0;
    return m_windowFollowPreparation->requestId;
}

// Looping is reported only in the Finishing phase; a looping animation in an earlier phase does
// not count.
bool ApplicationController::externalWindowSequenceLooping() const
{
    return m_windowPeekPhase == WindowPeekPhase::Finishing && m_runtime.animationLooping();
}

// Returns -1 until configureWindowFollow starts the clock. startWindowFollow treats a negative
// time as no time and does not enter Preparing. Once the clock is valid, an injected test clock
// replaces the elapsed time.
qint64 ApplicationController::windowFollowNow() const
{
    if (!m_windowFollowClock.isValid())
        return -1;
    return m_windowFollowTestClock ? m_windowFollowTestClock() : m_windowFollowClock.elapsed();
}

// An injected desktop, when one is set, replaces the platform's own foreground capture. The extent
// goes to both forms.
WindowPlacement::Target ApplicationController::captureForegroundTarget(double extent)
{
    if (m_windowPerchDesktop)
        return WindowPlacement::captureForegroundWindow(extent, *m_windowPerchDesktop);
    return WindowPlacement::captureForegroundWindow(extent);
}

// ---- set-up -----------------------------------------------------------------------------------

void ApplicationController::configureWindowFollow()
{
    // UniqueConnection keeps a second call of this set-up from connecting pollWindowPeek twice.
    m_windowPeekTimer.setInterval(WindowPeekTickMs);
    m_windowPeekTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_windowPeekTimer, &QTimer::timeout, this, &ApplicationController::pollWindowPeek, Qt::UniqueConnection);
    // The preparation timer fires once per start. startWindowFollow and the first shown frame
    // restart it, and its timeout cancels the preparation.
    m_windowFollowPreparationTimer.setSingleShot(true);
    connect(&m_windowFollowPreparationTimer, &QTimer::timeout, this,
            [this] { cancelWindowFollowPreparation(QStringLiteral("preparation_timeout")); });

    // The handler only sets the suspension when the follower turns active. It does not clear it
    // when the follower stops.
    connect(&m_windowFollower, &WindowFollower::stateChanged, this, [this] {
        if (m_windowFollower.active())
            m_runtime.setSuspended(true);
    });
    connect(&m_windowFollower, &WindowFollower::frameChanged, this, &ApplicationController::handleWindowFollowFrame);
    connect(&m_windowFollower, &WindowFollower::finished, this, &ApplicationController::handleWindowFollowFinished);
    // An account change, a pet change or system sleep drops any pending bounds analysis, because
    // its frames belong to the earlier pet's clips.
    connect(&m_session, &SessionModel::accountChanged, this, [this] { m_visibleBounds.cancel(WindowPerchAnalysisKey); });
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this,
            [this] { m_visibleBounds.cancel(WindowPerchAnalysisKey); });
    connect(this, &ApplicationController::systemSuspendedChanged, this, [this] {
        if (systemSuspended())
            m_visibleBounds.cancel(WindowPerchAnalysisKey);
    });
    // Each change that spoils the perch's context cancels it with a reason id. The cancel paths
    // pass that id on to the log, the schedule and finishWindowPeek.
    const auto contextChanged = [this] { cancelWindowFollow(QStringLiteral("context_changed")); };
    connect(&m_session, &SessionModel::accountChanged, this, contextChanged);
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this, contextChanged);
    // Hiding the pet gives user_hidden, while showing it gives context_changed, so the two cases
    // stay apart in the log.
    connect(&m_settings, &AppSettings::petVisibleChanged, this, [this] {
        cancelWindowFollow(m_settings.petVisible() ? QStringLiteral("context_changed") : QStringLiteral("user_hidden"));
    });
    connect(&m_runtime, &PetRuntimeModel::petExtentChanged, this, contextChanged);
    // The activity signals cancel only when their activity becomes active; an activity ending
    // leaves the perch alone.
    connect(&m_skills, &SkillController::changed, this, [this] {
        if (m_skills.opened())
            cancelWindowFollow(QStringLiteral("context_changed"));
    });
    connect(&m_homeSleep, &HomeSleepController::changed, this, [this] {
        if (m_homeSleep.active())
            cancelWindowFollow(QStringLiteral("context_changed"));
    });
    connect(&m_wellness, &WellnessController::changed, this, [this] {
        if (m_wellness.active())
            cancelWindowFollow(QStringLiteral("context_changed"));
    });
    connect(this, &ApplicationController::systemSuspendedChanged, this, [this] {
        if (systemSuspended())
            cancelWindowFollow(QStringLiteral("system_sleep"));
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [this] { cancelWindowFollow(QStringLiteral("application_exit")); });
    // Screens present now get a geometry watch here. A screen added later is watched by the
    // screenAdded handler, which also cancels because the layout changed.
    const auto screenChanged = [this] { cancelWindowFollow(QStringLiteral("screen_changed")); };
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, screenChanged);
    for (QScreen *screen : QGuiApplication::screens())
        connect(screen, &QScreen::geometryChanged, this, screenChanged);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, screenChanged](QScreen *screen) {
        screenChanged();
        connect(screen, &QScreen::geometryChanged, this, screenChanged);
    });

    // An untrusted schedule is only logged. Polling still starts, and consider() decides whether
    // any perch begins.
    if (!m_windowFollowSchedule.trusted())
        WindowPlacement::logFailure(QStringLiteral("schedule_unavailable"));
    // The clock starts before the poll is enabled, so windowFollowNow() gives real times from the
    // first poll.
    m_windowFollowClock.start();
    m_windowFollowPollTimer->setInterval(WindowFollowPollIntervalMs);
    m_windowFollowPollTimer->setCallback([this] { pollWindowFollow(); });
    // This flag is cleared again only by an application_exit cancel. updateDesktopTimers is then
    // asked to run the poll timer.
    m_windowFollowPollEnabled = true;
    updateDesktopTimers();
}

// ---- whether a perch may start ----------------------------------------------------------------

bool ApplicationController::perchRuntimeIdle() const
{
    // Every runtime condition must hold: not suspended, not asleep, no locked animation, no drag,
    // no pointer interaction, no roaming, no skill-away, and the state machine idle. Any one of
    // them refuses a perch.
    return !m_runtime.suspended() && m_runtime.behavior().posture() != PetV5Behavior::Posture::Sleep
           && !m_runtime.animationLocked() && !m_runtime.dragging() && !m_runtime.directPointerInteractionActive()
           && m_runtime.state() == PetStateMachine::State::Idle && !m_runtime.roamingMovementActive()
           && !m_runtime.skillAwayActive();
}

// Neither the skill page, home sleep nor a wellness session holds the pet.
bool ApplicationController::perchActivitiesIdle() const
{
    return !m_skills.opened() && !m_homeSleep.active() && !m_wellness.active();
}

// No desktop activity holds the pet (the same test as the running sequence's context check):
// besides the activities, no toy invitation, and neither the desktop skill menu nor a desktop
// skill command that runs or waits.
bool ApplicationController::perchDesktopActivityIdle() const
{
    return perchActivitiesIdle() && !m_toyInvitation.active() && !desktopSkillBusy();
}

// The full start gate: no peek phase running, the pet window present and visible, the pet shown in
// settings, no onboarding pending, runtime and desktop activities idle, session unlocked, system
// awake.
bool ApplicationController::windowFollowAllowed() const
{
    return m_windowPeekPhase == WindowPeekPhase::Idle && m_petWindow && m_petWindow->isVisible()
           && m_settings.petVisible() && !onboardingPending() && perchRuntimeIdle() && perchDesktopActivityIdle()
           && !m_sessionLocked && !systemSuspended();
}

// ---- the poll ---------------------------------------------------------------------------------

void ApplicationController::pollWindowFollow()
{
    // Phases ordered after Preparing mean a sequence is under way. Only Perched has its context
    // re-checked here; the other phases are left to the peek timer.
    if (m_windowPeekPhase > WindowPeekPhase::Preparing) {
        if (m_windowPeekPhase != WindowPeekPhase::Perched || windowPeekContextValid())
            return;
        QString reason = QStringLiteral("context_changed");
        // If the clips recorded at preparation no longer match the current ones, the cancel
        // reports animation_unavailable instead of context_changed.
        if (m_windowFollowPreparation
            && (windowPerchResourceSnapshot() != m_windowFollowPreparation->resourceSnapshot
                || windowPeekTransitionSnapshot() != m_windowFollowPreparation->transitionSnapshot))
            reason = QStringLiteral("animation_unavailable");
        cancelWindowFollow(reason);
        return;
    }
    // An empty snapshot means the pet cannot perch: signed out, no package, or not the user's own
    // pet. It also makes allowed false below.
    const QByteArray snapshot = windowPerchResourceSnapshot();
    // A running follower must keep the clip set it started with. Any change or loss of that set
    // ends the follow.
    if (m_windowFollower.active()) {
        if (m_perchResourceSnapshot.isEmpty() || m_perchResourceSnapshot != snapshot)
            cancelWindowFollow(QStringLiteral("animation_unavailable"));
        return;
    }
    // A held preparation is only checked for validity. No new candidate is considered while it
    // exists.
    if (m_windowFollowPreparation) {
        if (!windowFollowPreparationValid())
            cancelWindowFollowPreparation(QStringLiteral("context_changed"));
        return;
    }
    if (m_windowPlacement.pending())
        return;

    // Geometry is read on every poll, so the bounds analysis is requested, or cancelled, before
    // any target is accepted.
    const WindowPerchGeometry geometry = windowPerchGeometry();
    const QRectF contentBounds = contentBoundsOf(geometry);
    // The schedule compares instants and asks for the local date itself: a UTC reading spares
    // each comparison a conversion through the time zone, 4 polls a second.
    const QDateTime wallNow = QDateTime::currentDateTimeUtc();
    const double extent = m_runtime.petExtent();
    WindowPlacement::Target target;
    // While suspended or locked no window is captured. The default target then differs from any
    // held candidate and clears it below.
    if (!systemSuspended() && !m_sessionLocked)
        target = captureForegroundTarget(extent);
    // allowed is handed to the schedule rather than ending the poll here, so consider() is called
    // on refused polls too.
    const bool allowed = windowFollowAllowed() && m_media.playable() && !snapshot.isEmpty();

    // A new window or process replaces the candidate. The old one is stopped and its generation
    // bumped, and the new observation, which may be null, is kept.
    if (target.window != m_windowFollowCandidateWindow || qint64(target.processId) != m_windowFollowCandidateProcess) {
        resetWindowFollowCandidate();
        m_windowFollowCandidate = target.observation;
        m_windowFollowCandidateWindow = target.window;
        m_windowFollowCandidateProcess = qint64(target.processId);
        if (m_windowFollowCandidate) {
            // Any change of the candidate window restarts its stable time; a callback of an
            // earlier candidate (or one arriving after the controller is gone) does nothing.
            const QPointer<ApplicationController> self(this);
            const quint64 generation = m_windowFollowCandidateGeneration;
            m_windowFollowCandidate->subscribe(this, [self, generation](bool) {
                if (self && generation == self->m_windowFollowCandidateGeneration)
                    self->m_windowFollowSchedule.resetCandidate();
            });
        }
    }

    // The schedule weighs stable time, wall clock and geometry; false means this poll does not
    // start a perch.
    if (!m_windowFollowSchedule.consider(target, extent, allowed, windowFollowNow(), wallNow, contentBounds, geometry))
        return;
    // Placement is calculated again from the same target, extent and geometry that the schedule
    // saw.
    const WindowPlacement::Result result = WindowPlacement::calculate(target, extent, contentBounds, false, geometry);
    resetWindowFollowCandidate();
    // A refused placement or a refused start is recorded in the schedule as an ended attempt at
    // this poll's wall time.
    if (!result.accepted || !startWindowFollow(target.observation, result.position, true))
        m_windowFollowSchedule.ended(wallNow);
}

void ApplicationController::resetWindowFollowCandidate()
{
    // The generation is bumped first, so callbacks subscribed for the old candidate find a
    // mismatch and do nothing.
    ++m_windowFollowCandidateGeneration;
    const std::shared_ptr<WindowObservation> candidate = std::exchange(m_windowFollowCandidate, nullptr);
    // The held perch may observe the very window object the candidate was; that one stays.
    if (candidate && !(m_windowFollowPreparation && m_windowFollowPreparation->observation == candidate))
        candidate->stop();
    // Zeroed ids make the next captured window compare as a new candidate.
    m_windowFollowCandidateWindow = 0;
    m_windowFollowCandidateProcess = 0;
    m_windowFollowSchedule.resetCandidate();
}

// ---- start ------------------------------------------------------------------------------------

bool ApplicationController::startWindowFollow(std::shared_ptr<WindowObservation> observation, QPointF position,
                                              bool automatic, QString *reason)
{
    // The caller's position is not used; placement is recalculated from a fresh sample below.
    Q_UNUSED(position);
    if (reason)
        reason->clear();
    // Each refusal logs its id and copies it into reason when one is given. reason was cleared
    // first, so a success leaves it empty.
    const auto refuse = [reason](const QString &id) {
        WindowPlacement::logFailure(id);
        if (reason)
            *reason = id;
        return false;
    };
    // Refusals are checked in this order: a held preparation, then context or an active follower,
    // a missing observation, missing clips, and last the start check on a fresh sample.
    if (m_windowFollowPreparation)
        return refuse(QStringLiteral("already_pending"));
    if (!windowFollowAllowed() || m_windowFollower.active())
        return refuse(QStringLiteral("context_unavailable"));
    if (!observation)
        return refuse(QStringLiteral("missing_observation"));
    const QByteArray snapshot = windowPerchResourceSnapshot();
    if (snapshot.isEmpty())
        return refuse(QStringLiteral("animation_unavailable"));

    const double extent = m_runtime.petExtent();
    const WindowPerchGeometry geometry = windowPerchGeometry();
    const QRectF contentBounds = contentBoundsOf(geometry);
    const PetInfo pet = perchPetRecord();
    QStringList transitionPaths;
    const QByteArray transitionSnapshot = windowPeekTransitionSnapshot(&transitionPaths);
    observation->setMinimumTargetWidth(extent);
    const WindowObservation::Sample sample = observation->sample();
    const WindowPlacement::Result result =
        WindowPlacement::calculate(sample.target, extent, contentBounds, false, geometry);
    // The start check combines whether a transition clip exists, the sample and the placement
    // result; a non-empty string is the refusal id.
    const QString rejection = WindowFollowStartCheck::rejection(!transitionSnapshot.isEmpty(), sample, result);
    if (!rejection.isEmpty())
        return refuse(rejection);

    // The candidate may be this very observation: it now belongs to the perch.
    if (m_windowFollowCandidate == observation)
        m_windowFollowCandidate.reset();
    // The candidate pointer was cleared just before when it is this observation, so this reset
    // cannot stop the observation the perch now owns.
    resetWindowFollowCandidate();
    // Because of the pre-increment the first id is 1, which keeps 0 free to mean no request.
    const quint64 requestId = ++m_windowFollowRequestCounter;
    // Both clips come from the one validated resolution that also made the fingerprints.
    const QStringList perchPaths = WindowPerchPlayback::mixedPaths(m_petPackageDirectory, pet.videos);
    WindowFollowPreparation preparation;
    preparation.requestId = requestId;
    preparation.observation = std::move(observation);
    preparation.resourceSnapshot = snapshot;
    preparation.packageKey = m_petPackageKey;
    preparation.petExtent = extent;
    preparation.automatic = automatic;
    preparation.contentBounds = contentBounds;
    // source starts as the transition clip. perchSource is held until the pet window reports the
    // transition prepared.
    preparation.source = transitionPaths.isEmpty() ? QUrl() : QUrl::fromLocalFile(transitionPaths.first());
    preparation.perchSource = perchPaths.isEmpty() ? QUrl() : QUrl::fromLocalFile(perchPaths.first());
    preparation.transitionSnapshot = transitionSnapshot;
    preparation.userId = m_session.userId();
    preparation.targetFrame = sample.target.frame;
    preparation.targetAvailable = sample.target.available;
    preparation.geometry = geometry;
    // From here the preparation is held. Its recorded package key, extent, snapshot and target
    // frames are what windowFollowPreparationValid compares against later.
    m_windowFollowPreparation = std::move(preparation);

    if (quillorinWindowFollowLog().isInfoEnabled()) {
        qCInfo(quillorinWindowFollowLog).noquote()
            << QStringLiteral("window_perch_geometry ") + windowPerchGeometryDescription(geometry, extent);
    }
    m_windowPeekEvents.begin(pet.id, m_session.userId(), m_settings.activityModeNum(), automatic);

    const qint64 now = windowFollowNow();
    // Preparing is entered only from Idle with a running clock and valid target rects. Otherwise
    // the preparation is held with no phase, and cancelWindowFollowPreparation then takes its
    // plain teardown path.
    if (m_windowPeekPhase == WindowPeekPhase::Idle && requestId != 0 && now >= 0
        && windowfollow::validRect(sample.target.frame) && windowfollow::validRect(sample.target.available)) {
        m_windowPeekRequestId = requestId;
        m_windowPeekTargetFrame = sample.target.frame;
        m_windowPeekTargetAvailable = sample.target.available;
        m_windowPeekPhaseStartedAt = now;
        // -1 marks that the target has not yet been stable.
        m_windowPeekStableSince = -1;
        m_windowPeekPhase = WindowPeekPhase::Preparing;
    }

    // The target's reports: an end is handed on from a zero-delay call (never from inside the
    // desktop's event delivery); a change marks an automatic preparation as outdated. Both are
    // dropped once the controller is gone or another perch runs.
    const QPointer<ApplicationController> self(this);
    // The callback keeps a QPointer and the request id, so reports after the controller is gone,
    // or for a replaced request, do nothing.
    m_windowFollowPreparation->observation->subscribe(this, [self, requestId](bool ended) {
        if (!self)
            return;
        if (ended) {
            // The cancel reason is the observation's own sample reason while the preparation
            // exists; otherwise it is target_unavailable.
            QTimer::singleShot(0, self.data(), [self, requestId] {
                if (!self || self->m_windowPeekRequestId != requestId)
                    return;
                if (self->m_windowFollowPreparation)
                    self->cancelWindowFollow(self->m_windowFollowPreparation->observation->sample().reason);
                else
                    self->cancelWindowFollow(QStringLiteral("target_unavailable"));
            });
            return;
        }
        // Only automatic preparations that are still in Preparing are marked; a manual start
        // tolerates changes to its target.
        auto &preparation = self->m_windowFollowPreparation;
        if (preparation && preparation->requestId == requestId && preparation->automatic
            && self->m_windowPeekPhase == WindowPeekPhase::Preparing)
            preparation->targetChanged = true;
    });
    // This bounds the wait for the pet window's prepared report; on timeout the preparation is
    // cancelled with preparation_timeout.
    m_windowFollowPreparationTimer.start(WindowFollowPreparationTimeoutMs);
    emit externalWindowPreparationChanged();
    return true;
}

// ---- cancellations ----------------------------------------------------------------------------

void ApplicationController::cancelWindowFollowPreparation(const QString &reason)
{
    // With nothing held the call returns early, so neither the schedule nor the log is touched.
    if (!m_windowFollowPreparation)
        return;
    // With a phase running, finishWindowPeek does the teardown instead of the steps below.
    if (m_windowPeekPhase != WindowPeekPhase::Idle) {
        finishWindowPeek(reason);
        return;
    }
    // The preparation is moved out and reset before its observation is stopped and the signal
    // emitted, so any handler sees none held.
    const WindowFollowPreparation preparation = std::move(*m_windowFollowPreparation);
    m_windowFollowPreparation.reset();
    m_windowFollowPreparationTimer.stop();
    if (preparation.observation)
        preparation.observation->stop();
    m_windowFollowSchedule.ended(QDateTime::currentDateTimeUtc());
    WindowPlacement::logFailure(reason);
    emit externalWindowPreparationChanged();
}

void ApplicationController::cancelWindowFollow(const QString &reason)
{
    // Only application exit stops polling for good; after any other reason the poll keeps running.
    if (reason == QLatin1String("application_exit")) {
        m_windowFollowPollEnabled = false;
        m_windowFollowPollTimer->stop();
    }
    // While a phase runs, the candidate and any pending placement are dropped before the sequence
    // finishes.
    if (m_windowPeekPhase != WindowPeekPhase::Idle) {
        resetWindowFollowCandidate();
        m_windowPlacement.cancel(reason);
        finishWindowPeek(reason);
        return;
    }
    // In Idle each cleanup runs even when nothing is held. The schedule may get an end from
    // cancelWindowFollowPreparation and again on the last line.
    cancelWindowFollowPreparation(reason);
    resetWindowFollowCandidate();
    m_windowPlacement.cancel(reason);
    m_windowFollowSchedule.ended(QDateTime::currentDateTimeUtc());
}

// ---- the follower's reports -------------------------------------------------------------------

void ApplicationController::handleWindowFollowFrame(bool visible, QPointF position, QRectF available)
{
    // Every frame re-checks its context: pet shown, activities idle, platform session unlocked,
    // system awake, the same package and extent as at departure, and the pet window present.
    const bool context = m_settings.petVisible() && perchActivitiesIdle() && !m_platform->sessionLocked()
                         && !systemSuspended() && m_petPackageKey == m_windowFollowPackageKey
                         && m_runtime.petExtent() == m_windowPeekRestoreExtent && m_petWindow;
    // When several causes hold, sleep is reported before screen lock, and both before a generic
    // context change.
    if (!context) {
        if (systemSuspended())
            cancelWindowFollow(QStringLiteral("system_sleep"));
        else if (m_platform->sessionLocked())
            cancelWindowFollow(QStringLiteral("screen_locked"));
        else
            cancelWindowFollow(QStringLiteral("context_changed"));
        return;
    }
    // A hidden frame keeps the last position. Only the hidden flag changes, and the hide time is
    // recorded for the events.
    m_externalWindowHidden = !visible;
    if (!visible)
        m_windowPeekEvents.hidden(windowFollowNow());
    const double extent = m_runtime.petExtent();
    // The interaction height is the extent minus the shown perch offset; for example, extent 200
    // and offset 60 give 140.
    m_externalWindowInteractionHeight = extent - m_windowFollower.geometry().shownPerchOffset(extent);
    if (visible) {
        m_runtime.setAvailableGeometry(available);
        m_runtime.setPosition(position);
        // The runtime keeps the fractional position, while the window gets the rounded one.
        m_petWindow->setPosition(roundedPoint(position));
    }
    emit externalWindowFollowChanged();
    updatePetWindowVisibility();
}

void ApplicationController::handleWindowFollowFinished(const QString &reason)
{
    // Idle has nothing to finish, and LeavingHidden ignores the follower's finish report.
    if (m_windowPeekPhase == WindowPeekPhase::Idle || m_windowPeekPhase == WindowPeekPhase::LeavingHidden)
        return;
    finishWindowPeek(reason);
}

// ---- perch clips ------------------------------------------------------------------------------

PetInfo ApplicationController::perchPetRecord() const
{
    // Falls back to the current pet when the selected id names no known pet.
    const PetInfo pet = m_petApi.petById(m_settings.selectedPetId());
    return pet.id.isEmpty() ? m_petApi.currentPet() : pet;
}

// Only the signed-in user's own selected pet perches.
QByteArray ApplicationController::windowPerchResourceSnapshot() const
{
    // Any failed check returns an empty snapshot, which refuses or ends a perch everywhere it is
    // compared.
    if (!m_session.signedIn() || m_petPackageDirectory.isEmpty())
        return {};
    PetInfo pet = m_petApi.petById(m_settings.selectedPetId());
    if (pet.id.isEmpty()) {
        pet = m_petApi.currentPet();
        // The current pet is accepted only when it is itself the selected pet.
        if (pet.id.isEmpty() || pet.id != m_settings.selectedPetId())
            return {};
    }
    // The user ids are compared after trimming whitespace on both sides.
    if (m_session.userId().trimmed() != pet.userId.trimmed())
        return {};
    return WindowPerchPlayback::resourceSnapshot(m_petPackageDirectory, pet.videos);
}

WindowPerchGeometry ApplicationController::windowPerchGeometry()
{
    const QByteArray snapshot = windowPerchResourceSnapshot();
    // Without clips, or while asleep or locked, the analysis is cancelled and an empty geometry is
    // returned.
    if (snapshot.isEmpty() || systemSuspended() || m_sessionLocked) {
        m_visibleBounds.cancel(WindowPerchAnalysisKey);
        return {};
    }
    const PetInfo pet = perchPetRecord();
    const QStringList paths = WindowPerchPlayback::mixedPaths(m_petPackageDirectory, pet.videos);
    // The analysis may still be incomplete; its complete flag is passed on to
    // geometryFromAnalysis.
    const AnimationVisibleBounds::Analysis analysis =
        m_visibleBounds.requestAnalysis(WindowPerchAnalysisKey, snapshot, paths, AnimationVisibleBounds::SupportLine);
    QList<WindowPerchAnalysisFrame> frames;
    for (const AnimationVisibleBounds::FrameAnalysis &frame : analysis.frames) {
        WindowPerchAnalysisFrame converted;
        converted.rect = frame.rect;
        converted.supportLine = frame.supportLine;
        // Only analysed frames carry a support score; other frames keep the default value.
        if (frame.analyzed)
            converted.supportScore = frame.confidence;
        frames.append(converted);
    }
    return windowperch::geometryFromAnalysis(frames, analysis.complete, m_runtime.interactionMirroredHorizontally());
}

QString ApplicationController::windowPerchGeometryDescription(const WindowPerchGeometry &geometry, double extent) const
{
    return windowperch::geometryDescription(geometry, extent);
}

// ---- the pet window's preparation handshake ---------------------------------------------------

bool ApplicationController::windowFollowPreparationValid() const
{
    // A missing preparation, a broken peek context, a locked session or system sleep makes every
    // preparation invalid.
    if (!m_windowFollowPreparation)
        return false;
    if (!windowPeekContextValid() || m_sessionLocked || systemSuspended())
        return false;
    // Once past Preparing only the checks above apply; the recorded fields are not compared.
    if (m_windowPeekPhase > WindowPeekPhase::Preparing)
        return true;
    const WindowFollowPreparation &preparation = *m_windowFollowPreparation;
    if (!perchRuntimeIdle())
        return false;
    if (m_petPackageKey != preparation.packageKey || m_runtime.petExtent() != preparation.petExtent)
        return false;
    if (windowPerchResourceSnapshot() != preparation.resourceSnapshot)
        return false;
    const WindowObservation::Sample sample = preparation.observation->sample();
    // An automatic preparation also fails once its target changed, or once the frame or available
    // area moved beyond the fuzzy tolerance.
    if (preparation.automatic
        && (preparation.targetChanged || !windowfollow::fuzzyEqual(sample.target.frame, preparation.targetFrame)
            || !windowfollow::fuzzyEqual(sample.target.available, preparation.targetAvailable)))
        return false;
    // The sample must be Ready and must name no capture tool; after that, placement must still
    // accept.
    if (sample.state != WindowObservation::State::Ready || !sample.captureTool.isEmpty())
        return false;
    return WindowPlacement::calculate(sample.target, preparation.petExtent, preparation.contentBounds, false,
                                      preparation.geometry)
        .accepted;
}

bool ApplicationController::reportExternalWindowFollowPrepared(quint64 request, quint64 generation)
{
    // A report for another request or an older frame generation returns false without cancelling
    // anything.
    if (!m_windowFollowPreparation || request != m_windowFollowPreparation->requestId
        || generation != m_media.frameGeneration())
        return false;
    if (!windowFollowPreparationValid()) {
        cancelWindowFollowPreparation(QStringLiteral("context_changed"));
        return false;
    }
    switch (m_windowPeekPhase) {
    case WindowPeekPhase::Preparing: {
        // Departure records the restore position, package key, extent and automatic flag that the
        // frame handler later checks every frame.
        m_windowPeekRestorePosition = m_runtime.position();
        m_windowFollowPackageKey = m_petPackageKey;
        m_windowPeekRestoreExtent = m_windowFollowPreparation->petExtent;
        m_windowFollowAutomatic = m_windowFollowPreparation->automatic;
        if (request == m_windowPeekRequestId)
            setWindowPeekPhase(WindowPeekPhase::Departing, windowFollowNow());
        m_runtime.setSuspended(true);
        m_windowFollowPreparationTimer.stop();
        // Loading the animation can change state, so the preparation and phase are checked again
        // before the source switches to the perch clip and the peek timer starts.
        loadCurrentPetAnimation();
        if (m_windowFollowPreparation && m_windowPeekPhase == WindowPeekPhase::Departing) {
            m_windowFollowPreparation->source = m_windowFollowPreparation->perchSource;
            emit externalWindowPreparationChanged();
            emit externalWindowFollowChanged();
            m_windowPeekTimer.start();
        }
        return true;
    }
    // In these phases a report only marks the preparation as prepared.
    case WindowPeekPhase::Departing:
    case WindowPeekPhase::DepartedHidden:
    case WindowPeekPhase::Placing:
        m_windowFollowPreparation->prepared = true;
        return true;
    // Returning and Finishing accept a report but change nothing; any other phase returns false.
    case WindowPeekPhase::Returning:
    case WindowPeekPhase::Finishing:
        return true;
    default:
        return false;
    }
}

void ApplicationController::reportExternalWindowPreparationFailed(quint64 request)
{
    // Request 0 and stale ids are ignored.
    if (request == 0 || request != externalWindowPreparationId())
        return;
    cancelWindowFollowPreparation(QStringLiteral("animation_failed"));
}

bool ApplicationController::prepareExternalWindowFrame(quint64 generation)
{
    // A frame is committed only for the current generation with the same clips. commitPose is told
    // whether the pose is Reach.
    if (!m_windowFollower.active() || generation != m_media.frameGeneration() || !m_media.frameReady()
        || systemSuspended() || m_sessionLocked || m_perchResourceSnapshot.isEmpty()
        || m_perchResourceSnapshot != windowPerchResourceSnapshot())
        return false;
    return m_windowFollower.commitPose(m_perchPose == WindowPerchPose::Reach);
}

void ApplicationController::reportExternalWindowFollowPresented(quint64 generation)
{
    if (!m_windowFollower.active() || m_externalWindowHidden || !m_petWindow || !m_petWindow->isVisible()
        || !m_media.frameReady() || systemSuspended() || generation != m_media.frameGeneration()
        || m_windowPeekPresentation == WindowPeekPresentation::None)
        return;
    switch (m_windowPeekPresentation) {
    // The first expected frame moves the presentation to Shown, restarts the timer to bound the
    // wait for confirmation, and makes the window opaque.
    case WindowPeekPresentation::AwaitingFrame:
        if (generation != m_windowPeekExpectedGeneration)
            return;
        m_windowPeekPresentation = WindowPeekPresentation::Shown;
        m_windowFollowPreparationTimer.start(WindowFollowPreparationTimeoutMs);
        setPetWindowOpacity(1);
        emit externalWindowFollowChanged();
        return;
    // The next presented frame confirms: it stops the timer, turns PerchPending into Perched and
    // records the event. An automatic perch that the schedule refuses is cancelled.
    case WindowPeekPresentation::Shown: {
        m_windowPeekPresentation = WindowPeekPresentation::Confirmed;
        m_windowFollowPreparationTimer.stop();
        m_windowFollower.markPresented();
        const qint64 now = windowFollowNow();
        if (m_windowPeekPhase == WindowPeekPhase::PerchPending)
            setWindowPeekPhase(WindowPeekPhase::Perched, now);
        recordWindowPeekEvent(m_windowPeekEvents.presented(now, generation, false));
        if (m_windowFollowAutomatic && !m_windowFollowSchedule.presented(QDateTime::currentDateTimeUtc()))
            cancelWindowFollow(QStringLiteral("schedule_unavailable"));
        return;
    }
    // Later frames are only recorded, together with whether the pet is reaching.
    case WindowPeekPresentation::Confirmed:
        recordWindowPeekEvent(m_windowPeekEvents.presented(
            windowFollowNow(), generation, m_windowFollower.active() && m_perchPose == WindowPerchPose::Reach));
        return;
    case WindowPeekPresentation::None:
        return;
    }
}

void ApplicationController::requestExternalWindowResponse(quint64 generation)
{
    // The poll runs first so that hidden, stillness and capture-tool readings are current.
    m_windowFollower.poll();
    // The target must have been still for WindowPeekSettleMs: for example, with stillSince 1000
    // and now 1300 it has been still 300 ms, and the response waits until that reaches the
    // setting.
    if (!m_windowFollower.active() || m_externalWindowHidden || systemSuspended()
        || m_windowPeekPresentation == WindowPeekPresentation::AwaitingFrame
        || m_windowPeekPresentation == WindowPeekPresentation::Shown || m_windowFollower.hidden()
        || !m_windowFollower.captureTool().isEmpty() || m_windowFollower.stillSince() < 0
        || m_windowFollower.now() - m_windowFollower.stillSince() < WindowPeekSettleMs
        || generation != m_media.frameGeneration() || !m_media.frameReady())
        return;
    // Only Look turns into Reach, and only with unchanged clips.
    if (m_perchPose != WindowPerchPose::Look || m_perchResourceSnapshot.isEmpty()
        || m_perchResourceSnapshot != windowPerchResourceSnapshot())
        return;
    m_perchPose = WindowPerchPose::Reach;
    loadCurrentPetAnimation();
    // An interaction is requested only between the reported start and the reported end.
    if (m_windowPeekEvents.startReported() && !m_windowPeekEvents.endReported())
        m_windowPeekEvents.requestInteraction(m_media.frameGeneration());
    emit externalWindowFollowChanged();
}

void ApplicationController::reportExternalWindowResponseEnded(quint64 generation)
{
    if (!m_windowFollower.active() || generation != m_media.frameGeneration())
        return;
    // Changed or lost clips end the follow instead of only returning the pose.
    if (m_perchResourceSnapshot.isEmpty() || m_perchResourceSnapshot != windowPerchResourceSnapshot()) {
        cancelWindowFollow(QStringLiteral("animation_unavailable"));
        return;
    }
    // Only Reach goes back to Look; a repeated report does nothing.
    if (m_perchPose != WindowPerchPose::Reach)
        return;
    m_perchPose = WindowPerchPose::Look;
    m_windowPeekEvents.clearInteraction();
    loadCurrentPetAnimation();
    emit externalWindowFollowChanged();
}

void ApplicationController::reportExternalWindowPlaybackFailure()
{
    // Any playback failure cancels the whole follow, with animation_failed as the reason.
    cancelWindowFollow(QStringLiteral("animation_failed"));
}
