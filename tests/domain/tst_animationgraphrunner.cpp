// The check-group runner: draws, guards, countdowns, decisions and its lifecycle.

#include <domain/animation/AnimationGraphRunner.h>

#include <QJsonArray>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace pawsel::domain::animation;

namespace {

// Unusable draw values shared by the data tables. The interval rows show that an infinite draw
// falls back like NaN and negatives, while a finite draw above one counts as one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two stable states with two groups on "rest" and one on "other".
//   fast:  categorical on rest, 100..100 ms, outcomes go (to "other", 6000) and stay (rest, 4000)
//   timer: bernoulli on rest, 250..250 ms, outcome hop (sequence "hop", 2500), guard "pet" == "dog"
//   away:  categorical on other, 50..50 ms, one outcome back to rest
std::shared_ptr<Graph> runnerGraph()
{
    // Each call builds a fresh graph, so tests that copy and edit it cannot disturb one another.
    auto g = std::make_shared<Graph>();
    // "jump" is a one-shot, non-anchor state that serves only as the first step of the hop and
    // guarded sequences. "other" sits at index 1, which is the state lifecycle removes to see the
    // stable state dropped.
    g->states = {State{"rest", "rest", Posture::Standing, StateKind::StableLoop, true},
                 State{"other", "other", Posture::Sitting, StateKind::StableLoop, true},
                 State{"jump", "jump", Posture::Standing, StateKind::OneShot, false}};
    // hop carries its own policy (Immediate, true), and a decision taken through it adopts that
    // policy instead of the group's. guarded needs a truthy "mood" key, which context() lacks.
    // hollow has no states, so a decision through it ends with an empty target.
    g->sequences = {TransitionSequence{"hop", {"jump", "rest"}, {}, Posture::Standing, {},
                                       {TransitionTiming::Immediate, true}},
                    TransitionSequence{"guarded", {"jump", "rest"}, {}, Posture::Standing,
                                       {Guard{"mood", GuardOperator::Truthy, {}}}, {}},
                    TransitionSequence{"hollow", {}, {}, Posture::Standing, {}, {}}};
    // Every interval has equal bounds, so any interval draw yields the same countdown (100, 250 or
    // 50 ms) and the scripted steps do not depend on it. fast splits the outcome draw at 6000
    // basis points: points below go to "other", the rest stay on "rest".
    g->checkGroups = {
        CheckGroup{"fast", CheckKind::Categorical, "rest", {100, 100},
                   {CheckOutcome{"go", 6000, {}, "other", {}}, CheckOutcome{"stay", 4000, {}, "rest", {}}}, {},
                   {TransitionTiming::AtPlaybackBoundary, false}},
        CheckGroup{"timer", CheckKind::Bernoulli, "rest", {250, 250}, {CheckOutcome{"hop", 2500, "hop", {}, {}}},
                   {Guard{"pet", GuardOperator::Equals, QStringLiteral("dog")}}, {}},
        CheckGroup{"away", CheckKind::Categorical, "other", {50, 50}, {CheckOutcome{"back", 10000, {}, "rest", {}}},
                   {}, {}}};
    // DefaultFull lists all three groups and requires a truthy "on". Mini lists only "away" and
    // has no guards. There is no Activity profile, so entering it fails in lifecycle.
    g->profiles = {ProfileDefinition{Profile::DefaultFull, "hop", {"fast", "timer", "away"},
                                     {Guard{"on", GuardOperator::Truthy, {}}}},
                   ProfileDefinition{Profile::Mini, "hop", {"away"}, {}}};
    return g;
}

// The defaults satisfy both DefaultFull's "on" guard and timer's pet == "dog" guard. on=false
// blocks the whole profile, while pet="cat" blocks only timer.
QJsonObject context(bool on = true, const QString &pet = QStringLiteral("dog"))
{
    return QJsonObject{{"on", on}, {"pet", pet}};
}

// Flattens decisions into "group/outcome" strings in the order the runner returned them, so list
// comparisons also pin that order.
QStringList groupsOf(const QList<AnimationGraphDecision> &decisions)
{
    QStringList ids;
    for (const auto &d : decisions)
        ids << d.checkGroupId + QLatin1Char('/') + d.outcomeId;
    return ids;
}

} // namespace

class TestAnimationGraphRunner : public QObject {
    Q_OBJECT

private slots:
    void sampleInterval_data()
    {
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<double>("draw");
        QTest::addColumn<qint64>("expected");
        // A draw of 1.0 lands on the maximum 10, even with a negative minimum.
        QTest::newRow("negative minimum raised") << qint64(-5) << qint64(10) << 1.0 << qint64(10);
        // When the maximum is below the minimum, the draw is ignored and the minimum 20 comes
        // back.
        QTest::newRow("inverted uses minimum") << qint64(20) << qint64(10) << 0.7 << qint64(20);
        // 0 + 0.5 × (1 − 0) = 0.5 rounds up to 1, while 0.49 rounds down to 0.
        QTest::newRow("half rounds away from zero") << qint64(0) << qint64(1) << 0.5 << qint64(1);
        QTest::newRow("just below half") << qint64(0) << qint64(1) << 0.49 << qint64(0);
        // NaN, negative and infinite draws all give the minimum 100. A finite 7.0 is taken as 1.0
        // and gives the maximum 200.
        QTest::newRow("NaN draw") << qint64(100) << qint64(200) << kNaN << qint64(100);
        QTest::newRow("negative draw") << qint64(100) << qint64(200) << -0.5 << qint64(100);
        QTest::newRow("infinite draw") << qint64(100) << qint64(200) << kInf << qint64(100);
        QTest::newRow("draw above one") << qint64(100) << qint64(200) << 7.0 << qint64(200);
        // 45000 + 0.5 × (60000 − 45000) = 52500.
        QTest::newRow("middle") << qint64(45000) << qint64(60000) << 0.5 << qint64(52500);
        // The whole non-negative qint64 span with draw 1.0 must return exactly the maximum,
        // without overflowing in the conversion.
        QTest::newRow("huge span stays in range")
            << qint64(0) << std::numeric_limits<qint64>::max() << 1.0 << std::numeric_limits<qint64>::max();
        // The expected value here is only a label; the test body checks a window instead. Near
        // 2^63, neighbouring doubles lie 1024 or more apart, so the exact integer is not pinned.
        QTest::newRow("huge span just below one")
            << qint64(1) << std::numeric_limits<qint64>::max() << std::nextafter(1.0, 0.0)
            << std::numeric_limits<qint64>::max() - 1023;
    }

    void sampleInterval()
    {
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(double, draw);
        const AnimationGraphRunner runner;
        const qint64 value = runner.sampleInterval(Interval{minimum, maximum}, draw);
        // For this row, any value at or below the maximum and within 4096 of it passes.
        if (QTest::currentDataTag() == QByteArray("huge span just below one")) {
            QVERIFY(value <= maximum && value > maximum - 4096);
            return;
        }
        QTEST(value, "expected");
    }

    void sampleOutcome_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<int>>("weights");
        QTest::addColumn<double>("draw");
        QTest::addColumn<int>("expected"); // index, -1 for none
        const int bern = int(CheckKind::Bernoulli);
        const int cat = int(CheckKind::Categorical);
        // Weights are basis points of 10000. A Bernoulli group takes its first outcome only when
        // the draw's basis point is strictly below that weight, so 2499 hits and 2500 misses.
        QTest::newRow("bernoulli below") << bern << QList<int>{2500} << 0.2499 << 0;
        QTest::newRow("bernoulli at weight") << bern << QList<int>{2500} << 0.25 << -1;
        // Bernoulli looks only at the first outcome. A zero first weight yields none, even though
        // the second outcome weighs 10000.
        QTest::newRow("bernoulli ignores later") << bern << QList<int>{0, 10000} << 0.1 << -1;
        // A draw of 1.0, or above it, reads as basis point 9999, which falls in the last outcome's
        // one-point band [9999, 10000).
        QTest::newRow("draw one is 9999") << cat << QList<int>{5000, 4999, 1} << 1.0 << 2;
        QTest::newRow("draw above one is 9999") << cat << QList<int>{5000, 4999, 1} << 1.5 << 2;
        // NaN and negative draws read as basis point 0. That point skips the zero-weight outcome
        // and lands in [0, 3000) of the second.
        QTest::newRow("NaN picks first positive") << cat << QList<int>{0, 3000, 7000} << kNaN << 1;
        QTest::newRow("negative picks first positive") << cat << QList<int>{0, 3000, 7000} << -0.3 << 1;
        // 0.1 is basis point 1000, the first point of the second band [1000, 10000). Band starts
        // are inclusive and ends exclusive.
        QTest::newRow("boundary belongs to next") << cat << QList<int>{1000, 9000} << 0.1 << 1;
        // Weights summing to 9000 leave [9000, 10000) uncovered. 0.9 yields none, while 0.8999
        // (point 8999) still hits the second outcome.
        QTest::newRow("short total yields none") << cat << QList<int>{4500, 4500} << 0.9 << -1;
        QTest::newRow("short total below") << cat << QList<int>{4500, 4500} << 0.8999 << 1;
        // An empty outcome list yields a null pointer.
        QTest::newRow("no outcomes") << cat << QList<int>{} << 0.5 << -1;
    }

    void sampleOutcome()
    {
        QFETCH(int, kind);
        QFETCH(QList<int>, weights);
        QFETCH(double, draw);
        QFETCH(int, expected);
        CheckGroup group;
        group.kind = CheckKind(kind);
        for (int i = 0; i < weights.size(); ++i)
            group.outcomes.append(CheckOutcome{QString::number(i), weights.at(i), "s", {}, {}});
        const AnimationGraphRunner runner;
        const CheckOutcome *outcome = runner.sampleOutcome(group, draw);
        // The result is compared by its offset into the group's own outcome storage. sampleOutcome
        // must therefore return a pointer into the list it was given.
        QCOMPARE(outcome ? int(outcome - group.outcomes.constData()) : -1, expected);
    }

    void groupRandomMatchesReference()
    {
        // Reference values computed independently from the FNV-1a + splitmix64 definition.
        QCOMPARE(groupRandom(0.5, u"full.standing.idle.dog", AnimationGraphRunner::kIntervalDrawSeed),
                 0.9633546532606505);
        // The same draw and id give a different value with the outcome seed than with the interval
        // seed, so a group's two draws are not the same number.
        QCOMPARE(groupRandom(0.5, u"full.standing.idle.dog", AnimationGraphRunner::kOutcomeDrawSeed),
                 0.31044485050614945);
        QCOMPARE(groupRandom(0.25, u"full.standing.timeout", AnimationGraphRunner::kOutcomeDrawSeed),
                 0.1934995123719867);
        // An id with a character outside ASCII must hash to a fixed value as well.
        QCOMPARE(groupRandom(0.1, u"\u732b", AnimationGraphRunner::kOutcomeDrawSeed), 0.1280676411250633);
        // An unusable draw leaves the seed alone; draws above one count as one.
        QCOMPARE(groupRandom(kNaN, u"a", AnimationGraphRunner::kIntervalDrawSeed), 0.24073659094957756);
        QCOMPARE(groupRandom(3.0, u"a", AnimationGraphRunner::kIntervalDrawSeed), 0.24435118733197392);
        QCOMPARE(groupRandom(1.0, u"a", AnimationGraphRunner::kIntervalDrawSeed), 0.24435118733197392);
        // Negative and infinite draws map to the same value as each other.
        QCOMPARE(groupRandom(-1.0, u"a", AnimationGraphRunner::kIntervalDrawSeed),
                 groupRandom(kInf, u"a", AnimationGraphRunner::kIntervalDrawSeed));
    }

    void guards_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("matches");
        // An undefined operand, used for the operators that take none.
        const QJsonValue none;
        const int eq = int(GuardOperator::Equals), ne = int(GuardOperator::NotEquals), tr = int(GuardOperator::Truthy),
                  fa = int(GuardOperator::Falsy), co = int(GuardOperator::Contains);
        QTest::newRow("equals string") << eq << "s" << QJsonValue("hello world") << true;
        // Equals is type-strict: true in the context never matches the number 1.
        QTest::newRow("equals type-strict") << eq << "t" << QJsonValue(1) << false;
        // A missing key does not equal an explicit null. NotEquals holds when the key is missing.
        QTest::newRow("equals absent vs null") << eq << "missing" << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("not equals absent") << ne << "missing" << QJsonValue(false) << true;
        QTest::newRow("truthy true") << tr << "t" << none << true;
        // Truthy rejects 0, the empty string, the empty array and null. It accepts true, a
        // non-zero number and a non-empty object.
        QTest::newRow("truthy zero") << tr << "zero" << none << false;
        QTest::newRow("truthy number") << tr << "n" << none << true;
        QTest::newRow("truthy empty string") << tr << "empty" << none << false;
        QTest::newRow("truthy empty array") << tr << "noitems" << none << false;
        QTest::newRow("truthy object") << tr << "o" << none << true;
        QTest::newRow("truthy null") << tr << "null" << none << false;
        // Falsy holds for a missing key and fails for a non-empty string.
        QTest::newRow("falsy absent") << fa << "missing" << none << true;
        QTest::newRow("falsy string") << fa << "s" << none << false;
        // On a string, Contains is a case-sensitive substring test.
        QTest::newRow("contains substring") << co << "s" << QJsonValue("lo wo") << true;
        QTest::newRow("contains case-sensitive") << co << "s" << QJsonValue("Hello") << false;
        QTest::newRow("contains non-string operand") << co << "s" << QJsonValue(5) << true;
        // On arrays, Contains compares elements by type as well as value, so the string "2" misses
        // the number 2. On objects it tests a string operand as a member key.
        QTest::newRow("contains array element") << co << "a" << QJsonValue(2) << true;
        QTest::newRow("contains array missing") << co << "a" << QJsonValue("2") << false;
        QTest::newRow("contains object member") << co << "o" << QJsonValue("k") << true;
        QTest::newRow("contains object non-string") << co << "o" << QJsonValue(1) << false;
        // A number context value contains nothing, and an operator value outside the enum never
        // matches.
        QTest::newRow("contains on number") << co << "n" << QJsonValue(3) << false;
        QTest::newRow("foreign operator") << 17 << "t" << none << false;
    }

    void guards()
    {
        QFETCH(int, op);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // One fixed context covers every JSON type the operators branch on. The key "missing" is
        // absent from it.
        const QJsonObject ctx{{"s", "hello world"},
                              {"t", true},
                              {"zero", 0},
                              {"n", 3},
                              {"empty", ""},
                              {"noitems", QJsonArray{}},
                              {"a", QJsonArray{1, 2}},
                              {"o", QJsonObject{{"k", 1}}},
                              {"null", QJsonValue::Null}};
        QTEST(guardMatches(Guard{key, GuardOperator(op), value}, ctx), "matches");
    }

    void guardListsStopAtFirstFailure()
    {
        const QJsonObject ctx{{"a", true}};
        // An empty guard list matches. A list holds only when each guard holds, so the absent "b"
        // makes the pair fail.
        QVERIFY(guardsMatch({}, ctx));
        QVERIFY(guardsMatch({Guard{"a", GuardOperator::Truthy, {}}}, ctx));
        QVERIFY(!guardsMatch({Guard{"a", GuardOperator::Truthy, {}}, Guard{"b", GuardOperator::Truthy, {}}}, ctx));
    }

    void lifecycle()
    {
        // A runner with no graph refuses to enter, ignores state notices and returns no decisions.
        AnimationGraphRunner empty;
        QVERIFY(!empty.enter(Profile::DefaultFull));
        empty.notifyStableState(u"rest");
        QVERIFY(empty.advance(1000, 0.5, 0.5, context(), false).isEmpty());

        auto graph = runnerGraph();
        AnimationGraphRunner runner(graph);
        // The graph defines no Activity profile, so entering it fails and leaves no profile
        // entered.
        QVERIFY(!runner.enter(Profile::Activity));
        QVERIFY(!runner.profileEntered());
        QVERIFY(runner.enter(Profile::DefaultFull));
        // No stable state yet: nothing counts down.
        QVERIFY(runner.advance(1000, 0.5, 0.5, context(), false).isEmpty());
        // countdown returns nullopt for a group with no countdown running.
        QVERIFY(!runner.countdown("fast"));

        runner.notifyStableState(u"rest");
        // After 40 ms the fixed intervals give 100 − 40 = 60 for fast and 250 − 40 = 210 for
        // timer. Nothing is due, so the 0.99 outcome draw goes unused.
        QVERIFY(runner.advance(40, 0.5, 0.99, context(), false).isEmpty());
        QCOMPARE(runner.countdown("fast"), std::optional<qint64>(60));
        QCOMPARE(runner.countdown("timer"), std::optional<qint64>(210));
        // The same state keeps the countdowns; another clears them.
        runner.notifyStableState(u"rest");
        QCOMPARE(runner.countdown("fast"), std::optional<qint64>(60));
        // Switching to "other" drops rest's countdowns, and "other" becomes the stable state.
        runner.notifyStableState(u"other");
        QVERIFY(!runner.countdown("fast"));
        QCOMPARE(runner.stableStateId(), QStringLiteral("other"));
        // An unknown state clears the stable state; advance then does nothing.
        runner.notifyStableState(u"nowhere");
        QVERIFY(runner.stableStateId().isEmpty());
        QVERIFY(runner.advance(100000, 0.5, 0.5, context(), false).isEmpty());

        // Swapping graphs: a graph without the entered profile clears the entry; null clears all.
        runner.enter(Profile::Mini);
        // Mini is entered and "other" set first, so the graph swaps below have a profile and a
        // state to keep or drop.
        runner.notifyStableState(u"other");
        auto withoutMini = std::make_shared<Graph>(*graph);
        // removeLast drops Mini, the last profile. The stable state survives because "other" still
        // exists in the new graph.
        withoutMini->profiles.removeLast();
        runner.replaceGraph(withoutMini);
        QVERIFY(!runner.profileEntered());
        QCOMPARE(runner.stableStateId(), QStringLiteral("other"));
        auto withoutOther = std::make_shared<Graph>(*graph);
        // Index 1 is "other"; without it, the stable state is cleared.
        withoutOther->states.removeAt(1);
        runner.replaceGraph(withoutOther);
        QVERIFY(runner.stableStateId().isEmpty());
        // A null graph drops both the snapshot and the profile entry.
        runner.replaceGraph(nullptr);
        QVERIFY(!runner.graphSnapshot());
        QVERIFY(!runner.profileEntered());
    }

    // One scripted run: each step is (elapsed, interval draw, outcome draw, context on?) -> decisions.
    void countdownsAndDecisions()
    {
        AnimationGraphRunner runner(runnerGraph());
        runner.enter(Profile::DefaultFull);
        runner.notifyStableState(u"rest");

        // One scripted tick. The interval draw is fixed at 0.0, which the equal interval bounds
        // make irrelevant.
        struct Step {
            qint64 elapsed;
            double outcomeDraw;
            bool on;
            QStringList expected;
        };
        // Timer's countdown across the steps runs 250, 151, 150, then stays at 150 while the
        // profile is blocked. It falls due at the last step, where basis point 7000 misses its
        // 2500 weight.
        const QList<Step> steps{
            {-50, 0.1, true, {}},               // negative counts as zero: countdowns created, nothing fires
            {99, 0.1, true, {}},                // fast at 1 ms
            {1, 0.1, true, {"fast/go"}},        // fast fires and re-arms at 100 (overshoot dropped)
            {500, 0.1, false, {}},              // profile guard fails: nothing counts down
            {150, 0.7, true, {"fast/stay"}},    // both due; 7000 bp is over the Bernoulli weight of "timer"
        };
        for (const Step &step : steps)
            QCOMPARE(groupsOf(runner.advance(step.elapsed, 0.0, step.outcomeDraw, context(step.on), false)),
                     step.expected);
        QCOMPARE(runner.countdown("timer"), std::optional<qint64>(250)); // re-armed although nothing was drawn
        // The decision carries the group's policy, the target and the clamped draw.
        const auto d = runner.advance(100, 0.0, 1.7, context(), false);
        QCOMPARE(d.size(), 1);
        QCOMPARE(d.first().targetStateId, QStringLiteral("rest"));
        QCOMPARE(d.first().outcomeRandomUnit, 1.0);
        // The policy comes from fast's group because "stay" names no sequence.
        QCOMPARE(d.first().policy.timing, TransitionTiming::AtPlaybackBoundary);
    }

    void sequenceDecisionsAndGuards()
    {
        auto graph = runnerGraph();
        AnimationGraphRunner runner(graph);
        runner.enter(Profile::DefaultFull);
        runner.notifyStableState(u"rest");
        // A long tick fires both groups; "timer" names a sequence, so it takes that sequence's policy
        // and its first state as the target.
        auto decisions = runner.advance(1000, 0.0, 0.1, context(), false);
        QCOMPARE(groupsOf(decisions), (QStringList{"fast/go", "timer/hop"}));
        const AnimationGraphDecision hop = decisions.at(1);
        QCOMPARE(hop.sequenceId, QStringLiteral("hop"));
        QCOMPARE(hop.targetStateId, QStringLiteral("jump"));
        QCOMPARE(hop.policy, (TransitionPolicy{TransitionTiming::Immediate, true}));
        // With decorrelation off, the raw outcome draw is passed through unchanged.
        QCOMPARE(hop.outcomeRandomUnit, 0.1);

        // A group whose guard fails still re-arms.
        decisions = runner.advance(1000, 0.0, 0.1, context(true, "cat"), false);
        QCOMPARE(groupsOf(decisions), QStringList{"fast/go"});
        QCOMPARE(runner.countdown("timer"), std::optional<qint64>(250));

        // makeDecision refusals.
        const CheckGroup &timer = graph->checkGroups.at(1);
        // The guarded sequence's truthy "mood" guard fails in context() and holds for a non-empty
        // mood string.
        QVERIFY(!runner.makeDecision(timer, CheckOutcome{"x", 1, "guarded", {}, {}}, context()));
        QVERIFY(runner.makeDecision(timer, CheckOutcome{"x", 1, "guarded", {}, {}},
                                    QJsonObject{{"mood", "happy"}}));
        // An unknown sequence, an unknown target, neither of them, or a failing outcome guard each
        // yields no decision.
        QVERIFY(!runner.makeDecision(timer, CheckOutcome{"x", 1, "absent", {}, {}}, context()));
        QVERIFY(!runner.makeDecision(timer, CheckOutcome{"x", 1, {}, "absent", {}}, context()));
        QVERIFY(!runner.makeDecision(timer, CheckOutcome{"x", 1, {}, {}, {}}, context()));
        QVERIFY(!runner.makeDecision(timer, CheckOutcome{"x", 1, {}, "rest", {Guard{"no", GuardOperator::Truthy, {}}}},
                                     context()));
        // A sequence with no states still yields a decision, with an empty target.
        const auto hollow = runner.makeDecision(timer, CheckOutcome{"x", 1, "hollow", {}, {}}, context());
        QVERIFY(hollow);
        QVERIFY(hollow->targetStateId.isEmpty());
    }

    // The groups a tick checks follow the graph in use: a replaced graph's profile decides at once,
    // also when it lists other groups under the same ids and state.
    void aReplacedGraphDecidesAtOnce()
    {
        auto graph = runnerGraph();
        AnimationGraphRunner runner(graph);
        runner.enter(Profile::DefaultFull);
        runner.notifyStableState(u"rest");
        // Baseline with the original graph: both groups fire within one 1000 ms tick.
        QCOMPARE(groupsOf(runner.advance(1000, 0.0, 0.1, context(), false)), (QStringList{"fast/go", "timer/hop"}));

        auto timerOnly = std::make_shared<Graph>(*graph);
        // The copy's DefaultFull lists only timer and swaps the "on" guard for pet == "dog", so a
        // context with on=false still passes it.
        timerOnly->profiles.first().checkGroupIds = {"timer"};
        timerOnly->profiles.first().guards = {Guard{"pet", GuardOperator::Equals, QStringLiteral("dog")}};
        graph.reset();
        runner.replaceGraph(timerOnly);
        runner.notifyStableState(u"rest");
        // Only timer decides. fast is no longer listed, and the old "on" guard no longer applies.
        QCOMPARE(groupsOf(runner.advance(1000, 0.0, 0.1, context(false), false)), QStringList{"timer/hop"});
        // A cat context fails the new profile guard, so nothing is decided.
        QVERIFY(runner.advance(1000, 0.0, 0.1, context(false, "cat"), false).isEmpty());
    }

    void decorrelatedDrawsArePerGroup()
    {
        AnimationGraphRunner runner(runnerGraph());
        runner.enter(Profile::DefaultFull);
        runner.notifyStableState(u"rest");
        // Two eligible groups: each derives its own draws from its id.
        const auto decisions = runner.advance(1000, 0.5, 0.5, context(), true);
        const double fastDraw = groupRandom(0.5, u"fast", AnimationGraphRunner::kOutcomeDrawSeed);
        QVERIFY(!decisions.isEmpty());
        QCOMPARE(decisions.first().checkGroupId, QStringLiteral("fast"));
        QCOMPARE(decisions.first().outcomeRandomUnit, fastDraw);
        // fast's "go" band ends at 6000 basis points, so its outcome follows from the derived
        // draw.
        QCOMPARE(decisions.first().outcomeId, fastDraw < 0.6 ? QStringLiteral("go") : QStringLiteral("stay"));

        // A single eligible group uses the raw draws.
        AnimationGraphRunner single(runnerGraph());
        single.enter(Profile::DefaultFull);
        // On "other" only "away" applies, so a single group falls due after its 50 ms and keeps
        // the raw 0.5.
        single.notifyStableState(u"other");
        const auto one = single.advance(50, 0.5, 0.5, context(), true);
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.first().outcomeRandomUnit, 0.5);
    }
};

// Runs the slots under a QCoreApplication, since no widgets are involved.
QTEST_GUILESS_MAIN(TestAnimationGraphRunner)
#include "tst_animationgraphrunner.moc"
