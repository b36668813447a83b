/*
 * Turns a transition sequence into a flat list of clips plus a loop state to settle in, and works
 * out which states a profile can reach. build splits a sequence into an action prefix and a
 * settling loop. It rejects a prefix that holds a stable or interactive loop, holds a second
 * movement loop or holds a state without a clip. reachableStateIdsForProfile starts from the
 * profile's entry sequence and repeatedly follows the profile's check groups until no new state id
 * appears.
 */
#include <domain/animation/AnimationPlaybackPlanner.h>

namespace pawsel::domain::animation {

namespace {

// Only stable and interactive loops can settle a sequence; movement loops belong to the action
// prefix.
bool isLoopKind(StateKind kind)
{
    return kind == StateKind::StableLoop || kind == StateKind::InteractiveLoop;
}

bool addSequenceStates(const TransitionSequence &sequence, QSet<QString> &reachable)
{
    bool added = false;
    for (const QString &id : sequence.stateIds) {
        if (!id.isEmpty() && !reachable.contains(id)) {
            reachable.insert(id);
            added = true;
        }
    }
    if (!sequence.loopToStateId.isEmpty() && !reachable.contains(sequence.loopToStateId)) {
        reachable.insert(sequence.loopToStateId);
        added = true;
    }
    return added;
}

} // namespace

std::optional<AnimationPlaybackPlan> AnimationPlaybackPlanner::build(const Graph &graph,
                                                                    const TransitionSequence &sequence)
{
    QStringList chain = sequence.stateIds;
    QString settleId = sequence.loopToStateId;
    // Without an explicit loop target, a trailing loop state becomes the settle state and is
    // dropped from the clip chain. Example: activity.walk_right lists four ids ending in the
    // stable loop Standby_2, so three clips remain and the plan settles in Standby_2.
    if (settleId.isEmpty() && !chain.isEmpty()) {
        const State *last = graph.state(chain.constLast());
        if (last && isLoopKind(last->kind)) {
            settleId = last->id;
            chain.removeLast();
        }
    }

    AnimationPlaybackPlan plan;
    plan.clipNames.reserve(chain.size());
    plan.loopToStateId = settleId;
    plan.posture = sequence.endPosture;

    for (const QString &id : chain) {
        const State *state = graph.state(id);
        if (!state || state->clip.trimmed().isEmpty())
            return std::nullopt;
        switch (state->kind) {
        case StateKind::StableLoop:
        case StateKind::InteractiveLoop:
            return std::nullopt;
        // The index is the clip's position in clipNames, for activity.walk_right 1 (Base_2_R); a
        // non-negative value means a movement loop was already seen.
        case StateKind::MovementLoop:
            if (plan.movementLoopIndex >= 0)
                return std::nullopt;
            plan.movementLoopIndex = plan.clipNames.size();
            plan.clipNames.append(state->clip);
            break;
        default:
            plan.clipNames.append(state->clip);
            break;
        }
    }

    // The settle state's own posture overrides endPosture; with no settle state the plan keeps
    // endPosture and may hold no clips at all.
    if (!settleId.isEmpty()) {
        const State *settle = graph.state(settleId);
        if (!settle || !isLoopKind(settle->kind))
            return std::nullopt;
        plan.posture = settle->posture;
    }
    return plan;
}

QSet<QString> reachableStateIdsForProfile(const Graph &graph, const ProfileDefinition &profile)
{
    QSet<QString> reachable;
    if (const TransitionSequence *entry = graph.sequence(profile.entrySequenceId))
        addSequenceStates(*entry, reachable);
    else
        return reachable;

    // Full passes over the check groups repeat until one adds nothing, and group and outcome
    // guards are ignored. Example for the built-in Mini profile: the entry gives Base_1 and
    // Standby_2, mini.sit adds Connect_1 and Standby_1, and the second pass adds nothing.
    bool added = true;
    while (added) {
        added = false;
        for (const QString &groupId : profile.checkGroupIds) {
            const CheckGroup *group = graph.checkGroup(groupId);
            if (!group || !reachable.contains(group->sourceStateId))
                continue;
            for (const CheckOutcome &outcome : group->outcomes) {
                // Zero-probability outcomes cannot fire, so they contribute no states.
                if (outcome.probabilityBasisPoints <= 0)
                    continue;
                if (!outcome.targetStateId.isEmpty() && !reachable.contains(outcome.targetStateId)) {
                    reachable.insert(outcome.targetStateId);
                    added = true;
                }
                if (!outcome.sequenceId.isEmpty()) {
                    // The call sits before || added so it runs even when added is already true.
                    if (const TransitionSequence *sequence = graph.sequence(outcome.sequenceId))
                        added = addSequenceStates(*sequence, reachable) || added;
                }
            }
        }
    }
    return reachable;
}

} // namespace pawsel::domain::animation
