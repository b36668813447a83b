// The rest reminder in the controller: the environment it is given from the settings and from the
// desktop facts of the platform layer (session lock, full-screen application, idle time), the
// settings page's trial with its refusal texts, the stage window, the reminder's analytics and
// desktop restore, and the account reactions. A real controller (see ControllerActivityFixture.h)
// whose pet "p-1" has the demo pet's clips as its rest clips.
#include "ControllerActivityFixture.h"
#include "../features/ActivityTestSupport.h"

#include <domain/PetV5Behavior.h>
#include <runtime/BubbleModel.h>
#include <runtime/ToyInvitationController.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWindow>

using namespace activityfixture;

namespace {

const QString Unavailable = QStringLiteral("宠物暂时无法体验，请稍后再试");
const QString Preparing = QStringLiteral("健康时刻准备中，请稍后再试");

} // namespace

class ControllerActivitiesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Rig> m_rig;

    ApplicationController &controller() { return *m_rig->controller; }
    DesktopFacts &facts() { return m_rig->facts; }
    WellnessController &wellness() { return controller().m_wellness; }
    PetRuntimeModel &runtime() { return controller().runtime(); }

    void giveRestClips() { wellness().refresh(demoPetRecord(QStringLiteral("p-1"), QStringLiteral("u-1")), demoPetDirectory()); }

    // The pet falls asleep on the desktop.
    void sleepOnDesktop()
    {
        const_cast<PetV5Behavior &>(runtime().behavior()).startAtPosture(PetV5Behavior::Posture::Sleep);
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>();
        QVERIFY(m_rig->start());
        giveRestClips();
        QVERIFY(wellness().resourcesAvailable());
        controller().analytics().start(false);
    }

    void cleanup() { m_rig.reset(); }

    // ---- the trial ----

    void trialReasons_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("all clear") << QString() << QString();
        QTest::newRow("asleep on the desktop") << "sleep" << QStringLiteral("团团在睡觉哦，请过一会再试");
        QTest::newRow("asleep, name of spaces") << "sleep, blank name" << QStringLiteral("宠物在睡觉哦，请过一会再试");
        QTest::newRow("asleep, no profile") << "sleep, no profile" << QStringLiteral("zu在睡觉哦，请过一会再试");
        QTest::newRow("session locked") << "locked" << Unavailable;
        QTest::newRow("full-screen application") << "fullscreen" << Unavailable;
        QTest::newRow("bubble up") << "bubble" << Unavailable;
        QTest::newRow("pet dragged") << "drag" << Unavailable;
        QTest::newRow("toy invitation running") << "toy" << Unavailable;
        QTest::newRow("signed out") << "signed out" << Unavailable;
        QTest::newRow("presentation not ready") << "presentation" << Preparing;
        QTest::newRow("clip assets blocked") << "blocked" << Preparing;
        QTest::newRow("rest clips missing") << "no clips" << Preparing;
    }

    // Each reason blocks the trial with its text as a toast, and the button's state follows it.
    void trialReasons()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        if (change.startsWith(QLatin1String("sleep"))) {
            if (change.endsWith(QLatin1String("blank name")))
                controller().petProfiles().upsert(petProfile(QStringLiteral("p-1"), true, QStringLiteral("  ")));
            else if (change.endsWith(QLatin1String("no profile")))
                controller().petProfiles().selectForActor(QStringLiteral("primary"), QString());
            sleepOnDesktop();
        } else if (change == QLatin1String("locked")) {
            facts().locked = true;
        } else if (change == QLatin1String("fullscreen")) {
            facts().fullscreen = true;
        } else if (change == QLatin1String("bubble")) {
            controller().bubble().show(QStringLiteral("你好"));
        } else if (change == QLatin1String("drag")) {
            runtime().beginDrag();
        } else if (change == QLatin1String("toy")) {
            controller().updateToyInvitation(true);
            QVERIFY(controller().m_toyInvitation.active());
        } else if (change == QLatin1String("signed out")) {
            controller().session().clear();
        } else if (change == QLatin1String("presentation")) {
            controller().setPetPresentationReady(false);
        } else if (change == QLatin1String("blocked")) {
            runtime().setAssetBlocked(true);
        } else if (change == QLatin1String("no clips")) {
            wellness().clear();
        }
        controller().updateWellnessEnvironment();
        QCOMPARE(controller().wellnessTrialUnavailableReason(), reason);
        QCOMPARE(controller().wellnessTrialAvailable(), reason.isEmpty());
        QCOMPARE(controller().requestWellnessTrial(), reason.isEmpty());
        QCOMPARE(wellness().trialActive(), reason.isEmpty());
        QCOMPARE(controller().statusMessage(), reason);
    }

    // Pressing the grey button twice shows the toast twice.
    void blockedTrialToastShowsAgain()
    {
        facts().fullscreen = true;
        QSignalSpy toasts(&controller(), &ApplicationController::statusMessageChanged);
        QVERIFY(!controller().requestWellnessTrial());
        QVERIFY(!controller().requestWellnessTrial());
        QCOMPARE(toasts.count(), 2);
        QCOMPARE(controller().statusMessage(), Unavailable);
    }

    // A trial takes the pet the user hid out onto the desktop and hides the panel, so the
    // invitation can be seen; the pet comes back when the trial ends.
    void trialShowsTheHiddenPet()
    {
        QWindow pet, bubble, panel;
        pet.setGeometry(600, 400, 256, 256);
        QVERIFY(controller().registerActorWindows(QStringLiteral("primary"), &pet, &bubble));
        controller().m_petWindow = &pet;
        controller().m_panelWindow = &panel;
        panel.show();
        controller().settings().setPetVisible(false);
        controller().updatePetWindowVisibility();
        QVERIFY(!pet.isVisible());

        QVERIFY(controller().requestWellnessTrial());
        QVERIFY(wellness().invitation());
        QVERIFY(pet.isVisible());
        QVERIFY(!panel.isVisible());

        wellness().cancel(QStringLiteral("close"));
        QVERIFY(!wellness().trialActive());
        QVERIFY(!pet.isVisible());
        controller().unregisterActorWindows(QStringLiteral("primary"));
    }

    // ---- the environment ----

    // A full-screen application in front ends an invitation that is up ("suppressed") and a
    // running trial ("system_interruption"), and blocks the trial.
    void fullScreenSuppressesTheReminder()
    {
        QVERIFY(controller().requestWellnessTrial());
        QVERIFY(wellness().invitation());
        facts().fullscreen = true;
        controller().checkEnvironment();
        QVERIFY(!wellness().invitation());
        QVERIFY(!wellness().trialActive());
        QCOMPARE(controller().wellnessTrialUnavailableReason(), Unavailable);

        facts().fullscreen = false;
        controller().checkEnvironment();
        QVERIFY(controller().wellnessTrialAvailable());
    }

    // A locked session pauses the reminder's clock; unlocking resumes it without the locked time.
    // The tick that sees the unlock still updates the reminder with the lock it saw before, so
    // the clock runs again from the tick after it.
    void lockedSessionPausesTheReminder()
    {
        controller().settings().setWellnessEnabled(true);
        controller().checkEnvironment();
        QVERIFY(!wellness().reminderPaused());
        facts().locked = true;
        controller().checkEnvironment();
        QVERIFY(controller().m_sessionLocked);
        QVERIFY(wellness().reminderPaused());
        const qint64 due = wellness().nextDueAt();
        const qint64 lockedAt = wellness().now();
        QVERIFY(QTest::qWaitFor([&] { return wellness().now() >= lockedAt + 50; }));
        facts().locked = false;
        controller().checkEnvironment();
        QVERIFY(!controller().m_sessionLocked);
        controller().checkEnvironment();
        QVERIFY(!wellness().reminderPaused());
        QVERIFY(wellness().nextDueAt() >= due + 50);
    }

    // An environment tick without any desktop window (no screen to show the pet on) neither fails
    // nor leaves the pet held.
    void tickWithoutWindows()
    {
        QVERIFY(!controller().petWindow());
        controller().settings().setWellnessEnabled(true);
        facts().idleMs = -1;
        controller().checkEnvironment();
        controller().checkEnvironment();
        QVERIFY(!controller().petHeldByActivity());
        QVERIFY(!wellness().active());
    }

    // ---- signals of the reminder and of the settings ----

    // The session's end hands the pet back to the desktop: the media restart and the pet stands.
    void desktopRestoreRestartsThePet()
    {
        QSignalSpy playback(&runtime(), &PetRuntimeModel::animationChanged);
        emit wellness().desktopRestoreRequested();
        QVERIFY(playback.count() > 0);
        QCOMPARE(runtime().animationClip(), QStringLiteral("Standby_1"));
    }

    // The reminder's own analytics and the settings page's "rest_settings_change".
    void analytics()
    {
        emit wellness().event(QStringLiteral("rest_prompt_show"), QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-1")}});
        QCOMPARE(queuedEvents(controller().analytics(), QStringLiteral("rest_prompt_show")), 1);

        controller().settings().setWellnessFrequencySeconds(3600);
        controller().settings().setWellnessFrequencySeconds(1800);
        QJsonObject fields = lastQueuedFields(controller().analytics(), QStringLiteral("rest_settings_change"));
        QCOMPARE(fields.value(QStringLiteral("uid")).toString(), QStringLiteral("u-1"));
        QCOMPARE(fields.value(QStringLiteral("frequency_min")).toDouble(), 30.0);
        QCOMPARE(fields.value(QStringLiteral("previous_value")).toDouble(), 60.0);

        controller().settings().setWellnessEnabled(!controller().settings().wellnessEnabled());
        fields = lastQueuedFields(controller().analytics(), QStringLiteral("rest_settings_change"));
        QVERIFY(fields.value(QStringLiteral("previous_value")).isBool());

        // Nobody signed in: no settings event.
        const int before = queuedEvents(controller().analytics(), QStringLiteral("rest_settings_change"));
        controller().session().clear();
        controller().settings().setWellnessFrequencySeconds(3600);
        QCOMPARE(queuedEvents(controller().analytics(), QStringLiteral("rest_settings_change")), before);
    }

    // Signing out ends the reminder ("context_changed") and forgets the deferred page views.
    void signOutClearsTheReminder()
    {
        QVERIFY(controller().requestWellnessTrial());
        controller().m_pendingWallpaperPageViews = {QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-1")}},
                                                    QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-2")}}};
        emit controller().session().sessionChanged();
        QCOMPARE(controller().m_pendingWallpaperPageViews.size(), 1);
        controller().session().clear();
        QVERIFY(!wellness().invitation());
        QVERIFY(!wellness().resourcesAvailable());
        QVERIFY(controller().m_pendingWallpaperPageViews.isEmpty());
    }

    // ---- the stage window ----

    // The stage window becomes a click-through tool window once; a window destroyed while the
    // reminder still reports changes leaves nothing behind.
    void stageWindow()
    {
        QObject notAWindow;
        controller().configureWellnessWindow(&notAWindow);
        QVERIFY(!controller().m_wellnessWindow);

        auto stage = std::make_unique<QWindow>();
        controller().configureWellnessWindow(stage.get());
        QCOMPARE(controller().m_wellnessWindow.data(), stage.get());
        QVERIFY(stage->flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(controller().m_wellnessClickThrough);
        controller().configureWellnessWindow(stage.get());
        QCOMPARE(controller().m_wellnessWindowConnections.size(), 1);

        stage->show();
        stage.reset();
        QVERIFY(!controller().m_wellnessWindow);
        QVERIFY(controller().requestWellnessTrial());
        controller().updateDesktopWindowHitTests();
        wellness().cancel(QStringLiteral("close"));
    }

    // The controller goes first while the stage window stays: the window's later changes do not
    // reach the destroyed controller.
    void stageWindowOutlivesTheController()
    {
        QWindow stage;
        controller().configureWellnessWindow(&stage);
        m_rig.reset();
        stage.show();
        stage.hide();
    }

    // ---- the toy invitation gives way to the reminder ----

    void reminderCancelsTheToyInvitation()
    {
        controller().updateToyInvitation(true);
        QVERIFY(controller().m_toyInvitation.active());
        // The reminder's invitation comes up (as its own schedule would bring it).
        wellness().setEnvironment(true, 1800, false);
        QVERIFY(wellness().requestTrial());
        QVERIFY(!controller().m_toyInvitation.active());
        // And while the reminder's invitation is up, no toy invitation starts.
        QVERIFY(wellness().invitation());
        QVERIFY(!controller().toyInvitationEligible());
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_wellness.moc"
