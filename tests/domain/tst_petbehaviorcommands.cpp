// The engine's commands: clicks, drags, toys, skill postures, local event clips and the
// session lock, each with its main path and its refusals.

#include "PetBehaviorTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using Posture = PetV5Behavior::Posture;
using Loop = PetV5Behavior::LoopType;
using Pet = PetV5Behavior::PetType;

using namespace petbehaviortest;

namespace {

// Advances the engine with screen approach allowed until it reports an approach as pending, for at
// most 20 advances of 1000 each. It then sends a clip boundary. clickRefusals expects the approach
// to be active after that boundary. If nothing becomes pending within the 20 steps, the boundary
// is still sent and the caller's QVERIFY on screenApproachActive fails.
void startApproach(PetV5Behavior &e)
{
    PetV5Behavior::AdvanceContext ctx;
    ctx.screenApproachAllowed = true;
    // The cap of 20 keeps the loop bounded. The loop stops as soon as an approach is pending, so
    // the boundary comes right after the tick that scheduled it.
    for (int i = 0; i < 20 && !e.screenApproachPending(); ++i)
        e.advance(1000, 0.0, 0, 0.75, ctx);
    // The approach is only pending after the loop. The caller checks that it is active once this
    // boundary has been delivered.
    e.animationBoundary();
}

} // namespace

// Each slot builds fresh engines with engineAt, so no state carries over between tests or data
// rows. A failed case shows up either as a refused command or as an unchanged playbackRevision.
class TestPetBehaviorCommands : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a pet type and a starting posture with the clip names expected from
    // playToRest, the final posture and the final state id. A sleeping cat goes Connect_7,
    // Connect_3, Connect_1 before Base_4 and ends sitting on Standby_1. A sleeping dog skips
    // Connect_1 and ends standing on Standby_2, so the pet type changes the end of the wake chain.
    void click_data()
    {
        QTest::addColumn<int>("pet");
        QTest::addColumn<int>("posture");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("endPosture");
        QTest::addColumn<QString>("endState");
        // Enums go into int columns and are cast back with Posture(...) and Pet(...) in click().
        const int dog = int(Pet::Dog), cat = int(Pet::Cat);
        QTest::newRow("sleeping cat") << cat << int(Posture::Sleep)
                                      << QStringList{"Connect_7", "Connect_3", "Connect_1", "Base_4", "Standby_1"}
                                      << int(Posture::Sitting) << "Standby_1";
        QTest::newRow("sleeping dog") << dog << int(Posture::Sleep)
                                      << QStringList{"Connect_7", "Connect_3", "Base_4", "Standby_2"}
                                      << int(Posture::Standing) << "Standby_2";
        // A sitting pet and a standing pet show the same sequence: Base_5, then Connect_3, then
        // Standby_2 standing.
        QTest::newRow("sitting") << cat << int(Posture::Sitting) << QStringList{"Base_5", "Connect_3", "Standby_2"}
                                 << int(Posture::Standing) << "Standby_2";
        QTest::newRow("standing") << dog << int(Posture::Standing) << QStringList{"Base_5", "Connect_3", "Standby_2"}
                                  << int(Posture::Standing) << "Standby_2";
    }

    void click()
    {
        QFETCH(int, pet);
        QFETCH(int, posture);
        auto e = engineAt(Posture(posture), Pet(pet));
        e->click();
        // A click must leave the engine reporting forceInterrupt as true before its clips are
        // played out.
        QVERIFY(e->forceInterrupt());
        QTEST(playToRest(*e), "shown");
        QTEST(int(e->posture()), "endPosture");
        QTEST(e->currentStateId(), "endState");
    }

    // Each case snapshots playbackRevision, issues a click and checks that the revision did not
    // move. The unchanged counter is the test's evidence that no new playback was started. The
    // refused cases are the Mini loop, the system lock, an active drag and an active screen
    // approach.
    void clickRefusals()
    {
        auto mini = engineAt(Posture::Standing, Pet::Dog, Loop::Mini);
        quint64 revision = mini->playbackRevision();
        mini->click();
        QCOMPARE(mini->playbackRevision(), revision);

        auto locked = engineAt(Posture::Sitting);
        locked->pauseForSystemLock();
        revision = locked->playbackRevision();
        locked->click();
        QCOMPARE(locked->playbackRevision(), revision);

        auto dragged = engineAt(Posture::Sitting);
        dragged->beginDrag();
        revision = dragged->playbackRevision();
        dragged->click();
        QCOMPARE(dragged->playbackRevision(), revision);

        // During a screen approach, a click, a drag and a Base_1 event are all refused. The single
        // revision check after both calls covers the click and the drag together.
        auto approaching = engineAt(Posture::Standing, Pet::Dog, Loop::Activity);
        startApproach(*approaching);
        QVERIFY(approaching->screenApproachActive());
        revision = approaching->playbackRevision();
        approaching->click();
        approaching->beginDrag();
        QVERIFY(!approaching->canPlayEvent("Base_1"));
        QCOMPARE(approaching->playbackRevision(), revision);
    }

    void drag()
    {
        auto e = engineAt(Posture::Prone);
        // Without a prior beginDrag, endDrag leaves the prone loop Standby_3 in place.
        e->endDrag(); // no drag: nothing
        QCOMPARE(e->clipName(), QStringLiteral("Standby_3"));
        e->beginDrag();
        // Picking up switches at once to the looping clip Pick_up_2 and reports the Standing
        // posture, so the drop later lands standing.
        QCOMPARE(e->clipName(), QStringLiteral("Pick_up_2"));
        QVERIFY(e->looping());
        QVERIFY(e->forceInterrupt());
        QCOMPARE(e->posture(), Posture::Standing);
        QVERIFY(e->dragging());
        // Ticks, clip ends and failures do nothing while dragged.
        const quint64 revision = e->playbackRevision();
        // A long tick of 600000 returns false while dragged. Together with the boundary and
        // failure calls below, it must leave playbackRevision unchanged.
        QVERIFY(!e->advance(600000, 0.0, 0, 0.0));
        e->animationBoundary();
        e->playbackFailed();
        QCOMPARE(e->playbackRevision(), revision);
        e->endDrag();
        QVERIFY(!e->dragging());
        // Dropping plays Pick_up_3 once, not looped, then rests on Standby_2.
        QCOMPARE(e->clipName(), QStringLiteral("Pick_up_3"));
        QVERIFY(!e->looping());
        QVERIFY(e->forceInterrupt());
        QCOMPARE(playToRest(*e), (QStringList{"Pick_up_3", "Standby_2"}));
        QCOMPARE(e->currentStateId(), QStringLiteral("Standby_2"));

        // The Mini loop refuses drags, so dragging stays false after beginDrag.
        auto mini = engineAt(Posture::Standing, Pet::Dog, Loop::Mini);
        mini->beginDrag();
        QVERIFY(!mini->dragging());
    }

    void toyTracking()
    {
        auto e = engineAt(Posture::Standing);
        // Starting toy tracking turns on both mouseFollowing and toyTracking.
        QVERIFY(e->beginToyTracking());
        QVERIFY(e->mouseFollowing());
        QVERIFY(e->toyTracking());
        // A second call while already gazing returns true and leaves tracking on.
        QVERIFY(e->beginToyTracking()); // already gazing: stays on
        // A toy gaze does not end by time.
        QVERIFY(!e->advance(120000, 0.99, 0, 0.99));
        QVERIFY(e->mouseFollowing());
        e->endToyTracking();
        QVERIFY(!e->mouseFollowing());
        QCOMPARE(e->clipName(), QStringLiteral("Standby_2"));
        // Ending the gaze returns to Standby_2 and starts a 30000 ms gaze cooldown.
        QCOMPARE(e->gazeCooldownRemainingMilliseconds(), qint64(30000));

        // Refusals: a pending chain, the Mini loop, the lock, a missing gaze clip.
        e->requestSkillPosture("sit");
        QVERIFY(!e->stable());
        QVERIFY(!e->beginToyTracking());
        QVERIFY(!engineAt(Posture::Standing, Pet::Dog, Loop::Mini)->beginToyTracking());
        auto locked = engineAt(Posture::Standing);
        locked->pauseForSystemLock();
        QVERIFY(!locked->beginToyTracking());
        // A copy of the package clip list without mouse_follow. An engine built from it has no
        // gaze clip and refuses toy tracking.
        QStringList noGaze = packageClips();
        noGaze.removeAll("mouse_follow");
        QVERIFY(!engineAt(Posture::Standing, Pet::Dog, Loop::DefaultFull, noGaze)->beginToyTracking());

        // A walking pet stops walking to watch the toy.
        auto walker = engineAt(Posture::Standing, Pet::Dog, Loop::Activity);
        walker->startWalk();
        QVERIFY(walker->roaming());
        // Toy tracking is accepted during a walk and ends the walk, so roaming turns false.
        QVERIFY(walker->beginToyTracking());
        QVERIFY(!walker->roaming());
    }

    void wakeForToy()
    {
        // Only a sleeping pet wakes for the toy. A sitting pet is refused.
        QVERIFY(!engineAt(Posture::Sitting)->wakeAndGreetForToy());
        auto e = engineAt(Posture::Sleep);
        QVERIFY(e->wakeAndGreetForToy());
        // Once the greeting is queued, a second wake and the frisbee play are both refused until
        // the chain reaches rest.
        QVERIFY(!e->wakeAndGreetForToy()); // the greeting is already on its way
        QVERIFY(!e->playFrisbeeCatch());   // and blocks the toy plays until it settles
        // The pet wakes (Connect_7), gets up (Connect_3), greets (Base_1) and rests standing on
        // Standby_2. After that, the frisbee play is accepted.
        QCOMPARE(playToRest(*e), (QStringList{"Connect_7", "Connect_3", "Base_1", "Standby_2"}));
        QCOMPARE(e->posture(), Posture::Standing);
        QVERIFY(e->playFrisbeeCatch());

        QStringList noGreeting = packageClips();
        noGreeting.removeAll("Base_1");
        // Even a sleeping pet is refused when Base_1 is absent from the package, because the
        // greeting clip is required.
        QVERIFY(!engineAt(Posture::Sleep, Pet::Dog, Loop::DefaultFull, noGreeting)->wakeAndGreetForToy());
    }

    // The clips shown before Base_1 depend on the posture. Sitting gets up with Connect_6, prone
    // with Connect_3, and standing needs nothing. Sleeping and carried pets are refused.
    void inviteForToy_data()
    {
        QTest::addColumn<int>("posture");
        QTest::addColumn<QStringList>("shown"); // empty: refused
        QTest::newRow("sitting") << int(Posture::Sitting) << QStringList{"Connect_6", "Base_1", "Standby_2"};
        QTest::newRow("prone") << int(Posture::Prone) << QStringList{"Connect_3", "Base_1", "Standby_2"};
        QTest::newRow("standing") << int(Posture::Standing) << QStringList{"Base_1", "Standby_2"};
        QTest::newRow("sleeping") << int(Posture::Sleep) << QStringList{};
        QTest::newRow("carried") << int(Posture::Carried) << QStringList{};
    }

    void inviteForToy()
    {
        QFETCH(int, posture);
        QFETCH(QStringList, shown);
        auto e = engineAt(Posture(posture));
        // The return value must match whether the row expects any clips. Refused rows stop here.
        QCOMPARE(e->inviteForToy(), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(playToRest(*e), shown);
    }

    void inviteRefusedWhileBusy()
    {
        auto e = engineAt(Posture::Standing);
        // Right after a click the pet is not resting, so the invite is refused. A toy gaze also
        // blocks it.
        e->click();
        QVERIFY(!e->inviteForToy()); // not resting
        auto gazing = engineAt(Posture::Standing);
        gazing->beginToyTracking();
        QVERIFY(!gazing->inviteForToy());
    }

    // Each pet accepts exactly one toy play: the dog the frisbee, the cat the wand.
    void toyPlays_data()
    {
        QTest::addColumn<int>("pet");
        QTest::addColumn<bool>("frisbee");
        QTest::addColumn<bool>("wand");
        QTest::newRow("dog") << int(Pet::Dog) << true << false;
        QTest::newRow("cat") << int(Pet::Cat) << false << true;
    }

    void toyPlays()
    {
        QFETCH(int, pet);
        auto frisbee = engineAt(Posture::Sitting, Pet(pet));
        QTEST(frisbee->playFrisbeeCatch(), "frisbee");
        auto wand = engineAt(Posture::Sitting, Pet(pet));
        QTEST(wand->playCatWand(), "wand");
        // Keeps the engine whose play was accepted. The other engine was refused and has nothing
        // to play out.
        auto played = Pet(pet) == Pet::Dog ? std::move(frisbee) : std::move(wand);
        const QString clip = Pet(pet) == Pet::Dog ? "Interaction_1_catch_frisbee" : "Interaction_1_wave_paw";
        QCOMPARE(playToRest(*played), (QStringList{clip, "Standby_2"}));
        // Without the clip in the package the play is refused.
        QStringList without = packageClips();
        without.removeAll(clip);
        auto missing = engineAt(Posture::Sitting, Pet(pet), Loop::DefaultFull, without);
        // With the pet's own toy clip removed, both plays are refused. The other play is refused
        // anyway by pet type.
        QVERIFY(!missing->playFrisbeeCatch() && !missing->playCatWand());
    }

    // The chain column holds what skillPostureChain returns when allowed. "hands" from standing
    // first sits with Connect_1, then plays the handshake. "away" from sitting first stands with
    // Connect_6. An unknown skill ("belly"), the wrong case ("Sit") and a carried pet are refused,
    // as is asking for the posture the pet already holds.
    void canRequestSkill_data()
    {
        QTest::addColumn<int>("posture");
        QTest::addColumn<QString>("skill");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QStringList>("chain");
        const int stand = int(Posture::Standing), sit = int(Posture::Sitting), prone = int(Posture::Prone),
                  sleep = int(Posture::Sleep), carried = int(Posture::Carried);
        QTest::newRow("sit from sleep") << sleep << "sit" << true << QStringList{"Connect_7", "Connect_3", "Connect_1"};
        QTest::newRow("sit from prone") << prone << "sit" << true << QStringList{"Connect_3", "Connect_1"};
        QTest::newRow("sit while sitting") << sit << "sit" << false << QStringList{};
        QTest::newRow("stand from sitting") << sit << "stand" << true << QStringList{"Connect_6"};
        QTest::newRow("stand while standing") << stand << "stand" << false << QStringList{};
        QTest::newRow("hands while sitting") << sit << "hands" << true << QStringList{"Interaction_2_handshake"};
        QTest::newRow("hands from standing") << stand << "hands" << true
                                             << QStringList{"Connect_1", "Interaction_2_handshake"};
        QTest::newRow("away while standing") << stand << "away" << true << QStringList{"Health_1_exit"};
        QTest::newRow("away from sitting") << sit << "away" << true << QStringList{"Connect_6", "Health_1_exit"};
        QTest::newRow("belly") << sit << "belly" << false << QStringList{};
        QTest::newRow("case matters") << stand << "Sit" << false << QStringList{};
        QTest::newRow("carried") << carried << "sit" << false << QStringList{};
    }

    void canRequestSkill()
    {
        QFETCH(int, posture);
        QFETCH(QString, skill);
        QFETCH(bool, allowed);
        QFETCH(QStringList, chain);
        auto e = engineAt(Posture(posture));
        // canRequestSkillPosture and requestSkillPosture must agree. A refused request must not
        // bump playbackRevision.
        QCOMPARE(e->canRequestSkillPosture(skill), allowed);
        if (allowed)
            QCOMPARE(e->skillPostureChain(skill), chain);
        const quint64 revision = e->playbackRevision();
        QCOMPARE(e->requestSkillPosture(skill), allowed);
        if (!allowed)
            QCOMPARE(e->playbackRevision(), revision);
    }

    void skillTiming()
    {
        // A prone pet finishes its loop first; a sleeping one starts at once.
        auto prone = engineAt(Posture::Prone);
        // A prone pet accepts the request but keeps showing Standby_3 with a transition pending.
        // The chain Connect_3, Connect_1 plays only after that loop ends.
        QVERIFY(prone->requestSkillPosture("sit"));
        QCOMPARE(prone->clipName(), QStringLiteral("Standby_3"));
        QVERIFY(prone->transitionPending());
        QCOMPARE(playToRest(*prone), (QStringList{"Standby_3", "Connect_3", "Connect_1", "Standby_1"}));
        QCOMPARE(prone->posture(), Posture::Sitting);

        auto sleeping = engineAt(Posture::Sleep);
        QVERIFY(sleeping->requestSkillPosture("stand"));
        // A sleeping pet starts its chain at once with Connect_7.
        QCOMPARE(sleeping->clipName(), QStringLiteral("Connect_7"));

        auto sitting = engineAt(Posture::Sitting);
        QVERIFY(sitting->requestSkillPosture("hands"));
        QCOMPARE(playToRest(*sitting), (QStringList{"Interaction_2_handshake", "Standby_1"}));

        // The cursor gaze allows the basic skills at once, the toy gaze none.
        auto gazing = engineAt(Posture::Sitting);
        PetV5Behavior::AdvanceContext moved;
        moved.mouseMovementAboveThreshold = true;
        gazing->advance(33, 0.5, 0, 0.5, moved);
        QVERIFY(gazing->mouseFollowing());
        QVERIFY(!gazing->canRequestSkillPosture("away"));
        QVERIFY(gazing->requestSkillPosture("stand"));
        QCOMPARE(gazing->clipName(), QStringLiteral("Connect_6"));
        auto toy = engineAt(Posture::Sitting);
        toy->beginToyTracking();
        QVERIFY(!toy->canRequestSkillPosture("stand"));

        // A missing skill clip refuses the request.
        QStringList noHandshake = packageClips();
        noHandshake.removeAll("Interaction_2_handshake");
        // Without Interaction_2_handshake the "hands" skill is refused. The Mini loop refuses
        // skills altogether.
        QVERIFY(!engineAt(Posture::Sitting, Pet::Dog, Loop::DefaultFull, noHandshake)->canRequestSkillPosture("hands"));
        QVERIFY(!engineAt(Posture::Sitting, Pet::Dog, Loop::Mini)->canRequestSkillPosture("stand"));
    }

    // Names are matched after surrounding spaces are trimmed ("  Base_1 " plays Base_1) but are
    // case sensitive ("base_1" is refused). Health_1_exit is a package clip yet not an event clip,
    // so it is refused like an unknown name. The end posture follows the event: Connect_8 from
    // prone falls asleep through Base_3, and Connect_7 from sleep lies prone on Standby_3.
    void events_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("posture");
        QTest::addColumn<QStringList>("shown"); // empty: refused
        QTest::addColumn<int>("endPosture");
        const int stand = int(Posture::Standing);
        QTest::newRow("greeting padded") << "  Base_1 " << int(Posture::Sitting) << QStringList{"Base_1", "Standby_2"}
                                         << stand;
        QTest::newRow("roll gets up") << "Base_5" << stand << QStringList{"Base_5", "Connect_3", "Standby_2"} << stand;
        QTest::newRow("fall asleep") << "Connect_8" << int(Posture::Prone) << QStringList{"Connect_8", "Base_3"}
                                     << int(Posture::Sleep);
        QTest::newRow("sit down") << "Connect_1" << stand << QStringList{"Connect_1", "Standby_1"}
                                  << int(Posture::Sitting);
        QTest::newRow("wake lies prone") << "Connect_7" << int(Posture::Sleep) << QStringList{"Connect_7", "Standby_3"}
                                         << int(Posture::Prone);
        QTest::newRow("not an event clip") << "Health_1_exit" << stand << QStringList{} << stand;
        QTest::newRow("unknown") << "Nope" << stand << QStringList{} << stand;
        QTest::newRow("case matters") << "base_1" << stand << QStringList{} << stand;
    }

    void events()
    {
        QFETCH(QString, name);
        QFETCH(int, posture);
        QFETCH(QStringList, shown);
        auto e = engineAt(Posture(posture));
        // canPlayEvent and playEvent must agree. A refused event must leave playbackRevision
        // unchanged.
        QCOMPARE(e->canPlayEvent(name), !shown.isEmpty());
        const quint64 revision = e->playbackRevision();
        QCOMPARE(e->playEvent(name), !shown.isEmpty());
        if (shown.isEmpty()) {
            QCOMPARE(e->playbackRevision(), revision);
            return;
        }
        // An accepted event must report forceInterrupt before its clips are played out.
        QVERIFY(e->forceInterrupt());
        QCOMPARE(playToRest(*e), shown);
        QTEST(int(e->posture()), "endPosture");
    }

    void eventRefusals()
    {
        // Events are refused in the Mini loop and under the session lock.
        QVERIFY(!engineAt(Posture::Standing, Pet::Dog, Loop::Mini)->canPlayEvent("Base_1"));
        auto locked = engineAt(Posture::Standing);
        locked->pauseForSystemLock();
        QVERIFY(!locked->playEvent("Base_1"));
        QStringList noRollClip = packageClips();
        noRollClip.removeAll("Connect_3");
        // Base_5 ends with Connect_3 to get back up, so removing Connect_3 refuses Base_5 too.
        QVERIFY(!engineAt(Posture::Standing, Pet::Dog, Loop::DefaultFull, noRollClip)->canPlayEvent("Base_5"));
    }

    void eventDuringWalkEndsTheWalkFirst()
    {
        auto e = engineAt(Posture::Standing, Pet::Dog, Loop::Activity);
        e->startWalk();
        // The boundary makes the walk's movement active before the event is requested.
        e->animationBoundary();
        QVERIFY(e->roamingMovementActive());
        // The event ends roaming at once, but Connect_4_R is still shown before Base_4.
        QVERIFY(e->playEvent("Base_4"));
        QVERIFY(!e->roaming());
        QCOMPARE(playToRest(*e), (QStringList{"Connect_4_R", "Base_4", "Standby_2"}));
    }

    void sessionLock()
    {
        auto e = engineAt(Posture::Sitting);
        // Resuming without a lock returns false and does nothing.
        QVERIFY(!e->resumeAfterSystemUnlock()); // not locked: nothing
        QSignalSpy behavior(e.get(), &PetV5Behavior::behaviorChanged);
        e->pauseForSystemLock();
        QVERIFY(e->locked());
        // Locking emits behaviorChanged once. A second lock emits nothing more.
        QCOMPARE(behavior.count(), 1);
        e->pauseForSystemLock();
        QCOMPARE(behavior.count(), 1);
        // While locked, ticks, boundaries, playback failures, skill requests, invites and walk
        // starts all leave playbackRevision unchanged.
        const quint64 revision = e->playbackRevision();
        QVERIFY(!e->advance(600000, 0.0, 0, 0.0));
        e->animationBoundary();
        e->playbackFailed();
        QVERIFY(!e->requestSkillPosture("stand"));
        QVERIFY(!e->inviteForToy());
        e->startWalk();
        QCOMPARE(e->playbackRevision(), revision);

        // Resuming restores the sitting pet on Standby_1 in a stable state and bumps the revision
        // by exactly one.
        QVERIFY(e->resumeAfterSystemUnlock());
        QVERIFY(!e->locked());
        QCOMPARE(e->posture(), Posture::Sitting);
        QCOMPARE(e->clipName(), QStringLiteral("Standby_1"));
        QVERIFY(e->stable());
        QCOMPARE(e->playbackRevision(), revision + 1);
    }

    void unlockRestoreRunsOnce()
    {
        auto e = engineAt(Posture::Prone);
        e->pauseForSystemLock();
        // Drags are refused while locked.
        e->beginDrag(); // refused while locked
        QVERIFY(!e->dragging());
        // A slot that restores on the unlock notification: resume must not restore again.
        int restores = 0;
        // This slot calls restoreAfterSystemUnlock from inside the behaviorChanged emitted by
        // resume. The restores guard stops it from running more than once. The single revision
        // bump and the Standby_3 clip show that the second restore did nothing.
        QObject::connect(e.get(), &PetV5Behavior::behaviorChanged, e.get(), [&]() {
            if (!e->locked() && restores == 0) {
                ++restores;
                e->restoreAfterSystemUnlock();
            }
        });
        const quint64 revision = e->playbackRevision();
        QVERIFY(e->resumeAfterSystemUnlock());
        QCOMPARE(e->playbackRevision(), revision + 1);
        QCOMPARE(e->clipName(), QStringLiteral("Standby_3"));
    }

    void reactionWinsOverPendingRestore()
    {
        auto e = engineAt(Posture::Sleep);
        e->pauseForSystemLock();
        // prepareSystemUnlock clears the lock while leaving the restore pending. The toy wake then
        // takes over, and the later restore leaves Connect_7 in place.
        e->prepareSystemUnlock();
        QVERIFY(!e->locked());
        QVERIFY(e->wakeAndGreetForToy());
        e->restoreAfterSystemUnlock(); // the pending restore was dropped by the reaction
        QCOMPARE(e->clipName(), QStringLiteral("Connect_7"));

        // A loop started while locked remembers its posture for the unlock.
        auto f = engineAt(Posture::Standing);
        f->pauseForSystemLock();
        // A posture started while locked is recorded as lockedPosture. The unlock then resumes the
        // prone loop Standby_3 instead of the standing one.
        f->startAtPosture(Posture::Prone);
        QCOMPARE(f->lockedPosture(), Posture::Prone);
        QVERIFY(f->resumeAfterSystemUnlock());
        QCOMPARE(f->clipName(), QStringLiteral("Standby_3"));
    }
};

// Runs the test class under a GUI-less Qt application. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPetBehaviorCommands)
#include "tst_petbehaviorcommands.moc"
