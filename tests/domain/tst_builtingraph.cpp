// The built-in behaviour graph against its tables, transcribed here as data: every id, clip,
// posture, kind, anchor, chain, policy, interval, guard and weight is compared. Its behaviour is
// checked through the engine as well: every outcome's first and last basis point of the outcome
// draw, and the edges of the local-action bands.

#include "PetBehaviorTestSupport.h"

#include <domain/animation/AnimationGraphRunner.h>
#include <domain/animation/AnimationPlaybackPlanner.h>
#include <domain/animation/TargetV5GraphFactory.h>
#include <domain/animation/Validator.h>

#include <QtTest>

using namespace pawsel::domain::animation;

namespace {

using P = Posture;
using K = StateKind;
constexpr auto B = TransitionTiming::AtPlaybackBoundary;
constexpr auto I = TransitionTiming::Immediate;

// One row per state, in the factory's order. The id doubles as the clip name in the expected
// State, and only the four stable loops are anchors.
struct StateRow {
    const char *id;
    Posture posture;
    StateKind kind;
    bool anchor;
};
// Rows are compared by index, so their order must match the factory's list exactly.
const StateRow kStates[] = {
    {"Base_1", P::Standing, K::OneShot, false},         {"Standby_2", P::Standing, K::StableLoop, true},
    {"Interaction_3_approach", P::Standing, K::OneShot, false}, {"Connect_1", P::Sitting, K::OneShot, false},
    {"Standby_1", P::Sitting, K::StableLoop, true},     {"Connect_2", P::Prone, K::OneShot, false},
    {"Standby_3", P::Prone, K::StableLoop, true},       {"Connect_8", P::Sleeping, K::OneShot, false},
    {"Base_3", P::Sleeping, K::StableLoop, true},       {"Base_4", P::Unchanged, K::OneShot, false},
    {"Base_5", P::Prone, K::OneShot, false},            {"Connect_3", P::Standing, K::OneShot, false},
    {"Connect_6", P::Standing, K::OneShot, false},      {"Connect_7", P::Prone, K::OneShot, false},
    {"mouse_follow", P::Sitting, K::InteractiveLoop, false}, {"Pick_up_2", P::Carried, K::InteractiveLoop, false},
    {"Pick_up_3", P::Standing, K::OneShot, false},      {"Connect_5_R", P::Standing, K::OneShot, false},
    {"Base_2_R", P::Standing, K::MovementLoop, false},  {"Connect_4_R", P::Standing, K::OneShot, false},
};

// loopTo is empty for chains that end in their last listed state. keep fills the policy's second
// flag.
struct SequenceRow {
    const char *id;
    QStringList stateIds;
    const char *loopTo;
    Posture endPosture;
    TransitionTiming timing;
    bool keep;
};
// mouse.follow and interaction.drag list no states and only name the interactive loop they settle
// in. Entry, mini and interaction sequences are immediate. The other posture changes use boundary
// timing, and only the three groom and approach chains set keep.
const QList<SequenceRow> kSequences = {
    {"full.entry", {"Base_1", "Standby_2"}, "", P::Standing, I, false},
    {"mini.entry", {"Base_1", "Standby_2"}, "", P::Standing, I, false},
    {"mini.restart", {"Base_1", "Standby_2"}, "", P::Standing, I, false},
    {"mini.sit", {"Connect_1", "Standby_1"}, "", P::Sitting, I, false},
    {"standing.sit", {"Connect_1", "Standby_1"}, "", P::Sitting, B, false},
    {"sitting.prone", {"Connect_2", "Standby_3"}, "", P::Prone, B, false},
    {"prone.sleep", {"Connect_8", "Base_3"}, "", P::Sleeping, B, false},
    {"standing.groom", {"Base_4", "Standby_2"}, "", P::Standing, B, true},
    {"standing.approach", {"Interaction_3_approach", "Standby_2"}, "", P::Standing, B, true},
    {"sitting.groom", {"Base_4", "Standby_1"}, "", P::Sitting, B, true},
    {"sitting.stand", {"Connect_6", "Standby_2"}, "", P::Standing, B, false},
    {"prone.roll", {"Base_5", "Connect_3", "Standby_2"}, "", P::Standing, B, false},
    {"prone.stand", {"Connect_3", "Standby_2"}, "", P::Standing, B, false},
    {"activity.walk_right", {"Connect_5_R", "Base_2_R", "Connect_4_R", "Standby_2"}, "", P::Standing, B, false},
    {"sleep.wake.dog", {"Connect_7", "Connect_3", "Base_4", "Standby_2"}, "", P::Standing, B, false},
    {"sleep.wake.cat", {"Connect_7", "Connect_3", "Connect_1", "Base_4", "Standby_1"}, "", P::Sitting, B, false},
    {"mouse.follow", {}, "mouse_follow", P::Sitting, I, false},
    {"interaction.click", {"Base_5", "Connect_3", "Standby_2"}, "", P::Standing, I, false},
    {"interaction.drag", {}, "Pick_up_2", P::Carried, I, false},
    {"interaction.drop", {"Pick_up_3", "Standby_2"}, "", P::Standing, I, false},
};

// Every transition is expected with a zero interval and keep false.
struct TransitionRow {
    const char *id;
    const char *from;
    const char *to;
    TransitionTiming timing;
};
// Order matters here as well. Only the mouse-follow and drag-drop edges are immediate.
const TransitionRow kTransitions[] = {
    {"edge.greeting.standing", "Base_1", "Standby_2", B}, {"edge.standing.sit", "Standby_2", "Connect_1", B},
    {"edge.sit.stable", "Connect_1", "Standby_1", B},     {"edge.mini.restart", "Standby_1", "Base_1", B},
    {"edge.sitting.prone", "Standby_1", "Connect_2", B},  {"edge.prone.stable", "Connect_2", "Standby_3", B},
    {"edge.prone.sleep", "Standby_3", "Connect_8", B},    {"edge.sleep.stable", "Connect_8", "Base_3", B},
    {"edge.standing.groom", "Standby_2", "Base_4", B},    {"edge.groom.standing", "Base_4", "Standby_2", B},
    {"edge.standing.approach", "Standby_2", "Interaction_3_approach", B},
    {"edge.approach.standing", "Interaction_3_approach", "Standby_2", B},
    {"edge.sitting.groom", "Standby_1", "Base_4", B},     {"edge.groom.sitting", "Base_4", "Standby_1", B},
    {"edge.sitting.stand", "Standby_1", "Connect_6", B},  {"edge.sitstand.stable", "Connect_6", "Standby_2", B},
    {"edge.prone.roll", "Standby_3", "Base_5", B},        {"edge.roll.stand", "Base_5", "Connect_3", B},
    {"edge.stand.stable", "Connect_3", "Standby_2", B},   {"edge.walk.start", "Standby_2", "Connect_5_R", B},
    {"edge.walk.loop", "Connect_5_R", "Base_2_R", B},     {"edge.walk.end", "Base_2_R", "Connect_4_R", B},
    {"edge.walk.stable", "Connect_4_R", "Standby_2", B},  {"edge.sleep.wake", "Base_3", "Connect_7", B},
    {"edge.wake.stand", "Connect_7", "Connect_3", B},     {"edge.mouse.follow", "Standby_1", "mouse_follow", I},
    {"edge.mouse.return", "mouse_follow", "Standby_1", B}, {"edge.drag.drop", "Pick_up_2", "Pick_up_3", I},
    {"edge.drop.standing", "Pick_up_3", "Standby_2", B},
};

// An outcome names either a sequence or a target state, with the empty string for the other.
struct OutcomeRow {
    const char *id;
    int weight;
    const char *sequence;
    const char *target;
};
// An empty guardKey means no guard. Every group is expected with boundary timing and keep false.
struct GroupRow {
    const char *id;
    CheckKind kind;
    const char *source;
    qint64 min;
    qint64 max;
    const char *guardKey; // "" for none; every guard is Equals
    QJsonValue guardValue;
    QList<OutcomeRow> outcomes;
};
const auto Bern = CheckKind::Bernoulli;
const auto Cat = CheckKind::Categorical;
// Each group's weights sum to 10000 basis points, so every draw picks an outcome; for example,
// standing idle dog is 1000 + 1500 + 1000 + 6500. The timeout and prone groups carry no guard, and
// the rest split by petType or the activity flag.
const QList<GroupRow> kGroups = {
    {"mini.standing.timeout", Bern, "Standby_2", 45000, 60000, "", {}, {{"sit", 10000, "mini.sit", ""}}},
    {"mini.sitting.timeout", Bern, "Standby_1", 90000, 120000, "", {}, {{"restart", 10000, "mini.restart", ""}}},
    {"full.standing.timeout", Bern, "Standby_2", 45000, 60000, "", {}, {{"sit", 10000, "standing.sit", ""}}},
    {"full.sitting.timeout", Bern, "Standby_1", 90000, 120000, "", {}, {{"prone", 10000, "sitting.prone", ""}}},
    {"full.prone.timeout", Bern, "Standby_3", 180000, 300000, "", {}, {{"sleep", 10000, "prone.sleep", ""}}},
    {"full.standing.idle.dog", Cat, "Standby_2", 20000, 40000, "petType", "dog",
     {{"groom", 1000, "standing.groom", ""}, {"sit", 1500, "standing.sit", ""},
      {"approach", 1000, "standing.approach", ""}, {"stay", 6500, "", "Standby_2"}}},
    {"full.standing.idle.cat", Cat, "Standby_2", 20000, 40000, "petType", "cat",
     {{"sit", 1500, "standing.sit", ""}, {"approach", 1000, "standing.approach", ""}, {"stay", 7500, "", "Standby_2"}}},
    {"shared.sitting.idle.dog", Cat, "Standby_1", 30000, 60000, "petType", "dog",
     {{"stand", 800, "sitting.stand", ""}, {"prone", 800, "sitting.prone", ""}, {"stay", 8400, "", "Standby_1"}}},
    {"shared.sitting.idle.cat", Cat, "Standby_1", 30000, 60000, "petType", "cat",
     {{"groom", 1500, "sitting.groom", ""}, {"stand", 800, "sitting.stand", ""}, {"prone", 800, "sitting.prone", ""},
      {"stay", 6900, "", "Standby_1"}}},
    {"full.prone.idle", Cat, "Standby_3", 40000, 80000, "", {},
     {{"roll", 500, "prone.roll", ""}, {"stand", 1000, "prone.stand", ""}, {"stay", 8500, "", "Standby_3"}}},
    {"shared.sleep.idle.dog", Cat, "Base_3", 600000, 900000, "petType", "dog",
     {{"wake", 3000, "sleep.wake.dog", ""}, {"sleep", 7000, "", "Base_3"}}},
    {"shared.sleep.idle.cat", Cat, "Base_3", 600000, 900000, "petType", "cat",
     {{"wake", 3000, "sleep.wake.cat", ""}, {"sleep", 7000, "", "Base_3"}}},
    {"activity.standing.walk", Cat, "Standby_2", 20000, 40000, "activityModeEnabled", true,
     {{"walk", 5000, "activity.walk_right", ""}, {"local", 5000, "", "Standby_2"}}},
    {"activity.sitting.idle.dog", Cat, "Standby_1", 30000, 60000, "petType", "dog",
     {{"stand", 3000, "sitting.stand", ""}, {"prone", 3000, "sitting.prone", ""}, {"stay", 4000, "", "Standby_1"}}},
    {"activity.sitting.idle.cat", Cat, "Standby_1", 30000, 60000, "petType", "cat",
     {{"groom", 2500, "sitting.groom", ""}, {"stand", 1500, "sitting.stand", ""}, {"prone", 2000, "sitting.prone", ""},
      {"stay", 4000, "", "Standby_1"}}},
    {"activity.prone.action", Cat, "Standby_3", 40000, 80000, "", {},
     {{"stand", 4000, "prone.stand", ""}, {"roll", 1000, "prone.roll", ""}, {"stay", 5000, "", "Standby_3"}}},
    {"activity.sleep.idle.dog", Cat, "Base_3", 600000, 900000, "petType", "dog",
     {{"wake", 7000, "sleep.wake.dog", ""}, {"sleep", 3000, "", "Base_3"}}},
    {"activity.sleep.idle.cat", Cat, "Base_3", 600000, 900000, "petType", "cat",
     {{"wake", 7000, "sleep.wake.cat", ""}, {"sleep", 3000, "", "Base_3"}}},
};

// DefaultFull and RemoteFull share this list: the idle and timeout groups without the mini. or
// activity. prefixes, in the order the profiles list them.
const QStringList kFullGroups{"full.standing.idle.dog",  "full.standing.idle.cat", "shared.sitting.idle.dog",
                              "shared.sitting.idle.cat", "full.prone.idle",        "shared.sleep.idle.dog",
                              "shared.sleep.idle.cat",   "full.standing.timeout",  "full.sitting.timeout",
                              "full.prone.timeout"};

// Builds an Equals guard, the only operator these expected tables use.
Guard eq(const char *key, const QJsonValue &value)
{
    return Guard{QString::fromLatin1(key), GuardOperator::Equals, value};
}

// The guard context the engine builds for a loop type (same numbers as the profiles).
QJsonObject contextFor(Profile loop, const char *pet = "dog")
{
    // interactionEnabled is false only for Mini, and activityModeEnabled is true only for
    // Activity. The DefaultFull context has complete tier and activity off, so it also meets
    // RemoteFull's guards, as the guard test below expects.
    return QJsonObject{{"resourceSource", loop == Profile::DefaultFull ? "builtin" : "remote"},
                       {"resourceTier", loop == Profile::Mini ? "priority" : "complete"},
                       {"interactionEnabled", loop != Profile::Mini},
                       {"activityModeEnabled", loop == Profile::Activity},
                       {"autonomousRoamEnabled", true},
                       {"walkAssetsAvailable", true},
                       {"mouseMovementAboveThreshold", false},
                       {"petType", pet}};
}

} // namespace

class TestBuiltInGraph : public QObject {
    Q_OBJECT

private slots:
    void statesMatchTable()
    {
        const Graph g = TargetV5GraphFactory::create();
        // The sizes are checked first, so a missing or extra state fails plainly before the index
        // loop runs.
        QCOMPARE(g.states.size(), qsizetype(std::size(kStates)));
        for (qsizetype i = 0; i < g.states.size(); ++i) {
            const StateRow &row = kStates[i];
            const State expected{row.id, row.id, row.posture, row.kind, row.anchor};
            QCOMPARE(g.states.at(i), expected);
        }
    }

    void sequencesMatchTable()
    {
        const Graph g = TargetV5GraphFactory::create();
        QCOMPARE(g.sequences.size(), kSequences.size());
        for (qsizetype i = 0; i < g.sequences.size(); ++i) {
            const SequenceRow &row = kSequences.at(i);
            const TransitionSequence expected{row.id, row.stateIds, row.loopTo, row.endPosture, {},
                                              TransitionPolicy{row.timing, row.keep}};
            // Comparing ids first makes an order mismatch show both ids. The full comparison
            // follows with the row id as its message.
            QCOMPARE(g.sequences.at(i).id, expected.id);
            QVERIFY2(g.sequences.at(i) == expected, row.id);
        }
    }

    void transitionsMatchTable()
    {
        const Graph g = TargetV5GraphFactory::create();
        QCOMPARE(g.transitions.size(), qsizetype(std::size(kTransitions)));
        for (qsizetype i = 0; i < g.transitions.size(); ++i) {
            const TransitionRow &row = kTransitions[i];
            QList<Guard> guards;
            // edge.mouse.follow is the one transition with a guard: it needs
            // mouseMovementAboveThreshold to be true.
            if (QByteArray(row.id) == "edge.mouse.follow")
                guards = {eq("mouseMovementAboveThreshold", true)};
            const Transition expected{row.id, row.from, row.to, {}, Interval{0, 0}, guards, {row.timing, false}};
            QVERIFY2(g.transitions.at(i) == expected, row.id);
        }
    }

    void checkGroupsMatchTable()
    {
        const Graph g = TargetV5GraphFactory::create();
        QCOMPARE(g.checkGroups.size(), kGroups.size());
        int outcomes = 0;
        for (qsizetype i = 0; i < g.checkGroups.size(); ++i) {
            const GroupRow &row = kGroups.at(i);
            // Guards are added only for rows with a non-empty key, and outcomes are appended in
            // table order.
            CheckGroup expected{row.id, row.kind, row.source, {row.min, row.max}, {}, {}, {B, false}};
            if (*row.guardKey)
                expected.guards = {eq(row.guardKey, row.guardValue)};
            for (const OutcomeRow &o : row.outcomes)
                expected.outcomes.append(CheckOutcome{o.id, o.weight, o.sequence, o.target, {}});
            outcomes += int(row.outcomes.size());
            QVERIFY2(g.checkGroups.at(i) == expected, row.id);
        }
        // The 18 groups hold 42 outcomes in all, which catches a lost or extra outcome row.
        QCOMPARE(outcomes, 42);
    }

    void profilesMatchTable()
    {
        const Graph g = TargetV5GraphFactory::create();
        // DefaultFull is guarded only by the builtin source. Mini needs priority tier and
        // interaction off. RemoteFull and Activity need complete tier, with the activity flag off
        // and on respectively.
        const QList<ProfileDefinition> expected{
            {Profile::DefaultFull, "full.entry", kFullGroups, {eq("resourceSource", "builtin")}},
            {Profile::Mini, "mini.entry", {"mini.standing.timeout", "mini.sitting.timeout"},
             {eq("resourceTier", "priority"), eq("interactionEnabled", false)}},
            {Profile::RemoteFull, "full.entry", kFullGroups,
             {eq("resourceTier", "complete"), eq("activityModeEnabled", false)}},
            {Profile::Activity, "full.entry",
             {"activity.standing.walk", "activity.sitting.idle.dog", "activity.sitting.idle.cat",
              "activity.prone.action", "activity.sleep.idle.dog", "activity.sleep.idle.cat", "full.standing.timeout",
              "full.sitting.timeout", "full.prone.timeout"},
             {eq("resourceTier", "complete"), eq("activityModeEnabled", true)}}};
        QCOMPARE(g.profiles.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(g.profiles.at(i) == expected.at(i), qPrintable(profileName(expected.at(i).profile)));
    }

    void isValidAndStable()
    {
        const Graph g = TargetV5GraphFactory::create();
        const auto issues = Validator::validate(g);
        for (const auto &i : issues)
            qWarning() << i.path << i.message;
        // Each issue is logged with its path before the assertion, so a failure shows what the
        // validator objected to.
        QVERIFY(issues.isEmpty());
        // Two calls to create must produce equal graphs.
        QVERIFY(g == TargetV5GraphFactory::create());
    }

    void reachableStatesPerProfile_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QStringList>("excluded"); // states not reachable; empty list with "only" set
        QTest::addColumn<QStringList>("only");
        // Full profiles never reach the mouse-follow, carry and walk states. Activity reaches
        // walking but not the screen approach or the interactive states. Mini is given positively
        // as its four states.
        const QStringList full{"mouse_follow", "Pick_up_2", "Pick_up_3", "Connect_5_R", "Base_2_R", "Connect_4_R"};
        QTest::newRow("DefaultFull") << int(Profile::DefaultFull) << full << QStringList{};
        QTest::newRow("RemoteFull") << int(Profile::RemoteFull) << full << QStringList{};
        QTest::newRow("Activity") << int(Profile::Activity)
                                  << QStringList{"Interaction_3_approach", "mouse_follow", "Pick_up_2", "Pick_up_3"}
                                  << QStringList{};
        QTest::newRow("Mini") << int(Profile::Mini) << QStringList{}
                              << QStringList{"Base_1", "Standby_2", "Connect_1", "Standby_1"};
    }

    void reachableStatesPerProfile()
    {
        QFETCH(int, profile);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, only);
        const Graph g = TargetV5GraphFactory::create();
        QSet<QString> expected;
        // A non-empty "only" list is the whole answer; otherwise the answer is every state minus
        // the exclusions.
        if (!only.isEmpty()) {
            expected = QSet<QString>(only.cbegin(), only.cend());
        } else {
            for (const State &s : g.states)
                if (!excluded.contains(s.id))
                    expected.insert(s.id);
        }
        // g.profile is dereferenced, so each row's profile must exist in the graph.
        QCOMPARE(reachableStateIdsForProfile(g, *g.profile(Profile(profile))), expected);
    }

    void plansOfSelectedSequences()
    {
        const Graph g = TargetV5GraphFactory::create();
        // Base_4 has Unchanged posture, yet each groom plan ends in the posture of the stable
        // state it returns to.
        const auto groom = AnimationPlaybackPlanner::build(g, *g.sequence(u"standing.groom"));
        QCOMPARE(groom->posture, Posture::Standing);
        QCOMPARE(AnimationPlaybackPlanner::build(g, *g.sequence(u"sitting.groom"))->posture, Posture::Sitting);
        const auto walk = AnimationPlaybackPlanner::build(g, *g.sequence(u"activity.walk_right"));
        // The final Standby_2 is not a clip of the plan but the state it loops to. The movement
        // loop Base_2_R sits at index 1.
        QCOMPARE(walk->clipNames, (QStringList{"Connect_5_R", "Base_2_R", "Connect_4_R"}));
        QCOMPARE(walk->movementLoopIndex, 1);
        QCOMPARE(walk->loopToStateId, QStringLiteral("Standby_2"));
        // Every sequence can be planned, and endPosture equals the posture it settles in.
        for (const TransitionSequence &s : g.sequences) {
            const auto plan = AnimationPlaybackPlanner::build(g, s);
            // A null plan for any sequence fails with that sequence's id.
            QVERIFY2(plan, qPrintable(s.id));
            QCOMPARE(plan->posture, s.endPosture);
        }
    }

    void profileGuardsHoldOnlyForTheirLoopType_data()
    {
        QTest::addColumn<int>("loop");
        QTest::addColumn<QList<int>>("satisfied");
        // Loop types and profiles are passed as ints that assume DefaultFull, Mini, RemoteFull and
        // Activity are 0 to 3. The DefaultFull context also meets RemoteFull's guards.
        QTest::newRow("DefaultFull") << 0 << QList<int>{0, 2};
        QTest::newRow("Mini") << 1 << QList<int>{1};
        QTest::newRow("RemoteFull") << 2 << QList<int>{2};
        QTest::newRow("Activity") << 3 << QList<int>{3};
    }

    void profileGuardsHoldOnlyForTheirLoopType()
    {
        QFETCH(int, loop);
        QFETCH(QList<int>, satisfied);
        const Graph g = TargetV5GraphFactory::create();
        const QJsonObject ctx = contextFor(Profile(loop));
        for (const ProfileDefinition &definition : g.profiles)
            QCOMPARE(guardsMatch(definition.guards, ctx), satisfied.contains(int(definition.profile)));
    }

    // The runner walks a resting pet down the ladder on the timeouts alone.
    void timeoutsDriveTheLadder_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("dueAt");
        QTest::addColumn<QString>("sequence");
        // dueAt is each timeout's minimum interval, reached because every interval draw is 0.0.
        // Full prone runs under RemoteFull (2).
        QTest::newRow("full standing") << 0 << "Standby_2" << qint64(45000) << "standing.sit";
        QTest::newRow("full sitting") << 0 << "Standby_1" << qint64(90000) << "sitting.prone";
        QTest::newRow("full prone") << 2 << "Standby_3" << qint64(180000) << "prone.sleep";
        QTest::newRow("mini standing") << 1 << "Standby_2" << qint64(45000) << "mini.sit";
        QTest::newRow("mini sitting") << 1 << "Standby_1" << qint64(90000) << "mini.restart";
    }

    void timeoutsDriveTheLadder()
    {
        QFETCH(int, profile);
        QFETCH(QString, state);
        QFETCH(qint64, dueAt);
        QFETCH(QString, sequence);
        // The idle groups fire earlier; an outcome draw of 0.99 makes each of them choose "stay".
        AnimationGraphRunner runner(std::make_shared<const Graph>(TargetV5GraphFactory::create()));
        QVERIFY(runner.enter(Profile(profile)));
        runner.notifyStableState(state);
        const QJsonObject ctx = contextFor(Profile(profile));
        QStringList fired;
        // (dueAt − 1000) / 1000 ticks of 1000 ms leave the runner one second short, for example 44
        // ticks for 45000. Idle groups fire along the way, but basis point 9900 chooses outcomes
        // with no sequence.
        for (qint64 t = 0; t < dueAt - 1000; t += 1000)
            for (const auto &d : runner.advance(1000, 0.0, 0.99, ctx, false))
                if (!d.sequenceId.isEmpty())
                    fired << d.sequenceId;
        QVERIFY(fired.isEmpty());
        // The last tick reaches dueAt. A timeout's single outcome weighs 10000, so 9900 still
        // falls inside it.
        const auto last = runner.advance(1000, 0.0, 0.99, ctx, false);
        QStringList sequences;
        for (const auto &d : last)
            sequences << d.sequenceId;
        // The check uses contains rather than equality because an idle group may fall due in the
        // same tick; for example, the sitting idle group is also due at 90000.
        QVERIFY2(sequences.contains(sequence), qPrintable(sequences.join(',')));
    }

    void outcomeDrawRanges_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<double>("draw");
        QTest::addColumn<QString>("outcome");
        // Cumulative bands for standing idle dog are groom [0, 1000), sit [1000, 2500), approach
        // [2500, 3500) and stay [3500, 10000). Each row sits on one band edge.
        QTest::newRow("groom top") << "full.standing.idle.dog" << 0.0999 << "groom";
        QTest::newRow("sit start") << "full.standing.idle.dog" << 0.1 << "sit";
        QTest::newRow("approach end") << "full.standing.idle.dog" << 0.3499 << "approach";
        QTest::newRow("stay start") << "full.standing.idle.dog" << 0.35 << "stay";
        QTest::newRow("walk end") << "activity.standing.walk" << 0.4999 << "walk";
        QTest::newRow("local start") << "activity.standing.walk" << 0.5 << "local";
        // 0.9999 is basis point 9999, still inside a timeout's single 10000 band.
        QTest::newRow("timeout at top") << "full.prone.timeout" << 0.9999 << "sleep";
    }

    void outcomeDrawRanges()
    {
        QFETCH(QString, group);
        QFETCH(double, draw);
        const Graph g = TargetV5GraphFactory::create();
        // A runner without a graph suffices because sampleOutcome only reads the group passed in.
        const AnimationGraphRunner runner;
        const CheckOutcome *outcome = runner.sampleOutcome(*g.checkGroup(group), draw);
        QVERIFY(outcome);
        QTEST(outcome->id, "outcome");
    }
};

// What a resting pet does when one check group comes due with a given outcome draw, played
// through the behaviour engine: the first clip it turns to, or the empty text when it stays.
class TestBuiltInGraphBehaviour : public QObject {
    Q_OBJECT

    using Loop = PetV5Behavior::LoopType;
    using Pet = PetV5Behavior::PetType;
    using Pose = PetV5Behavior::Posture;

    struct Outcome {
        int firstBp; // first and one past the last basis point of the outcome's range
        int endBp;
        const char *clip;
    };

    // Rows for each outcome's first and last basis point.
    static void addOutcomes(const char *group, Loop loop, Pet pet, Pose posture, double intervalDraw, qint64 dueMs,
                            std::initializer_list<Outcome> outcomes)
    {
        // Two rows per outcome, at its first and last basis point. The draw (bp + 0.5) / 10000
        // sits in the middle of that point, for example 999 → 0.09995, so rounding cannot tip it
        // into a neighbouring band.
        for (const Outcome &o : outcomes) {
            for (const int bp : {o.firstBp, o.endBp - 1}) {
                QTest::addRow("%s bp %d", group, bp)
                    << int(loop) << int(pet) << int(posture) << intervalDraw << dueMs << (bp + 0.5) / 10000.0
                    << QString::fromLatin1(o.clip);
            }
        }
    }

    // Ticks a resting engine up to the due time with a draw that chooses nothing, then draws.
    static QString firstClipAfterDraw(Loop loop, Pet pet, Pose posture, double intervalDraw, qint64 dueMs,
                                      double outcomeDraw, bool &quietBefore)
    {
        // walkAssetsAvailable and screenApproachAllowed are set so that the walk and
        // screen-approach outcomes can play.
        auto e = petbehaviortest::engineAt(posture, pet, loop);
        PetV5Behavior::AdvanceContext ctx;
        ctx.walkAssetsAvailable = true;
        ctx.screenApproachAllowed = true;
        const QString resting = e->clipName();
        // The clip and playback revision taken now are the baseline for detecting any change.
        const quint64 revision = e->playbackRevision();
        // Ticks of 1000 ms stop one second before dueMs; for example, dueMs 20000 gives 19 ticks,
        // or 19000 ms.
        for (qint64 t = 1000; t < dueMs; t += 1000)
            e->advance(1000, intervalDraw, 0.0, 0.99, ctx);
        // quietBefore holds only if nothing replayed, nothing is pending and the clip is unchanged
        // before the due tick.
        quietBefore = e->playbackRevision() == revision && !e->transitionPending() && e->clipName() == resting;
        e->advance(1000, intervalDraw, 0.0, outcomeDraw, ctx);
        // A boundary-timed decision stays pending until the current clip ends. Signalling the
        // boundary applies it, so its first clip can be read.
        if (e->transitionPending())
            e->animationBoundary();
        // An unchanged revision means the pet stayed, which is reported as the empty string.
        return e->playbackRevision() == revision ? QString() : e->clipName();
    }

private slots:
    void outcomeEdges_data()
    {
        QTest::addColumn<int>("loop");
        QTest::addColumn<int>("pet");
        QTest::addColumn<int>("posture");
        QTest::addColumn<double>("intervalDraw");
        QTest::addColumn<qint64>("dueMs");
        QTest::addColumn<double>("draw");
        QTest::addColumn<QString>("clip");
        const Loop full = Loop::DefaultFull, mini = Loop::Mini, activity = Loop::Activity;
        const Pet dog = Pet::Dog, cat = Pet::Cat;
        // Sitting pets: an interval draw of 0.5 keeps the idle checks (every 45 s) away from the
        // timeout (at 105 s).
        addOutcomes("full standing idle dog", full, dog, Pose::Standing, 0, 20000,
                    {{0, 1000, "Base_4"}, {1000, 2500, "Connect_1"}, {2500, 3500, "Interaction_3_approach"},
                     {3500, 10000, ""}});
        // dueMs 20000 is the standing idle groups' minimum interval at interval draw 0. The bands
        // follow the table weights.
        addOutcomes("full standing idle cat", full, cat, Pose::Standing, 0, 20000,
                    {{0, 1500, "Connect_1"}, {1500, 2500, "Interaction_3_approach"}, {2500, 10000, ""}});
        // The standing timeout at 45000 falls between the idle checks at 40000 and 60000, so only
        // it is due.
        addOutcomes("full standing timeout", full, dog, Pose::Standing, 0, 45000, {{0, 10000, "Connect_1"}});
        addOutcomes("full sitting idle dog", full, dog, Pose::Sitting, 0.5, 45000,
                    {{0, 800, "Connect_6"}, {800, 1600, "Connect_2"}, {1600, 10000, ""}});
        addOutcomes("full sitting idle cat", full, cat, Pose::Sitting, 0.5, 45000,
                    {{0, 1500, "Base_4"}, {1500, 2300, "Connect_6"}, {2300, 3100, "Connect_2"}, {3100, 10000, ""}});
        // By 105000 the idle checks at 45000 and 90000 have already passed with the do-nothing
        // draw.
        addOutcomes("full sitting timeout", full, dog, Pose::Sitting, 0.5, 105000, {{0, 10000, "Connect_2"}});
        addOutcomes("full prone idle", full, dog, Pose::Prone, 0, 40000,
                    {{0, 500, "Base_5"}, {500, 1500, "Connect_3"}, {1500, 10000, ""}});
        // Prone idle checks at multiples of 40000 miss 180000, so the timeout is due alone.
        addOutcomes("full prone timeout", full, dog, Pose::Prone, 0, 180000, {{0, 10000, "Connect_8"}});
        addOutcomes("full sleep idle dog", full, dog, Pose::Sleep, 0, 600000, {{0, 3000, "Connect_7"}, {3000, 10000, ""}});
        addOutcomes("full sleep idle cat", full, cat, Pose::Sleep, 0, 600000, {{0, 3000, "Connect_7"}, {3000, 10000, ""}});
        addOutcomes("mini standing timeout", mini, dog, Pose::Standing, 0, 45000, {{0, 10000, "Connect_1"}});
        // Mini's sitting timeout restarts through mini.restart, whose first clip is Base_1.
        addOutcomes("mini sitting timeout", mini, dog, Pose::Sitting, 0, 90000, {{0, 10000, "Base_1"}});
        // The local outcome's draw is turned into the local action's unit: at its first basis
        // point the dog grooms, at its last it does nothing.
        addOutcomes("activity standing walk", activity, dog, Pose::Standing, 0, 20000,
                    {{0, 5000, "Connect_5_R"}, {5000, 5001, "Base_4"}, {9999, 10000, ""}});
        addOutcomes("activity sitting idle dog", activity, dog, Pose::Sitting, 0.5, 45000,
                    {{0, 3000, "Connect_6"}, {3000, 6000, "Connect_2"}, {6000, 10000, ""}});
        addOutcomes("activity sitting idle cat", activity, cat, Pose::Sitting, 0.5, 45000,
                    {{0, 2500, "Base_4"}, {2500, 4000, "Connect_6"}, {4000, 6000, "Connect_2"}, {6000, 10000, ""}});
        addOutcomes("activity prone action", activity, dog, Pose::Prone, 0, 40000,
                    {{0, 4000, "Connect_3"}, {4000, 5000, "Base_5"}, {5000, 10000, ""}});
        addOutcomes("activity sleep idle dog", activity, dog, Pose::Sleep, 0, 600000,
                    {{0, 7000, "Connect_7"}, {7000, 10000, ""}});
        addOutcomes("activity sleep idle cat", activity, cat, Pose::Sleep, 0, 600000,
                    {{0, 7000, "Connect_7"}, {7000, 10000, ""}});
    }

    void outcomeEdges()
    {
        QFETCH(int, loop);
        QFETCH(int, pet);
        QFETCH(int, posture);
        QFETCH(double, intervalDraw);
        QFETCH(qint64, dueMs);
        QFETCH(double, draw);
        bool quietBefore = false;
        const QString clip = firstClipAfterDraw(Loop(loop), Pet(pet), Pose(posture), intervalDraw, dueMs, draw,
                                                quietBefore);
        // Fails the row when the pet moved before the check came due, since the returned clip
        // would then belong to an earlier decision.
        QVERIFY2(quietBefore, "the pet changed before the check came due");
        QTEST(clip, "clip");
    }

    // The standing local action of the activity loop: a unit x below 0.3 grooms the dog, below
    // 0.5 sits it, below 0.7 approaches the screen, else nothing; the cat sits below 0.4 and
    // approaches below 0.6. The local outcome draw u gives x = (u - 0.5) x 2.
    void localActionBands_data()
    {
        QTest::addColumn<int>("pet");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("clip");
        // e moves x a hair to each side of a band edge, so the rows show which side owns the edge;
        // for example, the dog sits at 0.3 + e.
        constexpr double e = 1e-5;
        const int dog = int(Pet::Dog), cat = int(Pet::Cat);
        QTest::newRow("dog below 0.3") << dog << 0.3 - e << "Base_4";
        QTest::newRow("dog at 0.3") << dog << 0.3 + e << "Connect_1";
        QTest::newRow("dog below 0.5") << dog << 0.5 - e << "Connect_1";
        QTest::newRow("dog at 0.5") << dog << 0.5 + e << "Interaction_3_approach";
        QTest::newRow("dog below 0.7") << dog << 0.7 - e << "Interaction_3_approach";
        QTest::newRow("dog at 0.7") << dog << 0.7 + e << "";
        QTest::newRow("cat at 0") << cat << 0.0 + e << "Connect_1";
        QTest::newRow("cat below 0.4") << cat << 0.4 - e << "Connect_1";
        QTest::newRow("cat at 0.4") << cat << 0.4 + e << "Interaction_3_approach";
        QTest::newRow("cat below 0.6") << cat << 0.6 - e << "Interaction_3_approach";
        QTest::newRow("cat at 0.6") << cat << 0.6 + e << "";
    }

    void localActionBands()
    {
        QFETCH(int, pet);
        QFETCH(double, x);
        bool quietBefore = false;
        // 0.5 + x / 2 inverts x = (u − 0.5) × 2; for example, x = 0.3 gives u = 0.65. Interval
        // draw 0 makes activity.standing.walk fall due at 20000.
        const QString clip = firstClipAfterDraw(Loop::Activity, Pet(pet), Pose::Standing, 0, 20000, 0.5 + x / 2,
                                                quietBefore);
        QVERIFY(quietBefore);
        QTEST(clip, "clip");
    }
};

// Runs both test classes from one executable, each through its own qExec call.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestBuiltInGraph tables;
    TestBuiltInGraphBehaviour behaviour;
    // Both suites always run. OR-ing their failure counts gives a non-zero exit when either one
    // failed.
    return QTest::qExec(&tables, argc, argv) | QTest::qExec(&behaviour, argc, argv);
}
#include "tst_builtingraph.moc"
