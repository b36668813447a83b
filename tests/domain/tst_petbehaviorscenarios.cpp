// Table-driven scenarios of the behaviour engine. Each row is a start and a script of steps;
// after every step the clip, looping flag, posture, graph state, revision increase and the
// resting/pending/walking flags are compared.
//
// Step:        tick <ms> <interval draw> <action draw> [flags]   flags: m moved, w walk clips,
//              ticks <total ms> <step ms> <interval> <action> [flags]   a approach allowed,
//              end | fail | click | drag | drop | walk | finish | cancel | lock | resume |     d decorrelate
//              event <clip> | skill <id> | toy | untoy | frisbee | wand | invite | wake
// Expectation: <clip> <L looping|O once> <posture> <state or -> +<revision increase> <flags or ->
//              flags: S stable, P chain pending, R walking

#include "PetBehaviorTestSupport.h"

#include <QMetaEnum>
#include <QtTest>

using namespace petbehaviortest;
using Posture = PetV5Behavior::Posture;
using Loop = PetV5Behavior::LoopType;
using Pet = PetV5Behavior::PetType;

namespace {

struct Scenario {
    Pet pet;
    Loop loop;
    Posture start;
    QStringList script; // "step => expectation"
};

QString postureText(Posture posture)
{
    return QString::fromLatin1(QMetaEnum::fromType<Posture>().valueToKey(int(posture))).toLower();
}

PetV5Behavior::AdvanceContext contextFrom(const QString &flags)
{
    PetV5Behavior::AdvanceContext ctx;
    ctx.mouseMovementAboveThreshold = flags.contains('m');
    ctx.walkAssetsAvailable = flags.contains('w');
    ctx.screenApproachAllowed = flags.contains('a');
    ctx.decorrelateCheckGroups = flags.contains('d');
    ctx.autonomousRoamEnabled = !flags.contains('n');
    return ctx;
}

bool run(PetV5Behavior &e, const QString &step)
{
    const QStringList w = step.split(' ', Qt::SkipEmptyParts);
    const QString op = w.value(0);
    if (op == "tick")
        return e.advance(w.at(1).toLongLong(), w.at(2).toDouble(), 0.0, w.at(3).toDouble(), contextFrom(w.value(4)));
    if (op == "ticks") {
        for (qint64 t = 0; t < w.at(1).toLongLong(); t += w.at(2).toLongLong())
            e.advance(w.at(2).toLongLong(), w.at(3).toDouble(), 0.0, w.at(4).toDouble(), contextFrom(w.value(5)));
        return true;
    }
    if (op == "end") e.animationBoundary();
    else if (op == "fail") e.playbackFailed();
    else if (op == "click") e.click();
    else if (op == "drag") e.beginDrag();
    else if (op == "drop") e.endDrag();
    else if (op == "walk") e.startWalk();
    else if (op == "finish") e.finishRoamRoute();
    else if (op == "cancel") return e.cancelScreenApproach();
    else if (op == "lock") e.pauseForSystemLock();
    else if (op == "resume") return e.resumeAfterSystemUnlock();
    else if (op == "event") return e.playEvent(w.at(1));
    else if (op == "skill") return e.requestSkillPosture(w.at(1));
    else if (op == "toy") return e.beginToyTracking();
    else if (op == "untoy") e.endToyTracking();
    else if (op == "frisbee") return e.playFrisbeeCatch();
    else if (op == "wand") return e.playCatWand();
    else if (op == "invite") return e.inviteForToy();
    else if (op == "wake") return e.wakeAndGreetForToy();
    else qFatal("unknown step %s", qPrintable(step));
    return true;
}

QString describe(const PetV5Behavior &e, quint64 increase)
{
    QString flags;
    if (e.stable()) flags += 'S';
    if (e.transitionPending()) flags += 'P';
    if (e.roaming()) flags += 'R';
    return QStringLiteral("%1 %2 %3 %4 +%5 %6")
        .arg(e.clipName(), e.looping() ? "L" : "O", postureText(e.posture()),
             e.currentStateId().isEmpty() ? "-" : e.currentStateId())
        .arg(increase)
        .arg(flags.isEmpty() ? "-" : flags);
}

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestPetBehaviorScenarios : public QObject {
    Q_OBJECT

private slots:
    void scenarios_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Pet dog = Pet::Dog, cat = Pet::Cat;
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
        QTest::newRow("cat wakes sitting in the activity loop")
            << Scenario{cat, Loop::Activity, Posture::Sleep,
                        {"ticks 600000 1000 0 0.69 => Base_3 L sleep Base_3 +0 SP",
                         "end => Connect_7 O sleep Base_3 +1 -",
                         "end => Connect_3 O sleep Base_3 +1 -",
                         "end => Connect_1 O sleep Base_3 +1 -",
                         "end => Base_4 O sleep Base_3 +1 -",
                         "end => Standby_1 L sitting Standby_1 +1 S"}};
        QTest::newRow("activity walk from a decision")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"ticks 20000 1000 0 0.3 w => Standby_2 L standing Standby_2 +0 SPR",
                         "end => Connect_5_R O standing Standby_2 +1 R",
                         "end => Base_2_R L standing Standby_2 +1 R",
                         "tick 1000 0 0.3 w => Base_2_R L standing Standby_2 +0 R",
                         "end => Base_2_R L standing Standby_2 +1 R",
                         "event Base_4 => Connect_4_R O standing Standby_2 +1 -",
                         "end => Base_4 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        QTest::newRow("walk on request, cut by a click")
            << Scenario{dog, Loop::Activity, Posture::Standing,
                        {"walk => Connect_5_R O standing Standby_2 +1 R",
                         "finish => Connect_5_R O standing Standby_2 +0 R",
                         "end => Base_2_R L standing Standby_2 +1 R",
                         "click => Base_5 O standing Standby_2 +1 -",
                         "end => Connect_3 O standing Standby_2 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        QTest::newRow("gaze defers the sitting checks")
            << Scenario{dog, Loop::DefaultFull, Posture::Sitting,
                        {"tick 33 0 0 m => mouse_follow L sitting Standby_1 +1 -",
                         "ticks 29967 33 0 0 m => mouse_follow L sitting Standby_1 +0 -",
                         "ticks 9999 9999 0 0 => mouse_follow L sitting Standby_1 +0 -",
                         "tick 1 0 0 => Standby_1 L sitting Standby_1 +1 S",
                         "tick 33 0 0.99 => Standby_1 L sitting Standby_1 +0 SP",
                         "end => Connect_6 O sitting Standby_1 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S"}};
        QTest::newRow("drag and landing")
            << Scenario{cat, Loop::RemoteFull, Posture::Prone,
                        {"drag => Pick_up_2 L standing Standby_3 +1 -",
                         "ticks 600000 1000 0 0 => Pick_up_2 L standing Standby_3 +0 -",
                         "end => Pick_up_2 L standing Standby_3 +0 -",
                         "drop => Pick_up_3 O standing Standby_3 +1 -",
                         "end => Standby_2 L standing Standby_2 +1 S",
                         "drop => Standby_2 L standing Standby_2 +0 S"}};
        QTest::newRow("lock freezes and restores the posture")
            << Scenario{dog, Loop::DefaultFull, Posture::Standing,
                        {"skill sit => Connect_1 O standing Standby_2 +1 -",
                         "lock => Connect_1 O standing Standby_2 +0 -",
                         "end => Connect_1 O standing Standby_2 +0 -",
                         "ticks 100000 1000 0 0 => Connect_1 O standing Standby_2 +0 -",
                         "resume => Standby_2 L standing Standby_2 +1 S",
                         "resume => Standby_2 L standing Standby_2 +0 S"}};
        QTest::newRow("screen approach and its cancel")
            << Scenario{cat, Loop::DefaultFull, Posture::Standing,
                        {"ticks 20000 1000 0 0.2 a => Standby_2 L standing Standby_2 +0 SP",
                         "end => Interaction_3_approach O standing Standby_2 +1 -",
                         "click => Interaction_3_approach O standing Standby_2 +0 -",
                         "cancel => Standby_2 L standing Standby_2 +1 S",
                         "cancel => Standby_2 L standing Standby_2 +0 S"}};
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
    }

    void scenarios()
    {
        QFETCH(Scenario, scenario);
        auto e = engineAt(scenario.start, scenario.pet, scenario.loop);
        for (const QString &line : scenario.script) {
            const QStringList parts = line.split(QStringLiteral(" => "));
            QCOMPARE(parts.size(), qsizetype(2));
            const quint64 before = e->playbackRevision();
            run(*e, parts.at(0));
            const QString actual = describe(*e, e->playbackRevision() - before);
            if (actual != parts.at(1))
                QFAIL(qPrintable(QStringLiteral("after \"%1\": got \"%2\", expected \"%3\"")
                                     .arg(parts.at(0), actual, parts.at(1))));
        }
    }
};

QTEST_GUILESS_MAIN(TestPetBehaviorScenarios)
#include "tst_petbehaviorscenarios.moc"
