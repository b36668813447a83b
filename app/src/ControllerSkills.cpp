// Skills on the desktop pet: the skill page's context (user, pet, package, generation states and
// pending downloads), the page's effects on the desktop pet, the status poll that keeps missing
// skill clips coming while the page shows them, and the desktop commands of the pet's right-click
// menu and the wheel ("sit", "stand", "hands", "away"), which the pet carries out one at a time
// and which count as the day's practice once carried out.
#include "app/ApplicationController.h"

#include <features/SkillLearningService.h>
#include <features/SkillTrainingSession.h>
#include <services/AvatarGenerationView.h>

#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The four command names that requestDesktopMenuSkill accepts. AwayHome and Belly are only ever
// set as the active command and are never queued.
const QString Sit = u"sit"_s;
const QString Stand = u"stand"_s;
const QString Hands = u"hands"_s;
const QString Away = u"away"_s;
const QString AwayHome = u"away_home"_s;
const QString Belly = u"belly"_s;
// These idle clips mark a posture as reached. settleDesktopPostureCommand and
// handleDesktopSkillBoundary compare the runtime's clip with them, and dispatchDesktopMenuSkill
// drops a queued Sit or Stand whose clip is already showing.
const QString SittingIdle = u"Standby_1"_s;
const QString StandingIdle = u"Standby_2"_s;
const QString MouseFollow = u"mouse_follow"_s;
const QString Daily = u"daily"_s;
const QString NotReadyMessage = u"这个动作还没准备好"_s;
// Thirty seconds between status polls. The first poll of a run is started with a zero delay
// instead.
constexpr int SkillGenerationStatusIntervalMs = 30000;

// Sit and Stand end when their idle clip holds, not at the first looping boundary as the other
// commands do.
bool isPosture(const QString &skill)
{
    return skill == Sit || skill == Stand;
}

} // namespace

void ApplicationController::initializeSkills()
{
    // Learning records go to the backend through the action learning service; the page's
    // resource texts become status messages.
    m_skills.configureLearning(new SkillLearningService(&m_actionLearning, this));
    connect(&m_skills, &SkillController::resourceFeedbackRequested, this, &ApplicationController::setStatusMessage);

    // The generation status poll, armed by the page's changes.
    auto *statusTimer = new QTimer(this);
    statusTimer->setObjectName(u"skillGenerationStatusTimer"_s);
    // Single-shot: pollSkillGenerationStatus rearms it after each request, so a poll that returns
    // early leaves the timer stopped until the page's next change.
    statusTimer->setSingleShot(true);
    statusTimer->setInterval(SkillGenerationStatusIntervalMs);
    m_skillGenerationStatusTimer = statusTimer;
    // Every page change re-checks the gate, so opening the page or a skill turning unavailable
    // starts polling, and closing the page stops it.
    connect(&m_skills, &SkillController::changed, this, &ApplicationController::gateSkillGenerationStatusPoll);
    connect(statusTimer, &QTimer::timeout, this, &ApplicationController::pollSkillGenerationStatus);

    // The update reminder and the skill page never stay open together.
    connect(&m_update, &UpdateFacade::updateStateChanged, this, [this] {
        if (m_update.reminderVisible())
            m_skills.close(u"update_reminder_opened"_s);
    });

    // Learning state refreshes through the pet list; analytics of the page.
    connect(&m_skills, &SkillController::learningStateRefreshRequested, this,
            [this](const QString &userId, const QString &) {
                if (m_session.signedIn() && userId == m_session.userId())
                    m_petApi.fetchPetList(userId);
            });
    connect(&m_skills, &SkillController::eventRecorded, this,
            [this](const QString &event, const QJsonObject &fields) { recordAnalytics(event, fields); });

    // The page holds the desktop pet while it is open.
    connect(&m_skills, &SkillController::changed, this, &ApplicationController::handleSkillPageChanged);

    // The context follows the presentation, the account and the selected pet.
    connect(this, &ApplicationController::petPresentationChanged, this, [this] {
        // Losing the presentation drops only the waiting commands; the active one is left for the
        // runtime's own signals to clear.
        if (!m_petPresentationReady)
            m_desktopSkillQueue.clear();
        refreshSkillContext();
    });
    connect(&m_session, &SessionModel::accountChanged, this, [this] {
        // A new account starts with no active, queued or menu state before the page gets its new
        // context.
        resetDesktopSkills();
        refreshSkillContext();
    });
    connect(&m_settings, &AppSettings::selectedPetIdChanged, this, [this] {
        resetDesktopSkills();
        m_skills.close(u"pet_changed"_s);
        refreshSkillContext();
    });

    // The desktop commands watch the primary pet and the home.
    connect(&m_runtime, &PetRuntimeModel::playbackFailed, this, [this] {
        // A failed playback ends both the running command and everything queued behind it.
        m_activeDesktopSkill.clear();
        m_desktopSkillQueue.clear();
    });
    // A user interaction only forgets the running command; queued ones stay and are retried by the
    // queued dispatch.
    connect(&m_runtime, &PetRuntimeModel::interactionIntent, this, [this] { m_activeDesktopSkill.clear(); });
    connect(&m_runtime, &PetRuntimeModel::animationChanged, this, [this] {
        // Only a locked animation cancels the commands; other clip changes are judged by settle
        // and dispatch.
        if (!m_runtime.animationLocked())
            return;
        m_activeDesktopSkill.clear();
        m_desktopSkillQueue.clear();
    });
    connect(&m_runtime, &PetRuntimeModel::stateChanged, this, [this] {
        // Dragging drops waiting commands but keeps the active one.
        if (m_runtime.dragging())
            m_desktopSkillQueue.clear();
    });
    connect(&m_runtime, &PetRuntimeModel::interactionAccepted, this, [this](const QString &, const QString &clip) {
        // The belly interaction is tracked like a command, so handleDesktopSkillBoundary marks it
        // learned. The stored revision makes boundaries of earlier playbacks count for nothing.
        if (clip != QLatin1StringView("Base_5"))
            return;
        m_activeDesktopSkill = Belly;
        m_desktopSkillRevision = m_runtime.playbackRevision();
    });
    connect(&m_runtime, &PetRuntimeModel::animationBoundaryReached, this,
            &ApplicationController::handleDesktopSkillBoundary);
    connect(&m_runtime, &PetRuntimeModel::skillAwayExited, this, &ApplicationController::handleDesktopSkillAwayExited);
    connect(&m_homeSleep, &HomeSleepController::changed, this, &ApplicationController::handleDesktopSkillHomeChanged);

    // Queued: a waiting command is tried after the other handlers of these signals have run.
    for (auto signal : {&PetRuntimeModel::animationBoundaryReached, &PetRuntimeModel::animationChanged,
                        &PetRuntimeModel::suspendedChanged})
        connect(&m_runtime, signal, this, &ApplicationController::dispatchDesktopMenuSkill, Qt::QueuedConnection);
    connect(&m_homeSleep, &HomeSleepController::changed, this, &ApplicationController::dispatchDesktopMenuSkill,
            Qt::QueuedConnection);

    // Fills the page's context once, before any of the signals above fire.
    refreshSkillContext();
}

// ---- the skill page ----------------------------------------------------------------------------

void ApplicationController::refreshSkillContext()
{
    // Looks the selected id up, falling back to the current pet. The fallback is used only if its
    // id equals the selected one. For example, with "p2" selected, no record for it and a current
    // pet "p1", the page is activated with an empty context.
    const QString petId = m_settings.selectedPetId().trimmed();
    PetInfo record;
    if (!petId.isEmpty()) {
        record = m_petApi.petById(petId);
        if (record.id.isEmpty())
            record = m_petApi.currentPet();
    }
    if (!petId.isEmpty() && record.id != petId) {
        m_skills.activate(QString(), PetInfo(), QString());
        return;
    }
    // A guest activates the page with an empty user id.
    const QString userId = m_session.signedIn() ? m_session.userId() : QString();
    m_skills.activate(userId, record, m_petPackageDirectory);

    QStringList pendingKeys;
    if (m_session.signedIn() && !record.id.isEmpty()) {
        // Both coordinators contribute their pending keys, but only from a manifest for this user
        // and this pet. Otherwise the page gets an empty list.
        for (const PetResourceSyncCoordinator *sync : {&m_petResourceSync, &m_optionalPetResourceSync}) {
            const PetResourceManifest manifest = sync->manifest();
            if (manifest.userId == userId && manifest.petId == record.id)
                pendingKeys += sync->pendingLogicalKeys();
        }
    }
    m_skills.setResourcePreparation(userId, record.id, pendingKeys);
}

void ApplicationController::updateSkillGenerationStates(const QString &petId, const AvatarGenerationView &view)
{
    // Only the selected pet of the signed-in user updates the states. Results for another pet are
    // dropped.
    if (!m_session.signedIn() || petId.isEmpty() || petId != m_settings.selectedPetId())
        return;
    // One entry per clip of each skill's chain, holding the view's generation status as an int. A
    // clip shared by two chains gets the same value twice.
    QHash<QString, int> states;
    for (const QVariant &item : m_skills.skills()) {
        const QString skill = item.toMap().value(u"id"_s).toString();
        for (const QString &clip : SkillTrainingSession::chain(skill))
            states.insert(clip, int(view.animationGenerationStatus(clip)));
    }
    m_skills.setGenerationStates(m_session.userId(), petId, states);
}

void ApplicationController::handleSkillPageChanged()
{
    // While the page is open, the pet, the toy invitation and a running bubble are held. The flag
    // makes closing resume only a bubble that the page itself paused.
    if (m_skills.opened()) {
        if (m_update.reminderVisible())
            m_update.dismissUpdateReminder();
        m_runtime.setSuspended(true);
        m_toyInvitation.setSuspended(true);
        if (m_bubble.visible() && !m_bubble.paused()) {
            m_bubble.pause();
            m_skillPageBubblePaused = true;
        }
    } else {
        // A pet that follows an outside window stays suspended.
        m_runtime.setSuspended(externalWindowFollowing() || externalWindowSequenceActive());
        m_toyInvitation.setSuspended(false);
        if (m_skillPageBubblePaused) {
            m_skillPageBubblePaused = false;
            m_bubble.resume();
        }
    }
    updatePetWindowVisibility();
    updateWellnessEnvironment();
}

bool ApplicationController::skillGenerationStatusPollWanted() const
{
    // Polling needs network requests, an open page, a signed-in user and a selected pet.
    if (!m_runtimeConfig.networkRequestsEnabled || !m_skills.opened() || !m_session.signedIn()
        || m_settings.selectedPetId().isEmpty())
        return false;
    // It also needs at least one listed skill that is not available. An empty list means no
    // polling.
    const QVariantList items = m_skills.skills();
    return std::any_of(items.cbegin(), items.cend(),
                       [](const QVariant &item) { return !item.toMap().value(u"available"_s).toBool(); });
}

void ApplicationController::gateSkillGenerationStatusPoll()
{
    if (!m_skillGenerationStatusTimer)
        return;
    if (!skillGenerationStatusPollWanted()) {
        m_skillGenerationStatusTimer->stop();
        return;
    }
    // The first poll follows at once.
    if (!m_skillGenerationStatusTimer->isActive())
        m_skillGenerationStatusTimer->start(0);
}

void ApplicationController::pollSkillGenerationStatus()
{
    if (!m_skillGenerationStatusTimer || !skillGenerationStatusPollWanted())
        return;
    // The pet must be known and belong to the signed-in user. Otherwise no request is made and the
    // timer is not rearmed.
    const PetInfo pet = m_petApi.petById(m_settings.selectedPetId());
    if (pet.id.isEmpty() || pet.userId != m_session.userId())
        return;
    pollOptionalActionsFor(m_session.userId(), pet.id);
    // Rearmed after each request, so polls keep coming while the gate still holds.
    m_skillGenerationStatusTimer->start(SkillGenerationStatusIntervalMs);
}

bool ApplicationController::openSkills()
{
    // A wellness session, its replay offer or its desktop restore keeps the pet busy.
    if (!m_wellness.active() && m_wellness.phase().isEmpty()) {
        refreshSkillContext();
        // The context is refreshed first so the opened page shows the current pet. Opening also
        // needs a signed-in user and a ready presentation.
        return m_session.signedIn() && m_petPresentationReady && m_skills.open();
    }
    const QVariantMap profile = m_petProfiles.currentProfile();
    QString name = profile.value(u"name"_s).toString().trimmed();
    // Without a profile name, one of two fixed fallback names is chosen by whether the profile has
    // an id.
    if (name.isEmpty())
        name = profile.value(u"id"_s).toString().isEmpty() ? u"zu"_s : u"宠物"_s;
    setStatusMessage(u"%1现在没空哦，请过一会～"_s.arg(name));
    return false;
}

// ---- desktop commands --------------------------------------------------------------------------

bool ApplicationController::skillPageOpened() const
{
    return m_skills.opened();
}

bool ApplicationController::desktopSkillBusy() const
{
    // Busy while the menu is open, a command runs or one waits. The toy invitation treats any of
    // these as ineligible.
    return m_desktopSkillMenuOpen || !m_activeDesktopSkill.isEmpty() || !m_desktopSkillQueue.isEmpty();
}

void ApplicationController::resetDesktopSkills()
{
    m_activeDesktopSkill.clear();
    m_desktopSkillQueue.clear();
    // Closing the menu emits and updates the environment only when it was open.
    if (!m_desktopSkillMenuOpen)
        return;
    m_desktopSkillMenuOpen = false;
    m_runtime.setSkillMenuOpen(false);
    emit desktopSkillMenuChanged();
    updateWellnessEnvironment();
}

bool ApplicationController::homeAwayReady() const
{
    // Away needs the home both ready and able to return.
    return m_homeSleep.ready() && m_homeSleep.returnReady();
}

bool ApplicationController::desktopSkillAvailable(const QString &skill) const
{
    if (!m_skills.desktopAvailable(skill))
        return false;
    return skill != Away || homeAwayReady();
}

bool ApplicationController::desktopSkillContextReady() const
{
    // Any single false condition here keeps commands from being queued or started. Queued ones
    // wait for the next dispatch.
    return m_session.signedIn() && m_petPresentationReady && !onboardingPending() && !m_skills.opened()
           && !m_homeSleep.active() && !m_wellness.active() && !m_wellness.invitation() && !m_runtime.dragging()
           && !m_runtime.animationLocked() && !m_sessionLocked && !m_platform->foregroundApplicationIsFullscreen();
}

bool ApplicationController::requestDesktopSkill(const QString &skill)
{
    return requestDesktopMenuSkill(skill);
}

bool ApplicationController::requestDesktopMenuSkill(const QString &skill)
{
    if (skill != Sit && skill != Stand && skill != Hands && skill != Away)
        return false;
    if (!desktopSkillAvailable(skill) || !desktopSkillContextReady())
        return false;
    // A second request for the active or a queued command reports success without queueing a
    // duplicate.
    if (skill == m_activeDesktopSkill || m_desktopSkillQueue.contains(skill))
        return true;
    // The origin is taken at request time, before earlier commands move the pet. startDesktopSkill
    // recaptures only when Away is not queued.
    if (skill == Away)
        captureDesktopAwayOrigin();
    m_desktopSkillQueue.append(skill);
    dispatchDesktopMenuSkill();
    updateWellnessEnvironment();
    return true;
}

void ApplicationController::setDesktopSkillMenuOpen(bool open)
{
    if (open == m_desktopSkillMenuOpen)
        return;
    m_desktopSkillMenuOpen = open;
    m_runtime.setSkillMenuOpen(open);
    emit desktopSkillMenuChanged();
    if (open)
        m_toyInvitation.cancel(u"skill_menu"_s);
    updateWellnessEnvironment();
}

void ApplicationController::captureDesktopAwayOrigin()
{
    // The runtime position is used when there is no window. With a window, its y is used together
    // with the finite petVisualX, or else the window's x.
    m_desktopAwayOrigin = m_runtime.position();
    m_desktopAwayScreen.clear();
    if (!m_petWindow)
        return;
    if (QScreen *screen = m_petWindow->screen())
        m_desktopAwayScreen = screen->name();
    bool converted = false;
    const double visualX = m_petWindow->property("petVisualX").toDouble(&converted);
    m_desktopAwayOrigin = QPointF(converted && std::isfinite(visualX) ? visualX : m_petWindow->x(), m_petWindow->y());
}

void ApplicationController::dispatchDesktopMenuSkill()
{
    if (m_desktopSkillQueue.isEmpty() || !desktopSkillContextReady())
        return;
    // Settling against the head first lets a posture that has reached its idle clip finish before
    // the active check below.
    settleDesktopPostureCommand(m_desktopSkillQueue.constFirst());
    // Only one command runs at a time; the queue waits while one is active or the runtime is busy.
    if (!desktopSkillContextReady() || !m_activeDesktopSkill.isEmpty() || m_runtime.skillCommandBusy())
        return;
    while (!m_desktopSkillQueue.isEmpty()) {
        const QString skill = m_desktopSkillQueue.constFirst();
        // Unavailable commands are dropped silently, and the next one is tried.
        if (!desktopSkillAvailable(skill)) {
            m_desktopSkillQueue.removeFirst();
            continue;
        }
        // A start that fails still removes the command, and the loop goes on to the next one.
        if (m_runtime.canExecuteSkillCommand(skill)) {
            const bool started = startDesktopSkill(skill);
            // Starting runs the runtime's handlers, which may have emptied the queue already.
            m_desktopSkillQueue.removeOne(skill);
            if (started)
                break;
            continue;
        }
        // Example: with queue [Sit, Hands] and the clip SittingIdle, Sit cannot run and its pose
        // already shows, so Sit is dropped and Hands is tried. Any other command that cannot run
        // yet stops the loop.
        const QString clip = m_runtime.animationClip();
        if ((skill == Sit && (clip == SittingIdle || clip == MouseFollow)) || (skill == Stand && clip == StandingIdle)) {
            m_desktopSkillQueue.removeFirst();
            continue;
        }
        break;
    }
    // The environment is updated here only once the queue is empty, since a started command has
    // already updated it.
    if (m_desktopSkillQueue.isEmpty())
        updateWellnessEnvironment();
}

bool ApplicationController::startDesktopSkill(const QString &skill)
{
    if (!m_skills.desktopAvailable(skill) || (skill == Away && !homeAwayReady()))
        return false;
    if (!desktopSkillContextReady() || !m_runtime.canExecuteSkillCommand(skill))
        return false;
    // Settling with the new command lets a Sit whose idle clip shows complete before Stand starts.
    // If the active command does not settle, nothing starts.
    settleDesktopPostureCommand(skill);
    if (!m_activeDesktopSkill.isEmpty())
        return false;
    m_toyInvitation.cancel(u"skill_command"_s);
    m_bubble.dismiss();
    // A queued Away already holds the origin taken at request time, because it is removed only
    // after this call.
    if (skill == Away && !m_desktopSkillQueue.contains(Away))
        captureDesktopAwayOrigin();
    // The area stays empty without a window or a screen.
    QRectF area;
    if (m_petWindow) {
        if (QScreen *screen = m_petWindow->screen())
            area = screen->availableGeometry();
    }
    if (!m_runtime.executeSkillCommand(skill, area))
        return false;
    // The revision marks this playback, so handleDesktopSkillBoundary ignores older ones.
    m_activeDesktopSkill = skill;
    m_desktopSkillRevision = m_runtime.playbackRevision();
    updateWellnessEnvironment();
    return true;
}

void ApplicationController::settleDesktopPostureCommand(const QString &nextSkill)
{
    if (m_runtime.skillCommandBusy())
        return;
    const QString clip = m_runtime.animationClip();
    // Stand settles on StandingIdle only when a posture follows. Sit settles on MouseFollow at any
    // time, or on SittingIdle when a posture follows. Example: with Sit active, SittingIdle
    // showing and Hands next, nothing settles and Hands waits for the boundary.
    const bool settled = (m_activeDesktopSkill == Stand && clip == StandingIdle && isPosture(nextSkill))
                         || (m_activeDesktopSkill == Sit
                             && (clip == MouseFollow || (clip == SittingIdle && isPosture(nextSkill))));
    if (settled)
        completeDesktopSkill();
}

void ApplicationController::completeDesktopSkill()
{
    // The name is copied before clearing so the learning record gets it.
    const QString skill = m_activeDesktopSkill;
    m_activeDesktopSkill.clear();
    m_skills.markLearned(skill, Daily);
}

void ApplicationController::handleDesktopSkillBoundary()
{
    // Away and AwayHome finish through the exit and home handlers, not through boundaries.
    if (m_activeDesktopSkill.isEmpty() || m_activeDesktopSkill == Away || m_activeDesktopSkill == AwayHome)
        return;
    const quint64 revision = m_runtime.playbackRevision();
    // Boundaries of earlier playbacks and of clips that do not loop are ignored.
    if (revision < m_desktopSkillRevision || !m_runtime.animationLooping())
        return;
    if (isPosture(m_activeDesktopSkill)) {
        const QString expected = m_activeDesktopSkill == Sit ? SittingIdle : StandingIdle;
        // A posture whose idle clip is not showing yet keeps waiting.
        if (m_runtime.animationClip() != expected)
            return;
        // The pose must last through one whole playback of its idle clip.
        if (revision != m_desktopSkillRevision) {
            // Example: the command starts at revision 7 and the idle clip plays as revision 8. The
            // first boundary at 8 stores 8 and returns; the next boundary at 8 completes the
            // command.
            m_desktopSkillRevision = revision;
            return;
        }
    }
    completeDesktopSkill();
}

void ApplicationController::handleDesktopSkillAwayExited()
{
    if (m_activeDesktopSkill != Away)
        return;
    // The window is hidden before the home takes over the pet.
    if (m_petWindow)
        m_petWindow->hide();
    // Entering the home pauses the pet, which forgets the command; the home takes it over.
    if (m_homeSleep.startSkillAway(m_desktopAwayOrigin, m_desktopAwayScreen)) {
        // The home now owns the command; handleDesktopSkillHomeChanged finishes it.
        m_activeDesktopSkill = AwayHome;
        return;
    }
    m_activeDesktopSkill.clear();
    // If the home refuses, the animation restarts, the window visibility is restored and the user
    // is told.
    m_runtime.restartAnimationSession(false);
    updatePetWindowVisibility();
    setStatusMessage(NotReadyMessage);
}

void ApplicationController::handleDesktopSkillHomeChanged()
{
    if (m_activeDesktopSkill != AwayHome)
        return;
    // A home that closes before it is presented drops the command without a learning record.
    if (!m_homeSleep.active()) {
        m_activeDesktopSkill.clear();
        return;
    }
    // Away counts as learned only once the home's presentation is ready.
    if (m_homeSleep.presentationReady()) {
        m_activeDesktopSkill.clear();
        m_skills.markLearned(Away, Daily);
    }
}
