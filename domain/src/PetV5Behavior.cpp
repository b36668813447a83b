// Engine model, clip and posture rules, session operations, and the runtime tick.

#include <domain/PetV5Behavior.h>

#include "PetV5BehaviorClips.h"

#include <domain/animation/AnimationPlaybackPlanner.h>
#include <domain/animation/TargetV5GraphFactory.h>
#include <domain/animation/Validator.h>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace anim = pawsel::domain::animation;
using namespace petclips;

namespace {

// Example: a just below the maximum plus a tick of 10 returns the maximum instead of a negative
// sum.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    // b is a positive tick length; keep long-running timers from wrapping.
    if (a > std::numeric_limits<qint64>::max() - b)
        return std::numeric_limits<qint64>::max();
    return a + b;
}

// Only these two kinds are accepted as a state to settle in by enterGraphStableState.
bool isLoopKind(anim::StateKind kind)
{
    return kind == anim::StateKind::StableLoop || kind == anim::StateKind::InteractiveLoop;
}

// Decides looping when a fallback replaces an unavailable clip: prefixed standby clips, gaze and
// carried loop, and any other substitute plays once.
bool loopsWhenSubstituted(const QString &clip)
{
    return clip.startsWith(QLatin1String("Standby_")) || clip == kGaze || clip == kCarried;
}

// Unchanged and any unlisted value map to Standing, so callers that must keep the current posture
// go through graphPosture instead.
PetV5Behavior::Posture postureByNumber(anim::Posture posture)
{
    switch (posture) {
    case anim::Posture::Sitting:
        return PetV5Behavior::Posture::Sitting;
    case anim::Posture::Prone:
        return PetV5Behavior::Posture::Prone;
    case anim::Posture::Sleeping:
        return PetV5Behavior::Posture::Sleep;
    case anim::Posture::Carried:
        return PetV5Behavior::Posture::Carried;
    default:
        return PetV5Behavior::Posture::Standing;
    }
}

} // namespace

// Trims, drops empty and repeated names and keeps first-seen order: {" a", "a", "", "b"} becomes
// {"a", "b"}.
QStringList normalizedClipNames(const QStringList &clipNames)
{
    QStringList result;
    result.reserve(clipNames.size());
    for (const QString &name : clipNames) {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || result.contains(trimmed))
            continue;
        result.append(trimmed);
    }
    return result;
}

PetV5Behavior::PetV5Behavior(QObject *parent)
    : QObject(parent),
      m_defaultGraph(std::make_shared<const anim::Graph>(anim::TargetV5GraphFactory::create())),
      m_runner(m_defaultGraph)
{
    // The runner must enter a profile before any stable-state lookup, since those read the
    // profile's reachable states.
    m_runner.enter(graphProfile());
}

PetV5Behavior::~PetV5Behavior() = default;

// ---- readings ---------------------------------------------------------------------------

anim::Profile PetV5Behavior::graphProfile() const
{
    // Any loop type not listed maps to the default full profile.
    switch (m_loopType) {
    case LoopType::Mini:
        return anim::Profile::Mini;
    case LoopType::RemoteFull:
        return anim::Profile::RemoteFull;
    case LoopType::Activity:
        return anim::Profile::Activity;
    default:
        return anim::Profile::DefaultFull;
    }
}

PetV5Behavior::Posture PetV5Behavior::graphPosture(anim::Posture posture) const
{
    if (posture == anim::Posture::Unchanged)
        return m_posture;
    return postureByNumber(posture);
}

QString PetV5Behavior::stableClip(Posture posture) const
{
    switch (posture) {
    case Posture::Sitting:
        return kSittingLoop;
    case Posture::Prone:
        return kProneLoop;
    case Posture::Sleep:
        return kSleepLoop;
    case Posture::Carried:
        return kCarried;
    default:
        return kStandingLoop;
    }
}

// Until a clip list is set, every clip counts as available; afterwards only listed names do.
bool PetV5Behavior::isClipAvailable(const QString &clipName) const
{
    return !m_availableClipsRestricted || m_availableClips.contains(clipName);
}

// An empty list counts as all available.
bool PetV5Behavior::allAvailable(const QStringList &clips) const
{
    return std::all_of(clips.cbegin(), clips.cend(), [this](const QString &clip) { return isClipAvailable(clip); });
}

bool PetV5Behavior::mouseFollowing() const { return m_clipName == kGaze; }
bool PetV5Behavior::screenApproachActive() const { return m_clipName == kApproach; }
// True while the approach clip is still queued behind a pending transition, before it starts
// playing.
bool PetV5Behavior::screenApproachPending() const { return m_transitionPending && m_queuedClips.contains(kApproach); }

bool PetV5Behavior::roamingMovementActive() const
{
    // True only while the walk loop itself plays, not during its start or end clips.
    return m_roaming && !m_walkLoopClip.isEmpty() && m_walkLoopClip == m_clipName;
}

// Compares pointers, so a different graph with equal content still counts as not the default.
bool PetV5Behavior::runnerHoldsDefaultGraph() const { return m_runner.graphSnapshot() == m_defaultGraph; }

// ---- clips ------------------------------------------------------------------------------

QString PetV5Behavior::safeAvailableClip() const
{
    // Order of preference: the current clip, then the fixed list, then the first listed available
    // clip; empty only when nothing at all can be shown.
    if (!m_clipName.isEmpty() && isClipAvailable(m_clipName))
        return m_clipName;
    static const QStringList preferred{kGreeting, kStandingLoop, kSittingLoop, kProneLoop, kSleepLoop};
    for (const QString &clip : preferred) {
        if (isClipAvailable(clip))
            return clip;
    }
    if (!m_availableClips.isEmpty())
        return m_availableClips.constFirst();
    return QString();
}

// Every call bumps the playback revision, so setting the same clip again still counts as a restart
// for observers and for advance.
void PetV5Behavior::setClip(const QString &clip, bool looping, bool forceInterrupt)
{
    QString chosen = clip;
    bool loops = looping;
    if (!isClipAvailable(chosen)) {
        chosen = safeAvailableClip();
        if (chosen.isEmpty()) {
            // Nothing can be shown. A clip still on screen is unavailable too (it would have been
            // the safe clip otherwise): it goes rather than stays.
            if (!m_clipName.isEmpty())
                clearPlaybackState();
            else
                emit behaviorChanged();
            return;
        }
        // A fallback equal to the current clip keeps its looping flag; any other fallback follows
        // loopsWhenSubstituted.
        loops = chosen == m_clipName ? m_looping : loopsWhenSubstituted(chosen);
    }
    const bool wasFollowing = mouseFollowing();
    m_clipName = chosen;
    m_looping = loops;
    m_forceInterrupt = forceInterrupt;
    ++m_playbackRevision;
    m_currentClipFailed = false;
    // Leaving gaze for any other clip starts the cooldown that stops gaze from restarting at once.
    if (wasFollowing && chosen != kGaze)
        startMouseGazeCooldown();
    emit playbackChanged();
    emit behaviorChanged();
}

// playbackChanged fires only if something was set before; behaviorChanged fires every time.
void PetV5Behavior::clearPlaybackState()
{
    if (m_clipName == kGaze)
        startMouseGazeCooldown();
    const bool visibleChange = !m_clipName.isEmpty() || m_looping || m_forceInterrupt;
    m_clipName.clear();
    m_looping = false;
    m_forceInterrupt = false;
    m_currentClipFailed = false;
    if (visibleChange) {
        ++m_playbackRevision;
        emit playbackChanged();
    }
    emit behaviorChanged();
}

// Also zeroes both follow timers so the next gaze measures from its own start.
void PetV5Behavior::startMouseGazeCooldown()
{
    m_gazeCooldownRemainingMilliseconds = kGazeCooldownMilliseconds;
    m_mouseFollowElapsedMilliseconds = 0;
    m_mouseStillElapsedMilliseconds = 0;
}

// ---- stable states ----------------------------------------------------------------------

QString PetV5Behavior::stableGraphStateIdForPosture(Posture posture) const
{
    // Picks the stable state for a posture: the current state if it still qualifies, else a
    // recovery anchor among matches (the last one found wins), else the single match; two or more
    // matches without an anchor return empty so the caller falls back to clips.
    const anim::GraphPtr graph = m_runner.graphSnapshot();
    if (!graph)
        return QString();
    const anim::ProfileDefinition *definition = graph->profile(graphProfile());
    if (!definition)
        return QString();
    const QSet<QString> reachable = anim::reachableStateIdsForProfile(*graph, *definition);

    if (const anim::State *current = graph->state(m_currentStateId)) {
        if (reachable.contains(current->id) && current->kind == anim::StateKind::StableLoop
            && graphPosture(current->posture) == posture && !current->clip.trimmed().isEmpty()
            && isClipAvailable(current->clip))
            return m_currentStateId;
    }

    QString anchor;
    QString first;
    bool ambiguous = false;
    for (const anim::State &state : graph->states) {
        // States with an Unchanged posture are skipped because they cannot be matched to a posture
        // on their own.
        if (state.posture == anim::Posture::Unchanged || !reachable.contains(state.id)
            || state.kind != anim::StateKind::StableLoop || postureByNumber(state.posture) != posture
            || state.clip.trimmed().isEmpty() || !isClipAvailable(state.clip))
            continue;
        if (state.recoveryAnchor)
            anchor = state.id;
        if (first.isNull())
            first = state.id;
        else
            ambiguous = true;
    }
    if (!anchor.isNull())
        return anchor;
    if (ambiguous)
        return QString();
    return first;
}

// stateId is a copy, so clearing m_pendingStateId below cannot empty it when the caller passed
// that member.
void PetV5Behavior::enterGraphStableState(QString stateId)
{
    const anim::GraphPtr graph = m_runner.graphSnapshot();
    const anim::State *state = graph ? graph->state(stateId) : nullptr;
    // A missing, clipless, unavailable or non-loop state falls back to the clip-based path using
    // the target posture.
    if (!state || state->clip.trimmed().isEmpty() || !isClipAvailable(state->clip) || !isLoopKind(state->kind)) {
        enterStable(m_targetPosture);
        return;
    }
    m_keepChecksRunning = false;
    m_toyGreetingActive = false;
    // Ends any roaming route before the posture and state are overwritten.
    finishRoaming();
    m_posture = graphPosture(state->posture);
    m_targetPosture = m_posture;
    m_pendingStateId.clear();
    m_currentStateId = stateId;
    m_queuedClips.clear();
    m_transitionPending = false;
    m_stable = true;
    m_sleepHoldRemainingMilliseconds = -1;
    // Tells the runner which state's checks to run from now on.
    m_runner.notifyStableState(stateId);
    // With the end-frame pause on, sleep plays once and holds its last frame instead of looping.
    const bool loops = !(m_posture == Posture::Sleep && m_sleepEndFramePauseEnabled);
    setClip(state->clip, loops, true);
}

// Prefers a graph stable state; otherwise picks a clip by hand: the posture's loop, else the
// standing loop with the posture forced to Standing, else any safe clip with the posture kept.
void PetV5Behavior::enterStable(Posture posture)
{
    const QString graphState = stableGraphStateIdForPosture(posture);
    if (!graphState.isEmpty()) {
        enterGraphStableState(graphState);
        return;
    }
    m_keepChecksRunning = false;
    m_toyGreetingActive = false;
    finishRoaming();
    m_posture = posture;
    m_targetPosture = posture;
    m_queuedClips.clear();
    m_transitionPending = false;
    m_stable = true;
    m_sleepHoldRemainingMilliseconds = -1;

    QString clip;
    if (isClipAvailable(stableClip(posture))) {
        clip = stableClip(posture);
    } else if (isClipAvailable(kStandingLoop)) {
        clip = kStandingLoop;
        m_posture = Posture::Standing;
        m_targetPosture = Posture::Standing;
    } else {
        clip = safeAvailableClip();
    }

    m_pendingStateId.clear();
    m_currentStateId.clear();
    if (clip.isEmpty()) {
        clearPlaybackState();
        return;
    }
    // Binds the chosen clip to the first non-one-shot state that uses it so the runner's checks
    // have a source; if none does, the current state id stays empty.
    if (const anim::GraphPtr graph = m_runner.graphSnapshot()) {
        for (const anim::State &state : graph->states) {
            if (state.clip == clip && state.kind != anim::StateKind::OneShot) {
                m_currentStateId = state.id;
                m_runner.notifyStableState(state.id);
                break;
            }
        }
    }
    bool loops;
    // Sleep loop looping follows the end-frame pause setting; a substitute equal to the playing
    // clip keeps its flag.
    if (clip == stableClip(m_posture))
        loops = !(m_posture == Posture::Sleep && m_sleepEndFramePauseEnabled);
    else if (clip == m_clipName)
        loops = m_looping;
    else
        loops = loopsWhenSubstituted(clip);
    setClip(clip, loops, false);
}

// ---- sessions ---------------------------------------------------------------------------

void PetV5Behavior::resetSessionState()
{
    // Clears per-session routing, timers and pending work; the playing clip, posture, lock flag,
    // loop type and clip list are left untouched.
    m_dragging = false;
    m_roaming = false;
    m_roamRight = true;
    m_walkLoopClip.clear();
    m_roamEndClips.clear();
    m_roamTargetStateId.clear();
    m_roamTargetPosture = Posture::Standing;
    m_stable = false;
    m_keepChecksRunning = false;
    m_currentClipFailed = false;
    m_queuedClips.clear();
    m_transitionPending = false;
    m_targetPosture = Posture::Standing;
    m_pendingStateId.clear();
    m_currentStateId.clear();
    m_dragReturnStateId.clear();
    m_deferredDecisions.clear();
    m_toyTracking = false;
    m_unlockRestorePending = false;
    m_toyGreetingActive = false;
    m_sleepHoldRemainingMilliseconds = -1;
    m_mouseFollowElapsedMilliseconds = 0;
    m_mouseStillElapsedMilliseconds = 0;
    m_gazeCooldownRemainingMilliseconds = 0;
    m_lockedPosture = Posture::Standing;
}

// The runner re-enters first so the stable lookup below reads the fresh profile.
void PetV5Behavior::startAtPosture(Posture posture)
{
    // A value outside the enumeration (from QML, say) would otherwise be stored as the posture.
    if (int(posture) < int(Posture::Standing) || int(posture) > int(Posture::Carried))
        posture = Posture::Standing;
    m_runner.enter(graphProfile());
    resetSessionState();
    enterStable(posture);
    // While locked, the settled posture is remembered as the locked one.
    if (m_locked)
        m_lockedPosture = m_posture;
}

// Returns false before any reset when there is no graph or profile, so a failed start leaves the
// session untouched.
bool PetV5Behavior::startGraphProfile(bool greeting)
{
    const anim::GraphPtr graph = m_runner.graphSnapshot();
    if (!graph)
        return false;
    const anim::ProfileDefinition *definition = graph->profile(graphProfile());
    if (!definition)
        return false;
    const QString entry = definition->entrySequenceId;
    resetSessionState();
    // Without a greeting, an entry sequence that ends in a loop state jumps straight to it,
    // skipping the entry clips.
    if (!greeting) {
        if (const anim::TransitionSequence *sequence = graph->sequence(entry)) {
            const auto plan = anim::AnimationPlaybackPlanner::build(*graph, *sequence);
            if (plan && !plan->loopToStateId.isEmpty()) {
                enterGraphStableState(plan->loopToStateId);
                return true;
            }
        }
    }
    // With a greeting, or when the entry plan has no settle state, the entry sequence is queued to
    // start at once.
    return queueGraphSequence(entry, Policy{anim::TransitionTiming::Immediate, false});
}

// On the default graph the start is driven by hand: the greeting plays once with the standing loop
// queued after it; any other graph starts through its own profile.
void PetV5Behavior::startFullLoop(bool greeting)
{
    if (runnerHoldsDefaultGraph()) {
        m_runner.enter(graphProfile());
        resetSessionState();
        m_posture = Posture::Standing;
        if (greeting && isClipAvailable(kGreeting)) {
            // Not stable, so the tick makes no decisions until the greeting and its queued loop
            // finish.
            m_stable = false;
            if (isClipAvailable(kStandingLoop))
                m_queuedClips = QStringList{kStandingLoop};
            m_targetPosture = Posture::Standing;
            setClip(kGreeting, false, true);
        } else {
            enterStable(Posture::Standing);
        }
    } else {
        startGraphProfile(greeting);
    }
    if (m_locked)
        m_lockedPosture = m_posture;
}

// Mini runs through the graph profile, every other type through the full loop, both with a
// greeting.
void PetV5Behavior::startDefaultGraphLoop()
{
    if (m_loopType == LoopType::Mini)
        startGraphProfile(true);
    else
        startFullLoop(true);
}

void PetV5Behavior::activateSession(const QStringList &clipNames, bool greeting)
{
    // From here on only the listed clips count as available.
    m_availableClipsRestricted = true;
    m_availableClips = normalizedClipNames(clipNames);
    if (m_loopType == LoopType::Mini)
        startGraphProfile(greeting);
    else
        startFullLoop(greeting);
}

void PetV5Behavior::setAvailableClips(const QStringList &clipNames)
{
    const QStringList normalized = normalizedClipNames(clipNames);
    // A repeat of the same list does nothing, so no signals fire.
    if (m_availableClipsRestricted && normalized == m_availableClips)
        return;
    m_availableClipsRestricted = true;
    m_availableClips = normalized;

    if (m_roaming) {
        // A route whose walk loop or end clips vanished cannot finish, so roaming stops and a safe
        // fallback is queued.
        if (!isClipAvailable(m_walkLoopClip) || !allAvailable(m_roamEndClips)) {
            finishRoaming();
            queueSafeFallback(true);
            return;
        }
    }
    // If the playing clip is still allowed, only observers are told; otherwise the loop restarts,
    // greeting only when the greeting clip exists.
    if (m_clipName.isEmpty() || isClipAvailable(m_clipName)) {
        emit behaviorChanged();
        return;
    }
    if (m_loopType == LoopType::Mini)
        startGraphProfile(true);
    else
        startFullLoop(isClipAvailable(kGreeting));
}

void PetV5Behavior::setLoopType(LoopType loopType) { setLoopType(loopType, true); }

void PetV5Behavior::setLoopType(LoopType loopType, bool greeting)
{
    // Same type with a clip playing is a no-op; the same type with nothing playing still restarts.
    if (loopType == m_loopType && !m_clipName.isEmpty())
        return;
    const LoopType previous = m_loopType;
    m_loopType = loopType;

    bool stateStays = false;
    // Only a switch between two non-Mini types can keep playing, and only if the current state is
    // reachable in the new profile.
    if (previous != loopType && previous != LoopType::Mini && loopType != LoopType::Mini && !m_clipName.isEmpty()) {
        const anim::GraphPtr graph = m_runner.graphSnapshot();
        const anim::ProfileDefinition *definition = graph ? graph->profile(graphProfile()) : nullptr;
        stateStays = definition && !m_currentStateId.isEmpty()
                     && anim::reachableStateIdsForProfile(*graph, *definition).contains(m_currentStateId);
    }

    // If the held graph lacks the new profile, the default graph replaces it.
    if (!m_runner.enter(graphProfile())) {
        m_runner.replaceGraph(m_defaultGraph);
        m_runner.enter(graphProfile());
    }
    if (previous != loopType)
        emit loopTypeChanged();

    // Keeping the state only re-registers it with the runner; nothing restarts.
    if (stateStays) {
        if (m_stable && !m_currentStateId.isEmpty())
            m_runner.notifyStableState(m_currentStateId);
        return;
    }
    if (runnerHoldsDefaultGraph() && m_loopType != LoopType::Mini)
        startFullLoop(greeting);
    else
        startGraphProfile(greeting);
}

void PetV5Behavior::setPetType(PetType petType)
{
    if (petType == m_petType)
        return;
    m_petType = petType;
    emit petTypeChanged();
}

void PetV5Behavior::setSleepEndFramePauseEnabled(bool enabled)
{
    if (enabled == m_sleepEndFramePauseEnabled)
        return;
    m_sleepEndFramePauseEnabled = enabled;
    m_sleepHoldRemainingMilliseconds = -1;
    // Restarts the sleep loop at once so the new setting takes effect: pause on means play once,
    // off means loop.
    if (m_stable && m_posture == Posture::Sleep && m_clipName == kSleepLoop)
        setClip(kSleepLoop, !enabled, true);
    emit sleepEndFramePauseEnabledChanged();
}

bool PetV5Behavior::replaceAnimationGraph(anim::GraphPtr graph)
{
    if (!graph)
        return false;
    // Every check runs before the swap, so a rejected graph never reaches the runner.
    if (!anim::Validator::validate(*graph).isEmpty())
        return false;
    const anim::ProfileDefinition *definition = graph->profile(graphProfile());
    if (!definition)
        return false;
    const anim::TransitionSequence *entry = graph->sequence(definition->entrySequenceId);
    if (!entry)
        return false;
    const auto plan = anim::AnimationPlaybackPlanner::build(*graph, *entry);
    // The entry plan's clips and its settle state's clip must all be available, or the graph could
    // not start.
    if (!plan || !allAvailable(plan->clipNames))
        return false;
    if (!plan->loopToStateId.isEmpty()) {
        if (const anim::State *settle = graph->state(plan->loopToStateId); settle && !isClipAvailable(settle->clip))
            return false;
    }

    const anim::GraphPtr previous = m_runner.graphSnapshot();
    m_runner.replaceGraph(graph);
    // Success starts the new graph with a greeting.
    if (m_runner.enter(graphProfile()) && startGraphProfile(true))
        return true;

    // Roll back to the graph that ran before (or the built-in one) and restart it.
    const anim::GraphPtr fallback = previous ? previous : m_defaultGraph;
    m_runner.replaceGraph(fallback);
    bool restored = m_runner.enter(graphProfile());
    if (restored) {
        if (fallback == m_defaultGraph)
            startDefaultGraphLoop();
        else
            restored = startGraphProfile(true);
    }
    // Last resort: the default graph, which has no further check.
    if (!restored) {
        m_runner.replaceGraph(m_defaultGraph);
        m_runner.enter(graphProfile());
        startDefaultGraphLoop();
    }
    return false;
}

void PetV5Behavior::restoreDefaultAnimationGraph()
{
    m_runner.replaceGraph(m_defaultGraph);
    m_runner.enter(graphProfile());
    startDefaultGraphLoop();
}

// ---- the tick ---------------------------------------------------------------------------

const QJsonObject &PetV5Behavior::guardContext(const AdvanceContext &context) const
{
    // Packs loop type, pet type and three context flags into one key; while the key matches the
    // last one, the cached object comes back unchanged.
    const int key = int(m_loopType) | int(m_petType) << 2 | int(context.autonomousRoamEnabled) << 3
                    | int(context.walkAssetsAvailable) << 4 | int(context.mouseMovementAboveThreshold) << 5;
    if (key == m_guardsKey)
        return m_guards;
    m_guardsKey = key;
    // Returns a reference to the cache, which the next call may rebuild; advance takes a copy.
    QJsonObject &object = m_guards;
    object = QJsonObject();
    object.insert(QLatin1String("resourceSource"),
                  m_loopType == LoopType::DefaultFull ? QLatin1String("builtin") : QLatin1String("remote"));
    object.insert(QLatin1String("resourceTier"),
                  m_loopType == LoopType::Mini ? QLatin1String("priority") : QLatin1String("complete"));
    object.insert(QLatin1String("interactionEnabled"), m_loopType != LoopType::Mini);
    object.insert(QLatin1String("activityModeEnabled"), m_loopType == LoopType::Activity);
    object.insert(QLatin1String("autonomousRoamEnabled"), context.autonomousRoamEnabled);
    object.insert(QLatin1String("walkAssetsAvailable"), context.walkAssetsAvailable);
    object.insert(QLatin1String("mouseMovementAboveThreshold"), context.mouseMovementAboveThreshold);
    object.insert(QLatin1String("petType"), m_petType == PetType::Cat ? QLatin1String("cat") : QLatin1String("dog"));
    return m_guards;
}

QList<PetV5Behavior::Decision> PetV5Behavior::advanceRunner(qint64 elapsedMilliseconds, double intervalRandomUnit,
                                                            double actionRandomUnit, const QJsonObject &guards,
                                                            const AdvanceContext &context)
{
    return m_runner.advance(elapsedMilliseconds, intervalRandomUnit, actionRandomUnit, guards,
                            context.decorrelateCheckGroups);
}

bool PetV5Behavior::advance(qint64 elapsedMilliseconds, double intervalRandomUnit, double derivedRandomUnit,
                            double actionRandomUnit)
{
    return advance(elapsedMilliseconds, intervalRandomUnit, derivedRandomUnit, actionRandomUnit, AdvanceContext{});
}

bool PetV5Behavior::advance(qint64 elapsedMilliseconds, double intervalRandomUnit, double /*derivedRandomUnit*/,
                            double actionRandomUnit, const AdvanceContext &context)
{
    // A zero or negative step changes nothing, not even the gaze cooldown.
    if (elapsedMilliseconds <= 0)
        return false;
    // The cooldown runs even while locked or dragging; capping the step at the full cooldown keeps
    // the subtraction from overflowing.
    m_gazeCooldownRemainingMilliseconds =
        std::max<qint64>(m_gazeCooldownRemainingMilliseconds - std::min(elapsedMilliseconds, kGazeCooldownMilliseconds),
                         0);
    // Locked or dragging: the runner is not advanced, so its timers pause.
    if (m_locked || m_dragging)
        return false;

    const quint64 revision = m_playbackRevision;
    const QJsonObject guards = guardContext(context);
    bool changed = false;

    // Sleep hold: -1 is off. Example: 300 ms left and a 500 ms step clamps to 0, and the sleep
    // loop restarts as a single play.
    if (m_sleepHoldRemainingMilliseconds >= 0) {
        m_sleepHoldRemainingMilliseconds -= std::min(elapsedMilliseconds, m_sleepHoldRemainingMilliseconds);
        if (m_sleepHoldRemainingMilliseconds <= 0) {
            m_sleepHoldRemainingMilliseconds = -1;
            setClip(kSleepLoop, false, false);
            changed = true;
        }
    }

    // While gazing, the runner keeps running but its decisions wait in the deferred list until the
    // pet rests again.
    if (mouseFollowing()) {
        deferDecisions(advanceRunner(elapsedMilliseconds, intervalRandomUnit, actionRandomUnit, guards, context),
                       context);
        const auto [onScreen, ended] = advanceMouseFollowing(elapsedMilliseconds, context.mouseMovementAboveThreshold);
        Q_UNUSED(onScreen);
        return ended || changed;
    }

    const bool resting = m_stable && !m_transitionPending;
    // A resting sitting pet gazes when the pointer moves and the cooldown is over; without the
    // gaze clip the tick ends here and the runner is not advanced.
    if (resting && m_posture == Posture::Sitting && context.mouseMovementAboveThreshold
        && m_gazeCooldownRemainingMilliseconds == 0) {
        if (!isClipAvailable(kGaze))
            return changed;
        deferDecisions(advanceRunner(elapsedMilliseconds, intervalRandomUnit, actionRandomUnit, guards, context),
                       context);
        m_queuedClips.clear();
        m_transitionPending = false;
        m_stable = false;
        m_keepChecksRunning = true;
        m_mouseFollowElapsedMilliseconds = 0;
        m_mouseStillElapsedMilliseconds = 0;
        setClip(kGaze, true, true);
        return true;
    }

    // Deferred decisions go first; if one applies, the runner is not advanced on this tick.
    if (resting) {
        const QList<Decision> deferred = std::exchange(m_deferredDecisions, {});
        if (applyFirstDecision(deferred, context))
            return true;
        const QList<Decision> decisions =
            advanceRunner(elapsedMilliseconds, intervalRandomUnit, actionRandomUnit, guards, context);
        if (applyFirstDecision(decisions, context) || changed)
            return true;
        // Also reports clip changes made on paths that did not report themselves.
        return m_playbackRevision != revision;
    }

    // Mid-transition the runner advances only when the transition asked for checks to keep
    // running; otherwise its timers wait.
    if (m_keepChecksRunning)
        deferDecisions(advanceRunner(elapsedMilliseconds, intervalRandomUnit, actionRandomUnit, guards, context),
                       context);
    return changed;
}

bool PetV5Behavior::isLocalLike(const Decision &decision, const AdvanceContext &context) const
{
    // Only the activity-walk group has local outcomes; a walk outcome counts as local when roaming
    // or walk assets are off.
    if (decision.checkGroupId != kActivityWalkGroup)
        return false;
    const bool walkPossible = context.autonomousRoamEnabled && context.walkAssetsAvailable;
    return decision.outcomeId == kLocalOutcome || (decision.outcomeId == kWalkOutcome && !walkPossible);
}

namespace {

// Rescales the outcome unit: local 0.75 becomes 0.5, walk 0.2 becomes 0.4.
double localActionUnit(const anim::AnimationGraphDecision &decision)
{
    if (decision.outcomeId == kLocalOutcome)
        return (decision.outcomeRandomUnit - 0.5) * 2.0;
    return decision.outcomeRandomUnit * 2.0;
}

} // namespace

bool PetV5Behavior::isApproachCandidate(const Decision &decision, const AdvanceContext &context) const
{
    if (decision.sequenceId == kApproachSequence)
        return true;
    if (!isLocalLike(decision, context))
        return false;
    // The window [t, t + 0.2) is dog [0.5, 0.7) and cat [0.4, 0.6), the same bands that choose
    // approach in applyActivityStandingLocalDecision.
    const double t = m_petType == PetType::Dog ? 0.5 : 0.4;
    const double x = localActionUnit(decision);
    return t <= x && x < t + 0.2;
}

bool PetV5Behavior::isApproachPossible(const AdvanceContext &context) const
{
    // Requires a set clip list, so with no list approach is never possible.
    return context.screenApproachAllowed && m_availableClipsRestricted && isClipAvailable(kApproach)
           && isClipAvailable(kStandingLoop);
}

void PetV5Behavior::deferDecisions(const QList<Decision> &decisions, const AdvanceContext &context)
{
    for (const Decision &decision : decisions) {
        // Impossible approach decisions are dropped for good; the rest keep their order.
        if (isApproachCandidate(decision, context) && !isApproachPossible(context))
            continue;
        m_deferredDecisions.append(decision);
    }
}

bool PetV5Behavior::applyFirstDecision(const QList<Decision> &decisions, const AdvanceContext &context)
{
    for (qsizetype i = 0; i < decisions.size(); ++i) {
        const Decision &decision = decisions.at(i);
        // The first decision that applies wins; later ones are deferred, while earlier ones that
        // failed are dropped.
        if (isApproachCandidate(decision, context) && !isApproachPossible(context))
            continue;
        const bool applied = isLocalLike(decision, context)
                                 ? applyActivityStandingLocalDecision(localActionUnit(decision))
                                 : applyGraphDecision(decision);
        if (applied) {
            deferDecisions(decisions.mid(i + 1), context);
            return true;
        }
    }
    return false;
}

bool PetV5Behavior::applyGraphDecision(const Decision &decision)
{
    const anim::GraphPtr graph = m_runner.graphSnapshot();
    if (!decision.checkGroupId.isEmpty()) {
        const anim::CheckGroup *group = graph ? graph->checkGroup(decision.checkGroupId) : nullptr;
        // A decision from a check group applies only while its source is still the current state,
        // which rejects stale deferred decisions.
        if (!group || group->sourceStateId != m_currentStateId)
            return false;
    }
    if (!decision.sequenceId.isEmpty())
        return queueGraphSequence(decision.sequenceId, decision.policy);
    // No target, the current state, or no graph means nothing to do.
    if (decision.targetStateId.isEmpty() || decision.targetStateId == m_currentStateId || !graph)
        return false;
    const anim::State *target = graph->state(decision.targetStateId);
    if (!target || target->kind == anim::StateKind::OneShot)
        return false;
    // Movement loops start a route that returns to the current state and posture; the walk loop is
    // wrapped in its start and end clips.
    if (target->kind == anim::StateKind::MovementLoop) {
        QStringList chain{target->clip};
        QStringList endClips;
        if (target->clip == kWalkLoop) {
            chain = QStringList{kWalkStart, kWalkLoop};
            endClips = QStringList{kWalkEnd};
        }
        if (!allAvailable(chain) || !allAvailable(endClips))
            return false;
        startRoute(chain, target->clip, endClips, m_currentStateId, m_posture, decision.policy);
        return true;
    }
    // Plain target: a transition with no extra clips that settles in the target state.
    queueTransition({}, graphPosture(target->posture), decision.policy.timing == anim::TransitionTiming::Immediate,
                    decision.policy.keepChecksRunning, target->id);
    return true;
}

bool PetV5Behavior::applyActivityStandingLocalDecision(double x)
{
    // Only in the activity loop type while the current state id equals kStandingLoop.
    if (m_loopType != LoopType::Activity || m_currentStateId != kStandingLoop)
        return false;
    // NaN compares false everywhere and so chooses nothing.
    QString sequence;
    // Dog bands: below 0.3 groom, below 0.5 sit, below 0.7 approach. Cat: below 0.4 sit, below 0.6
    // approach. Example: 0.8 picks nothing, so the next decision is tried.
    if (m_petType == PetType::Dog) {
        if (x < 0.3)
            sequence = kStandingGroomSequence;
        else if (x < 0.5)
            sequence = kStandingSitSequence;
        else if (x < 0.7)
            sequence = kApproachSequence;
    } else {
        if (x < 0.4)
            sequence = kStandingSitSequence;
        else if (x < 0.6)
            sequence = kApproachSequence;
    }
    if (sequence.isEmpty())
        return false;
    return queueGraphSequence(sequence,
                              Policy{anim::TransitionTiming::AtPlaybackBoundary, sequence != kStandingSitSequence});
}

bool PetV5Behavior::queueGraphSequence(const QString &sequenceId, Policy policy)
{
    // Approach needs the same clips as isApproachPossible, whatever decision asked for it.
    if (sequenceId == kApproachSequence
        && !(m_availableClipsRestricted && isClipAvailable(kApproach) && isClipAvailable(kStandingLoop)))
        return false;
    const anim::GraphPtr graph = m_runner.graphSnapshot();
    const anim::TransitionSequence *sequence = graph ? graph->sequence(sequenceId) : nullptr;
    if (!sequence)
        return false;
    const auto plan = anim::AnimationPlaybackPlanner::build(*graph, *sequence);
    if (!plan)
        return false;
    const Posture posture = graphPosture(plan->posture);
    const bool immediate = policy.timing == anim::TransitionTiming::Immediate;
    if (!plan->loopToStateId.isEmpty()) {
        const anim::State *settle = graph->state(plan->loopToStateId);
        // An unavailable settle clip turns the whole sequence into a safe fallback.
        if (settle && !isClipAvailable(settle->clip))
            return queueSafeFallback(immediate);
    }
    if (plan->movementLoopIndex < 0) {
        // An immediate plan with no clips and a settle state goes straight there; anything else is
        // queued.
        if (plan->clipNames.isEmpty() && !plan->loopToStateId.isEmpty() && immediate) {
            m_targetPosture = posture;
            enterGraphStableState(plan->loopToStateId);
        } else {
            queueTransition(plan->clipNames, posture, immediate, policy.keepChecksRunning, plan->loopToStateId);
        }
        return true;
    }
    if (!allAvailable(plan->clipNames))
        return false;
    // Splits at the loop index m: clips {A, W, B} with m = 1 give start chain {A, W}, loop W and
    // end clips {B}.
    const qsizetype m = plan->movementLoopIndex;
    const bool settles = !plan->loopToStateId.isEmpty();
    // Without a settle state, the route returns to the current state and posture.
    startRoute(plan->clipNames.mid(0, m + 1), plan->clipNames.at(m), plan->clipNames.mid(m + 1),
               settles ? plan->loopToStateId : m_currentStateId, settles ? posture : m_posture, policy);
    return true;
}

// Returns whether gaze is still playing and whether it ended on this call; toy tracking never ends
// on these timers, though the follow time still counts.
std::pair<bool, bool> PetV5Behavior::advanceMouseFollowing(qint64 elapsedMilliseconds, bool pointerMoved)
{
    if (!mouseFollowing())
        return {false, false};
    m_mouseFollowElapsedMilliseconds = saturatingAdd(m_mouseFollowElapsedMilliseconds, elapsedMilliseconds);
    if (m_toyTracking)
        return {true, false};
    if (pointerMoved)
        m_mouseStillElapsedMilliseconds = 0;
    else
        m_mouseStillElapsedMilliseconds = saturatingAdd(m_mouseStillElapsedMilliseconds, elapsedMilliseconds);
    // Ends after a full 60000 ms of following, or once the pointer has been still for 10000 ms,
    // and then settles sitting.
    if (m_mouseFollowElapsedMilliseconds > 59999 || (!pointerMoved && m_mouseStillElapsedMilliseconds > 9999)) {
        enterStable(Posture::Sitting);
        return {mouseFollowing(), true};
    }
    return {true, false};
}

int PetV5Behavior::mouseAtlasFrameForAngle(double angleDegrees, int columns, int rows, int frameCount, int firstFrame,
                                           int lastFrame, double zeroAngleDegrees, bool reverse, double offsetDegrees)
{
    // 64-bit product so large column and row counts cannot overflow; at least one frame is always
    // used.
    const qint64 cells = qint64(std::max(columns, 1)) * qint64(std::max(rows, 1));
    qint64 count = std::min<qint64>(cells, frameCount);
    if (count <= 0)
        count = 1;
    const qint64 last = count - 1;
    // First and last frames are clamped into the atlas, and the end never comes before the first.
    const qint64 first = std::max<qint64>(std::min<qint64>(firstFrame, last), 0);
    qint64 end = std::min<qint64>(lastFrame, last);
    if (end < first)
        end = first;

    double a = angleDegrees - zeroAngleDegrees + offsetDegrees;
    // A non-finite angle (NaN or an infinity anywhere in the inputs) shows the first frame.
    if (!std::isfinite(a))
        return int(first);
    // Normalises to [0, 360), mirrored when reverse is set.
    a = std::fmod(a, 360.0);
    if (a < 0.0)
        a += 360.0;
    if (reverse) {
        a = std::fmod(360.0 - a, 360.0);
        if (a < 0.0)
            a += 360.0;
    }
    // Maps the angle linearly over first to end: first 0, end 7 and 90 degrees give 1.75, which
    // rounds to frame 2.
    const double exact = double(first) + double(end - first) * a / 360.0;
    // Rounds to the nearest frame, halves away from zero.
    const double rounded = exact < 0.0 ? std::ceil(exact - 0.5) : std::floor(exact + 0.5);
    const double limited = std::clamp(rounded, 0.0, double(last));
    return int(limited);
}
