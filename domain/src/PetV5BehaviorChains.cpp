// Clip chains: queueing, starting, advancing at clip ends, the safe fallback chain, walk
// routes and the screen-approach cancel.

#include <domain/PetV5Behavior.h>

#include "PetV5BehaviorClips.h"

namespace anim = pawsel::domain::animation;
using namespace petclips;

// Clip chains move the pet between postures. queueTransition stores clip names in m_queuedClips
// along with a target posture and an optional graph state. startNowOrAtLoopEnd then either plays
// the first clip at once or leaves m_transitionPending for animationBoundary to pick up at the
// current loop's end. Each later clip end pops the next name, and an empty queue ends in
// settleChain. A chain that names any unavailable clip is replaced by queueSafeFallback's
// greeting-and-standing chain. Walk routes set m_roaming so the walk loop repeats at every
// boundary until finishRoamRoute queues the route's end clips.
void PetV5Behavior::queueTransition(QStringList clips, Posture targetPosture, bool immediate, bool keepChecksRunning,
                                    QString stateToEnter)
{
    // Any new chain ends a toy greeting, so a caller that starts one sets the flag again after
    // this call returns.
    m_toyGreetingActive = false;
    m_queuedClips.clear();
    m_pendingStateId = stateToEnter;
    bool everyClipAvailable = true;
    for (const QString &clip : clips) {
        if (clip.isEmpty())
            continue;
        m_queuedClips.append(clip);
        everyClipAvailable = everyClipAvailable && isClipAvailable(clip);
    }
    // A list of only empty names, or one naming any unavailable clip, falls back. An empty list
    // instead passes, and once started it settles straight into the target.
    if ((!clips.isEmpty() && m_queuedClips.isEmpty()) || !everyClipAvailable) {
        m_queuedClips.clear();
        m_pendingStateId.clear();
        m_keepChecksRunning = false;
        // Even with no fallback, observers still hear that nothing is pending any more.
        if (!queueSafeFallback(immediate)) {
            m_transitionPending = false;
            emit behaviorChanged();
        }
        return;
    }
    m_targetPosture = targetPosture;
    // A chain that changes the posture never keeps the checks of the old posture running.
    m_keepChecksRunning = keepChecksRunning && targetPosture == m_posture;
    m_transitionPending = true;
    startNowOrAtLoopEnd(immediate);
}

// A deferred start only notifies; animationBoundary later sees m_transitionPending and starts the
// queue.
void PetV5Behavior::startNowOrAtLoopEnd(bool immediate)
{
    // A clip that does not loop (or failed) has no loop end to wait for: it is cut.
    if (immediate || !m_looping || m_currentClipFailed)
        startQueuedTransition(true);
    else
        emit behaviorChanged();
}

// A pending graph state id wins over the bare target posture.
void PetV5Behavior::settleChain()
{
    if (!m_pendingStateId.isEmpty())
        enterGraphStableState(m_pendingStateId);
    else
        enterStable(m_targetPosture);
}

void PetV5Behavior::startQueuedTransition(bool forceInterrupt)
{
    m_transitionPending = false;
    m_stable = false;
    // -1 cancels any sleep end-frame hold in progress.
    m_sleepHoldRemainingMilliseconds = -1;
    if (m_queuedClips.isEmpty()) {
        settleChain();
        return;
    }
    const QString clip = m_queuedClips.takeFirst();
    setClip(clip, false, forceInterrupt);
}

// Prefers the greeting, then the standing loop, using whichever exist. When neither exists but the
// current clip is still available, it returns false and leaves playback alone.
bool PetV5Behavior::queueSafeFallback(bool immediate)
{
    finishRoaming();
    m_queuedClips.clear();
    m_pendingStateId.clear();

    QStringList chain;
    const bool greeting = isClipAvailable(kGreeting);
    const bool standing = isClipAvailable(kStandingLoop);
    if (greeting && standing) {
        chain = QStringList{kGreeting, kStandingLoop};
    } else if (greeting) {
        chain = QStringList{kGreeting};
    } else if (standing) {
        chain = QStringList{kStandingLoop};
    } else {
        if (!m_clipName.isEmpty() && isClipAvailable(m_clipName))
            return false;
        const QString safe = safeAvailableClip();
        if (!safe.isEmpty())
            chain = QStringList{safe};
    }
    if (chain.isEmpty()) {
        // The safe chain gives up: whatever is on screen is no longer available, so it goes.
        if (!m_clipName.isEmpty())
            clearPlaybackState();
        return false;
    }

    m_queuedClips = chain;
    m_keepChecksRunning = false;
    // The fallback always aims at standing with no graph state, so settleChain ends it through
    // enterStable.
    m_targetPosture = Posture::Standing;
    m_transitionPending = true;
    startNowOrAtLoopEnd(immediate);
    return true;
}

// Runs at each clip end and checks cases in priority order. Locked or dragging ignores the
// boundary, a roaming walk loop restarts looped, and a stable sleep loop starts its hold. A
// transitional clip advances the chain, and a stable loop starts any deferred chain.
void PetV5Behavior::animationBoundary()
{
    if (m_locked || m_dragging)
        return;
    if (m_roaming && !m_walkLoopClip.isEmpty() && m_clipName == m_walkLoopClip) {
        setClip(m_walkLoopClip, true, false);
        return;
    }
    if (m_sleepEndFramePauseEnabled && m_clipName == kSleepLoop && m_posture == Posture::Sleep && m_stable) {
        m_sleepHoldRemainingMilliseconds = kSleepHoldMilliseconds;
        return;
    }
    if (!m_looping || !m_stable) {
        if (m_queuedClips.isEmpty()) {
            settleChain();
            return;
        }
        const QString clip = m_queuedClips.takeFirst();
        // A last clip that is the target posture's stable loop is not played as a one-shot. For
        // example, queue {standing loop} with target Standing and no graph state enters the stable
        // standing state directly.
        if (m_pendingStateId.isEmpty() && m_queuedClips.isEmpty() && clip == stableClip(m_targetPosture)) {
            enterStable(m_targetPosture);
            return;
        }
        setClip(clip, m_roaming && clip == m_walkLoopClip, false);
        return;
    }
    if (m_transitionPending)
        startQueuedTransition(false);
}

// A failure acts like a clip end, with two exceptions. A failing walk loop ends the route, and a
// stable loop with nothing pending is only flagged, so the next non-immediate request cuts it.
void PetV5Behavior::playbackFailed()
{
    if (m_locked || m_dragging)
        return;
    if (m_roaming && !m_walkLoopClip.isEmpty() && m_clipName == m_walkLoopClip) {
        finishRoamRoute();
        return;
    }
    if (!m_looping || !m_stable) {
        animationBoundary();
        return;
    }
    if (m_transitionPending) {
        startQueuedTransition(false);
        return;
    }
    m_currentClipFailed = true;
    emit behaviorChanged();
}

void PetV5Behavior::startRoute(const QStringList &chain, const QString &loopClip, const QStringList &endClips,
                               const QString &targetStateId, Posture targetPosture, Policy policy)
{
    m_roaming = true;
    m_walkLoopClip = loopClip;
    // The direction comes from the loop clip's suffix: only a name ending in _L, in any case,
    // walks left.
    m_roamRight = !loopClip.endsWith(QLatin1String("_L"), Qt::CaseInsensitive);
    m_roamEndClips = endClips;
    m_roamTargetStateId = targetStateId;
    m_roamTargetPosture = targetPosture;
    queueTransition(chain, targetPosture, policy.timing == anim::TransitionTiming::Immediate,
                    policy.keepChecksRunning, QString());
}

// Walks only in the Activity loop type and only when the start, loop and end clips all exist; the
// route comes back to the current graph state.
void PetV5Behavior::startWalk()
{
    if (m_loopType != LoopType::Activity || m_locked || m_dragging)
        return;
    if (!allAvailable({kWalkStart, kWalkLoop, kWalkEnd}))
        return;
    startRoute({kWalkStart, kWalkLoop}, kWalkLoop, {kWalkEnd}, m_currentStateId, Posture::Standing,
               Policy{anim::TransitionTiming::Immediate, false});
}

void PetV5Behavior::finishRoamRoute()
{
    if (!(m_roaming && !m_walkLoopClip.isEmpty() && m_clipName == m_walkLoopClip))
        return;
    queueTransition(m_roamEndClips, m_roamTargetPosture, true, false, m_roamTargetStateId);
}

void PetV5Behavior::finishRoaming()
{
    m_roaming = false;
    m_walkLoopClip.clear();
    m_roamEndClips.clear();
    m_roamTargetStateId.clear();
    m_roamTargetPosture = Posture::Standing;
}

bool PetV5Behavior::cancelScreenApproach()
{
    if (!screenApproachActive() && !screenApproachPending())
        return false;
    m_deferredDecisions.clear();
    enterStable(Posture::Standing);
    return true;
}
