// The controller's home wiring and the desktop skill "away" with a personal pet: requests from the
// room deferred while the pet is busy, the desktop pet paused at home and put back on its screen
// and spot (or 40 pixels into the primary screen when its screen is gone), the home's analytics,
// the missing-clip poll, and "away": the pet walks off, sleeps at home, and after a restart of the
// program comes back to where it left. A real controller signed in as "u1" against the local fake
// backend, whose one pet "p1" plays a copy of the demo package (the package override of the
// command line); the home decodes the real clips into a test video sink.
#include "PetBackendScenario.h"
#include "PackageOverrideMain.h"
#include "SkillTestSupport.h"
#include "../features/ActivityTestSupport.h"

#include <features/HomeSleepController.h>
#include <features/SkillController.h>
#include <foundation/AppSettings.h>
#include <runtime/BubbleModel.h>
#include <runtime/PetProfileRegistry.h>
#include <runtime/ToyInvitationController.h>
#include <runtime/PetRuntimeModel.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoSink>
#include <QWindow>

#include <memory>

using namespace petfixture;

namespace {

// The program's package override, fixed when the test starts (see main).
QString g_packageOverride;

ApplicationRuntimeConfig config()
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = true;
    config.analyticsSuppressed = false;
    config.volatileCredentials = true;
    config.skipOnboarding = true;
    return config;
}

class Window : public QWindow
{
public:
    explicit Window(const QRect &geometry) { setGeometry(geometry); }
};

QString analyticsField(AnalyticsService &analytics, const QString &event, const QString &field)
{
    for (const QJsonObject &entry : analytics.pendingEvents()) {
        if (entry.value(QStringLiteral("event_type")).toString() != event)
            continue;
        const QJsonObject data =
            QJsonDocument::fromJson(entry.value(QStringLiteral("event_data")).toString().toUtf8()).object();
        return data.value(field).toString();
    }
    return QStringLiteral("<none>");
}

} // namespace

class ControllerHomeSleepTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    std::unique_ptr<Window> m_petWindow;
    std::unique_ptr<Window> m_bubbleWindow;
    std::unique_ptr<QVideoSink> m_homeSink;

    ApplicationController &controller() { return *m_s.controller; }
    HomeSleepController &home() { return controller().homeSleepController(); }
    PetRuntimeModel &runtime() { return controller().runtime(); }

    bool practiced(const QString &skill) { return skilltest::practiced(controller().skillController(), skill); }
    void boundary() { skilltest::boundary(runtime()); }

    // A controller on the scenario's data root, signed in, its pet selected and shown, with
    // windows and the home's sink attached: the state of a running program.
    void startProgram()
    {
        m_s.controller = std::make_unique<ApplicationController>(m_s.data->path(), m_s.data->path(), config(),
                                                                 nullptr, nullptr);
        ApplicationController &c = controller();
        QObject::connect(&c, &ApplicationController::statusMessageChanged, &c,
                         [this] { m_s.messages.append(controller().statusMessage()); });
        m_s.signIn(User);
        c.analytics().start(false);
        m_petWindow = std::make_unique<Window>(QRect(600, 400, 256, 256));
        m_bubbleWindow = std::make_unique<Window>(QRect(0, 0, 200, 80));
        m_petWindow->show();
        QVERIFY(c.registerActorWindows(QStringLiteral("primary"), m_petWindow.get(), m_bubbleWindow.get()));
        c.requestPetReconciliation();
        // The catalog knows the pet; the user picks it (its package is the override).
        QTRY_COMPARE_WITH_TIMEOUT(c.petApi().petById(QStringLiteral("p1")).id, QStringLiteral("p1"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.petApi().catalogBusy(), 60000);
        c.settings().setSelectedPetId(QStringLiteral("p1"));
        c.refreshPetMediaPackage();
        QCOMPARE(c.petPackageDirectory(), QDir(g_packageOverride).absolutePath());
        // The first frame of the desktop pet.
        c.m_petPresentationPending = false;
        c.setPetPresentationReady(true);
        m_homeSink = std::make_unique<QVideoSink>();
        home().attachSink(m_homeSink.get());
        c.loadCurrentPetAnimation();
        for (int i = 0; i < 20 && (!runtime().behavior().stable() || runtime().behavior().transitionPending()); ++i)
            boundary();
        QVERIFY(home().ready());
        QVERIFY(home().eatingReady());
        QVERIFY(c.desktopSkillAvailable(QStringLiteral("away")));
    }

    void stopProgram()
    {
        m_homeSink.reset();
        m_s.controller.reset();
        m_petWindow.reset();
        m_bubbleWindow.reset();
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }

    void init()
    {
        m_s.reset();
        QDir(g_packageOverride).removeRecursively();
        QVERIFY(copyDemoPackage(g_packageOverride));
        PetInfo pet = demoPetRecord(QStringLiteral("p1"), User);
        pet.avatarStatus = QStringLiteral("success");
        m_s.serve(pet);
        // Analytics uploads stay unanswered, so recorded events stay queued.
        m_s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath.startsWith(QLatin1String("/api/bi/")))
                return FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer);
            return std::nullopt;
        };
        startProgram();
    }

    void cleanup()
    {
        stopProgram();
        m_s.finish();
    }

    // A click on the bed while the pet is dragged waits for the pet: it starts at the first
    // boundary after the drag. At home the desktop pet is paused and hidden, its bubble gone.
    void bedClickWhileDraggedWaitsForTheFreePet()
    {
        controller().bubble().show(QStringLiteral("你好"));
        runtime().beginDrag();
        controller().requestHomeSleep();
        QVERIFY(home().deferred());
        QVERIFY(!home().active());
        runtime().endDrag();
        for (int i = 0; i < 20 && !home().active(); ++i)
            boundary();
        QVERIFY(home().active());
        QVERIFY(!m_petWindow->isVisible());
        QVERIFY(!controller().bubble().visible());
        QVERIFY(controller().petHeldByActivity());
        QCOMPARE(controller().m_homeReturnPosition, runtime().position());
        QCOMPARE(controller().m_homeReturnScreen, m_petWindow->screen()->name());
        // Nothing else is asked of the busy home pet.
        QVERIFY(!controller().requestDesktopMenuSkill(QStringLiteral("sit")));
    }

    // The end of a home activity puts the pet back: on its saved spot of its screen, or 40
    // pixels into the primary screen's area when the spot lies outside it or its screen is gone.
    void petComesBackToItsSpot_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("savedSpot");
        QTest::newRow("same screen") << QString() << true;
        QTest::newRow("spot outside the area") << "outside" << false;
        QTest::newRow("screen gone") << "screen gone" << false;
        QTest::newRow("spot not a number") << "nan" << false;
    }

    void petComesBackToItsSpot()
    {
        QFETCH(QString, change);
        QFETCH(bool, savedSpot);
        runtime().setPosition(QPointF(300, 200));
        controller().requestHomeEating();
        QVERIFY(home().active());
        QCOMPARE(controller().m_homeReturnPosition, QPointF(300, 200));
        if (change == QLatin1String("outside"))
            controller().m_homeReturnPosition = QPointF(-5000, -5000);
        else if (change == QLatin1String("screen gone"))
            controller().m_homeReturnScreen = QStringLiteral("HDMI-9");
        else if (change == QLatin1String("nan"))
            controller().m_homeReturnPosition = QPointF(qQNaN(), 10);
        runtime().setPosition(QPointF(900, 700));

        home().wake();
        home().completeReturn();
        QTRY_VERIFY_WITH_TIMEOUT(!home().active(), 10000);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QPointF expected = savedSpot ? QPointF(300, 200) : QPointF(area.topLeft()) + QPointF(40, 40);
        QCOMPARE(runtime().position(), expected);
        QCOMPARE(m_petWindow->position(), expected.toPoint());
        QCOMPARE(runtime().availableGeometry(), QRectF(area));
        QVERIFY(m_petWindow->isVisible());
        QVERIFY(!controller().petHeldByActivity());
    }

    // The home's analytics carry the selected pet and the signed-in user when the home has none.
    void homeAnalyticsGetTheAccountsIds()
    {
        emit home().eventRecorded(QStringLiteral("pet_home_object_click"),
                                  QJsonObject{{QStringLiteral("pet_id"), QString()}, {QStringLiteral("uid"), QString()}});
        QCOMPARE(analyticsField(controller().analytics(), QStringLiteral("pet_home_object_click"), QStringLiteral("pet_id")),
                 QStringLiteral("p1"));
        QCOMPARE(analyticsField(controller().analytics(), QStringLiteral("pet_home_object_click"), QStringLiteral("uid")),
                 User);
    }

    // Signing out ends a home activity and forgets the home's clips.
    void signOutClearsTheHome()
    {
        controller().requestHomeSleep(true);
        QVERIFY(home().active());
        controller().session().clear();
        QVERIFY(!home().active());
        // Signed out, the bed does nothing.
        controller().requestHomeSleep();
        QVERIFY(!home().active());
    }

    // The pet going home ends a running toy invitation with "home", and the rest trial is
    // refused with the home's own text from that moment on.
    void goingHomeEndsTheToyInvitationAndTheTrial()
    {
        ApplicationController &c = controller();
        PetProfile profile = c.petProfiles().profileForActor(QStringLiteral("primary"));
        profile.desktopToyReady = true;
        QVERIFY(c.petProfiles().upsert(profile));
        c.m_toyInvitation.setToyAvailable(true);
        c.updateToyInvitation(true);
        QVERIFY(c.m_toyInvitation.active());
        const QString before = c.wellnessTrialUnavailableReason();
        QSignalSpy trial(&c, &ApplicationController::wellnessTrialAvailabilityChanged);

        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("\"reason\":\"home\"")));
        home().start();
        QVERIFY(home().active());
        QVERIFY(!c.m_toyInvitation.active());
        QCOMPARE(c.wellnessTrialUnavailableReason(), QStringLiteral("%1在睡觉哦，请过一会再试").arg(profile.name.trimmed()));
        QVERIFY(before != c.wellnessTrialUnavailableReason());
        QVERIFY(!trial.isEmpty());
    }

    // An account change forgets the shown pet: the home ends and forgets its clips, and the
    // package is looked up again by the next refresh, which loads it afresh.
    void clearingThePresentationForgetsTheHomeAndThePackage()
    {
        controller().requestHomeSleep(true);
        QVERIFY(home().active());
        controller().clearPetPresentation();
        QVERIFY(!home().active());
        QVERIFY(controller().petPackageDirectory().isEmpty());
        QVERIFY(controller().petPackageKey().isEmpty());
        controller().refreshPetMediaPackage();
        QCOMPARE(controller().petPackageDirectory(), QDir(g_packageOverride).absolutePath());
        QVERIFY(home().ready());
        // With the pet on the desktop, the home's clips are forgotten too.
        controller().clearPetPresentation();
        QVERIFY(!home().ready());
        QVERIFY(controller().petPackageKey().isEmpty());
        QVERIFY(controller().lastPetFrame().size().isEmpty());
    }

    // A home without its sleep clip refuses with the home's text; the desktop pet stays as it was.
    void missingSleepClipRefuses()
    {
        QVERIFY(QFile::remove(QDir(g_packageOverride).filePath(QStringLiteral("mixed/Daily_2_sleep_in_bed.mp4"))));
        controller().loadCurrentPetAnimation();
        QVERIFY(!home().ready());
        QVERIFY(!controller().desktopSkillAvailable(QStringLiteral("away")));
        QVERIFY(!controller().requestDesktopMenuSkill(QStringLiteral("away")));
        controller().requestHomeSleep();
        QVERIFY(!home().active());
        QCOMPARE(controller().statusMessage(), QStringLiteral("这个动作还没准备好"));
        QVERIFY(m_petWindow->isVisible());
        QVERIFY(!controller().petHeldByActivity());
    }

    // The home clip poll: nothing while both clips are there; a missing clip fetches the pet
    // again; failures double the interval up to 60 seconds; 40 unfinished reports or an
    // authentication failure end it for this pet.
    void homeClipPoll()
    {
        Window panel(QRect(0, 0, 400, 300));
        panel.show();
        controller().m_panelWindow = &panel;
        controller().navigation()->navigate(NavigationModel::Route::Pet);
        const auto petFetches = [&] { return m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size(); };
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), 20000);
        const int before = petFetches();
        controller().pollHomeClips();
        QCOMPARE(controller().m_homeClipPollPetId, QStringLiteral("p1"));
        QTest::qWait(200);
        QCOMPARE(petFetches(), before);

        QVERIFY(QFile::remove(QDir(g_packageOverride).filePath(QStringLiteral("mixed/Daily_1_eat_back.mp4"))));
        controller().loadCurrentPetAnimation();
        QVERIFY(!home().eatingReady());
        controller().pollHomeClips();
        QTRY_VERIFY_WITH_TIMEOUT(petFetches() > before, 20000);
        // The backend here answers the optional-clip poll with an error: one failure.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_s.backend.requests("GET", QStringLiteral("/api/v1/pets/p1/avatar/generation")).size() == 1
                && !controller().petApi().generationBusy(),
            20000);
        QCOMPARE(controller().m_homeClipPollFailures, 1);

        AppError error;
        error.code = 50000;
        emit controller().petApi().optionalActionsFailed(QStringLiteral("p1"), error);
        QCOMPARE(controller().m_homeClipPollTimer.interval(), 60000);
        emit controller().petApi().optionalActionsFailed(QStringLiteral("p1"), error);
        QCOMPARE(controller().m_homeClipPollTimer.interval(), 60000);
        // Another pet's report is not this poll's.
        emit controller().petApi().optionalActionsFetched(QStringLiteral("p2"), AvatarGenerationView());
        QCOMPARE(controller().m_homeClipPollFailures, 3);
        AvatarGenerationView report;
        report.actionTasks.append(QJsonObject{{QStringLiteral("action_type"), QStringLiteral("daily")},
                                              {QStringLiteral("status"), QStringLiteral("generating")}});
        while (!controller().m_homeClipPollStopped && controller().m_homeClipPollFailures < 100)
            emit controller().petApi().optionalActionsFetched(QStringLiteral("p1"), report);
        QCOMPARE(controller().m_homeClipPollFailures, 40);
        QCOMPARE(controller().m_homeClipPollTimer.interval(), 30000);
        const int stopped = petFetches();
        controller().pollHomeClips();
        QTest::qWait(200);
        QCOMPARE(petFetches(), stopped);

        // Signing out starts it afresh.
        controller().session().clear();
        QVERIFY(!controller().m_homeClipPollStopped);
        QVERIFY(controller().m_homeClipPollPetId.isEmpty());
        controller().m_panelWindow = nullptr;
    }

    // The skill page of a personal pet: generation states reach it only for the selected pet;
    // while it is open and shows a skill that is not available, the optional clips are polled at
    // once and then every 30 seconds; closing it stops the poll.
    void skillPageOfAPersonalPet()
    {
        SkillController &skills = controller().skillController();
        AvatarGenerationView view;
        view.actionTasks.append(QJsonObject{{QStringLiteral("action_type"), QStringLiteral("interact_toys")},
                                            {QStringLiteral("status"), QStringLiteral("generating")}});
        QSignalSpy changed(&skills, &SkillController::changed);
        controller().updateSkillGenerationStates(QStringLiteral("p2"), view);
        QCOMPARE(changed.count(), 0);
        controller().updateSkillGenerationStates(QStringLiteral("p1"), view);
        QCOMPARE(changed.count(), 1);

        QVERIFY(!skills.available(QStringLiteral("hands")));
        QTimer *poll = controller().m_skillGenerationStatusTimer;
        QVERIFY(poll);
        QVERIFY(!poll->isActive());
        skills.setPageVisible(true);
        QVERIFY(controller().openSkills());
        QVERIFY(poll->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(poll->interval(), 30000, 5000);
        QVERIFY(poll->isActive());
        QVERIFY(!m_petWindow->isVisible());
        skills.close();
        QVERIFY(!poll->isActive());
        QVERIFY(m_petWindow->isVisible());
    }

    // "away": the pet walks off, its window hides and the home takes over; the sleeping pet's
    // first frame makes it the day's practice and writes the skill-away record. After a restart
    // the home resumes the sleep, and when it ends the pet comes back to the spot it left.
    void awayComesBackAfterARestart()
    {
        m_petWindow->setPosition(420, 300);
        runtime().setPosition(QPointF(420, 300));
        QSignalSpy exited(&runtime(), &PetRuntimeModel::skillAwayExited);
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("away")));
        QCOMPARE(controller().m_desktopAwayOrigin, QPointF(420, 300));
        QCOMPARE(controller().m_activeDesktopSkill, QStringLiteral("away"));
        for (int i = 0; i < 20 && exited.isEmpty(); ++i)
            boundary();
        QCOMPARE(exited.count(), 1);
        QVERIFY(!m_petWindow->isVisible());
        QVERIFY(home().active());
        QVERIFY(home().skillAway());
        QCOMPARE(controller().m_activeDesktopSkill, QStringLiteral("away_home"));
        QTRY_VERIFY_WITH_TIMEOUT(home().presentationReady(), 30000);
        QVERIFY(practiced(QStringLiteral("away")));
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
        const QString record = home().skillAwayFile();
        QVERIFY(QFileInfo::exists(record));
        const QString screenName = m_petWindow->screen()->name();

        // The program ends while the pet sleeps at home, in the entry point's order: the event loop
        // quits, the room view's sink goes, then the controller.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCOMPARE(QCoreApplication::exec(), 0);
        stopProgram();
        QVERIFY(QFileInfo::exists(record));

        m_s.backend.clearRequests();
        startProgram();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(home().active());
        QVERIFY(home().skillAway());
        QCOMPARE(home().returnPoint(), QPointF(420, 300));
        QCOMPARE(controller().m_homeReturnScreen, screenName);
        QVERIFY(!m_petWindow->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(home().presentationReady(), 30000);

        // A click on the sleeping pet sends it back.
        runtime().setPosition(QPointF(10, 10));
        home().wake();
        home().completeReturn();
        QTRY_VERIFY_WITH_TIMEOUT(!home().active(), 10000);
        QCOMPARE(runtime().position(), QPointF(420, 300));
        QCOMPARE(m_petWindow->position(), QPoint(420, 300));
        QVERIFY(m_petWindow->isVisible());
        QVERIFY(!QFileInfo::exists(record));
    }

    // A home that cannot take the pet (no video sink) refuses "away" when the pet has walked
    // off: the pet is back on the desktop, nothing is practiced, and the text says why.
    void awayWithoutAHomeComesBack()
    {
        m_homeSink.reset();
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("away")));
        QSignalSpy exited(&runtime(), &PetRuntimeModel::skillAwayExited);
        for (int i = 0; i < 20 && exited.isEmpty(); ++i)
            boundary();
        QCOMPARE(exited.count(), 1);
        QVERIFY(!home().active());
        QVERIFY(controller().m_activeDesktopSkill.isEmpty());
        QVERIFY(!practiced(QStringLiteral("away")));
        QCOMPARE(controller().statusMessage(), QStringLiteral("这个动作还没准备好"));
        QCOMPARE(runtime().skillAwayPhase(), 0);
        QVERIFY(m_petWindow->isVisible());
        QVERIFY(!controller().petHeldByActivity());
    }

    // Windows and sinks that go away in the middle, and a late report of a walk-out that no
    // command waits for, change nothing (checked under the address sanitizer).
    void destroyedWindowsAndLateSignalsAreHarmless()
    {
        // A late walk-out report.
        m_s.messages.clear();
        emit runtime().skillAwayExited(QPointF(1, 1));
        QVERIFY(!home().active());
        QVERIFY(m_s.messages.isEmpty());

        // The pet window goes while the pet walks off.
        QVERIFY(controller().requestDesktopMenuSkill(QStringLiteral("away")));
        controller().unregisterActorWindows(QStringLiteral("primary"));
        m_petWindow.reset();
        QSignalSpy exited(&runtime(), &PetRuntimeModel::skillAwayExited);
        for (int i = 0; i < 20 && exited.isEmpty(); ++i)
            boundary();
        QCOMPARE(exited.count(), 1);
        QVERIFY(home().active());

        // The home's sink goes while it sleeps; the activity ends and the pet comes back.
        m_homeSink.reset();
        home().wake();
        home().completeReturn();
        QTRY_VERIFY_WITH_TIMEOUT(!home().active(), 10000);
        QVERIFY(!controller().petHeldByActivity());
    }
};

int main(int argc, char **argv)
{
    return runWithPackageOverride<ControllerHomeSleepTest>(argc, argv, g_packageOverride);
}

#include "test_controller_home_sleep.moc"
