/*
 * Builds the fixed built-in animation graph in code. It sets up the states with their clips, the
 * multi-step sequences, the single-step transitions, the timed weighted check groups, and four
 * profile definitions that each choose an entry sequence and a set of check groups. Check groups
 * name their outcome sequences and target states by id, so the ids across the helper lists must
 * agree; Validator::validate reports any that do not. Each helper returns a fresh list, and create
 * assembles the lists into one Graph by value.
 */
#include <domain/animation/TargetV5GraphFactory.h>

namespace pawsel::domain::animation {

namespace {

using P = Posture;
using K = StateKind;
// Short aliases for the two timing policies used throughout the tables below.
constexpr TransitionTiming kBoundary = TransitionTiming::AtPlaybackBoundary;
constexpr TransitionTiming kImmediate = TransitionTiming::Immediate;

Guard equals(const char *key, const QJsonValue &value)
{
    return Guard{QString::fromLatin1(key), GuardOperator::Equals, value};
}

// The id is passed twice, so every built-in state plays a clip named after itself; anchor defaults
// to false.
State state(const char *id, Posture posture, StateKind kind, bool anchor = false)
{
    return State{QString::fromLatin1(id), QString::fromLatin1(id), posture, kind, anchor};
}

// Exactly four states are recovery anchors: Standby_2, Standby_1, Standby_3 and Base_3, one stable
// loop each for standing, sitting, prone and sleeping. That satisfies the validator's
// one-anchor-per-posture rule. Base_4 is a one-shot with Unchanged posture, so it could not be an
// anchor. The movement loop Base_2_R and the interactive loops mouse_follow and Pick_up_2 are not
// anchors.
QList<State> targetStates()
{
    return {
        state("Base_1", P::Standing, K::OneShot),
        state("Standby_2", P::Standing, K::StableLoop, true),
        state("Interaction_3_approach", P::Standing, K::OneShot),
        state("Connect_1", P::Sitting, K::OneShot),
        state("Standby_1", P::Sitting, K::StableLoop, true),
        state("Connect_2", P::Prone, K::OneShot),
        state("Standby_3", P::Prone, K::StableLoop, true),
        state("Connect_8", P::Sleeping, K::OneShot),
        state("Base_3", P::Sleeping, K::StableLoop, true),
        state("Base_4", P::Unchanged, K::OneShot),
        state("Base_5", P::Prone, K::OneShot),
        state("Connect_3", P::Standing, K::OneShot),
        state("Connect_6", P::Standing, K::OneShot),
        state("Connect_7", P::Prone, K::OneShot),
        state("mouse_follow", P::Sitting, K::InteractiveLoop),
        state("Pick_up_2", P::Carried, K::InteractiveLoop),
        state("Pick_up_3", P::Standing, K::OneShot),
        state("Connect_5_R", P::Standing, K::OneShot),
        state("Base_2_R", P::Standing, K::MovementLoop),
        state("Connect_4_R", P::Standing, K::OneShot),
    };
}

// Packs the timing and the keepChecksRunning flag into the sequence's TransitionPolicy.
TransitionSequence sequence(const char *id, QStringList stateIds, const char *loopTo, Posture endPosture,
                            TransitionTiming timing, bool keepChecksRunning)
{
    return TransitionSequence{QString::fromLatin1(id), std::move(stateIds), QString::fromLatin1(loopTo), endPosture,
                              {}, TransitionPolicy{timing, keepChecksRunning}};
}

// Every entry except two gives an empty loop target and ends on a stable loop, so the planner
// takes that last state as the settle state. mouse.follow and interaction.drag list no action
// states and only a loop target, which gives a plan with no clips that settles straight into the
// interactive loop. Only the groom and approach sequences set keepChecksRunning.
// activity.walk_right is the only sequence with a movement loop. Entry and restart sequences,
// mini.sit and the mouse and interaction sequences are immediate; the rest wait for the playback
// boundary.
QList<TransitionSequence> targetSequences()
{
    return {
        sequence("full.entry", {"Base_1", "Standby_2"}, "", P::Standing, kImmediate, false),
        sequence("mini.entry", {"Base_1", "Standby_2"}, "", P::Standing, kImmediate, false),
        sequence("mini.restart", {"Base_1", "Standby_2"}, "", P::Standing, kImmediate, false),
        sequence("mini.sit", {"Connect_1", "Standby_1"}, "", P::Sitting, kImmediate, false),
        sequence("standing.sit", {"Connect_1", "Standby_1"}, "", P::Sitting, kBoundary, false),
        sequence("sitting.prone", {"Connect_2", "Standby_3"}, "", P::Prone, kBoundary, false),
        sequence("prone.sleep", {"Connect_8", "Base_3"}, "", P::Sleeping, kBoundary, false),
        sequence("standing.groom", {"Base_4", "Standby_2"}, "", P::Standing, kBoundary, true),
        sequence("standing.approach", {"Interaction_3_approach", "Standby_2"}, "", P::Standing, kBoundary, true),
        sequence("sitting.groom", {"Base_4", "Standby_1"}, "", P::Sitting, kBoundary, true),
        sequence("sitting.stand", {"Connect_6", "Standby_2"}, "", P::Standing, kBoundary, false),
        sequence("prone.roll", {"Base_5", "Connect_3", "Standby_2"}, "", P::Standing, kBoundary, false),
        sequence("prone.stand", {"Connect_3", "Standby_2"}, "", P::Standing, kBoundary, false),
        sequence("activity.walk_right", {"Connect_5_R", "Base_2_R", "Connect_4_R", "Standby_2"}, "", P::Standing,
                 kBoundary, false),
        sequence("sleep.wake.dog", {"Connect_7", "Connect_3", "Base_4", "Standby_2"}, "", P::Standing, kBoundary,
                 false),
        sequence("sleep.wake.cat", {"Connect_7", "Connect_3", "Connect_1", "Base_4", "Standby_1"}, "", P::Sitting,
                 kBoundary, false),
        sequence("mouse.follow", {}, "mouse_follow", P::Sitting, kImmediate, false),
        sequence("interaction.click", {"Base_5", "Connect_3", "Standby_2"}, "", P::Standing, kImmediate, false),
        sequence("interaction.drag", {}, "Pick_up_2", P::Carried, kImmediate, false),
        sequence("interaction.drop", {"Pick_up_3", "Standby_2"}, "", P::Standing, kImmediate, false),
    };
}

// Leaves the string after toStateId empty and uses a zero-length 0 to 0 ms interval, which the
// validator's interval rule accepts.
Transition edge(QStringView id, QStringView fromStateId, QStringView toStateId, TransitionPolicy policy,
                QList<Guard> guards)
{
    return Transition{id.toString(), fromStateId.toString(), toStateId.toString(), QString(), Interval{0, 0},
                      std::move(guards), policy};
}

// Single-step edges between states, following the steps inside the sequences. Only
// edge.mouse.follow has a guard: it leaves Standby_1 immediately when mouseMovementAboveThreshold
// equals true. edge.drag.drop is the only other immediate edge; all the rest wait for the playback
// boundary.
QList<Transition> targetTransitions()
{
    const TransitionPolicy boundary{kBoundary, false};
    const TransitionPolicy immediate{kImmediate, false};
    return {
        edge(u"edge.greeting.standing", u"Base_1", u"Standby_2", boundary, {}),
        edge(u"edge.standing.sit", u"Standby_2", u"Connect_1", boundary, {}),
        edge(u"edge.sit.stable", u"Connect_1", u"Standby_1", boundary, {}),
        edge(u"edge.mini.restart", u"Standby_1", u"Base_1", boundary, {}),
        edge(u"edge.sitting.prone", u"Standby_1", u"Connect_2", boundary, {}),
        edge(u"edge.prone.stable", u"Connect_2", u"Standby_3", boundary, {}),
        edge(u"edge.prone.sleep", u"Standby_3", u"Connect_8", boundary, {}),
        edge(u"edge.sleep.stable", u"Connect_8", u"Base_3", boundary, {}),
        edge(u"edge.standing.groom", u"Standby_2", u"Base_4", boundary, {}),
        edge(u"edge.groom.standing", u"Base_4", u"Standby_2", boundary, {}),
        edge(u"edge.standing.approach", u"Standby_2", u"Interaction_3_approach", boundary, {}),
        edge(u"edge.approach.standing", u"Interaction_3_approach", u"Standby_2", boundary, {}),
        edge(u"edge.sitting.groom", u"Standby_1", u"Base_4", boundary, {}),
        edge(u"edge.groom.sitting", u"Base_4", u"Standby_1", boundary, {}),
        edge(u"edge.sitting.stand", u"Standby_1", u"Connect_6", boundary, {}),
        edge(u"edge.sitstand.stable", u"Connect_6", u"Standby_2", boundary, {}),
        edge(u"edge.prone.roll", u"Standby_3", u"Base_5", boundary, {}),
        edge(u"edge.roll.stand", u"Base_5", u"Connect_3", boundary, {}),
        edge(u"edge.stand.stable", u"Connect_3", u"Standby_2", boundary, {}),
        edge(u"edge.walk.start", u"Standby_2", u"Connect_5_R", boundary, {}),
        edge(u"edge.walk.loop", u"Connect_5_R", u"Base_2_R", boundary, {}),
        edge(u"edge.walk.end", u"Base_2_R", u"Connect_4_R", boundary, {}),
        edge(u"edge.walk.stable", u"Connect_4_R", u"Standby_2", boundary, {}),
        edge(u"edge.sleep.wake", u"Base_3", u"Connect_7", boundary, {}),
        edge(u"edge.wake.stand", u"Connect_7", u"Connect_3", boundary, {}),
        edge(u"edge.mouse.follow", u"Standby_1", u"mouse_follow", immediate,
             {equals("mouseMovementAboveThreshold", true)}),
        edge(u"edge.mouse.return", u"mouse_follow", u"Standby_1", boundary, {}),
        edge(u"edge.drag.drop", u"Pick_up_2", u"Pick_up_3", immediate, {}),
        edge(u"edge.drop.standing", u"Pick_up_3", u"Standby_2", boundary, {}),
    };
}

// Callers set either sequenceId or targetStateId and leave the other empty, because the validator
// requires exactly one of them.
CheckOutcome outcome(QStringView id, qint32 probabilityBasisPoints, QStringView sequenceId, QStringView targetStateId,
                     QList<Guard> guards = {})
{
    return CheckOutcome{id.toString(), probabilityBasisPoints, sequenceId.toString(), targetStateId.toString(),
                        std::move(guards)};
}

CheckGroup checkGroup(QStringView id, CheckKind kind, QStringView sourceStateId, Interval interval,
                      QList<CheckOutcome> outcomes, QList<Guard> guards, TransitionPolicy policy)
{
    return CheckGroup{id.toString(), kind, sourceStateId.toString(), interval, std::move(outcomes),
                      std::move(guards), policy};
}

// Each group names a source loop state, an interval in milliseconds and outcomes weighted in basis
// points out of 10000.
QList<CheckGroup> targetCheckGroups()
{
    // Every group here shares boundary timing with keepChecksRunning false.
    const TransitionPolicy policy{kBoundary, false};
    // Dog and cat variants of a group share a source state and differ only by these petType
    // guards; activity.standing.walk is gated on activityModeEnabled instead.
    const QList<Guard> dog{equals("petType", QStringLiteral("dog"))};
    const QList<Guard> cat{equals("petType", QStringLiteral("cat"))};
    const QList<Guard> activity{equals("activityModeEnabled", true)};
    constexpr CheckKind bernoulli = CheckKind::Bernoulli;
    constexpr CheckKind categorical = CheckKind::Categorical;
    // Bernoulli groups have one outcome at 10000, for example mini.standing.timeout on Standby_2,
    // which uses a 45000 to 60000 ms interval and leads to mini.sit. Categorical weights sum to
    // 10000; full.standing.idle.dog gives 1000 + 1500 + 1000 + 6500. Stay, local and sleep
    // outcomes target the group's own source state instead of a sequence. Sleep groups use 600000
    // to 900000 ms, 10 to 15 minutes, and the activity sleep groups swap the wake and sleep
    // weights to 7000 and 3000.
    return {
        checkGroup(u"mini.standing.timeout", bernoulli, u"Standby_2", {45000, 60000},
                   {outcome(u"sit", 10000, u"mini.sit", u"")}, {}, policy),
        checkGroup(u"mini.sitting.timeout", bernoulli, u"Standby_1", {90000, 120000},
                   {outcome(u"restart", 10000, u"mini.restart", u"")}, {}, policy),
        checkGroup(u"full.standing.timeout", bernoulli, u"Standby_2", {45000, 60000},
                   {outcome(u"sit", 10000, u"standing.sit", u"")}, {}, policy),
        checkGroup(u"full.sitting.timeout", bernoulli, u"Standby_1", {90000, 120000},
                   {outcome(u"prone", 10000, u"sitting.prone", u"")}, {}, policy),
        checkGroup(u"full.prone.timeout", bernoulli, u"Standby_3", {180000, 300000},
                   {outcome(u"sleep", 10000, u"prone.sleep", u"")}, {}, policy),
        checkGroup(u"full.standing.idle.dog", categorical, u"Standby_2", {20000, 40000},
                   {outcome(u"groom", 1000, u"standing.groom", u""), outcome(u"sit", 1500, u"standing.sit", u""),
                    outcome(u"approach", 1000, u"standing.approach", u""), outcome(u"stay", 6500, u"", u"Standby_2")},
                   dog, policy),
        checkGroup(u"full.standing.idle.cat", categorical, u"Standby_2", {20000, 40000},
                   {outcome(u"sit", 1500, u"standing.sit", u""), outcome(u"approach", 1000, u"standing.approach", u""),
                    outcome(u"stay", 7500, u"", u"Standby_2")},
                   cat, policy),
        checkGroup(u"shared.sitting.idle.dog", categorical, u"Standby_1", {30000, 60000},
                   {outcome(u"stand", 800, u"sitting.stand", u""), outcome(u"prone", 800, u"sitting.prone", u""),
                    outcome(u"stay", 8400, u"", u"Standby_1")},
                   dog, policy),
        checkGroup(u"shared.sitting.idle.cat", categorical, u"Standby_1", {30000, 60000},
                   {outcome(u"groom", 1500, u"sitting.groom", u""), outcome(u"stand", 800, u"sitting.stand", u""),
                    outcome(u"prone", 800, u"sitting.prone", u""), outcome(u"stay", 6900, u"", u"Standby_1")},
                   cat, policy),
        checkGroup(u"full.prone.idle", categorical, u"Standby_3", {40000, 80000},
                   {outcome(u"roll", 500, u"prone.roll", u""), outcome(u"stand", 1000, u"prone.stand", u""),
                    outcome(u"stay", 8500, u"", u"Standby_3")},
                   {}, policy),
        checkGroup(u"shared.sleep.idle.dog", categorical, u"Base_3", {600000, 900000},
                   {outcome(u"wake", 3000, u"sleep.wake.dog", u""), outcome(u"sleep", 7000, u"", u"Base_3")}, dog,
                   policy),
        checkGroup(u"shared.sleep.idle.cat", categorical, u"Base_3", {600000, 900000},
                   {outcome(u"wake", 3000, u"sleep.wake.cat", u""), outcome(u"sleep", 7000, u"", u"Base_3")}, cat,
                   policy),
        checkGroup(u"activity.standing.walk", categorical, u"Standby_2", {20000, 40000},
                   {outcome(u"walk", 5000, u"activity.walk_right", u""), outcome(u"local", 5000, u"", u"Standby_2")},
                   activity, policy),
        checkGroup(u"activity.sitting.idle.dog", categorical, u"Standby_1", {30000, 60000},
                   {outcome(u"stand", 3000, u"sitting.stand", u""), outcome(u"prone", 3000, u"sitting.prone", u""),
                    outcome(u"stay", 4000, u"", u"Standby_1")},
                   dog, policy),
        checkGroup(u"activity.sitting.idle.cat", categorical, u"Standby_1", {30000, 60000},
                   {outcome(u"groom", 2500, u"sitting.groom", u""), outcome(u"stand", 1500, u"sitting.stand", u""),
                    outcome(u"prone", 2000, u"sitting.prone", u""), outcome(u"stay", 4000, u"", u"Standby_1")},
                   cat, policy),
        checkGroup(u"activity.prone.action", categorical, u"Standby_3", {40000, 80000},
                   {outcome(u"stand", 4000, u"prone.stand", u""), outcome(u"roll", 1000, u"prone.roll", u""),
                    outcome(u"stay", 5000, u"", u"Standby_3")},
                   {}, policy),
        checkGroup(u"activity.sleep.idle.dog", categorical, u"Base_3", {600000, 900000},
                   {outcome(u"wake", 7000, u"sleep.wake.dog", u""), outcome(u"sleep", 3000, u"", u"Base_3")}, dog,
                   policy),
        checkGroup(u"activity.sleep.idle.cat", categorical, u"Base_3", {600000, 900000},
                   {outcome(u"wake", 7000, u"sleep.wake.cat", u""), outcome(u"sleep", 3000, u"", u"Base_3")}, cat,
                   policy),
    };
}

// Shared by DefaultFull and RemoteFull: the full idle groups for both pet types plus the three
// full timeouts.
QStringList fullCheckGroupIds()
{
    return {"full.standing.idle.dog", "full.standing.idle.cat", "shared.sitting.idle.dog",
            "shared.sitting.idle.cat", "full.prone.idle", "shared.sleep.idle.dog",
            "shared.sleep.idle.cat", "full.standing.timeout", "full.sitting.timeout",
            "full.prone.timeout"};
}

} // namespace

// Builds a new graph on each call; nothing is cached.
Graph TargetV5GraphFactory::create()
{
    Graph graph;
    graph.states = targetStates();
    graph.sequences = targetSequences();
    graph.transitions = targetTransitions();
    graph.checkGroups = targetCheckGroups();
    // DefaultFull starts from full.entry and is guarded on resourceSource equal to builtin.
    graph.profiles.append(ProfileDefinition{Profile::DefaultFull, QStringLiteral("full.entry"), fullCheckGroupIds(),
                                            {equals("resourceSource", QStringLiteral("builtin"))}});
    // Mini uses its own entry and only the two mini timeouts, so the pet moves between standing
    // and sitting through mini.sit and mini.restart. It requires priority resources with
    // interaction disabled.
    graph.profiles.append(ProfileDefinition{Profile::Mini, QStringLiteral("mini.entry"),
                                            {QStringLiteral("mini.standing.timeout"),
                                             QStringLiteral("mini.sitting.timeout")},
                                            {equals("resourceTier", QStringLiteral("priority")),
                                             equals("interactionEnabled", false)}});
    // RemoteFull reuses the DefaultFull groups but requires complete resources with activity mode
    // off.
    graph.profiles.append(ProfileDefinition{Profile::RemoteFull, QStringLiteral("full.entry"), fullCheckGroupIds(),
                                            {equals("resourceTier", QStringLiteral("complete")),
                                             equals("activityModeEnabled", false)}});
    // Activity replaces the idle groups with activity ones and keeps the full timeouts; it has no
    // standing idle group beyond the walk check. Its guards differ from RemoteFull only in
    // activityModeEnabled being true.
    graph.profiles.append(ProfileDefinition{Profile::Activity, QStringLiteral("full.entry"),
                                            {QStringLiteral("activity.standing.walk"),
                                             QStringLiteral("activity.sitting.idle.dog"),
                                             QStringLiteral("activity.sitting.idle.cat"),
                                             QStringLiteral("activity.prone.action"),
                                             QStringLiteral("activity.sleep.idle.dog"),
                                             QStringLiteral("activity.sleep.idle.cat"),
                                             QStringLiteral("full.standing.timeout"),
                                             QStringLiteral("full.sitting.timeout"),
                                             QStringLiteral("full.prone.timeout")},
                                            {equals("resourceTier", QStringLiteral("complete")),
                                             equals("activityModeEnabled", true)}});
    return graph;
}

} // namespace pawsel::domain::animation
