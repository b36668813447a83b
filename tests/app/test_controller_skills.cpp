// The controller's skill wiring on the desktop pet: which desktop commands are accepted, how they
// queue and start on the primary runtime, when a command counts as the day's practice, what
// forgets it, the menu state, and the skill page's hold on the desktop pet. A real controller on a
// temporary data root, signed in as "u-1" and showing the built-in demo pet, whose runtime the
// tests step through its animation boundaries.
#include "app/ApplicationController.h"
#include "SkillTestSupport.h"

#include <media/ClipVocabulary.h>
#include <runtime/BubbleModel.h>
#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>


class ControllerSkillsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ApplicationController> m_controller;

    ApplicationController &controller() { return *m_controller; }
    PetRuntimeModel &runtime() { return controller().runtime(); }
    SkillController &skills() { return controller().skillController(); }

    bool practiced(const QString &skill) { return skilltest::practiced(skills(), skill); }
    void boundary() { skilltest::boundary(runtime()); }

    // The pet rests in a stable idle loop.
    void settle()
    {
        for (int i = 0; i < 20 && (!runtime().behavior().stable() || runtime().behavior().transitionPending()); ++i)
            boundary();
        QVERIFY(runtime().behavior().stable());
    }

    // Steps boundaries until the clip is shown (at most 20).
    bool stepUntilClip(const QString &clip)
    {
        for (int i = 0; i < 20 && runtime().animationClip() != clip; ++i)
            boundary();
        return runtime().animationClip() == clip;
    }

private slots:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_controller = std::make_unique<ApplicationController>(m_data->path(), m_data->path(), skilltest::signedInOfflineConfig(false),
                                                               nullptr, nullptr);
        QVERIFY(controller().session().signedIn());
        // The built-in demo pet: its package has every clip of the four commands.
        controller().refreshPetMediaPackage();
        QVERIFY(!controller().petPackageDirectory().isEmpty());
        runtime().setAvailableAnimationClips(pawsel::canonicalAnimationNames());
        settle();
        // The pet home page that hosts the skill page is on screen.
        skills().setPageVisible(true);
    }

    void cleanup()
    {
        m_controller.reset();
        m_data.reset();
    }

    // The demo pet offers the three posture commands; "away" needs the home, which a pet without
    // an id has not.
    void availability()
    {
        for (const char *skill : {"sit", "stand", "hands"})
            QVERIFY2(controller().desktopSkillAvailable(QString::fromLatin1(skill)), skill);
        QVERIFY(!controller().desktopSkillAvailable(QStringLiteral("away")));
        QVERIFY(!controller().requestDesktopMenuSkill(QStringLiteral("away")));
        QVERIFY(!controller().requestDesktopMenuSkill(QStringLiteral("belly")));
        QVERIFY(!controller().requestDesktopSkill(QString()));
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
    }

    // Every state that keeps commands away: the request is refused and nothing waits.
    void refusedWhileBusy_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("presentation not ready") << "presentation";
        QTest::newRow("skill page open") << "page";
        QTest::newRow("dragged") << "drag";
        QTest::newRow("session locked") << "locked";
    }

    void refusedWhileBusy()
    {
        QFETCH(QString, state);
        if (state == QLatin1String("signed out"))
            controller().session().clear();
        else if (state == QLatin1String("presentation"))
            controller().setPetPresentationReady(false);
        else if (state == QLatin1String("page"))
            QVERIFY(controller().openSkills());
        else if (state == QLatin1String("drag"))
            runtime().beginDrag();
        else if (state == QLatin1String("locked"))
            controller().m_sessionLocked = true;
        QVERIFY(!controller().desktopSkillContextReady());
        QVERIFY(!controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        QVERIFY(!controller().requestDesktopSkill(QStringLiteral("sit")));
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
    }

    // A posture command starts at once; asking again for the running command, or for a command
    // that already waits, is accepted and changes nothing. The day's practice is recorded only
    // once the posture's idle clip has played through one whole playback.
    void postureIsPracticedAfterOneWholeIdleLoop()
    {
        const bool sitting = runtime().behavior().posture() == PetV5Behavior::Posture::Sitting;
        const QString skill = sitting ? QStringLiteral("stand") : QStringLiteral("sit");
        const QString idle = sitting ? QStringLiteral("Standby_2") : QStringLiteral("Standby_1");
        QVERIFY(controller().requestDesktopSkill(skill));
        QCOMPARE(controller().m_activeDesktopSkill, skill);
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
        QVERIFY(controller().requestDesktopMenuSkill(skill));
        QCOMPARE(controller().m_activeDesktopSkill, skill);
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
        // Another command waits for the first, once.
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        QCOMPARE(controller().m_desktopSkillQueue, QStringList{QStringLiteral("hands")});
        controller().m_desktopSkillQueue.clear();

        QVERIFY(stepUntilClip(idle));
        QVERIFY(!practiced(skill));
        QCOMPARE(controller().m_activeDesktopSkill, skill);
        const quint64 revision = runtime().playbackRevision();
        QVERIFY(runtime().animationLooping());
        boundary();
        QCOMPARE(runtime().playbackRevision(), revision);
        QVERIFY(practiced(skill));
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
        QVERIFY(!practiced(sitting ? QStringLiteral("sit") : QStringLiteral("stand")));
    }

    // A queued posture the pet already holds is dropped without starting anything.
    void queuedPostureAlreadyHeldIsDropped()
    {
        const QString held = runtime().behavior().posture() == PetV5Behavior::Posture::Sitting ? QStringLiteral("sit")
                                                                                              : QStringLiteral("stand");
        QVERIFY(stepUntilClip(held == QLatin1String("sit") ? QStringLiteral("Standby_1") : QStringLiteral("Standby_2")));
        QVERIFY(!runtime().canExecuteSkillCommand(held));
        const quint64 revision = runtime().playbackRevision();
        QVERIFY(controller().requestDesktopMenuSkill(held));
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
        QCOMPARE(runtime().playbackRevision(), revision);
    }

    // A click on the pet forgets a running "hands" (no practice); the belly-up it answers with
    // counts as the day's "belly" at the next looping boundary.
    void clickForgetsHandsAndBellyUpCounts()
    {
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        QCOMPARE(controller().m_activeDesktopSkill, QStringLiteral("hands"));
        runtime().interact();
        QVERIFY(!practiced(QStringLiteral("hands")));
        if (runtime().animationClip() != QStringLiteral("Base_5"))
            QSKIP("the pet did not roll over on this click");
        QCOMPARE(controller().m_activeDesktopSkill, QStringLiteral("belly"));
        for (int i = 0; i < 20 && !practiced(QStringLiteral("belly")); ++i)
            boundary();
        QVERIFY(practiced(QStringLiteral("belly")));
        QVERIFY(!practiced(QStringLiteral("hands")));
    }

    // "hands" counts at the first looping boundary after it started.
    void handsCountsAtItsLoop()
    {
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        for (int i = 0; i < 20 && !practiced(QStringLiteral("hands")); ++i)
            boundary();
        QVERIFY(practiced(QStringLiteral("hands")));
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
    }

    // A playback failure forgets the running command and everything that waits; a drag empties
    // the queue.
    void failuresAndDragsForgetCommands()
    {
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        controller().m_desktopSkillQueue = {QStringLiteral("sit")};
        emit runtime().playbackFailed();
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());

        controller().m_desktopSkillQueue = {QStringLiteral("stand")};
        runtime().beginDrag();
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
        runtime().endDrag();
    }

    // Rapid wheel commands never multiply: one active command, each waiting one at most once.
    void repeatedRequestsKeepOneOfEach()
    {
        for (int i = 0; i < 200; ++i) {
            controller().requestDesktopSkill(i % 2 ? QStringLiteral("sit") : QStringLiteral("stand"));
            controller().requestDesktopMenuSkill(QStringLiteral("hands"));
        }
        QVERIFY(controller().m_desktopSkillQueue.size() <= 3);
        QCOMPARE(controller().m_desktopSkillQueue.removeDuplicates(), 0);
        for (int i = 0; i < 60 && !(controller().m_desktopSkillQueue.isEmpty() && controller().m_activeDesktopSkill.isEmpty());
             ++i)
            boundary();
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
    }

    // The menu state: one change signal per change, the runtime's flag with it, a running toy
    // invitation cancelled on opening; an account change closes it and forgets every command.
    void menuState()
    {
        QSignalSpy changed(&controller(), &ApplicationController::desktopSkillMenuChanged);
        controller().setDesktopSkillMenuOpen(true);
        controller().setDesktopSkillMenuOpen(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(controller().desktopSkillMenuOpen());
        QVERIFY(runtime().skillMenuOpen());
        QVERIFY(!controller().screenApproachAllowed());

        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        controller().m_desktopSkillQueue = {QStringLiteral("sit")};
        controller().session().clear();
        QCOMPARE(changed.count(), 2);
        QVERIFY(!controller().desktopSkillMenuOpen());
        QVERIFY(!runtime().skillMenuOpen());
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
    }

    // While a command runs the runtime tick holds the pet.
    void runningCommandHoldsThePet()
    {
        QVERIFY(!controller().petHeldByActivity());
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("hands")));
        QVERIFY(controller().petHeldByActivity());
    }

    // The skill page: opening suspends the pet and the toy invitation and pauses a shown bubble;
    // closing gives them back, and a bubble that was paused before stays paused.
    void skillPageHoldsTheDesktopPet_data()
    {
        QTest::addColumn<bool>("pausedBefore");
        QTest::newRow("bubble running") << false;
        QTest::newRow("bubble paused before") << true;
    }

    void skillPageHoldsTheDesktopPet()
    {
        QFETCH(bool, pausedBefore);
        BubbleModel &bubble = controller().bubble();
        bubble.show(QStringLiteral("你好"));
        if (pausedBefore)
            bubble.pause();
        QVERIFY(controller().openSkills());
        QVERIFY(skills().opened());
        QVERIFY(runtime().suspended());
        QVERIFY(bubble.paused());
        QVERIFY(controller().petHeldByActivity());
        QVERIFY(controller().petReplacedByActivity());

        skills().close();
        QVERIFY(!runtime().suspended());
        QCOMPARE(bubble.paused(), pausedBefore);
        QVERIFY(!controller().petHeldByActivity());
    }

    // Signed out, or before the pet is presented, the page does not open and says nothing.
    void skillPageRefusals()
    {
        QSignalSpy messages(&controller(), &ApplicationController::statusMessageChanged);
        controller().setPetPresentationReady(false);
        QVERIFY(!controller().openSkills());
        controller().setPetPresentationReady(true);
        controller().session().clear();
        QVERIFY(!controller().openSkills());
        QVERIFY(!skills().opened());
        QCOMPARE(messages.count(), 0);
    }

    // Selecting another pet closes the page and forgets the commands.
    void selectedPetChangeClosesThePage()
    {
        QVERIFY(controller().openSkills());
        controller().m_desktopSkillQueue = {QStringLiteral("sit")};
        controller().settings().setSelectedPetId(QStringLiteral("p-2"));
        QVERIFY(!skills().opened());
        QVERIFY(controller().m_desktopSkillQueue.isEmpty());
    }

    // Generation states reach the page only for the selected pet.
    void generationStatesFollowTheSelectedPet()
    {
        AvatarGenerationView view;
        view.videos.insert(QStringLiteral("Connect_1"), QJsonObject{{QStringLiteral("status"), 2}});
        QSignalSpy changed(&skills(), &SkillController::changed);
        controller().updateSkillGenerationStates(QStringLiteral("p-9"), view);
        QCOMPARE(changed.count(), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerSkillsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_skills.moc"
