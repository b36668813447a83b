// The owner's commands: clicks, drags, toys, skill postures, local event clips and the
// session lock.

#include <domain/PetV5Behavior.h>

#include "PetV5BehaviorClips.h"

#include <array>

namespace anim = pawsel::domain::animation;
using namespace petclips;

namespace {

// Owner commands become clip chains. Each entry point checks lock, drag, mini loop type and clip
// availability, builds a clip list for the current posture, and hands it to queueTransition with a
// target posture and that posture's stable graph state. EventClip maps a locally playable clip to
// an optional follow-up clip and the posture it leaves the pet in. Drags and toy gaze set clips
// directly instead of queueing. The session lock freezes the posture, and unlocking restores it
// through either a slot on behaviorChanged or restoreAfterSystemUnlock.
struct EventClip {
    const QString &clip;
    const QString *appended;
    PetV5Behavior::Posture posture;
};

// Searches a fixed table of nine entries. The returned pointer refers to static storage, and
// matching is exact, so callers trim the name first.
const EventClip *findEventClip(const QString &clip)
{
    // Only the roll entry appends a follow-up, getting up, and it ends standing.
    static const std::array<EventClip, 9> supported{{
        {kGreeting, nullptr, PetV5Behavior::Posture::Standing},
        {kGroom, nullptr, PetV5Behavior::Posture::Standing},
        {kRoll, &kGetUp, PetV5Behavior::Posture::Standing},
        {kSitDown, nullptr, PetV5Behavior::Posture::Sitting},
        {kLieDown, nullptr, PetV5Behavior::Posture::Prone},
        {kGetUp, nullptr, PetV5Behavior::Posture::Standing},
        {kSitToStand, nullptr, PetV5Behavior::Posture::Standing},
        {kWake, nullptr, PetV5Behavior::Posture::Prone},
        {kFallAsleep, nullptr, PetV5Behavior::Posture::Sleep},
    }};
    for (const EventClip &event : supported) {
        if (event.clip == clip)
            return &event;
    }
    return nullptr;
}

const QString kSkillSit = QStringLiteral("sit");
const QString kSkillStand = QStringLiteral("stand");
const QString kSkillHands = QStringLiteral("hands");
const QString kSkillAway = QStringLiteral("away");

// Away is not basic, so it needs a stable loop and skips the clearing of deferred decisions.
bool isBasicSkill(const QString &skill)
{
    return skill == kSkillSit || skill == kSkillStand || skill == kSkillHands;
}

// Sit and hands need sitting; stand, away and any other name map to standing.
PetV5Behavior::Posture skillPosture(const QString &skill)
{
    return (skill == kSkillSit || skill == kSkillHands) ? PetV5Behavior::Posture::Sitting
                                                        : PetV5Behavior::Posture::Standing;
}

} // namespace

// ---- click and drag ---------------------------------------------------------------------

void PetV5Behavior::click()
{
    if (screenApproachActive() || m_locked || m_dragging || m_loopType == LoopType::Mini)
        return;
    Posture target = Posture::Standing;
    QStringList chain;
    // The waking chain is wake, get up, a sit for cats only, then groom; a cat ends sitting and a
    // dog standing.
    if (m_posture == Posture::Sleep) {
        target = m_petType == PetType::Cat ? Posture::Sitting : Posture::Standing;
        chain = QStringList{kWake, kGetUp};
        if (m_petType == PetType::Cat)
            chain.append(kSitDown);
        chain.append(kGroom);
    } else {
        chain = QStringList{kRoll, kGetUp};
    }
    const QString stateToEnter = stableGraphStateIdForPosture(target);
    // Without a graph state for the target, the click proceeds only while the runner holds the
    // default graph.
    if (stateToEnter.isEmpty() && !runnerHoldsDefaultGraph())
        return;
    finishRoaming();
    queueTransition(chain, target, true, false, stateToEnter);
}

// Sets the carried clip, else the standing loop, else any safe clip, at once with both flags on;
// the standing graph state is remembered for the landing.
void PetV5Behavior::beginDrag()
{
    if (screenApproachActive() || m_locked || m_loopType == LoopType::Mini)
        return;
    const QString returnState = stableGraphStateIdForPosture(Posture::Standing);
    if (returnState.isEmpty() && !runnerHoldsDefaultGraph())
        return;
    finishRoaming();
    m_dragReturnStateId = returnState;
    m_transitionPending = false;
    m_stable = false;
    m_dragging = true;
    m_keepChecksRunning = false;
    m_queuedClips.clear();
    m_posture = Posture::Standing;
    QString clip;
    if (isClipAvailable(kCarried))
        clip = kCarried;
    else if (isClipAvailable(kStandingLoop))
        clip = kStandingLoop;
    else
        clip = safeAvailableClip();
    setClip(clip, true, true);
}

void PetV5Behavior::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_keepChecksRunning = false;
    // Landing plays once and then the chain settles. With a graph state the queue is empty and
    // settleChain enters it; without one the standing loop is queued.
    m_pendingStateId = m_dragReturnStateId.isEmpty() ? stableGraphStateIdForPosture(Posture::Standing)
                                                     : m_dragReturnStateId;
    m_dragReturnStateId.clear();
    m_queuedClips = m_pendingStateId.isEmpty() ? QStringList{kStandingLoop} : QStringList{};
    m_stable = false;
    m_targetPosture = Posture::Standing;
    setClip(kLanding, false, true);
}

// ---- toys -------------------------------------------------------------------------------

bool PetV5Behavior::beginToyTracking()
{
    if (m_loopType == LoopType::Mini || m_locked || m_dragging || !isClipAvailable(kGaze))
        return false;
    // When the pet is already gazing at the cursor, this only marks the toy; no clip changes.
    if (mouseFollowing()) {
        m_toyTracking = true;
        return true;
    }
    // Starts only from a settled stable loop, or during a walk, which it ends.
    if (!((m_stable && !m_transitionPending) || m_roaming))
        return false;
    finishRoaming();
    m_queuedClips.clear();
    m_transitionPending = false;
    m_stable = false;
    m_keepChecksRunning = true;
    m_mouseFollowElapsedMilliseconds = 0;
    m_toyTracking = true;
    setClip(kGaze, true, true);
    return true;
}

void PetV5Behavior::endToyTracking()
{
    // Ends only a gaze that this toy was tracking; enterStable keeps the current posture.
    const bool wasTracking = m_toyTracking;
    m_toyTracking = false;
    if (wasTracking && mouseFollowing())
        enterStable(m_posture);
}

bool PetV5Behavior::wakeAndGreetForToy()
{
    if (m_toyGreetingActive || m_posture != Posture::Sleep || m_loopType == LoopType::Mini || m_locked || m_dragging)
        return false;
    const QStringList chain{kWake, kGetUp, kGreeting};
    if (!allAvailable(chain) || !isClipAvailable(kStandingLoop))
        return false;
    finishRoaming();
    queueTransition(chain, Posture::Standing, true, false, stableGraphStateIdForPosture(Posture::Standing));
    // A pending unlock restore would clear the new chain and settle the locked posture, so it is
    // dropped.
    m_unlockRestorePending = false;
    // Set after queueTransition, which clears it. While set, another greeting or toy clip is
    // refused.
    m_toyGreetingActive = true;
    return true;
}

bool PetV5Behavior::inviteForToy()
{
    if (!m_stable || m_locked || m_dragging || m_roaming || m_loopType == LoopType::Mini
        || m_posture == Posture::Sleep || m_posture == Posture::Carried || mouseFollowing())
        return false;
    QStringList chain;
    // Sitting stands up, prone gets up, and standing goes straight to the greeting.
    if (m_posture == Posture::Sitting)
        chain.append(kSitToStand);
    else if (m_posture == Posture::Prone)
        chain.append(kGetUp);
    chain.append(kGreeting);
    if (!isClipAvailable(kStandingLoop) || !allAvailable(chain))
        return false;
    queueTransition(chain, Posture::Standing, true, false, stableGraphStateIdForPosture(Posture::Standing));
    return true;
}

bool PetV5Behavior::playToyClip(PetType species, const QString &clip)
{
    if (m_toyGreetingActive || m_petType != species || m_loopType == LoopType::Mini || m_locked || m_dragging
        || !isClipAvailable(clip) || !isClipAvailable(kStandingLoop))
        return false;
    finishRoaming();
    queueTransition({clip}, Posture::Standing, true, false, stableGraphStateIdForPosture(Posture::Standing));
    m_unlockRestorePending = false;
    return true;
}

bool PetV5Behavior::playFrisbeeCatch() { return playToyClip(PetType::Dog, kFrisbeeCatch); }
bool PetV5Behavior::playCatWand() { return playToyClip(PetType::Cat, kWavePaw); }

// ---- skills -----------------------------------------------------------------------------

QStringList PetV5Behavior::skillPostureChain(const QString &skill) const
{
    // Builds the route from the current posture. For example, sleeping with hands gives wake, get
    // up, sit down, handshake, and sitting with stand gives only the sit-to-stand clip.
    QStringList chain;
    if (m_posture == Posture::Sleep)
        chain.append(kWake);
    if (m_posture == Posture::Prone || m_posture == Posture::Sleep)
        chain.append(kGetUp);
    if (skill == kSkillSit || skill == kSkillHands) {
        if (m_posture != Posture::Sitting)
            chain.append(kSitDown);
    } else if (m_posture == Posture::Sitting) {
        chain.append(kSitToStand);
    }
    if (skill == kSkillHands)
        chain.append(kHandshake);
    if (skill == kSkillAway)
        chain.append(kAwayExit);
    return chain;
}

bool PetV5Behavior::canRequestSkillPosture(const QString &skill) const
{
    const bool basic = isBasicSkill(skill);
    // Basic skills may interrupt a cursor gaze but not toy tracking or a pending chain; away needs
    // a stable loop.
    const bool cursorGaze = mouseFollowing() && !m_toyTracking;
    if (basic) {
        if (!(cursorGaze || m_stable) || m_transitionPending)
            return false;
    } else if (!m_stable) {
        return false;
    }
    if (m_locked || m_dragging || m_roaming || m_posture == Posture::Carried || m_loopType == LoopType::Mini)
        return false;
    if (mouseFollowing() && !(basic && cursorGaze))
        return false;
    // A request for the posture already held is refused, though hands while sitting is allowed.
    if ((skill == kSkillSit && m_posture == Posture::Sitting) || (skill == kSkillStand && m_posture == Posture::Standing))
        return false;
    if (!basic && skill != kSkillAway)
        return false;
    // Both the final stable loop and every chain clip must exist.
    return isClipAvailable(stableClip(skillPosture(skill))) && allAvailable(skillPostureChain(skill));
}

bool PetV5Behavior::requestSkillPosture(const QString &skill)
{
    if (!canRequestSkillPosture(skill))
        return false;
    if (isBasicSkill(skill))
        m_deferredDecisions.clear();
    const bool standingOrSitting = m_posture == Posture::Standing || m_posture == Posture::Sitting;
    // Chains start at once from sleep, during gaze, for away, or between standing and sitting. For
    // example, standing with hands waits for the standing loop's end, while sitting with hands
    // does not.
    bool immediate = m_posture == Posture::Sleep;
    if (mouseFollowing() || skill == kSkillAway)
        immediate = true;
    else if ((skill == kSkillSit || skill == kSkillStand) && standingOrSitting)
        immediate = true;
    else if (skill == kSkillHands && m_posture == Posture::Sitting)
        immediate = true;
    const Posture needed = skillPosture(skill);
    queueTransition(skillPostureChain(skill), needed, immediate, false, stableGraphStateIdForPosture(needed));
    return true;
}

// ---- local events -----------------------------------------------------------------------

bool PetV5Behavior::canPlayEvent(const QString &clipName) const
{
    if (screenApproachActive())
        return false;
    const QString clip = clipName.trimmed();
    const EventClip *event = findEventClip(clip);
    if (!event || m_loopType == LoopType::Mini || m_locked || m_dragging || !isClipAvailable(clip))
        return false;
    QStringList chain;
    if (m_roaming)
        chain = m_roamEndClips;
    chain.append(clip);
    if (event->appended)
        chain.append(*event->appended);
    const QString stateToEnter = stableGraphStateIdForPosture(event->posture);
    if (stateToEnter.isEmpty() && !runnerHoldsDefaultGraph())
        return false;
    const anim::GraphPtr graph = m_runner.graphSnapshot();
    const anim::State *state = graph && !stateToEnter.isEmpty() ? graph->state(stateToEnter) : nullptr;
    // The chain checked here adds the stable clip the event ends on, which playEvent does not
    // queue; that is the graph state's clip when one exists.
    chain.append(state ? state->clip : stableClip(event->posture));
    return allAvailable(chain);
}

bool PetV5Behavior::playEvent(const QString &clipName)
{
    const QString clip = clipName.trimmed();
    if (!canPlayEvent(clip))
        return false;
    const EventClip *event = findEventClip(clip);
    QStringList chain;
    // An event during a walk first plays the route's end clips, so the chain is built before
    // finishRoaming clears them.
    if (m_roaming)
        chain = m_roamEndClips;
    chain.append(clip);
    if (event->appended)
        chain.append(*event->appended);
    finishRoaming();
    queueTransition(chain, event->posture, true, false, stableGraphStateIdForPosture(event->posture));
    m_unlockRestorePending = false;
    return true;
}

// ---- session lock -----------------------------------------------------------------------

void PetV5Behavior::pauseForSystemLock()
{
    if (m_locked)
        return;
    m_locked = true;
    m_unlockRestorePending = false;
    // The posture at lock time is what the unlock restores.
    m_lockedPosture = m_posture;
    emit behaviorChanged();
}

void PetV5Behavior::rememberLockedState()
{
    if (m_locked)
        m_lockedPosture = m_posture;
}

void PetV5Behavior::prepareSystemUnlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    m_dragging = false;
    m_unlockRestorePending = true;
    emit behaviorChanged();
}

void PetV5Behavior::restoreAfterSystemUnlock()
{
    if (!m_unlockRestorePending)
        return;
    m_unlockRestorePending = false;
    m_posture = m_lockedPosture;
    // Any chain queued before or during the lock is dropped, and the locked posture settles as
    // stable.
    m_queuedClips.clear();
    m_transitionPending = false;
    m_keepChecksRunning = false;
    enterStable(m_posture);
}

bool PetV5Behavior::resumeAfterSystemUnlock()
{
    // Returns false only when not locked.
    if (!m_locked)
        return false;
    prepareSystemUnlock();
    // A slot connected to behaviorChanged may already have restored the pet.
    if (m_unlockRestorePending)
        restoreAfterSystemUnlock();
    return true;
}
