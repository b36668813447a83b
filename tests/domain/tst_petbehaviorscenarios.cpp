// Table-driven scenarios of the behaviour engine. Each row is a start and a script of steps;
// after every step the clip, looping flag, posture, graph state, revision increase and the
// resting/pending/walking flags are compared, and then any further readings the row names.
//
// Step:        tick <ms> <interval draw> <action draw> [flags]   flags: m moved, w walk clips,
//              ticks <total ms> <step ms> <interval> <action> [flags]   a approach allowed,
//              end | fail | click | drag | drop | walk | finish | cancel | lock | resume |     d decorrelate,
//              unlock | restore | event <clip> | canevent <clip> | skill <id> | canskill <id> | n no roaming
//              toy | untoy | frisbee | wand | invite | wake | fresh (a new engine, no clip list, not started) |
//              full [nogreet] | start <posture> | loop <loop type> | clips <a,b,...|-> | hold on|off |
//              session <a,b,...|-> [nogreet] |
//              pet dog|cat
//              ("~" in a clip name stands for a space)
// Expectation: <clip or -> <L looping|O once> <posture> <state or -> +<revision increase> <flags or ->
//              flags: S stable, P chain pending, R walking
//              then optional readings key=value: result (the step's bool), force, keep, locked, queued
//              (a,b or -), pending (state or -), target (posture), cooldown, hold, deferred, roamRight,
//              playback and behavior (signals emitted by the step), signals (their order: petType, loop,
//              playback, behavior, hold, or -)

#include "PetBehaviorTestSupport.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace petbehaviortest;
using Posture = PetV5Behavior::Posture;
using Loop = PetV5Behavior::LoopType;
using Pet = PetV5Behavior::PetType;

namespace {

// One table row: pet, loop and start are handed to engineAt before the script runs, and every
// script entry runs in order against that one engine, so each line's expectation depends on the
// state the lines before it left.
struct Scenario {
    Pet pet;
    Loop loop;
    Posture start;
    // Each entry must contain " => " exactly once, because scenarios() splits on it and requires
    // two parts; a "fresh" step inside the script replaces the engine the later entries act on.
    QStringList script; // "step => expectation"
};

// Gives the lowercase key name of a posture as the expectation column writes it, read from the
// enum's meta data, e.g. Posture::Sitting becomes "sitting"; the same names, capitalised, are what
// "start" and the target reading use.
QString postureText(Posture posture)
{
    return QString::fromLatin1(QMetaEnum::fromType<Posture>().valueToKey(int(posture))).toLower();
}

// Turns the optional flag word of a tick into the context each advance call receives; letters are
// tested by containment, so their order and repeats do not matter, and a missing word (empty
// string) leaves every field false except autonomous roaming.
PetV5Behavior::AdvanceContext contextFrom(const QString &flags)
{
    PetV5Behavior::AdvanceContext ctx;
    ctx.mouseMovementAboveThreshold = flags.contains('m');
    ctx.walkAssetsAvailable = flags.contains('w');
    ctx.screenApproachAllowed = flags.contains('a');
    ctx.decorrelateCheckGroups = flags.contains('d');
    // Inverted on purpose: roaming stays enabled unless the row writes 'n', so rows that never
    // mention roaming still get it.
    ctx.autonomousRoamEnabled = !flags.contains('n');
    return ctx;
}

// A step is split on spaces with empty parts skipped, so an empty list cannot be written as an
// empty word; "-" stands for it instead, and anything else splits on commas with its order kept,
// e.g. "Standby_2,Base_1" gives two names in that order.
QStringList listArgument(const QString &text)
{
    return text == QLatin1String("-") ? QStringList{} : text.split(',');
}

// Copies first because the argument is const and replace() works in place; "~Base_1~" becomes "
// Base_1 ", which lets a clip name with spaces sit inside a space-separated step.
QString clipArgument(const QString &text)
{
    return QString(text).replace('~', ' ');
}

// Runs one step and returns the engine call's bool, or true for calls that return nothing; the
// engine is taken by reference to its owning pointer so that "fresh" can put a new engine in its
// place, destroying the old one.
bool run(std::unique_ptr<PetV5Behavior> &engine, Pet pet, const QString &step)
{
    // Required arguments are read with at(), which asserts when missing, while optional ones use
    // value(), which yields an empty string, e.g. a tick without flags or "full" without
    // "nogreet".
    const QStringList w = step.split(' ', Qt::SkipEmptyParts);
    const QString op = w.value(0);
    // A new engine gets only the pet type: no clip list, no loop started, so the rows expect an
    // empty clip and state with "+0" right after it.
    if (op == "fresh") {
        engine = std::make_unique<PetV5Behavior>();
        engine->setPetType(pet);
        return true;
    }
    // Taken only after the "fresh" branch, because that branch changes which object the pointer
    // holds.
    PetV5Behavior &e = *engine;
    // Arguments are elapsed milliseconds, interval draw, a third value this runner fixes at 0.0,
    // action draw and the context; the returned bool becomes the "result" reading, e.g. in the
    // hold row "tick 59999 0 0" returns false and the following "tick 1 0 0" returns true.
    if (op == "tick")
        return e.advance(w.at(1).toLongLong(), w.at(2).toDouble(), 0.0, w.at(3).toDouble(), contextFrom(w.value(4)));
    // Repeats advance with the step size until the running sum reaches the total, and discards
    // each call's bool; the count is a ceiling, e.g. 44000 by 1000 is 44 calls, but 29967 by 33 is
    // 909 calls and so 29997 ms, since 908 calls only reach 29964.
    if (op == "ticks") {
        for (qint64 t = 0; t < w.at(1).toLongLong(); t += w.at(2).toLongLong())
            e.advance(w.at(2).toLongLong(), w.at(3).toDouble(), 0.0, w.at(4).toDouble(), contextFrom(w.value(5)));
        return true;
    }
    // "end" and "fail" stand for the view reporting the end of the clip and a playback failure;
    // calls returning void fall through to the final return, those returning bool return at once.
    if (op == "end") e.animationBoundary();
    else if (op == "fail") e.playbackFailed();
    else if (op == "click") e.click();
    else if (op == "drag") e.beginDrag();
    else if (op == "drop") e.endDrag();
    else if (op == "walk") e.startWalk();
    else if (op == "finish") e.finishRoamRoute();
    else if (op == "cancel") return e.cancelScreenApproach();
    else if (op == "lock") e.pauseForSystemLock();
    else if (op == "unlock") e.prepareSystemUnlock();
    else if (op == "restore") e.restoreAfterSystemUnlock();
    else if (op == "resume") return e.resumeAfterSystemUnlock();
    else if (op == "event") return e.playEvent(clipArgument(w.at(1)));
    else if (op == "canevent") return e.canPlayEvent(clipArgument(w.at(1)));
    else if (op == "skill") return e.requestSkillPosture(w.at(1));
    else if (op == "canskill") return e.canRequestSkillPosture(w.at(1));
    else if (op == "toy") return e.beginToyTracking();
    else if (op == "untoy") e.endToyTracking();
    else if (op == "frisbee") return e.playFrisbeeCatch();
    else if (op == "wand") return e.playCatWand();
    else if (op == "invite") return e.inviteForToy();
    else if (op == "wake") return e.wakeAndGreetForToy();
    else if (op == "full") e.startFullLoop(w.value(1) != "nogreet");
    else if (op == "start") e.startAtPosture(Posture(QMetaEnum::fromType<Posture>().keyToValue(qPrintable(w.at(1)))));
    else if (op == "loop") e.setLoopType(Loop(QMetaEnum::fromType<Loop>().keyToValue(qPrintable(w.at(1)))));
    else if (op == "clips") e.setAvailableClips(listArgument(w.at(1)));
    else if (op == "session") e.activateSession(listArgument(w.at(1)), w.value(2) != "nogreet");
    else if (op == "hold") e.setSleepEndFramePauseEnabled(w.at(1) == "on");
    else if (op == "pet") e.setPetType(w.at(1) == "cat" ? Pet::Cat : Pet::Dog);
    else qFatal("unknown step %s", qPrintable(step));
    // Void engine calls report true, so result=true on such a step says nothing about the engine.
    return true;
}

// Builds the six words compared with the start of each expectation: clip, L or O, posture, state,
// "+" and the revision increase, and the flag letters in the fixed order S, P, R, e.g. "Standby_2
// L standing Standby_2 +0 SPR"; an empty clip, state or flag set is written as "-".
QString describe(const PetV5Behavior &e, quint64 increase)
{
    QString flags;
    if (e.stable()) flags += 'S';
    if (e.transitionPending()) flags += 'P';
    if (e.roaming()) flags += 'R';
    // The four strings are substituted in a single multi-argument call, so placeholders %1 to %4
    // are filled together and the increase and flags then take %5 and %6.
    return QStringLiteral("%1 %2 %3 %4 +%5 %6")
        .arg(e.clipName().isEmpty() ? "-" : e.clipName(), e.looping() ? "L" : "O", postureText(e.posture()),
             e.currentStateId().isEmpty() ? "-" : e.currentStateId())
        .arg(increase)
        .arg(flags.isEmpty() ? "-" : flags);
}

// One further reading of the engine after a step, in the text form the rows use.
QString reading(const PetV5Behavior &e, const QString &key, bool result, qsizetype playback, qsizetype behavior,
                const QStringList &emitted)
{
    // Booleans are read as "1" and "0", matching keys such as force=1 and locked=0 in the rows.
    const auto flag = [](bool value) { return QString(value ? "1" : "0"); };
    // Empty texts are read as "-", the same convention the lists and states use in the expectation
    // column.
    const auto text = [](const QString &value) { return value.isEmpty() ? QStringLiteral("-") : value; };
    // The bool run() returned for this step, not a value read from the engine afterwards.
    if (key == "result") return result ? "true" : "false";
    if (key == "force") return flag(e.forceInterrupt());
    if (key == "keep") return flag(e.keepChecksRunning());
    if (key == "locked") return flag(e.locked());
    if (key == "roamRight") return flag(e.roamRight());
    if (key == "queued") return text(e.queuedClips().join(','));
    if (key == "pending") return text(e.pendingStateId());
    if (key == "target") return postureText(e.targetPosture());
    // Milliseconds left of the gaze cooldown; the gaze row traces it as 30000 at the end of the
    // gaze, minus 1000, 1000 and 20000 of later ticks, giving cooldown=8000.
    if (key == "cooldown") return QString::number(e.gazeCooldownRemainingMilliseconds());
    // The rows expect -1 whenever no hold is running, e.g. before the sleep clip has reached its
    // end, and 60000 right after that end.
    if (key == "hold") return QString::number(e.sleepHoldRemainingMilliseconds());
    if (key == "deferred") return QString::number(e.deferredDecisionCount());
    // Playback and behavior are the counts of those signals during this step only, because
    // scenarios() makes new spies for every step.
    if (key == "playback") return QString::number(playback);
    if (key == "behavior") return QString::number(behavior);
    // The order in which the recorded signals were emitted during the step, joined with commas, or
    // "-" when there were none, as after a second "pet cat".
    if (key == "signals") return text(emitted.join(','));
    // qFatal aborts the whole test process rather than failing one row, so a misspelt key in a row
    // stops every scenario; the return after it only satisfies the function's return type.
    qFatal("unknown reading %s", qPrintable(key));
    return {};
}

} // namespace

// Registers Scenario with the meta type system so the data table can hold it as a column and
// QFETCH can read it back.
Q_DECLARE_METATYPE(Scenario)

class TestPetBehaviorScenarios : public QObject {
    Q_OBJECT

private slots:
    // Each row's tag is its description, and all rows share the single "scenario" column that
    // scenarios() fetches.
    void scenarios_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Pet dog = Pet::Dog, cat = Pet::Cat;
        // In the Mini loop 44 one-second ticks leave the standing loop alone and the 45th starts
        // Connect_1 at once; sitting then lasts 89 plus 1 seconds before Base_1 returns to
        // standing, and a click or drag changes nothing there.
        QTest::newRow("mini loop: sit, then back to the greeting")
            << Scenario{dog, Loop::Mini, Posture::Standing,
                        {"ticks 44000 1000 0 0.5 => Standby_2 L standing Standby_2 +0 S",
                         // the Mini chains start at once
                         "tick 1000 0 0.5 => Connect_1 O standing Standby_2 +1 -",
                         "end => Standby_1 L sitting Standby_1 +1 S",
                         "ticks 89000 1000 0 0.5 => Standby_1 L sitting Standby_1 +0 S",
                         "tick 1000 0 0.5 => Base_1 O sitting Standby_1 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "click => Standby_2 L standing Standby_2 +0 S",
                         "drag => Standby_2 L standing Standby_2 +0 S"}};
        // Each rest only marks a chain pending (P) when its time is up; the chain starts at the
        // next "end", e.g. sitting waits 90 s, prone 180 s, and sleep 599 s without change before
        // the 600th second sets P.
        QTest::newRow("dog falls asleep and wakes standing")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"ticks 90000 1000 0 0.99 => Standby_1 L sitting Standby_1 +0 SP",
                         "end => Connect_2 O sitting Standby_1 +1 -",
                         "end => Standby_3 L prone Standby_3 +1 S",
                         "ticks 180000 1000 0 0.99 => Standby_3 L prone Standby_3 +0 SP",
                         "end => Connect_8 O prone Standby_3 +1 -",
                         "end => Base_3 L sleep Base_3 +1 S",
                         "ticks 599000 1000 0 0.1 => Base_3 L sleep Base_3 +0 S",
                         "tick 1000 0 0.1 => Base_3 L sleep Base_3 +0 SP",
                         "end => Connect_7 O sleep Base_3 +1 -",
                         "end => Connect_3 O sleep Base_3 +1 -",
                         "end => Base_4 O sleep Base_3 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // The cat's wake chain has Connect_1 beyond the dog's and ends sitting, with an action
        // draw of 0.69 in the Activity loop.
        QTest::newRow("cat wakes sitting in the activity loop")
            << Scenario{cat, Loop::Activity, Posture::Sleep,
                        {"ticks 600000 1000 0 0.69 => Base_3 L sleep Base_3 +0 SP",
                         "end => Connect_7 O sleep Base_3 +1 -",
                         "end => Connect_3 O sleep Base_3 +1 -",
                         "end => Connect_1 O sleep Base_3 +1 -",
                         "end => Base_4 O sleep Base_3 +1 -",
                         "end => Standby_1 L sitting Standby_1 +1 S"}};
        // With walk clips allowed the decision gives SPR; the walk enters through Connect_5_R and
        // loops Base_2_R, whose next end counts as a new playback (+1), and an event during the
        // walk is preceded by Connect_4_R and clears R.
        QTest::newRow("activity walk from a decision")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"ticks 20000 1000 0 0.3 w => Standby_2 L standing Standby_2 +0 SPR",
                         "invite => Standby_2 L standing Standby_2 +0 SPR result=false",
                         "end => Connect_5_R O standing Standby_2 +1 R",
                         "end => Base_2_R L standing Standby_2 +1 R",
                         "tick 1000 0 0.3 w => Base_2_R L standing Standby_2 +0 R",
                         "end => Base_2_R L standing Standby_2 +1 R",
                         "event Base_4 => Connect_4_R O standing Standby_2 +1 -",
                         "end => Base_4 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // "finish" during the entering clip changes nothing, and a click while walking ends the
        // walk with Base_5 then Connect_3.
        QTest::newRow("walk on request, cut by a click")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"walk => Connect_5_R O standing Standby_2 +1 R",
                         "finish => Connect_5_R O standing Standby_2 +0 R",
                         "end => Base_2_R L standing Standby_2 +1 R",
                         "click => Base_5 O standing Standby_2 +1 -",
                         "end => Connect_3 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // One 33 ms moving tick plus 909 steps of 33 ms is 30030 ms of gaze; the following 9999 ms
        // without movement keep it and one more millisecond ends it, after which a single 33 ms
        // tick already marks the sitting chain.
        QTest::newRow("gaze defers the sitting checks")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"tick 33 0 0 m => mouse_follow L sitting Standby_1 +1 -",
                         "ticks 29967 33 0 0 m => mouse_follow L sitting Standby_1 +0 -",
                         "ticks 9999 9999 0 0 => mouse_follow L sitting Standby_1 +0 -",
                         "tick 1 0 0 => Standby_1 L sitting Standby_1 +1 S",
                         "tick 33 0 0.99 => Standby_1 L sitting Standby_1 +0 SP",
                         "end => Connect_6 O sitting Standby_1 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // While carried, ticks, "end" and event checks change nothing; the drop lands through
        // Pick_up_3 in the standing loop, and a second drop with no drag running is ignored.
        QTest::newRow("drag and landing")
            << Scenario{cat, Loop::RemoteFull, Posture::Prone,
                        {"drag => Pick_up_2 L standing Standby_3 +1 -",
                         "canevent Base_1 => Pick_up_2 L standing Standby_3 +0 - result=false",
                         "ticks 600000 1000 0 0 => Pick_up_2 L standing Standby_3 +0 -",
                         "end => Pick_up_2 L standing Standby_3 +0 -",
                         "drop => Pick_up_3 O standing Standby_3 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "drop => Standby_2 L standing Standby_2 +0 S"}};
        // During the lock neither "end" nor ticks advance the sit chain; "resume" returns to the
        // standing loop rather than finishing the chain, and a second resume changes nothing.
        QTest::newRow("lock freezes and restores the posture")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"skill sit => Connect_1 O standing Standby_2 +1 -",
                         "lock => Connect_1 O standing Standby_2 +0 -",
                         "end => Connect_1 O standing Standby_2 +0 -",
                         "ticks 100000 1000 0 0 => Connect_1 O standing Standby_2 +0 -",
                         "resume => Standby_2 L standing Standby_2 +1 S",
                         "resume => Standby_2 L standing Standby_2 +0 S"}};
        // A click does not interrupt the approach clip; the first cancel returns to the standing
        // loop and clears the two waiting decisions, and a second cancel reports false.
        QTest::newRow("screen approach and its cancel")
            << Scenario{cat, Loop::DefaultFull, Posture::Standing,
                        {"ticks 20000 1000 0 0.2 a => Standby_2 L standing Standby_2 +0 SP",
                         "end => Interaction_3_approach O standing Standby_2 +1 -",
                         "click => Interaction_3_approach O standing Standby_2 +0 -",
                         // the approach keeps the checks running: another approach and the timeout wait
                         "ticks 25000 1000 0 0.2 a => Interaction_3_approach O standing Standby_2 +0 - keep=1 deferred=2",
                         "cancel => Standby_2 L standing Standby_2 +1 S result=true deferred=0",
                         "cancel => Standby_2 L standing Standby_2 +0 S result=false"}};
        // The frisbee plays straight from sleep and lands standing; for this dog the wand changes
        // nothing, the toy gaze lasts through 120 s of ticks until "untoy", and an invite plays
        // Base_1.
        QTest::newRow("toys")
            << Scenario{dog, Loop::DefaultFull, Posture::Sleep,
                        {"frisbee => Interaction_1_catch_frisbee O sleep Base_3 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "wand => Standby_2 L standing Standby_2 +0 S",
                         "toy => mouse_follow L standing Standby_2 +1 -",
                         "ticks 120000 1000 0 0.5 => mouse_follow L standing Standby_2 +0 -",
                         "untoy => Standby_2 L standing Standby_2 +1 S",
                         "invite => Base_1 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // Before any clip list every clip counts as available.
        QTest::newRow("no clip list: the greeting and every chain play as written")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"fresh => - O standing - +0 -",
                         // the same loop type without a clip starts the loop, and the type did not change
                         "loop DefaultFull => Base_1 O standing - +1 - signals=playback,behavior",
                         "fresh => - O standing - +0 -",
                         "full => Base_1 O standing - +1 - force=1 queued=Standby_2 pending=- playback=1 behavior=1",
                         // the queued standing loop is the stable clip: entered as the stable state
                         "end => Standby_2 L standing Standby_2 +1 S force=1",
                         "end => Standby_2 L standing Standby_2 +0 S",
                         "click => Base_5 O standing Standby_2 +1 - force=1 queued=Connect_3 pending=Standby_2",
                         "end => Connect_3 O standing Standby_2 +1 - force=0",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         // 3000 basis points draw "approach": skipped without a clip list
                         "ticks 20000 1000 0 0.3 a => Standby_2 L standing Standby_2 +0 S deferred=0",
                         "fresh => - O standing - +0 -",
                         "full nogreet => Standby_2 L standing Standby_2 +1 S",
                         // while the checks run on during a gaze, the approach is dropped, not kept
                         "toy => mouse_follow L standing Standby_2 +1 - result=true",
                         "ticks 20000 1000 0 0.3 a => mouse_follow L standing Standby_2 +0 - deferred=0"}};
        // Setting the same clip list twice emits behavior only the first time; the empty list
        // clears the clip with playback then behavior, and setting the cat twice emits petType
        // once.
        QTest::newRow("only the standing loop is left, then nothing")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"clips Standby_2 => Standby_2 L standing Standby_2 +0 S playback=0 behavior=1",
                         "clips Standby_2 => Standby_2 L standing Standby_2 +0 S behavior=0",
                         "drag => Standby_2 L standing Standby_2 +1 - force=1",
                         // the landing clip is missing: the clip on screen stands in and keeps looping
                         "drop => Standby_2 L standing Standby_2 +1 - pending=Standby_2",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "start Sitting => Standby_2 L standing Standby_2 +1 S force=0",
                         "clips - => - O standing - +1 S playback=1 signals=playback,behavior",
                         "drag => - O standing - +0 - playback=0 behavior=1 signals=behavior",
                         // clearing what is already clear changes nothing the view shows
                         "start Sitting => - O sitting - +0 S playback=0 behavior=1",
                         "pet cat => - O sitting - +0 S signals=petType",
                         "pet cat => - O sitting - +0 S signals=-"}};
        // The order of the clip list counts, so a reordered list emits behavior; once the clip on
        // screen leaves the list, the loop starts over with its greeting and no state.
        QTest::newRow("a new order of the same clips is a change")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"clips Standby_2,Base_1 => Standby_2 L standing Standby_2 +0 S behavior=1",
                         "clips Base_1,Standby_2 => Standby_2 L standing Standby_2 +0 S behavior=1",
                         // the clip on screen is gone: the loop restarts with its greeting
                         "clips Base_1,Standby_1 => Base_1 O standing - +1 - queued=-"}};
        // With the hold on the sleep clip plays once; its end starts a 60000 ms hold that a lock
        // freezes across 100 s of ticks, and after 59999 ms 1 ms is left, so the next millisecond
        // replays the clip.
        QTest::newRow("carried, and the sleep clip held on its last frame")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"start Carried => Pick_up_2 L carried Pick_up_2 +1 S force=0",
                         "hold on => Pick_up_2 L carried Pick_up_2 +0 S playback=0 signals=hold",
                         "start Sleep => Base_3 O sleep Base_3 +1 S force=1 hold=-1",
                         "end => Base_3 O sleep Base_3 +0 S hold=60000",
                         "lock => Base_3 O sleep Base_3 +0 S locked=1",
                         "ticks 100000 1000 0 0 => Base_3 O sleep Base_3 +0 S hold=60000",
                         "resume => Base_3 O sleep Base_3 +1 S result=true locked=0 hold=-1",
                         "end => Base_3 O sleep Base_3 +0 S hold=60000",
                         "tick 59999 0 0 => Base_3 O sleep Base_3 +0 S result=false hold=1",
                         "tick 1 0 0 => Base_3 O sleep Base_3 +1 S result=true force=0 hold=-1",
                         "hold off => Base_3 L sleep Base_3 +1 S force=1 playback=1 signals=playback,behavior,hold"}};
        // Switching to a different loop type that keeps the clip emits only loop; Mini and
        // DefaultFull restart with the greeting but differ in what they queue and leave pending.
        QTest::newRow("loop type changes")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"loop RemoteFull => Standby_2 L standing Standby_2 +0 S playback=0 signals=loop",
                         // the checks re-armed in the kept state: the standing timeout after 45 s
                         "ticks 45000 1000 0 0.99 => Standby_2 L standing Standby_2 +0 SP pending=Standby_1 target=sitting",
                         "loop RemoteFull => Standby_2 L standing Standby_2 +0 SP",
                         "loop Mini => Base_1 O standing - +1 - force=1 queued=- pending=Standby_2 signals=loop,playback,behavior",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "loop DefaultFull => Base_1 O standing - +1 - queued=Standby_2 pending=-"}};
        // The two decisions of the 90000 ms tick wait behind the gaze; the cooldown then refuses a
        // new gaze, and after standing up the second waiting decision is dropped, shown by
        // deferred=0 and result=false.
        QTest::newRow("gaze: the same tick's decisions wait, a stale one is dropped")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"tick 90000 0 0 m => mouse_follow L sitting Standby_1 +1 - result=true force=1 keep=1 deferred=2",
                         "tick 10000 0 0 => Standby_1 L sitting Standby_1 +1 S result=true cooldown=30000 deferred=2",
                         "tick 0 0 0 m => Standby_1 L sitting Standby_1 +0 S result=false cooldown=30000",
                         // resting again: "stand" applies, "prone" waits once more
                         "tick 1000 0 0 => Standby_1 L sitting Standby_1 +0 SP result=true deferred=1 pending=Standby_2",
                         "end => Connect_6 O sitting Standby_1 +1 - force=0",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "tick 1000 0 0.99 => Standby_2 L standing Standby_2 +0 S result=false deferred=0",
                         // dragged: only the gaze cooldown counts
                         "drag => Pick_up_2 L standing Standby_2 +1 -",
                         "ticks 20000 1000 0 0 => Pick_up_2 L standing Standby_2 +0 - cooldown=8000"}};
        // Draw 0.75 in the Activity loop decides nothing without the approach flag, and with it
        // queues the approach clip and keeps the checks running.
        QTest::newRow("activity local outcome in the dog's approach band")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"ticks 20000 1000 0 0.75 => Standby_2 L standing Standby_2 +0 S deferred=0",
                         "ticks 20000 1000 0 0.75 a => Standby_2 L standing Standby_2 +0 SP queued=Interaction_3_approach pending=Standby_2 keep=1",
                         "end => Interaction_3_approach O standing Standby_2 +1 - force=0",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // Without walk clips the same draw that walked before gives the sit chain through
        // Connect_1.
        QTest::newRow("activity walk outcome without walking is a local action")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"ticks 20000 1000 0 0.2 => Standby_2 L standing Standby_2 +0 SP queued=Connect_1 pending=Standby_1 keep=0 target=sitting",
                         "end => Connect_1 O standing Standby_2 +1 -",
                         "end => Standby_1 L sitting Standby_1 +1 S"}};
        // One 60000 ms tick makes two decisions: the first queues Base_4, the second waits and is
        // applied by the 33 ms tick after the chain, shown by deferred going from 1 to 0.
        QTest::newRow("two decisions in one tick")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"tick 60000 1 0.05 => Standby_2 L standing Standby_2 +0 SP result=true queued=Base_4 deferred=1 keep=1",
                         "end => Base_4 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "tick 33 1 0.05 => Standby_2 L standing Standby_2 +0 SP pending=Standby_1 deferred=0"}};
        // While the wake chain plays, a second wake and the wand are refused; a padded event name
        // is accepted and plays Base_1, and the skill and resume requests at the end all report
        // false.
        QTest::newRow("toy, event and skill commands of a sleeping cat")
            << Scenario{cat, Loop::DefaultFull, Posture::Sleep,
                        {"frisbee => Base_3 L sleep Base_3 +0 S result=false",
                         "wake => Connect_7 O sleep Base_3 +1 - result=true force=1 queued=Connect_3,Base_1 pending=Standby_2",
                         "wake => Connect_7 O sleep Base_3 +0 - result=false",
                         "wand => Connect_7 O sleep Base_3 +0 - result=false",
                         "end => Connect_3 O sleep Base_3 +1 -",
                         "end => Base_1 O sleep Base_3 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "wand => Interaction_1_wave_paw O standing Standby_2 +1 - result=true force=1",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "canevent ~Base_1~ => Standby_2 L standing Standby_2 +0 S result=true",
                         "canevent Health_1_exit => Standby_2 L standing Standby_2 +0 S result=false",
                         "event ~Base_1~ => Base_1 O standing Standby_2 +1 - result=true force=1",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         // "hands" from standing waits for the loop's end
                         "skill hands => Standby_2 L standing Standby_2 +0 SP result=true queued=Connect_1,Interaction_2_handshake pending=Standby_1",
                         "end => Connect_1 O standing Standby_2 +1 - force=0",
                         "end => Interaction_2_handshake O standing Standby_2 +1 -",
                         "end => Standby_1 L sitting Standby_1 +1 S",
                         "canskill sit => Standby_1 L sitting Standby_1 +0 S result=false",
                         "canskill belly => Standby_1 L sitting Standby_1 +0 S result=false",
                         "resume => Standby_1 L sitting Standby_1 +0 S result=false"}};
        // From prone the sit skill waits for the loop's end and goes through two connecting clips,
        // while from sleep the stand skill starts at once with force=1.
        QTest::newRow("skill timing: a prone pet finishes its loop, a sleeping one starts at once")
            << Scenario{dog, Loop::DefaultFull, Posture::Prone,
                        {"skill sit => Standby_3 L prone Standby_3 +0 SP result=true queued=Connect_3,Connect_1 pending=Standby_1",
                         "end => Connect_3 O prone Standby_3 +1 - force=0",
                         "end => Connect_1 O prone Standby_3 +1 -",
                         "end => Standby_1 L sitting Standby_1 +1 S",
                         "event Connect_8 => Connect_8 O sitting Standby_1 +1 - result=true pending=Base_3",
                         "end => Base_3 L sleep Base_3 +1 S",
                         "skill stand => Connect_7 O sleep Base_3 +1 - result=true force=1 queued=Connect_3",
                         "end => Connect_3 O sleep Base_3 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // A failure of the stable loop emits behavior without a new playback, and the next chain
        // then starts at once instead of marking itself pending.
        QTest::newRow("a failed loop lets the next chain cut in")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"fail => Standby_2 L standing Standby_2 +0 S playback=0 behavior=1",
                         "ticks 45000 1000 0 0.99 => Connect_1 O standing Standby_2 +1 - force=1",
                         // a failing chain clip counts as its end
                         "fail => Standby_1 L sitting Standby_1 +1 S"}};
        // Clicks are ignored while locked; "unlock" only clears the lock, "restore" then returns
        // to the standing loop, and repeating it or dropping afterwards changes nothing.
        QTest::newRow("a lock during a drag; the unlock drops the drag")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"drag => Pick_up_2 L standing Standby_1 +1 -",
                         "lock => Pick_up_2 L standing Standby_1 +0 - locked=1 behavior=1",
                         "click => Pick_up_2 L standing Standby_1 +0 -",
                         "unlock => Pick_up_2 L standing Standby_1 +0 - locked=0 behavior=1",
                         // the posture at the lock was the carried pet's standing one
                         "restore => Standby_2 L standing Standby_2 +1 S force=1",
                         "restore => Standby_2 L standing Standby_2 +0 S playback=0",
                         "drop => Standby_2 L standing Standby_2 +0 S playback=0"}};
        // The toy gaze keeps the checks running (keep=1), so decisions made during it are counted
        // as deferred instead of being played.
        QTest::newRow("the approach band ends at t + 0.2")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"toy => mouse_follow L standing Standby_2 +1 - result=true keep=1",
                         // d 0.86: x 0.72 is past the band, so the decision waits like any other
                         "ticks 20000 1000 0 0.86 => mouse_follow L standing Standby_2 +0 - deferred=1",
                         // d 0.75: x 0.5 is inside the band and the approach is not allowed: dropped
                         "ticks 20000 1000 0 0.75 => mouse_follow L standing Standby_2 +0 - deferred=1",
                         "untoy => Standby_2 L standing Standby_2 +1 S deferred=1",
                         // x 0.72 chooses no local action
                         "tick 1000 0 0.5 => Standby_2 L standing Standby_2 +0 S result=false deferred=0"}};
        // With the hold on, the sleep clip plays once, so the wake chain after 600 s starts at
        // once with force=1 instead of waiting.
        QTest::newRow("a resting clip that plays once is cut by the next chain")
            << Scenario{dog, Loop::DefaultFull, Posture::Sleep,
                        {"hold on => Base_3 O sleep Base_3 +1 S",
                         "ticks 600000 1000 0 0.1 => Connect_7 O sleep Base_3 +1 - force=1 queued=Connect_3,Base_4 pending=Standby_2"}};
        // During a gaze "away" is refused; "stand" clears both waiting decisions, while "away"
        // after the gaze keeps them and queues Health_1_exit.
        QTest::newRow("a basic skill drops the waiting decisions, away keeps them")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"tick 90000 0 0 m => mouse_follow L sitting Standby_1 +1 - deferred=2",
                         "canskill away => mouse_follow L sitting Standby_1 +0 - result=false",
                         "skill stand => Connect_6 O sitting Standby_1 +1 - result=true force=1 deferred=0",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "start Sitting => Standby_1 L sitting Standby_1 +1 S",
                         "tick 90000 0 0 m => mouse_follow L sitting Standby_1 +1 - deferred=2",
                         "tick 10000 0 0 => Standby_1 L sitting Standby_1 +1 S deferred=2",
                         "skill away => Connect_6 O sitting Standby_1 +1 - result=true force=1 queued=Health_1_exit deferred=2"}};
        // Ending a toy gaze leaves a cursor gaze running, and a toy gaze is refused while a chain
        // is pending.
        QTest::newRow("toy gaze: not over a waiting chain; ending it leaves a cursor gaze alone")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"tick 33 0 0 m => mouse_follow L sitting Standby_1 +1 -",
                         "untoy => mouse_follow L sitting Standby_1 +0 -",
                         "tick 10000 0 0 => Standby_1 L sitting Standby_1 +1 S",
                         "skill stand => Connect_6 O sitting Standby_1 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "ticks 45000 1000 0 0.99 => Standby_2 L standing Standby_2 +0 SP",
                         "toy => Standby_2 L standing Standby_2 +0 SP result=false"}};
        // The state reached after the unlock does not count: the restore goes back to the sitting
        // posture the pet had when the lock began.
        QTest::newRow("the restore returns to the posture of the lock")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"skill stand => Connect_6 O sitting Standby_1 +1 -",
                         "lock => Connect_6 O sitting Standby_1 +0 - locked=1",
                         "unlock => Connect_6 O sitting Standby_1 +0 - locked=0",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "restore => Standby_1 L sitting Standby_1 +1 S"}};
        // An engine without a clip list still takes the empty list as a change: the greeting on
        // screen is cleared and playback is emitted.
        QTest::newRow("an empty clip list given to an unrestricted engine clears the clip")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"fresh => - O standing - +0 -",
                         "full => Base_1 O standing - +1 -",
                         "clips - => - O standing - +1 S playback=1"}};
        // Without the greeting the Mini session settles in the standing loop at once; with it the
        // greeting plays and Standby_2 is pending.
        QTest::newRow("mini session without the greeting settles at once")
            << Scenario{dog, Loop::Mini, Posture::Sitting,
                        {"session Base_1,Standby_2,Connect_1,Standby_1 nogreet => Standby_2 L standing Standby_2 +1 S force=1",
                         "session Base_1,Standby_2,Connect_1,Standby_1 => Base_1 O standing - +1 - pending=Standby_2"}};
        // Without Standby_1 the sit chain is replaced by Base_1 then Standby_2, so the target
        // stays standing and no state is pending.
        QTest::newRow("a chain into a missing stable clip becomes the safe chain")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"clips Base_1,Standby_2,Connect_1 => Standby_2 L standing Standby_2 +0 S",
                         "ticks 45000 1000 0 0.99 => Standby_2 L standing Standby_2 +0 SP queued=Base_1,Standby_2 pending=- target=standing",
                         "end => Base_1 O standing Standby_2 +1 - force=0",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // Here the missing piece is Connect_1; the replacement chain waits for the loop's end like
        // the original would.
        QTest::newRow("a refused chain waits for the loop's end as its safe chain")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"clips Base_1,Standby_2,Standby_1 => Standby_2 L standing Standby_2 +0 S",
                         // "standing.sit" needs the missing "Connect_1"
                         "ticks 45000 1000 0 0.99 => Standby_2 L standing Standby_2 +0 SP queued=Base_1,Standby_2 pending=-",
                         // a stable loop that fails while a chain waits lets the chain start
                         "fail => Base_1 O standing Standby_2 +1 - force=0",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        // Three clip lists shrink the safe chain step by step: first only the greeting, then only
        // the standing loop, then nothing, where the click emits behavior but no playback.
        QTest::newRow("the safe chain with what is left")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"clips Base_1,Standby_1 => Standby_1 L sitting Standby_1 +0 S",
                         "click => Base_1 O sitting Standby_1 +1 - force=1 queued=- pending=- target=standing",
                         // no standing clip: the greeting on screen stands in and plays once per end
                         "end => Base_1 O standing - +1 S",
                         "start Sitting => Standby_1 L sitting Standby_1 +1 S",
                         "clips Standby_2,Standby_1 => Standby_1 L sitting Standby_1 +0 S",
                         // a chain of the standing loop alone plays it once, then rests in it
                         "click => Standby_2 O sitting Standby_1 +1 - force=1 queued=-",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "start Sitting => Standby_1 L sitting Standby_1 +1 S",
                         // neither safe clip: the clip on screen stays and nothing is queued
                         "clips Standby_1 => Standby_1 L sitting Standby_1 +0 S",
                         "click => Standby_1 L sitting Standby_1 +0 S playback=0 behavior=1 queued=-"}};
        // A click ends a running hold (hold=-1), and a sleep clip standing in for a missing
        // standing clip starts no hold at its end.
        QTest::newRow("the sleep hold only holds a resting sleep; a new chain ends it")
            << Scenario{dog, Loop::DefaultFull, Posture::Sleep,
                        {"hold on => Base_3 O sleep Base_3 +1 S",
                         "end => Base_3 O sleep Base_3 +0 S hold=60000",
                         "click => Connect_7 O sleep Base_3 +1 - hold=-1",
                         "start Sleep => Base_3 O sleep Base_3 +1 S",
                         "clips Base_3 => Base_3 O sleep Base_3 +0 S",
                         // standing without a standing clip: the sleep clip stands in, no hold
                         "start Standing => Base_3 O standing Base_3 +1 S",
                         "end => Base_3 O standing Base_3 +1 S hold=-1"}};
        // A moving tick while standing returns false; during the click chain, 100 s of ticks defer
        // nothing, and the standing timeout afterwards still needs its full 45 s.
        QTest::newRow("a standing pet does not gaze; a chain without kept checks stops them")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"tick 33 0 0 m => Standby_2 L standing Standby_2 +0 S result=false",
                         "click => Base_5 O standing Standby_2 +1 - keep=0",
                         "ticks 100000 1000 0 0.99 => Base_5 O standing Standby_2 +0 - deferred=0",
                         "end => Connect_3 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         // the countdowns of the resting state did not run during the chain
                         "ticks 44000 1000 0 0.99 => Standby_2 L standing Standby_2 +0 S",
                         "tick 1000 0 0.99 => Standby_2 L standing Standby_2 +0 SP pending=Standby_1"}};
        // Without Standby_2 every command that must end standing is refused, while an event ending
        // elsewhere, such as Connect_1, is allowed.
        QTest::newRow("commands refused for want of the standing loop")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"clips Standby_1,Connect_6,Connect_1,Base_1,Interaction_1_catch_frisbee => Standby_1 L sitting Standby_1 +0 S",
                         "invite => Standby_1 L sitting Standby_1 +0 S result=false",
                         "frisbee => Standby_1 L sitting Standby_1 +0 S result=false",
                         "canskill stand => Standby_1 L sitting Standby_1 +0 S result=false",
                         "canskill away => Standby_1 L sitting Standby_1 +0 S result=false",
                         "canevent Base_1 => Standby_1 L sitting Standby_1 +0 S result=false",
                         "canevent Connect_1 => Standby_1 L sitting Standby_1 +0 S result=true",
                         "event Connect_6 => Standby_1 L sitting Standby_1 +0 S result=false",
                         // asked to sleep without a sleep clip: the clip on screen stays, the posture is taken
                         "start Sleep => Standby_1 L sleep Standby_1 +1 S"}};
        // The wake-up is refused even though the sleep clip and the wake chain's clips are
        // present.
        QTest::newRow("no toy wake-up without the standing loop")
            << Scenario{dog, Loop::DefaultFull, Posture::Sleep,
                        {"clips Base_3,Connect_7,Connect_3,Base_1 => Base_3 L sleep Base_3 +0 S",
                         "wake => Base_3 L sleep Base_3 +0 S result=false"}};
        // Without Pick_up_2 the standing loop stands in during the drag; without Standby_2 the
        // landing queues it anyway and rests in Pick_up_3 with no state.
        QTest::newRow("drags without the carried clip or the standing loop")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"clips Standby_1,Standby_2 => Standby_1 L sitting Standby_1 +0 S",
                         "drag => Standby_2 L standing Standby_1 +1 - force=1",
                         "drop => Standby_2 L standing Standby_1 +1 - pending=Standby_2 queued=-",
                         "start Sitting => Standby_1 L sitting Standby_1 +1 S",
                         "clips Standby_1,Pick_up_2,Pick_up_3 => Standby_1 L sitting Standby_1 +0 S",
                         "drag => Pick_up_2 L standing Standby_1 +1 -",
                         // no standing state to return to: the landing ends in the standing loop's place
                         "drop => Pick_up_3 O standing Standby_1 +1 - pending=- queued=Standby_2",
                         "end => Pick_up_3 O standing - +1 S"}};
        // Removing Standby_2 during the click chain emits behavior but no playback, and the chain
        // still plays out its queued Connect_3.
        QTest::newRow("the state to return to lost its clip during the chain")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"click => Base_5 O standing Standby_2 +1 - pending=Standby_2",
                         "clips Base_5,Connect_3,Standby_1 => Base_5 O standing Standby_2 +0 - behavior=1",
                         "end => Connect_3 O standing Standby_2 +1 -",
                         // neither the state nor the standing loop can play: the clip on screen stands in
                         "end => Connect_3 O standing - +1 S"}};
        // Both switches emit playback, behavior and hold in that order, and switching off makes
        // the sleep clip loop again.
        QTest::newRow("switching the hold off cancels a running hold")
            << Scenario{dog, Loop::DefaultFull, Posture::Sleep,
                        {"hold on => Base_3 O sleep Base_3 +1 S signals=playback,behavior,hold",
                         "end => Base_3 O sleep Base_3 +0 S hold=60000",
                         "hold off => Base_3 L sleep Base_3 +1 S hold=-1 force=1 signals=playback,behavior,hold"}};
        QTest::newRow("a substitute clip loops by its name")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"clips - => - O standing - +1 S",
                         "drag => - O standing - +0 -",
                         "clips mouse_follow => - O standing - +0 - behavior=1",
                         // the landing clip is missing and nothing is on screen: the first clip stands in
                         "drop => mouse_follow L standing - +1 - force=1 queued=Standby_2",
                         "clips - => - O standing - +1 S cooldown=30000",
                         "drag => - O standing - +0 -",
                         "clips Pick_up_2 => - O standing - +0 -",
                         "drop => Pick_up_2 L standing - +1 -",
                         "clips - => - O standing - +1 S",
                         "drag => - O standing - +0 -",
                         "clips Connect_1 => - O standing - +0 -",
                         "drop => Connect_1 O standing - +1 -"}};
    }

    // For each script line a step runs, the six-word summary is compared first and then each
    // key=value reading; a mismatch fails the row with the step's text, and the later lines of
    // that row do not run.
    void scenarios()
    {
        QFETCH(Scenario, scenario);
        auto e = engineAt(scenario.start, scenario.pet, scenario.loop);
        for (const QString &line : scenario.script) {
            // The separator includes its spaces, so a clip name may contain "=>" but not " => ".
            const QStringList parts = line.split(QStringLiteral(" => "));
            QCOMPARE(parts.size(), qsizetype(2));
            const QString step = parts.at(0);
            // New spies for every step, so the playback and behavior readings count only what this
            // step emitted.
            QSignalSpy playback(e.get(), &PetV5Behavior::playbackChanged);
            QSignalSpy behavior(e.get(), &PetV5Behavior::behaviorChanged);
            QStringList emitted;
            // Declared after the list of names, so it is destroyed first and the connections end
            // before the list they append to goes away.
            QObject stepScope; // the recorders below are disconnected when the step is over
            // Returns a slot that appends the given name; the names are string literals, so the
            // captured pointers stay valid.
            const auto record = [&emitted](const char *name) { return [&emitted, name]() { emitted << name; }; };
            QObject::connect(e.get(), &PetV5Behavior::petTypeChanged, &stepScope, record("petType"));
            QObject::connect(e.get(), &PetV5Behavior::loopTypeChanged, &stepScope, record("loop"));
            QObject::connect(e.get(), &PetV5Behavior::behaviorChanged, &stepScope, record("behavior"));
            QObject::connect(e.get(), &PetV5Behavior::playbackChanged, &stepScope, record("playback"));
            QObject::connect(e.get(), &PetV5Behavior::sleepEndFramePauseEnabledChanged, &stepScope, record("hold"));
            // After "fresh" the old engine is gone and the new one starts its own count, so its
            // whole revision is taken as the increase.
            const quint64 before = step == "fresh" ? 0 : e->playbackRevision();
            const bool result = run(e, scenario.pet, step);
            const QStringList expected = parts.at(1).split(' ', Qt::SkipEmptyParts);
            // The six fixed words must all be present; anything after them is read as key=value
            // readings.
            QVERIFY2(expected.size() >= 6, qPrintable(line));
            const QString actual = describe(*e, e->playbackRevision() - before);
            const QString wanted = expected.mid(0, 6).join(' ');
            if (actual != wanted)
                QFAIL(qPrintable(QStringLiteral("after \"%1\": got \"%2\", expected \"%3\"").arg(step, actual, wanted)));
            // section('=', 1) keeps everything after the first '=', so list values such as
            // queued=Connect_3,Base_1 compare whole.
            for (const QString &check : expected.mid(6)) {
                const QString key = check.section('=', 0, 0);
                const QString got = reading(*e, key, result, playback.count(), behavior.count(), emitted);
                if (got != check.section('=', 1))
                    QFAIL(qPrintable(QStringLiteral("after \"%1\": %2 is \"%3\", expected \"%4\"")
                                         .arg(step, key, got, check.section('=', 1))));
            }
        }
    }
};

// Runs with a core application and no GUI; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPetBehaviorScenarios)
#include "tst_petbehaviorscenarios.moc"
