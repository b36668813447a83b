// Graph lookups, enumerator texts, the playback planner and per-profile reachability.

#include <domain/animation/AnimationPlaybackPlanner.h>
#include <domain/animation/Graph.h>

#include <QtTest>

using namespace pawsel::domain::animation;

namespace {

// A null clip means the state shows the clip named by its id; any non-null clip, even one of only
// spaces, is stored as given.
State st(const QString &id, StateKind kind, Posture posture = Posture::Standing, const QString &clip = {})
{
    return State{id, clip.isNull() ? id : clip, posture, kind, false};
}

// loopTo defaults to empty, meaning no settle state, and endPosture defaults to Unchanged.
TransitionSequence seq(const QString &id, QStringList stateIds, const QString &loopTo = {},
                       Posture endPosture = Posture::Unchanged)
{
    TransitionSequence s;
    s.id = id;
    s.stateIds = std::move(stateIds);
    s.loopToStateId = loopTo;
    s.endPosture = endPosture;
    return s;
}

// one (one-shot), walk (movement), walk2 (movement), rest (stable, sitting), play (interactive, carried)
Graph plannerGraph()
{
    // "padded" and "blank" carry whitespace clips, so the planner can be checked for keeping "
    // padded " untrimmed and refusing the clip of spaces only.
    Graph g;
    g.states = {st("one", StateKind::OneShot), st("walk", StateKind::MovementLoop), st("walk2", StateKind::MovementLoop),
                st("rest", StateKind::StableLoop, Posture::Sitting), st("play", StateKind::InteractiveLoop, Posture::Carried),
                st("padded", StateKind::OneShot, Posture::Standing, " padded "),
                st("blank", StateKind::OneShot, Posture::Standing, "   ")};
    return g;
}

} // namespace

class TestAnimationGraph : public QObject {
    Q_OBJECT

private slots:
    void lookupsMatchWholeIdsExactly()
    {
        Graph g;
        g.states = {st("Standby_2", StateKind::StableLoop)};
        g.sequences = {seq("full.entry", {"Standby_2"})};
        g.profiles = {ProfileDefinition{Profile::Mini, "full.entry", {}, {}}};
        QVERIFY(g.state(u"Standby_2"));
        // Lookups compare whole ids with no trimming and no case folding, and an empty id finds
        // nothing.
        QVERIFY(!g.state(u""));
        QVERIFY(!g.state(u"standby_2"));
        QVERIFY(!g.state(u" Standby_2"));
        QVERIFY(g.sequence(u"full.entry"));
        // Sequences and transitions are looked up separately, so a sequence's id finds no
        // transition.
        QVERIFY(!g.transition(u"full.entry"));
        QVERIFY(!g.checkGroup(u"x"));
        QVERIFY(g.profile(Profile::Mini));
        QVERIFY(!g.profile(Profile::Activity));
        // The modifiable form reaches the same record.
        g.state(u"Standby_2")->clip = QStringLiteral("changed");
        QCOMPARE(std::as_const(g).state(u"Standby_2")->clip, QStringLiteral("changed"));
    }

    void namesAndParsersRoundTrip()
    {
        // Posture values 0 to 5 map to these names in this order, and each name parses back to the
        // same value.
        const QStringList postures{"standing", "sitting", "prone", "sleeping", "carried", "unchanged"};
        for (int i = 0; i < postures.size(); ++i) {
            QCOMPARE(postureName(Posture(i)), postures.at(i));
            QCOMPARE(postureFromString(postures.at(i)), std::optional<Posture>(Posture(i)));
        }
        const QStringList profiles{"DefaultFull", "Mini", "RemoteFull", "Activity"};
        // Profile and state kind names are not compared one by one; they only have to parse back
        // to the value they came from.
        for (int i = 0; i < profiles.size(); ++i)
            QCOMPARE(profileFromString(profileName(Profile(i))), std::optional<Profile>(Profile(i)));
        QCOMPARE(profiles.at(2), profileName(Profile::RemoteFull));
        const QStringList kinds{"stable_loop", "one_shot", "movement_loop", "interactive_loop"};
        for (int i = 0; i < kinds.size(); ++i)
            QCOMPARE(stateKindFromString(stateKindName(StateKind(i))), std::optional<StateKind>(StateKind(i)));
        QCOMPARE(stateKindName(StateKind::MovementLoop), QStringLiteral("movement_loop"));
        QCOMPARE(checkKindName(CheckKind::Bernoulli), QStringLiteral("bernoulli"));
        QCOMPARE(checkKindFromString(u"categorical"), std::optional<CheckKind>(CheckKind::Categorical));
        QCOMPARE(guardOperatorName(GuardOperator::NotEquals), QStringLiteral("not_equals"));
        QCOMPARE(guardOperatorFromString(u"contains"), std::optional<GuardOperator>(GuardOperator::Contains));
        QCOMPARE(transitionTimingName(TransitionTiming::AtPlaybackBoundary), QStringLiteral("at_playback_boundary"));
        QCOMPARE(transitionTimingFromString(u"immediate"), std::optional<TransitionTiming>(TransitionTiming::Immediate));
    }

    void namesAndParsersRefuseForeignValues()
    {
        // Out-of-range values give a null name: Posture 6 is one past unchanged, and Profile 4 and
        // -1 lie outside the four profiles.
        QVERIFY(postureName(Posture(6)).isNull());
        QVERIFY(profileName(Profile(4)).isNull());
        QVERIFY(profileName(Profile(-1)).isNull());
        QVERIFY(guardOperatorName(GuardOperator(9)).isNull());
        // Parsing is exact: other case, surrounding spaces or empty text give nullopt.
        QVERIFY(!postureFromString(u"Standing"));
        QVERIFY(!postureFromString(u" standing"));
        QVERIFY(!postureFromString(u""));
        QVERIFY(!profileFromString(u"mini"));
        QVERIFY(!transitionTimingFromString(u"Immediate"));
    }

    // stateIds and loopTo form the sequence, which is built with end posture Prone. planned tells
    // whether build returns a plan; the other columns are its expected clips, movement-loop index
    // (-1 for none), settle state and posture.
    void planner_data()
    {
        QTest::addColumn<QStringList>("stateIds");
        QTest::addColumn<QString>("loopTo");
        QTest::addColumn<bool>("planned");
        QTest::addColumn<QStringList>("clips");
        QTest::addColumn<qint64>("movementIndex");
        QTest::addColumn<QString>("settle");
        QTest::addColumn<int>("posture");

        const int sitting = int(Posture::Sitting);
        const int end = int(Posture::Prone); // the sequences' endPosture in this table
        // A trailing stable state is left out of the clips and becomes the settle state, and its
        // Sitting posture replaces the sequence's Prone.
        QTest::newRow("last stable settles") << QStringList{"one", "rest"} << QString() << true << QStringList{"one"}
                                             << qint64(-1) << "rest" << sitting;
        // A loop-to state alone gives an empty clip list that still settles in rest.
        QTest::newRow("loop-to only") << QStringList{} << "rest" << true << QStringList{} << qint64(-1) << "rest" << sitting;
        // An interactive state can be the settle state, and its Carried posture is taken.
        QTest::newRow("interactive settle") << QStringList{"one"} << "play" << true << QStringList{"one"} << qint64(-1)
                                            << "play" << int(Posture::Carried);
        // With nothing to settle in, the plan keeps the sequence's own end posture, Prone.
        QTest::newRow("nothing at all") << QStringList{} << QString() << true << QStringList{} << qint64(-1) << QString()
                                        << end;
        // The index is the movement loop's place among the clips, 1 here, with one-shots allowed
        // on both sides.
        QTest::newRow("walk in the middle") << QStringList{"one", "walk", "one"} << "rest" << true
                                            << QStringList{"one", "walk", "one"} << qint64(1) << "rest" << sitting;
        QTest::newRow("no settle keeps end posture") << QStringList{"one", "walk"} << QString() << true
                                                     << QStringList{"one", "walk"} << qint64(1) << QString() << end;
        QTest::newRow("clip kept as written") << QStringList{"padded"} << "rest" << true << QStringList{" padded "}
                                              << qint64(-1) << "rest" << sitting;
        // Refused: two movement loops, a one-shot as settle state, an unknown settle or chain
        // state, a clip of spaces only, and a stable state that is not last.
        QTest::newRow("two walks") << QStringList{"walk", "walk2", "rest"} << QString() << false << QStringList{}
                                   << qint64(-1) << QString() << 0;
        QTest::newRow("loop-to one-shot") << QStringList{"one"} << "one" << false << QStringList{} << qint64(-1)
                                          << QString() << 0;
        QTest::newRow("missing settle") << QStringList{"one"} << "gone" << false << QStringList{} << qint64(-1)
                                        << QString() << 0;
        QTest::newRow("missing chain state") << QStringList{"gone", "rest"} << QString() << false << QStringList{}
                                             << qint64(-1) << QString() << 0;
        QTest::newRow("blank clip") << QStringList{"blank"} << "rest" << false << QStringList{} << qint64(-1)
                                    << QString() << 0;
        QTest::newRow("stable inside chain") << QStringList{"rest", "one"} << "play" << false << QStringList{}
                                             << qint64(-1) << QString() << 0;
    }

    void planner()
    {
        QFETCH(QStringList, stateIds);
        QFETCH(QString, loopTo);
        QFETCH(bool, planned);
        const Graph g = plannerGraph();
        // Every plan is built with end posture Prone, which is the value the rows keep as end.
        const auto plan = AnimationPlaybackPlanner::build(g, seq("s", stateIds, loopTo, Posture::Prone));
        QCOMPARE(plan.has_value(), planned);
        if (!plan)
            return;
        // QTEST compares with the named column of the current data row.
        QTEST(plan->clipNames, "clips");
        QTEST(plan->movementLoopIndex, "movementIndex");
        QTEST(plan->loopToStateId, "settle");
        QTEST(int(plan->posture), "posture");
    }

    void reachabilityFollowsOutcomesAcrossPasses()
    {
        Graph g;
        g.states = {st("a", StateKind::StableLoop), st("b", StateKind::StableLoop), st("c", StateKind::StableLoop),
                    st("d", StateKind::StableLoop), st("x", StateKind::OneShot)};
        g.sequences = {seq("entry", {"a"}), seq("toC", {"x", "c"})};
        // An outcome leads either through a sequence, named in its third field ("toC" adds x and
        // c), or straight to a state, named in its fourth field ("b").
        CheckGroup fromB{"fromB", CheckKind::Categorical, "b", {}, {CheckOutcome{"go", 10000, "toC", {}, {}}}, {}, {}};
        CheckGroup fromA{"fromA", CheckKind::Categorical, "a", {},
                         {CheckOutcome{"b", 5000, {}, "b", {}}, CheckOutcome{"never", 0, {}, "d", {}}}, {}, {}};
        CheckGroup outside{"outside", CheckKind::Categorical, "a", {}, {CheckOutcome{"d", 10000, {}, "d", {}}}, {}, {}};
        g.checkGroups = {fromB, fromA, outside};
        // fromB is listed first but only becomes eligible once fromA has added "b".
        const ProfileDefinition profile{Profile::DefaultFull, "entry", {"fromB", "missing", "fromA"}, {}};
        QCOMPARE(reachableStateIdsForProfile(g, profile), (QSet<QString>{"a", "b", "x", "c"}));

        // If the entry sequence does not exist, nothing is reachable, even though the listed
        // groups exist.
        const ProfileDefinition noEntry{Profile::Mini, "gone", {"fromA", "fromB"}, {}};
        QVERIFY(reachableStateIdsForProfile(g, noEntry).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAnimationGraph)
#include "tst_animationgraph.moc"
