// The behaviour engine's model, clip rules, session operations, tick, clip chains and walks.
// Scenarios feed ticks, draws and playback reports and check what the view is told to show.

#include "PetBehaviorTestSupport.h"

#include <domain/PetV5Behavior.h>
#include <domain/animation/TargetV5GraphFactory.h>

#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace anim = pawsel::domain::animation;
using Posture = PetV5Behavior::Posture;
using Loop = PetV5Behavior::LoopType;
using Pet = PetV5Behavior::PetType;
using namespace petbehaviortest;

namespace {

// Snapshot of what the view reads from the engine: clip, looping flag, posture, stable flag,
// whether a transition is pending, and the graph state id. COMPARE_VIEW checks it field by field,
// so a failure names the field that differs instead of one opaque mismatch.
struct View {
    QString clip;
    bool looping;
    Posture posture;
    bool stable;
    bool pending;
    QString state;
};

// Reads all six getters back to back with no call in between, so the snapshot shows one moment of
// the engine. It only reads and changes nothing.
View viewOf(const PetV5Behavior &e)
{
    return View{e.clipName(), e.looping(), e.posture(), e.stable(), e.transitionPending(), e.currentStateId()};
}

// Expands to a single statement through do/while(false), so it can follow an if without braces.
// clip_ and state_ must be string literals because they go into QStringLiteral. An empty state_
// means no graph state is recorded. A failing QCOMPARE returns from the enclosing test function,
// so the macro only works inside a void test slot.
#define COMPARE_VIEW(engine, clip_, looping_, posture_, stable_, pending_, state_)                                  \
    do {                                                                                                               \
        const View v = viewOf(engine);                                                                                 \
        QCOMPARE(v.clip, QStringLiteral(clip_));                                                                       \
        QCOMPARE(v.looping, looping_);                                                                                 \
        QCOMPARE(v.posture, posture_);                                                                                 \
        QCOMPARE(v.stable, stable_);                                                                                   \
        QCOMPARE(v.pending, pending_);                                                                                 \
        QCOMPARE(v.state, QStringLiteral(state_));                                                                     \
    } while (false)

// Forwards to the support helper with the most common setup: a standing dog in the full loop with
// the built-in clip list. Tests then treat the returned engine as already resting in its stable
// loop, as the stable views checked right after creation show.
std::unique_ptr<PetV5Behavior> restingEngine(Posture posture = Posture::Standing, Pet pet = Pet::Dog,
                                             Loop loop = Loop::DefaultFull, const QStringList &clips = builtInClips())
{
    return engineAt(posture, pet, loop, clips);
}

// Ticks of `step` ms until `total` ms have passed; returns whether any tick reported a change.
bool tickFor(PetV5Behavior &e, qint64 total, double intervalDraw, double actionDraw,
             const PetV5Behavior::AdvanceContext &ctx = {}, qint64 step = 1000)
{
    // The call comes before "|| changed" so every tick runs even after one has reported a change;
    // with the operands swapped, short-circuiting would skip all later ticks. Ticks run at t = 0,
    // step, 2·step… while t < total. For example, total 45000 with step 1000 gives 45 ticks. Total
    // 9999 with step 1000 gives 10 ticks, i.e. 10000 ms. That overshoot is why callers needing an
    // exact amount pass step equal to total.
    bool changed = false;
    for (qint64 t = 0; t < total; t += step)
        changed = e.advance(step, intervalDraw, 0.0, actionDraw, ctx) || changed;
    return changed;
}

// A small replacement graph: A and B are standing/sitting stable states, "walkL" walks left.
std::shared_ptr<anim::Graph> smallGraph(const QString &entryFirst = QStringLiteral("greet"),
                                        anim::TransitionTiming outcomeTiming = anim::TransitionTiming::AtPlaybackBoundary)
{
    // State ids deliberately differ from clip names, so tests can tell a recorded graph state
    // ("A") from the clip it shows ("Standby_2"). "greet", "approach" and "walkL" are not stable
    // loops, and "B" is the only sitting state.
    auto g = std::make_shared<anim::Graph>();
    g->states = {anim::State{"A", "Standby_2", anim::Posture::Standing, anim::StateKind::StableLoop, false},
                 anim::State{"B", "Standby_1", anim::Posture::Sitting, anim::StateKind::StableLoop, true},
                 anim::State{"greet", "Base_1", anim::Posture::Standing, anim::StateKind::OneShot, false},
                 anim::State{"walkL", "Base_2_L", anim::Posture::Standing, anim::StateKind::MovementLoop, false},
                 anim::State{"A2", "Standby_3", anim::Posture::Standing, anim::StateKind::StableLoop, false},
                 anim::State{"approach", "Interaction_3_approach", anim::Posture::Standing, anim::StateKind::OneShot, false}};
    // "entry" plays entryFirst and then settles in "A". "walk" passes through the walking state
    // between two greetings before settling in "A". "standing.approach" starts with the approach
    // clip; the replacement test uses it as an entry that cannot start.
    g->sequences = {anim::TransitionSequence{"entry", {entryFirst, "A"}, {}, anim::Posture::Standing, {}, {}},
                    anim::TransitionSequence{"walk", {"greet", "walkL", "greet", "A"}, {}, anim::Posture::Standing, {}, {}},
                    anim::TransitionSequence{"standing.approach", {"approach", "A"}, {}, anim::Posture::Standing, {}, {}}};
    // The single check group runs in state "A" and has two outcomes of equal weight. The tests
    // below show that an action draw of 0.1 selects the first outcome, which leads to sitting
    // state "B". outcomeTiming decides whether the chosen outcome waits for the playback boundary
    // or is entered at once.
    g->checkGroups = {anim::CheckGroup{"toB", anim::CheckKind::Categorical, "A", {100, 100},
                                 {anim::CheckOutcome{"b", 5000, {}, "B", {}}, anim::CheckOutcome{"a2", 5000, {}, "A2", {}}}, {},
                                 {outcomeTiming, false}}};
    // Profiles are appended in enum order 0..3, so profiles[int(Profile::X)] is the profile of X.
    // loopTypeChangeKeepsOnlyAReachableState relies on that indexing. Every profile enters through
    // "entry" and runs "toB".
    for (int p = 0; p < 4; ++p)
        g->profiles.append(anim::ProfileDefinition{anim::Profile(p), "entry", {"toB"}, {}});
    return g;
}

} // namespace

// Each slot builds its own engine, so no state carries over between tests. Data-driven slots have
// a matching _data slot that QtTest runs first to fill the rows.
class TestPetBehavior : public QObject {
    Q_OBJECT

private slots:
    // Construction alone assigns no clip and leaves the revision at 0. The posture and graph
    // profile keep their starting values, and a graph equal to the factory's built-in graph is
    // already present.
    void constructionAssignsNothing()
    {
        PetV5Behavior e;
        QVERIFY(e.clipName().isEmpty());
        QCOMPARE(e.playbackRevision(), quint64(0));
        QCOMPARE(e.posture(), Posture::Standing);
        QCOMPARE(e.graphProfile(), anim::Profile::DefaultFull);
        QVERIFY(e.animationGraphSnapshot());
        QCOMPARE(*e.animationGraphSnapshot(), anim::TargetV5GraphFactory::create());
        // Two engines hold their own copies of the same content.
        PetV5Behavior other;
        // This compares pointers, not contents: the content equality was checked above for one
        // engine, and here each engine must own a separate graph object.
        QVERIFY(other.animationGraphSnapshot() != e.animationGraphSnapshot());
    }

    // QML and the runtime reach the engine through its meta-object: names and order matter.
    void metaObjectInterface()
    {
        // propertyOffset skips the properties inherited from QObject, so only the engine's own
        // properties are listed, in declaration order.
        const QMetaObject &meta = PetV5Behavior::staticMetaObject;
        QStringList properties;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            properties << QString::fromLatin1(meta.property(i).name());
        QCOMPARE(properties, (QStringList{"petType", "loopType", "posture", "clipName", "looping",
                                          "sleepEndFramePauseEnabled", "forceInterrupt", "transitionPending", "stable",
                                          "locked", "mouseFollowing", "roaming", "roamingMovementActive",
                                          "playbackRevision"}));
        QStringList signalNames;
        QStringList invokables;
        // Overloads share a name and appear as separate meta-methods. Only consecutive duplicates
        // are collapsed, so the expected lists hold if a method's overloads sit next to each
        // other. Every non-signal method, slot or invokable, lands in the second list.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            const QString name = QString::fromLatin1(method.name());
            QStringList &list = method.methodType() == QMetaMethod::Signal ? signalNames : invokables;
            if (list.isEmpty() || list.constLast() != name)
                list << name;
        }
        QCOMPARE(signalNames, (QStringList{"petTypeChanged", "loopTypeChanged", "behaviorChanged", "playbackChanged",
                                           "sleepEndFramePauseEnabledChanged"}));
        QCOMPARE(invokables,
                 (QStringList{"setAvailableClips", "activateSession", "startFullLoop", "startAtPosture", "startWalk",
                              "animationBoundary", "playbackFailed", "finishRoamRoute", "click", "beginDrag",
                              "endDrag", "canPlayEvent", "playEvent", "wakeAndGreetForToy", "inviteForToy",
                              "requestSkillPosture", "beginToyTracking", "endToyTracking", "playFrisbeeCatch",
                              "playCatWand", "pauseForSystemLock", "prepareSystemUnlock", "restoreAfterSystemUnlock",
                              "resumeAfterSystemUnlock"}));
        // The property setter of the loop type restarts with the greeting.
        PetV5Behavior e;
        // setProperty returns true only if the property exists and could be written. The loop type
        // must therefore be writable through the meta-object, and writing it starts the loop with
        // its greeting.
        QVERIFY(e.setProperty("loopType", QVariant::fromValue(Loop::Mini)));
        QCOMPARE(e.loopType(), Loop::Mini);
        QCOMPARE(e.clipName(), QStringLiteral("Base_1"));
    }

    // Each row maps a raw list to the list expected after normalization: names trimmed, blanks
    // dropped, duplicates removed after trimming, case-sensitive, first-occurrence order kept.
    void normalizedNames_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("duplicates, padding, empty") << QStringList{"Standby_2", "Standby_2 ", "", "  "}
                                                    << QStringList{"Standby_2"};
        // " b" trims to "b", so the later "b" is dropped as a duplicate. "a" and "A" both stay,
        // because the comparison keeps case.
        QTest::newRow("case kept distinct, order kept") << QStringList{" b", "a", "A", "b"}
                                                        << QStringList{"b", "a", "A"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }

    void normalizedNames()
    {
        QFETCH(QStringList, input);
        // QTEST fetches the "expected" column of the current row and compares it with the free
        // function's result.
        QTEST(normalizedClipNames(input), "expected");
    }

    // Checks a start with greeting: one assignment with both signals emitted once, then the
    // boundary that moves to the queued loop. The revision counts clip assignments.
    void greetingSettlesIntoStandingLoop()
    {
        PetV5Behavior e;
        QSignalSpy playback(&e, &PetV5Behavior::playbackChanged);
        QSignalSpy behavior(&e, &PetV5Behavior::behaviorChanged);
        // true asks for the greeting; startWithoutGreeting passes false and lands directly in the
        // loop.
        e.startFullLoop(true);
        // Before any clip list every clip counts as available.
        COMPARE_VIEW(e, "Base_1", false, Posture::Standing, false, false, "");
        QVERIFY(e.forceInterrupt());
        QCOMPARE(e.queuedClips(), QStringList{"Standby_2"});
        QCOMPARE(e.playbackRevision(), quint64(1));
        QCOMPARE(playback.count(), 1);
        QCOMPARE(behavior.count(), 1);
        // Reporting the end of the one-shot greeting makes the queued loop current. That is a
        // second assignment, so the revision becomes 2, and the pet becomes stable in graph state
        // "Standby_2".
        e.animationBoundary();
        COMPARE_VIEW(e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        QCOMPARE(e.playbackRevision(), quint64(2));
        QVERIFY(e.forceInterrupt());
        // A looping stable clip that reaches its end just repeats.
        e.animationBoundary();
        QCOMPARE(e.playbackRevision(), quint64(2));
    }

    void startWithoutGreeting()
    {
        PetV5Behavior e;
        e.startFullLoop(false);
        // Without the greeting the stable loop is the first and only assignment, so the revision
        // is 1.
        COMPARE_VIEW(e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        QCOMPARE(e.playbackRevision(), quint64(1));
    }

    // Postures are stored as int and cast back with Posture(posture) in the test. Each row gives
    // the clip, the looping and force flags, and the state id expected after startAtPosture.
    void stablePostures_data()
    {
        QTest::addColumn<int>("posture");
        QTest::addColumn<bool>("sleepHold");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("looping");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("state");
        QTest::newRow("standing") << int(Posture::Standing) << false << "Standby_2" << true << true << "Standby_2";
        QTest::newRow("sitting") << int(Posture::Sitting) << false << "Standby_1" << true << true << "Standby_1";
        QTest::newRow("prone") << int(Posture::Prone) << false << "Standby_3" << true << true << "Standby_3";
        QTest::newRow("sleep") << int(Posture::Sleep) << false << "Base_3" << true << true << "Base_3";
        // With the sleep hold enabled the sleep clip is assigned to play once rather than loop;
        // forcing stays on, as with the other stable postures.
        QTest::newRow("sleep with hold plays once") << int(Posture::Sleep) << true << "Base_3" << false << true
                                                    << "Base_3";
        // No stable graph state for carried: the interactive loop is played without the graph path.
        QTest::newRow("carried") << int(Posture::Carried) << false << "Pick_up_2" << true << false << "Pick_up_2";
    }

    void stablePostures()
    {
        QFETCH(int, posture);
        QFETCH(bool, sleepHold);
        PetV5Behavior e;
        // Set before startAtPosture so the very first assignment already sees the hold setting.
        e.setSleepEndFramePauseEnabled(sleepHold);
        e.startAtPosture(Posture(posture));
        QTEST(e.clipName(), "clip");
        QTEST(e.looping(), "looping");
        QTEST(e.forceInterrupt(), "force");
        QTEST(e.currentStateId(), "state");
        QCOMPARE(e.posture(), Posture(posture));
        QVERIFY(e.stable());
    }

    void postureOutsideTheEnumerationStands()
    {
        PetV5Behavior e;
        // 9 and -1 are outside the enumeration; both fall back to the standing loop and report
        // standing.
        e.startAtPosture(Posture(9));
        COMPARE_VIEW(e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        e.startAtPosture(Posture(-1));
        QCOMPARE(e.posture(), Posture::Standing);
    }

    void unavailableClipsAreSubstituted()
    {
        // Only the standing loop exists: the greeting is skipped, a drag shows the standing loop
        // looping, and the landing clip is replaced by the clip already on screen.
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, {"Standby_2"});
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        e->beginDrag();
        QCOMPARE(e->clipName(), QStringLiteral("Standby_2"));
        QVERIFY(e->looping());
        e->endDrag();
        QCOMPARE(e->clipName(), QStringLiteral("Standby_2"));
        QVERIFY(e->looping());
        // Asked for sitting without a sitting clip, the pet stands.
        e->startAtPosture(Posture::Sitting);
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");

        // No clip at all: nothing is assigned and the revision stays.
        PetV5Behavior empty;
        empty.activateSession({}, true);
        QVERIFY(empty.clipName().isEmpty());
        const quint64 revision = empty.playbackRevision();
        QSignalSpy playback(&empty, &PetV5Behavior::playbackChanged);
        QSignalSpy behavior(&empty, &PetV5Behavior::behaviorChanged);
        empty.beginDrag();
        QCOMPARE(empty.playbackRevision(), revision);
        QCOMPARE(playback.count(), 0);
        // Only "at least once" is checked for behaviorChanged, while playbackChanged must stay
        // silent because no clip was assigned.
        QVERIFY(behavior.count() >= 1);
    }

    // When every clip goes away the safe chain has nothing to play: the clip that no longer
    // exists leaves the screen instead of staying there.
    void emptyClipListClearsWhatIsShown_data()
    {
        QTest::addColumn<int>("loop");
        QTest::addColumn<bool>("walking");
        QTest::newRow("full loop resting") << int(Loop::DefaultFull) << false;
        QTest::newRow("mini loop") << int(Loop::Mini) << false;
        QTest::newRow("walk loop") << int(Loop::Activity) << true;
    }
    void emptyClipListClearsWhatIsShown()
    {
        QFETCH(int, loop);
        QFETCH(bool, walking);
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop(loop));
        if (walking) {
            e->startWalk();
            // The boundary ends the walk's start clip, so movement is active when the list is
            // cleared.
            e->animationBoundary();
            QVERIFY(e->roamingMovementActive());
        }
        QVERIFY(!e->clipName().isEmpty());
        QSignalSpy playback(e.get(), &PetV5Behavior::playbackChanged);
        // Dropping every clip must clear the clip, stop roaming and emit playbackChanged; the
        // count is only required to be at least one.
        e->setAvailableClips({});
        QVERIFY2(e->clipName().isEmpty(), qPrintable(e->clipName()));
        QVERIFY(!e->roaming());
        QVERIFY(playback.count() >= 1);
        // Asking for a clip that does not exist changes nothing any more.
        const quint64 revision = e->playbackRevision();
        e->beginDrag();
        e->endDrag();
        QCOMPARE(e->playbackRevision(), revision);
        QVERIFY(e->clipName().isEmpty());
        // A clip list again brings the pet back.
        e->setAvailableClips(builtInClips());
        e->startFullLoop(true);
        QVERIFY(!e->clipName().isEmpty());
    }

    void clipListChanges()
    {
        auto e = restingEngine();
        QSignalSpy behavior(e.get(), &PetV5Behavior::behaviorChanged);
        const quint64 revision = e->playbackRevision();
        e->setAvailableClips(builtInClips());
        // An identical list emits nothing, and the revision checked below must not move either.
        QCOMPARE(behavior.count(), 0); // same list: nothing
        const QStringList clips = builtInClips();
        // Built from reverse iterators, this holds the same names in the opposite order.
        const QStringList reversed(clips.crbegin(), clips.crend());
        e->setAvailableClips(reversed);
        QCOMPARE(behavior.count(), 1); // another order counts as a change; the clip stays
        QCOMPARE(e->playbackRevision(), revision);
        QCOMPARE(e->availableClips(), reversed);
        // The clip on screen disappears: the loop restarts with its greeting.
        e->setAvailableClips({"Base_1", "Standby_1"});
        COMPARE_VIEW(*e, "Base_1", false, Posture::Standing, false, false, "");
        QVERIFY(e->queuedClips().isEmpty());
    }

    void loopTypeChanges()
    {
        auto e = restingEngine();
        QSignalSpy loopChanged(e.get(), &PetV5Behavior::loopTypeChanged);
        const quint64 revision = e->playbackRevision();
        // Switching between two full loops keeps the current state and clip, so only
        // loopTypeChanged fires and the revision stays.
        e->setLoopType(Loop::RemoteFull);
        QCOMPARE(loopChanged.count(), 1);
        QCOMPARE(e->playbackRevision(), revision);
        QCOMPARE(e->currentStateId(), QStringLiteral("Standby_2"));
        // The checks resume in the kept state: the standing timeout fires after 45 s.
        tickFor(*e, 45000, 0.0, 0.99);
        QVERIFY(e->transitionPending());

        e->setLoopType(Loop::RemoteFull); // same type with a clip: nothing
        QCOMPARE(loopChanged.count(), 1);
        // Unlike the switch between full loops, entering Mini restarts with the greeting, and the
        // graph profile follows the loop type.
        e->setLoopType(Loop::Mini); // to or from Mini restarts, with the greeting
        COMPARE_VIEW(*e, "Base_1", false, Posture::Standing, false, false, "");
        QCOMPARE(e->graphProfile(), anim::Profile::Mini);

        PetV5Behavior fresh;
        // A fresh engine has no clip yet, so even the unchanged type starts the loop and assigns
        // the greeting.
        fresh.setLoopType(Loop::DefaultFull); // same type, no clip yet: starts the loop
        QCOMPARE(fresh.clipName(), QStringLiteral("Base_1"));
    }

    void sleepHoldSwitch()
    {
        auto e = restingEngine(Posture::Sleep);
        QSignalSpy changed(e.get(), &PetV5Behavior::sleepEndFramePauseEnabledChanged);
        const quint64 revision = e->playbackRevision();
        // Enabling the hold while sleeping reassigns the sleep clip (revision + 1) as non-looping
        // and forced; the hold timer does not start yet.
        e->setSleepEndFramePauseEnabled(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(e->playbackRevision(), revision + 1);
        QVERIFY(!e->looping());
        QVERIFY(e->forceInterrupt());
        // The clip's end starts the hold; the tick replays the clip once when it runs out.
        e->animationBoundary();
        QCOMPARE(e->sleepHoldRemainingMilliseconds(), qint64(60000));
        // 59999 ms leave 1 ms of hold, so nothing changes. The next 1 ms tick reaches 60000 and
        // replays the clip once (revision + 2), unforced, with the hold reported as -1.
        QVERIFY(!e->advance(59999, 0.99, 0, 0.99));
        QCOMPARE(e->playbackRevision(), revision + 1);
        QVERIFY(e->advance(1, 0.99, 0, 0.99));
        QCOMPARE(e->playbackRevision(), revision + 2);
        QCOMPARE(e->clipName(), QStringLiteral("Base_3"));
        QVERIFY(!e->looping());
        QVERIFY(!e->forceInterrupt());
        QCOMPARE(e->sleepHoldRemainingMilliseconds(), qint64(-1));
        e->setSleepEndFramePauseEnabled(true); // unchanged: nothing
        QCOMPARE(changed.count(), 1);
        // Turning the hold off makes the sleep clip loop again.
        e->setSleepEndFramePauseEnabled(false);
        QVERIFY(e->looping());
    }

    void replaceAndRestoreGraph()
    {
        // "Base_2_L" is added because the small graph's walking state uses it and replacements are
        // checked against the clip list.
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull,
                               builtInClips() + QStringList{"Base_2_L"});
        const anim::GraphPtr builtIn = e->animationGraphSnapshot();
        QVERIFY(!e->replaceAnimationGraph(nullptr));

        auto invalid = smallGraph();
        // A clip name of only a space is rejected before any clip-list check.
        invalid->states[0].clip = QStringLiteral(" ");
        QVERIFY(!e->replaceAnimationGraph(invalid));

        auto missingClip = smallGraph();
        // states[2] is "greet", the first clip of the entry. The refusal must leave both the
        // revision and the graph pointer as they were.
        missingClip->states[2].clip = QStringLiteral("NotInPackage");
        const quint64 revision = e->playbackRevision();
        QVERIFY(!e->replaceAnimationGraph(missingClip));
        QCOMPARE(e->playbackRevision(), revision); // the running loop is untouched
        QCOMPARE(e->animationGraphSnapshot(), builtIn);
        // The state the entry settles into must be playable too.
        auto missingSettleClip = smallGraph();
        // states[0] is "A", the state the entry settles into; it is checked like the clips the
        // chain plays.
        missingSettleClip->states[0].clip = QStringLiteral("NotInPackage");
        QVERIFY(!e->replaceAnimationGraph(missingSettleClip));
        QCOMPARE(e->playbackRevision(), revision);
        QCOMPARE(e->animationGraphSnapshot(), builtIn);

        // Passes the checks but its entry cannot start (an approach entry while approaching is not
        // allowed by the clip list): refused, and the previous graph runs again from its entry.
        auto approachEntry = smallGraph();
        approachEntry->profiles[0].entrySequenceId = QStringLiteral("standing.approach");
        // This engine never got a clip list, so every clip counts as available, including the
        // approach clip the entry needs. The refusal here is therefore not about missing clips.
        PetV5Behavior unrestricted;
        unrestricted.startFullLoop(false);
        // On refusal the built-in graph runs again from its entry: greeting first, the standing
        // loop queued, and no pending graph state.
        QVERIFY(!unrestricted.replaceAnimationGraph(approachEntry));
        QCOMPARE(unrestricted.clipName(), QStringLiteral("Base_1"));
        QVERIFY(*unrestricted.animationGraphSnapshot() == anim::TargetV5GraphFactory::create());
        // The built-in graph restarts as its full loop: the greeting ends in the queued standing loop.
        QCOMPARE(unrestricted.queuedClips(), QStringList{"Standby_2"});
        QVERIFY(unrestricted.pendingStateId().isEmpty());
        // A replacement graph that ran before is the one rolled back to, restarted from its entry.
        const auto previous = smallGraph();
        QVERIFY(unrestricted.replaceAnimationGraph(previous));
        unrestricted.animationBoundary();
        QVERIFY(!unrestricted.replaceAnimationGraph(approachEntry));
        QCOMPARE(unrestricted.animationGraphSnapshot(), anim::GraphPtr(previous));
        COMPARE_VIEW(unrestricted, "Base_1", false, Posture::Standing, false, false, "");
        QCOMPARE(unrestricted.pendingStateId(), QStringLiteral("A"));

        // The snapshot compares as a shared pointer, so the engine keeps the very object passed
        // in. The replacement starts at once with its entry greeting.
        const auto small = smallGraph();
        QVERIFY(e->replaceAnimationGraph(small));
        QCOMPARE(e->animationGraphSnapshot(), anim::GraphPtr(small));
        COMPARE_VIEW(*e, "Base_1", false, Posture::Standing, false, false, "");
        e->animationBoundary();
        // The graph state is reported by id ("A"), not by clip, unlike the built-in graph where
        // the ids checked above equal the clip names.
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "A");

        // Restoring returns the same built-in object taken before the replacement and restarts
        // with the greeting.
        e->restoreDefaultAnimationGraph();
        QCOMPARE(e->animationGraphSnapshot(), builtIn);
        QCOMPARE(e->clipName(), QStringLiteral("Base_1"));
    }

    void outcomeTargetingAnotherStableState()
    {
        // Boundary timing: the empty chain waits for the loop's end, then enters the state.
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(smallGraph(QStringLiteral("greet"))));
        e->animationBoundary();
        QCOMPARE(e->currentStateId(), QStringLiteral("A"));
        // The group's timer runs out within 100 ms, and draw 0.1 picks the outcome into "B". With
        // boundary timing the tick only marks the transition pending while the standing loop keeps
        // playing.
        QVERIFY(e->advance(100, 0.0, 0, 0.1));
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, true, "A");
        e->animationBoundary();
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "B");

        // Immediate timing enters at once.
        auto f = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        // The same graph with Immediate timing: the tick itself enters "B" without waiting for a
        // boundary.
        QVERIFY(f->replaceAnimationGraph(smallGraph(QStringLiteral("greet"), anim::TransitionTiming::Immediate)));
        f->animationBoundary();
        QVERIFY(f->advance(100, 0.0, 0, 0.1));
        COMPARE_VIEW(*f, "Standby_1", true, Posture::Sitting, true, false, "B");

        // Two unanchored stable states of one posture: no graph state is chosen, the posture's
        // stable clip is played without forcing.
        f->startAtPosture(Posture::Standing);
        QCOMPARE(f->clipName(), QStringLiteral("Standby_2"));
        QVERIFY(!f->forceInterrupt());
        QCOMPARE(f->currentStateId(), QStringLiteral("A")); // the first non-one-shot state with that clip
        // The runner counts down in that state: its check group fires.
        QVERIFY(f->advance(100, 0.0, 0, 0.1));
        QCOMPARE(f->currentStateId(), QStringLiteral("B"));
    }

    void checksKeepRunningOnlyWithinOnePosture_data()
    {
        QTest::addColumn<QString>("settleState");
        QTest::addColumn<int>("posture");
        QTest::addColumn<bool>("keep");
        QTest::newRow("into another standing state") << "A2" << int(anim::Posture::Standing) << true;
        QTest::newRow("into sitting") << "B" << int(anim::Posture::Sitting) << false;
    }

    void checksKeepRunningOnlyWithinOnePosture()
    {
        QFETCH(QString, settleState);
        QFETCH(int, posture);
        auto g = smallGraph();
        // The added chain ends in the row's settle state with the keep-checks flag set. It
        // replaces both outcomes with one outcome of weight 10000, so draw 0.5 selects it.
        g->sequences.append(anim::TransitionSequence{"keepInto", {"greet", settleState}, {}, anim::Posture(posture), {},
                                                     {anim::TransitionTiming::AtPlaybackBoundary, true}});
        g->checkGroups[0].outcomes = {anim::CheckOutcome{"x", 10000, "keepInto", {}, {}}};
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(g));
        e->animationBoundary();
        QCOMPARE(e->currentStateId(), QStringLiteral("A"));
        QVERIFY(e->advance(100, 0.0, 0, 0.5));
        QVERIFY(e->transitionPending());
        QCOMPARE(e->pendingStateId(), settleState);
        // The keep-checks policy holds only for a chain that ends in the posture the pet has.
        QTEST(e->keepChecksRunning(), "keep");
    }

    void stableStateOfAPosture_data()
    {
        QTest::addColumn<QString>("anchor"); // standing state marked as recovery anchor, or none
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("force");
        // Two reachable standing states and no anchor: no graph state is chosen; the standing clip
        // is played and the first state showing it is recorded.
        QTest::newRow("ambiguous") << QString() << "Standby_2" << "A" << false;
        QTest::newRow("the anchor wins") << "A2" << "Standby_3" << "A2" << true;
        QTest::newRow("the other anchor") << "A" << "Standby_2" << "A" << true;
    }

    void stableStateOfAPosture()
    {
        QFETCH(QString, anchor);
        auto g = smallGraph();
        // state() is dereferenced directly, so the anchor id must name a state of the graph. An
        // empty anchor leaves both standing states unanchored.
        if (!anchor.isEmpty())
            g->state(anchor)->recoveryAnchor = true;
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(g));
        // With no anchor the lookup returns an empty id because "A" and "A2" are both reachable
        // standing states. With an anchor it returns that state.
        QCOMPARE(e->stableGraphStateIdForPosture(Posture::Standing), anchor);
        e->startAtPosture(Posture::Standing);
        QTEST(e->clipName(), "clip");
        QTEST(e->currentStateId(), "state");
        QTEST(e->forceInterrupt(), "force");
        QVERIFY(e->looping());
    }

    void lastClipIsPlayedWhenAStateFollows()
    {
        // A chain whose last clip is the stable clip of its posture plays it once when a graph
        // state is to be entered afterwards; only without one does it become the stable state.
        auto g = smallGraph();
        // "showSit" is a one-shot state showing the sitting loop clip. "entry2" names "B" as the
        // state to enter after the chain, which ends in "showSit".
        g->states.append(anim::State{"showSit", "Standby_1", anim::Posture::Sitting, anim::StateKind::OneShot, false});
        g->sequences.append(anim::TransitionSequence{"entry2", {"greet", "showSit"}, "B", anim::Posture::Sitting, {}, {}});
        g->profiles[0].entrySequenceId = QStringLiteral("entry2");
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(g));
        COMPARE_VIEW(*e, "Base_1", false, Posture::Standing, false, false, "");
        e->animationBoundary();
        // The last clip plays once: not looping, not forced, and the posture still standing
        // because the chain has not settled yet.
        COMPARE_VIEW(*e, "Standby_1", false, Posture::Standing, false, false, "");
        QVERIFY(!e->forceInterrupt());
        e->animationBoundary();
        // Only after that clip's end does "B" become the stable state: looping, sitting and
        // forced.
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "B");
        QVERIFY(e->forceInterrupt());
    }

    void commandsNeedAStandingStateOnAReplacementGraph()
    {
        // In the small graph the two standing states carry no anchor: resting in the sitting state
        // "B", no standing state can be chosen, so click, drag and standing events are refused.
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(smallGraph()));
        e->animationBoundary();
        // Same steps as outcomeTargetingAnotherStableState: settle in "A", draw 0.1 into "B",
        // boundary to enter it.
        QVERIFY(e->advance(100, 0.0, 0, 0.1));
        e->animationBoundary();
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "B");
        QVERIFY(e->stableGraphStateIdForPosture(Posture::Standing).isEmpty());
        const quint64 revision = e->playbackRevision();
        e->click();
        e->beginDrag();
        // The refused drag never starts, and neither does the event, so the revision checked below
        // stays.
        QVERIFY(!e->dragging());
        QVERIFY(!e->canPlayEvent("Base_1"));
        QVERIFY(!e->playEvent("Base_1"));
        QCOMPARE(e->playbackRevision(), revision);
        // The built-in graph always lets them through, falling back to the stable clip.
        e->restoreDefaultAnimationGraph();
        // The boundary ends the restored graph's greeting before the click, which is expected to
        // play "Base_5".
        e->animationBoundary();
        e->click();
        QCOMPARE(e->clipName(), QStringLiteral("Base_5"));
    }

    void loopTypeChangeKeepsOnlyAReachableState()
    {
        // RemoteFull runs no check group of the small graph, so "B" is out of its reach.
        auto g = smallGraph();
        // Indexing by the enum value works because smallGraph appends profiles in enum order.
        g->profiles[int(anim::Profile::RemoteFull)].checkGroupIds.clear();
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(g));
        e->animationBoundary();
        // "A" is reached through the entry in every profile, so it is kept without a restart.
        e->setLoopType(Loop::Activity); // "A" is reachable in every profile: kept
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "A");
        QVERIFY(e->advance(100, 0.0, 0, 0.1));
        e->animationBoundary();
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "B");
        const quint64 revision = e->playbackRevision();
        e->setLoopType(Loop::RemoteFull);
        // "B" is reached only through "toB", which RemoteFull no longer runs, so the loop restarts
        // from the entry. That is one new assignment.
        QCOMPARE(e->playbackRevision(), revision + 1); // restarted from the entry with its greeting
        // The posture changes when the entry chain settles.
        COMPARE_VIEW(*e, "Base_1", false, Posture::Sitting, false, false, "");
        QCOMPARE(e->pendingStateId(), QStringLiteral("A"));
        QCOMPARE(e->animationGraphSnapshot(), anim::GraphPtr(g));
    }

    void stateWithoutPostureIsNoRestingCandidate()
    {
        // "U" is a reachable stable loop without a posture of its own: it never competes with "A".
        auto g = smallGraph();
        // Its posture is Unchanged. The second outcome now leads to "U", so "A2" is no longer
        // reached by any outcome.
        g->states.append(anim::State{"U", "Standby_3", anim::Posture::Unchanged, anim::StateKind::StableLoop, false});
        g->checkGroups[0].outcomes[1].targetStateId = QStringLiteral("U");
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{"Base_2_L"});
        QVERIFY(e->replaceAnimationGraph(g));
        e->animationBoundary();
        QVERIFY(e->advance(100, 0.0, 0, 0.1));
        e->animationBoundary();
        QCOMPARE(e->currentStateId(), QStringLiteral("B"));
        // "U" is excluded for having no posture and "A2" is unreachable, so "A" is the only
        // standing candidate. It is returned even without an anchor, unlike the ambiguous case in
        // stableStateOfAPosture.
        QCOMPARE(e->stableGraphStateIdForPosture(Posture::Standing), QStringLiteral("A"));
    }

    // ---- the tick --------------------------------------------------------------------------

    void zeroOrNegativeTicksChangeNothing()
    {
        auto e = restingEngine(Posture::Sitting);
        // The cooldown starts at 30000 ms and must read exactly that after all three calls.
        e->startMouseGazeCooldown();
        QVERIFY(!e->advance(0, 0.5, 0, 0.5));
        QVERIFY(!e->advance(-1000, 0.5, 0, 0.5));
        // The most negative qint64, whose negation does not fit in the type, must be treated like
        // any other non-positive tick.
        QVERIFY(!e->advance(std::numeric_limits<qint64>::min(), 0.5, 0, 0.5));
        QCOMPARE(e->gazeCooldownRemainingMilliseconds(), qint64(30000));
    }

    void hugeTicksDoNotOverflow()
    {
        constexpr qint64 huge = std::numeric_limits<qint64>::max();
        auto gazing = restingEngine(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        // A 33 ms tick with movement above the threshold starts the gaze, which toy tracking
        // needs.
        gazing->advance(33, 0.5, 0, 0.5, moved);
        QVERIFY(gazing->beginToyTracking()); // a toy gaze never ends by time, so its timer keeps adding
        // Two maximal ticks would overflow a plain sum of elapsed time. The test only requires the
        // gaze to survive them.
        gazing->advance(huge, 0.5, 0, 0.5);
        gazing->advance(huge, 0.5, 0, 0.5);
        QVERIFY(gazing->mouseFollowing());

        auto sleeping = restingEngine(Posture::Sleep);
        sleeping->setSleepEndFramePauseEnabled(true);
        sleeping->animationBoundary();
        // One maximal tick runs the 60000 ms hold out at once: the clip is replayed and the hold
        // reads -1.
        QVERIFY(sleeping->advance(huge, 0.5, 0, 0.5));
        QCOMPARE(sleeping->sleepHoldRemainingMilliseconds(), qint64(-1));
        // Draws of 1.0 after another maximal tick must still leave a clip on screen.
        sleeping->advance(huge, 1.0, 0, 1.0);
        QVERIFY(!sleeping->clipName().isEmpty());
    }

    void lockedTicksCountOnlyTheCooldown()
    {
        auto e = restingEngine(Posture::Sleep);
        e->setSleepEndFramePauseEnabled(true);
        e->animationBoundary();
        e->startMouseGazeCooldown();
        e->pauseForSystemLock();
        // While locked, a 20000 ms tick reports no change: the cooldown drops from 30000 to 10000,
        // and the sleep hold stays at its full 60000.
        QVERIFY(!e->advance(20000, 0.5, 0, 0.5));
        QCOMPARE(e->gazeCooldownRemainingMilliseconds(), qint64(10000));
        QCOMPARE(e->sleepHoldRemainingMilliseconds(), qint64(60000));
    }

    // Standing timeout, the wait for the loop's end, the chain and the new stable state.
    void standingToSittingLadder()
    {
        auto e = restingEngine();
        QSignalSpy playback(e.get(), &PetV5Behavior::playbackChanged);
        const quint64 start = e->playbackRevision();
        // 44 ticks reach 44000 ms, and no playback signal is emitted during them.
        QVERIFY(!tickFor(*e, 44000, 0.0, 0.99)); // the idle group fires twice and stays
        QCOMPARE(playback.count(), 0);
        // The 45th tick (45000 ms) fires the timeout. The chain is queued but not assigned, so the
        // revision stays at its start value.
        QVERIFY(e->advance(1000, 0.0, 0, 0.99)); // the timeout queues "standing.sit"
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, true, "Standby_2");
        QCOMPARE(e->playbackRevision(), start);
        QCOMPARE(e->targetPosture(), Posture::Sitting);
        QCOMPARE(e->pendingStateId(), QStringLiteral("Standby_1"));
        // While a chain waits the runner is not advanced and nothing else starts.
        QVERIFY(!tickFor(*e, 100000, 0.0, 0.0));
        // The first boundary starts the chain clip. The recorded state stays "Standby_2" until the
        // chain settles, and the chain clip is not forced.
        e->animationBoundary();
        COMPARE_VIEW(*e, "Connect_1", false, Posture::Standing, false, false, "Standby_2");
        QVERIFY(!e->forceInterrupt());
        e->animationBoundary();
        // Two assignments since the start: the chain clip and the sitting loop.
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "Standby_1");
        QCOMPARE(e->playbackRevision(), start + 2);
    }

    void failedLoopLetsTheNextChainStartAtOnce()
    {
        auto e = restingEngine();
        // A failed stable loop keeps its clip on screen.
        e->playbackFailed();
        QCOMPARE(e->clipName(), QStringLiteral("Standby_2"));
        // After a failure the 45 s timeout starts the chain at once and forced, instead of waiting
        // for the loop's end as in standingToSittingLadder.
        tickFor(*e, 45000, 0.0, 0.99);
        COMPARE_VIEW(*e, "Connect_1", false, Posture::Standing, false, false, "Standby_2");
        QVERIFY(e->forceInterrupt());
        // A failing chain clip counts as its end.
        e->playbackFailed();
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "Standby_1");
    }

    void gazeStartsAndEnds()
    {
        auto e = restingEngine(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        // The gaze clip loops, forced, and the pet is not stable. The recorded state stays
        // "Standby_1" and its checks keep running.
        QVERIFY(e->advance(33, 0.5, 0, 0.5, moved));
        COMPARE_VIEW(*e, "mouse_follow", true, Posture::Sitting, false, false, "Standby_1");
        QVERIFY(e->forceInterrupt());
        QVERIFY(e->mouseFollowing());
        QVERIFY(e->keepChecksRunning());
        // 9999 ms still is not enough; the next tick ends it.
        QVERIFY(!tickFor(*e, 9999, 0.99, 0.99, {}, 9999));
        QVERIFY(e->mouseFollowing());
        QVERIFY(e->advance(1, 0.99, 0, 0.99));
        COMPARE_VIEW(*e, "Standby_1", true, Posture::Sitting, true, false, "Standby_1");
        // The gaze ends at 10000 ms after its starting tick and starts the 30000 ms cooldown.
        QCOMPARE(e->gazeCooldownRemainingMilliseconds(), qint64(30000));
        // The cooldown keeps the gaze from starting again until it has run out.
        QVERIFY(!tickFor(*e, 29999, 0.99, 0.99, moved, 29999));
        QVERIFY(!e->mouseFollowing());
        // The tick that brings the cooldown to 0 may start the gaze again.
        QVERIFY(e->advance(1, 0.99, 0, 0.99, moved));
        QVERIFY(e->mouseFollowing());
    }

    void gazeEndsAfterOneMinuteOfMovement()
    {
        auto e = restingEngine(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        e->advance(1000, 0.99, 0, 0.99, moved);
        QVERIFY(e->mouseFollowing());
        // The ms of the starting tick are not counted, as in gazeStartsAndEnds: 59000 + 999 =
        // 59999, and the next 1 ms tick reaches 60000 and ends the gaze even though the pointer
        // keeps moving.
        QVERIFY(!tickFor(*e, 59000, 0.99, 0.99, moved)); // 59999 ms reached: still on
        QVERIFY(!tickFor(*e, 999, 0.99, 0.99, moved, 999));
        QVERIFY(e->mouseFollowing());
        QVERIFY(e->advance(1, 0.99, 0, 0.99, moved));
        QVERIFY(!e->mouseFollowing());
        QCOMPARE(e->clipName(), QStringLiteral("Standby_1"));
    }

    void gazeNeedsItsClip()
    {
        QStringList clips = builtInClips();
        clips.removeAll(QStringLiteral("mouse_follow"));
        auto e = restingEngine(Posture::Sitting, Pet::Dog, Loop::DefaultFull, clips);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        const quint64 revision = e->playbackRevision();
        // Not even the runner is advanced: 200 s of movement never fire the sitting timeout.
        QVERIFY(!tickFor(*e, 200000, 0.0, 0.0, moved));
        QCOMPARE(e->playbackRevision(), revision);
        QVERIFY(!e->transitionPending());
    }

    void clearingTheGazeStartsTheCooldown()
    {
        auto e = restingEngine(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        e->advance(33, 0.5, 0, 0.5, moved);
        QVERIFY(e->mouseFollowing());
        const quint64 revision = e->playbackRevision();
        e->setAvailableClips({}); // nothing left to show: the clip is cleared
        QVERIFY(e->clipName().isEmpty());
        QVERIFY(!e->looping());
        // Clearing counts as one assignment (revision + 1) and ends the gaze, which starts its
        // cooldown just as a timed end does.
        QCOMPARE(e->playbackRevision(), revision + 1);
        QCOMPARE(e->gazeCooldownRemainingMilliseconds(), qint64(30000));
    }

    void approachNeedsARestrictedClipList()
    {
        // No clip list is set, so every clip counts as available; no approach is queued and
        // nothing is deferred.
        PetV5Behavior e;
        e.startFullLoop(false);
        PetV5Behavior::AdvanceContext ctx;
        ctx.screenApproachAllowed = true;
        // 3000 basis points chooses "approach" in the dog's standing idle group.
        QVERIFY(!tickFor(e, 20000, 0.0, 0.3, ctx));
        QVERIFY(!e.transitionPending());
        QCOMPARE(e.deferredDecisionCount(), qsizetype(0));
    }

    void decisionsDuringTheGazeWaitForRest()
    {
        auto e = restingEngine(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        e->advance(1000, 0.0, 0, 0.0, moved); // gaze starts; countdowns: idle 30000, timeout 90000
        // 1000 + 29000 = 30000 ms reach the idle group, whose decision is deferred because the
        // gaze is active.
        tickFor(*e, 29000, 0.0, 0.0, moved);
        QCOMPARE(e->deferredDecisionCount(), qsizetype(1)); // "stand" of the sitting idle group
        QVERIFY(e->mouseFollowing());
        // The gaze ends into sitting within these ticks, but the deferred decision is still kept.
        tickFor(*e, 10000, 0.0, 0.0); // pointer still: the gaze ends into sitting
        QVERIFY(e->stable());
        QCOMPARE(e->deferredDecisionCount(), qsizetype(1));
        // The first tick at rest applies the deferred decision: standing is the target and
        // "Standby_2" the pending state.
        QVERIFY(e->advance(1000, 0.0, 0, 0.0)); // resting: the deferred decision applies first
        QCOMPARE(e->deferredDecisionCount(), qsizetype(0));
        QVERIFY(e->transitionPending());
        QCOMPARE(e->targetPosture(), Posture::Standing);
        QCOMPARE(e->pendingStateId(), QStringLiteral("Standby_2"));
    }

    void staleDeferredDecisionIsDropped()
    {
        auto e = restingEngine(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        e->advance(1000, 0.0, 0, 0.0, moved);
        tickFor(*e, 29000, 0.0, 0.0, moved);
        QCOMPARE(e->deferredDecisionCount(), qsizetype(1));
        // The click's chain takes two boundaries to end in "Standby_2", leaving the sitting state
        // the deferred decision belonged to.
        e->click(); // roll and stand up: the pet leaves the sitting state
        e->animationBoundary();
        e->animationBoundary();
        QCOMPARE(e->currentStateId(), QStringLiteral("Standby_2"));
        // That decision is dropped rather than applied, so nothing becomes pending.
        QVERIFY(!e->advance(1000, 0.99, 0, 0.99));
        QCOMPARE(e->deferredDecisionCount(), qsizetype(0));
        QVERIFY(!e->transitionPending());
    }

    void secondDecisionOfATickIsDeferred()
    {
        auto e = restingEngine();
        // One long tick fires the idle group (40 s) and the timeout (60 s): groom applies, sit waits.
        QVERIFY(e->advance(60000, 1.0, 0, 0.05));
        QCOMPARE(e->queuedClips(), QStringList{"Base_4"});
        QCOMPARE(e->deferredDecisionCount(), qsizetype(1));
        QVERIFY(e->keepChecksRunning());
        e->animationBoundary();
        QCOMPARE(e->clipName(), QStringLiteral("Base_4"));
        e->animationBoundary();
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        // Once the pet rests again, the next tick applies the deferred sit and "Standby_1" becomes
        // pending.
        QVERIFY(e->advance(33, 1.0, 0, 0.05));
        QCOMPARE(e->pendingStateId(), QStringLiteral("Standby_1"));
    }

    void activityLocalAndWalkOutcomes_data()
    {
        QTest::addColumn<int>("pet");
        QTest::addColumn<double>("draw");
        QTest::addColumn<bool>("walkPossible");
        QTest::addColumn<bool>("approachAllowed");
        // An empty queued list means the deciding tick applies nothing, so it must report no
        // change and nothing may be pending.
        QTest::addColumn<QStringList>("queued"); // empty: nothing applied
        QTest::addColumn<bool>("roaming");
        // Pets are stored as int and cast back with Pet(pet).
        const int dog = int(Pet::Dog), cat = int(Pet::Cat);
        QTest::newRow("dog local groom") << dog << 0.55 << true << false << QStringList{"Base_4"} << false;
        QTest::newRow("dog local sit") << dog << 0.70 << true << false << QStringList{"Connect_1"} << false;
        QTest::newRow("dog local approach") << dog << 0.75 << true << true
                                            << QStringList{"Interaction_3_approach"} << false;
        QTest::newRow("dog local approach refused") << dog << 0.75 << true << false << QStringList{} << false;
        QTest::newRow("dog local nothing") << dog << 0.90 << true << true << QStringList{} << false;
        QTest::newRow("cat local sit") << cat << 0.60 << true << false << QStringList{"Connect_1"} << false;
        QTest::newRow("cat local approach") << cat << 0.72 << true << true << QStringList{"Interaction_3_approach"}
                                            << false;
        QTest::newRow("cat local nothing") << cat << 0.85 << true << true << QStringList{} << false;
        // With walking possible, the same low draw that is local grooming without it starts a walk
        // instead: two clips are queued and roaming begins.
        QTest::newRow("walk") << dog << 0.10 << true << false << QStringList{"Connect_5_R", "Base_2_R"} << true;
        QTest::newRow("walk without roaming is local") << dog << 0.10 << false << false << QStringList{"Base_4"}
                                                       << false;
        QTest::newRow("walk without roaming, sit") << dog << 0.20 << false << false << QStringList{"Connect_1"}
                                                   << false;
    }

    void activityLocalAndWalkOutcomes()
    {
        QFETCH(int, pet);
        QFETCH(double, draw);
        QFETCH(bool, walkPossible);
        QFETCH(bool, approachAllowed);
        QFETCH(QStringList, queued);
        auto e = restingEngine(Posture::Standing, Pet(pet), Loop::Activity);
        PetV5Behavior::AdvanceContext ctx;
        ctx.walkAssetsAvailable = walkPossible;
        ctx.autonomousRoamEnabled = true;
        ctx.screenApproachAllowed = approachAllowed;
        // 19 ticks lead up to the 20 s decision. The revision is taken just before the 20th tick
        // so that tick's effect alone is measured.
        tickFor(*e, 19000, 0.0, draw, ctx);
        const quint64 revision = e->playbackRevision();
        const bool changed = e->advance(1000, 0.0, 0, draw, ctx);
        QCOMPARE(changed, !queued.isEmpty());
        QCOMPARE(e->queuedClips(), queued);
        QCOMPARE(e->transitionPending(), !queued.isEmpty());
        QTEST(e->roaming(), "roaming");
        QCOMPARE(e->playbackRevision(), revision); // every chain waits for the loop's end
        // Approach is pending exactly when its clip is queued, which also covers the refused row
        // where nothing is queued.
        QCOMPARE(e->screenApproachPending(), queued.contains("Interaction_3_approach"));
    }

    void walkRoute()
    {
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::Activity);
        PetV5Behavior::AdvanceContext ctx;
        ctx.walkAssetsAvailable = true;
        // The same 20 s and draw 0.1 as the "walk" row start a walk to the right.
        tickFor(*e, 20000, 0.0, 0.1, ctx);
        QVERIFY(e->roaming());
        QVERIFY(e->roamRight());
        e->animationBoundary();
        COMPARE_VIEW(*e, "Connect_5_R", false, Posture::Standing, false, false, "Standby_2");
        QVERIFY(!e->roamingMovementActive());
        // Finishing the route is ignored while the start clip plays; only the walking loop can be
        // finished.
        e->finishRoamRoute(); // the start clip still plays: nothing
        QCOMPARE(e->clipName(), QStringLiteral("Connect_5_R"));
        e->animationBoundary();
        // The walking loop is looping but not stable, and movement only becomes active here.
        COMPARE_VIEW(*e, "Base_2_R", true, Posture::Standing, false, false, "Standby_2");
        QVERIFY(e->roamingMovementActive());
        const quint64 revision = e->playbackRevision();
        e->animationBoundary();
        e->animationBoundary();
        // Each boundary reassigns the walking loop (revision + 2 after two), even though it is a
        // looping clip.
        QCOMPARE(e->playbackRevision(), revision + 2); // reassigned at every end
        QCOMPARE(e->clipName(), QStringLiteral("Base_2_R"));
        // Finishing the route plays the end clip forced, and roaming stays true until that clip's
        // end leads back to the standing loop.
        e->finishRoamRoute();
        COMPARE_VIEW(*e, "Connect_4_R", false, Posture::Standing, false, false, "Standby_2");
        QVERIFY(e->roaming());
        QVERIFY(e->forceInterrupt());
        e->animationBoundary();
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        QVERIFY(!e->roaming());
    }

    void walkOnRequestAndFailure()
    {
        auto e = restingEngine();
        e->startWalk(); // only in the activity loop
        QVERIFY(!e->roaming());
        // After this switch the view still shows the standing loop, from which the walk now
        // starts.
        e->setLoopType(Loop::Activity, false);
        e->startWalk();
        COMPARE_VIEW(*e, "Connect_5_R", false, Posture::Standing, false, false, "Standby_2");
        e->animationBoundary();
        QVERIFY(e->roamingMovementActive());
        e->playbackFailed(); // a failing walking clip ends the walk
        QCOMPARE(e->clipName(), QStringLiteral("Connect_4_R"));
        // Losing the walking clips mid-walk falls back to the safe chain at once.
        e->animationBoundary();
        e->startWalk();
        e->animationBoundary();
        QStringList noWalk = builtInClips();
        noWalk.removeAll(QStringLiteral("Connect_4_R"));
        // Removing the end clip mid-walk stops roaming and plays the greeting with the standing
        // loop queued.
        e->setAvailableClips(noWalk);
        QVERIFY(!e->roaming());
        QCOMPARE(e->clipName(), QStringLiteral("Base_1"));
        QCOMPARE(e->queuedClips(), QStringList{"Standby_2"});
        e->animationBoundary();
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
    }

    void walkingDirection_data()
    {
        QTest::addColumn<QString>("loopClip");
        QTest::addColumn<bool>("right");
        // Lower-case "_l" also counts as left, while "_L" in the middle of a name does not: only
        // the name's ending decides.
        QTest::newRow("left") << "Base_2_L" << false;
        QTest::newRow("left in lower case") << "base_2_l" << false;
        QTest::newRow("right") << "Base_2_R" << true;
        QTest::newRow("_L inside the name") << "Walk_L_1" << true;
    }

    void walkingDirection()
    {
        QFETCH(QString, loopClip);
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::DefaultFull, builtInClips() + QStringList{loopClip});
        auto g = smallGraph();
        // u"walkL" is a UTF-16 literal passed straight to the lookup, which must find the state.
        g->state(u"walkL")->clip = loopClip;
        // With "walk" as the entry, the replacement starts walking immediately, so roaming is true
        // right after it.
        g->profiles[0].entrySequenceId = QStringLiteral("walk");
        QVERIFY(e->replaceAnimationGraph(g));
        QVERIFY(e->roaming());
        QTEST(e->roamRight(), "right");
        QCOMPARE(e->walkLoopClip(), loopClip);
        // The end clips are those after the walking state: the second "greet" clip. The final
        // stable state "A" is not among them.
        QCOMPARE(e->roamEndClips(), QStringList{"Base_1"});
    }

    void screenApproachCancel()
    {
        auto e = restingEngine(Posture::Standing, Pet::Dog, Loop::Activity);
        // With nothing pending or active there is nothing to cancel, so the call returns false.
        QVERIFY(!e->cancelScreenApproach());
        PetV5Behavior::AdvanceContext ctx;
        ctx.screenApproachAllowed = true;
        // 20 s at draw 0.75 match the "dog local approach" row, so the approach is queued.
        tickFor(*e, 20000, 0.0, 0.75, ctx);
        QVERIFY(e->screenApproachPending());
        QVERIFY(e->cancelScreenApproach());
        // Cancelling a queued approach returns to the resting view at once, without a boundary.
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        tickFor(*e, 20000, 0.0, 0.75, ctx);
        // Another 20 s queue the approach again, and the boundary starts it, so this time an
        // active approach is cancelled.
        e->animationBoundary();
        QVERIFY(e->screenApproachActive());
        QVERIFY(e->cancelScreenApproach());
        COMPARE_VIEW(*e, "Standby_2", true, Posture::Standing, true, false, "Standby_2");
        // No decision from the cancelled approach is kept back.
        QCOMPARE(e->deferredDecisionCount(), qsizetype(0));
    }

    void gazeAtlasFrames_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("frame");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Every row uses 120 frames from 1 to 119 with 270° as the zero angle, so 270° maps to
        // frame 1. 90° is half a turn away, i.e. frame 60, halfway through 120. 269.9° is just
        // short of a full turn and gives the last frame, 119.
        QTest::newRow("zero angle") << 270.0 << 16 << 8 << false << 0.0 << 1;
        QTest::newRow("opposite") << 90.0 << 16 << 8 << false << 0.0 << 60;
        QTest::newRow("just below zero") << 269.9 << 16 << 8 << false << 0.0 << 119;
        // 630 = 270 + 360, so a full extra turn wraps back to frame 1.
        QTest::newRow("wraps above 360") << 630.0 << 16 << 8 << false << 0.0 << 1;
        // Reversing the direction turns 269.9° from just short of a full turn into just past zero,
        // which gives frame 1.
        QTest::newRow("reverse") << 269.9 << 16 << 8 << true << 0.0 << 1;
        // 180 + 90 = 270, so the offset moves the angle onto the zero angle.
        QTest::newRow("offset") << 180.0 << 16 << 8 << false << 90.0 << 1;
        // A grid of zero columns and rows yields frame 0.
        QTest::newRow("one cell atlas") << 123.0 << 0 << 0 << false << 0.0 << 0;
        // NaN and infinite angles or offsets yield frame 1, the zero-angle frame.
        QTest::newRow("NaN angle") << nan << 16 << 8 << false << 0.0 << 1;
        QTest::newRow("infinite angle") << inf << 16 << 8 << false << 0.0 << 1;
        QTest::newRow("infinite offset") << 90.0 << 16 << 8 << false << -inf << 1;
        // Maximal grid sizes must not change the result; this row expects the same frame as
        // "opposite".
        QTest::newRow("huge atlas") << 90.0 << std::numeric_limits<int>::max() << std::numeric_limits<int>::max()
                                    << false << 0.0 << 60;
    }

    void gazeAtlasFrames()
    {
        QFETCH(double, angle);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(bool, reverse);
        QFETCH(double, offset);
        // The fixed arguments are the frame count 120, the frames 1 and 119, and the zero angle
        // 270°. Only the row's values vary.
        QTEST(PetV5Behavior::mouseAtlasFrameForAngle(angle, columns, rows, 120, 1, 119, 270.0, reverse, offset),
              "frame");
    }

    void unusableDrawsAreHandled_data()
    {
        QTest::addColumn<double>("draw");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("negative") << -3.0;
        QTest::newRow("above one") << 42.0;
    }

    // A cat in the activity loop with decorrelated groups, walking and approach all enabled, so
    // every kind of outcome can be picked.
    void unusableDrawsAreHandled()
    {
        QFETCH(double, draw);
        auto e = restingEngine(Posture::Standing, Pet::Cat, Loop::Activity);
        PetV5Behavior::AdvanceContext ctx;
        ctx.decorrelateCheckGroups = true;
        ctx.walkAssetsAvailable = true;
        ctx.screenApproachAllowed = true;
        // Whatever the draws, the engine keeps cycling through valid states for ten minutes.
        for (int i = 0; i < 600; ++i) {
            // The same draw feeds all three draw arguments, so each row stresses every random
            // choice at once.
            e->advance(1000, draw, draw, draw, ctx);
            // Ending every clip that is not a stable loop, or that has a chain waiting, keeps
            // chains moving as a view would.
            if (!e->stable() || e->transitionPending())
                e->animationBoundary();
            if (e->roamingMovementActive())
                e->finishRoamRoute();
            QVERIFY(!e->clipName().isEmpty());
            // Every second the clip must be non-empty and one of the available clips, never a name
            // left over from an unusable draw.
            QVERIFY(e->availableClips().contains(e->clipName()));
        }
    }
};

// Runs the tests under a QCoreApplication with no GUI. The moc file is included because the
// Q_OBJECT test class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPetBehavior)
#include "tst_petbehavior.moc"
