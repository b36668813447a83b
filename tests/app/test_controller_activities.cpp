// The controller's activity wirings: the daily toy invitation on the primary pet (who may be
// invited, what the pet plays, what cancels it) and the acquisition survey after a sign-in. A real
// controller on a temporary data root, signed in as "u-1" with one pet "p-1" whose toy is ready.
#include "app/ApplicationController.h"
#include "SkillTestSupport.h"

#include <media/ClipVocabulary.h>
#include <runtime/BubbleModel.h>
#include <runtime/PetProfileRegistry.h>
#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>

#include <QApplication>
#include <QCursor>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

PetProfile petProfile(const QString &id, bool toyReady)
{
    PetProfile profile;
    profile.id = id;
    profile.userId = QStringLiteral("u-1");
    profile.name = QStringLiteral("团团");
    profile.avatarStatus = QStringLiteral("success");
    profile.species = QStringLiteral(" Dog ");
    profile.desktopToyReady = toyReady;
    return profile;
}

QStringList *g_toyLog = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void captureToyLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_toyLog && context.category && QByteArray(context.category) == "quillorin.toy.invitation")
        g_toyLog->append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int queuedEvents(AnalyticsService &analytics, const QString &name)
{
    int count = 0;
    for (const QJsonObject &event : analytics.pendingEvents())
        count += event.value(QStringLiteral("event_type")).toString() == name ? 1 : 0;
    return count;
}

} // namespace

class ControllerActivitiesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ApplicationController> m_controller;
    QStringList m_toyLog;

    ApplicationController &controller() { return *m_controller; }
    ToyInvitationController &toy() { return controller().m_toyInvitation; }
    PetRuntimeModel &runtime() { return controller().runtime(); }

    // The pet rests in its standing loop with every clip of its complete package available (the
    // test knows the pet only by its profile, so the controller cannot tell the package is complete).
    void settleRuntime()
    {
        runtime().configureAnimationPackage(false, true, false);
        QStringList clips = pawsel::canonicalAnimationNames();
        runtime().setAvailableAnimationClips(clips);
        for (int i = 0; i < 10 && !(runtime().behavior().stable() && !runtime().behavior().transitionPending()); ++i)
            runtime().animationBoundary();
    }

    // A forced update of the invitation, as a test entry of the daily one: it starts at once when
    // everything allows it.
    bool invite()
    {
        controller().updateToyInvitation(true);
        return toy().active();
    }

private slots:
    void initTestCase()
    {
        g_toyLog = &m_toyLog;
        g_previousHandler = qInstallMessageHandler(captureToyLog);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
        g_toyLog = nullptr;
    }

    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_controller = std::make_unique<ApplicationController>(m_data->path(), m_data->path(), skilltest::signedInOfflineConfig(false),
                                                               nullptr, nullptr);
        QVERIFY(controller().session().signedIn());
        QVERIFY(controller().m_petProfiles.replaceAll({petProfile(QStringLiteral("p-1"), true),
                                                       petProfile(QStringLiteral("p-2"), false)},
                                                      2, 3, 1));
        controller().settings().setSelectedPetId(QStringLiteral("p-1"));
        controller().m_petProfiles.selectForActor(QStringLiteral("primary"), QStringLiteral("p-1"));
        QCOMPARE(controller().m_petProfiles.currentProfile().value(QStringLiteral("id")).toString(),
                 QStringLiteral("p-1"));
        controller().settings().setPetVisible(true);
        // Selecting a pet waits for its first frame; the shown pet has one.
        controller().setPetPresentationReady(true);
        settleRuntime();
    }

    void cleanup()
    {
        m_controller.reset();
        m_data.reset();
    }

    // Every condition that keeps the invitation away: a forced update does not start it.
    void eligibility_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("eligible");
        QTest::newRow("all clear") << QString() << true;
        QTest::newRow("pet hidden") << "hidden" << false;
        QTest::newRow("presentation not ready") << "presentation" << false;
        // While a new pet is selected the shown profile lags behind the selected id.
        QTest::newRow("profile of another pet") << "other profile" << false;
        QTest::newRow("toy not ready") << "toy not ready" << false;
        QTest::newRow("toy unavailable") << "toy unavailable" << false;
        QTest::newRow("bubble visible") << "bubble" << false;
        QTest::newRow("dragged") << "drag" << false;
        QTest::newRow("signed out") << "signed out" << false;
    }

    void eligibility()
    {
        QFETCH(QString, change);
        QFETCH(bool, eligible);
        if (change == QLatin1String("hidden"))
            controller().settings().setPetVisible(false);
        else if (change == QLatin1String("presentation"))
            controller().setPetPresentationReady(false);
        else if (change == QLatin1String("other profile"))
            controller().settings().setSelectedPetId(QStringLiteral("p-2"));
        else if (change == QLatin1String("toy not ready"))
            controller().m_petProfiles.upsert(petProfile(QStringLiteral("p-1"), false));
        else if (change == QLatin1String("toy unavailable"))
            toy().setToyAvailable(false);
        else if (change == QLatin1String("bubble"))
            controller().m_bubble.show(QStringLiteral("你好"));
        else if (change == QLatin1String("drag"))
            runtime().beginDrag();
        else if (change == QLatin1String("signed out"))
            controller().session().clear();
        QCOMPARE(controller().toyInvitationEligible(), eligible);
        QCOMPARE(invite(), eligible);
        QCOMPARE(runtime().toyInvitationStarting(), eligible);
    }

    // An ineligible pet still updates the invitation: a running one ends, and the pet's
    // invitation behaviour with it.
    void ineligibleUpdateEndsARunningInvitation()
    {
        QVERIFY(invite());
        QSignalSpy finished(&toy(), &ToyInvitationController::finished);
        controller().m_bubble.show(QStringLiteral("你好"));
        controller().updateToyInvitation(false);
        QVERIFY(!toy().active());
        QCOMPARE(finished.count(), 1);
        QVERIFY(!runtime().toyInvitationStarting());
    }

    // The greeting "Base_1" shows the invitation; the chain's own clips keep it.
    void greetingShowsTheInvitation()
    {
        QVERIFY(invite());
        QCOMPARE(runtime().animationClip(), QStringLiteral("Base_1"));
        QVERIFY(toy().visible());
        for (int i = 0; i < 3; ++i) {
            runtime().animationBoundary();
            QVERIFY(toy().active());
        }
        QCOMPARE(runtime().animationClip(), QStringLiteral("Standby_2"));
    }

    // What cancels a running invitation, with its reason; the pet's invitation behaviour ends too.
    void cancellations_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("click on the pet") << "intent" << "user_interaction";
        QTest::newRow("clip failed") << "failed" << "playback_failed";
        QTest::newRow("another clip") << "clip" << "action_changed";
        QTest::newRow("pet hidden") << "hidden" << "context_changed";
        QTest::newRow("another pet selected") << "select" << "context_changed";
        QTest::newRow("signed out") << "signed out" << "context_changed";
    }

    void cancellations()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        QVERIFY(invite());
        m_toyLog.clear();
        if (change == QLatin1String("intent"))
            emit runtime().interactionIntent();
        else if (change == QLatin1String("failed"))
            emit runtime().playbackFailed();
        else if (change == QLatin1String("clip"))
            runtime().restoreAfterWellness(); // the pet sits down: "Standby_1"
        else if (change == QLatin1String("hidden"))
            controller().settings().setPetVisible(false);
        else if (change == QLatin1String("select"))
            controller().settings().setSelectedPetId(QStringLiteral("p-2"));
        else if (change == QLatin1String("signed out"))
            controller().session().clear();
        QVERIFY(!toy().active());
        QVERIFY(!runtime().toyInvitationStarting());
        QVERIFY2(m_toyLog.join(QLatin1Char('\n')).contains(reason), qPrintable(m_toyLog.join(QLatin1Char('\n'))));
    }

    // Every tick advances the pet by the timer's 33 ms, however late it fires: a pet that follows
    // the cursor sits down once the cursor has stood still for more than 9999 ms, which is the
    // 304th tick (303 ticks are 9999 ms).
    void runtimeTickStepsBy33Milliseconds()
    {
        QCOMPARE(controller().m_runtimeTickTimer.interval(), 33);
        runtime().restoreAfterWellness(); // the pet sits: "Standby_1"
        for (int i = 0; i < 10 && !(runtime().behavior().stable() && !runtime().behavior().transitionPending()); ++i)
            runtime().animationBoundary();
        // The cursor moves until the pet follows it, then stands still.
        for (int i = 0; i < 10 && !runtime().behavior().mouseFollowing(); ++i) {
            QCursor::setPos(100 + 50 * (i % 2), 100);
            // The tick and the hit test share one cursor sample per turn: let it age past its reuse.
            QTest::qWait(CursorSampler::ReuseMs + 2);
            controller().runtimeTick();
        }
        QVERIFY2(runtime().behavior().mouseFollowing(), qPrintable(runtime().animationClip()));
        for (int i = 1; i <= 303; ++i) {
            controller().runtimeTick();
            QVERIFY2(runtime().behavior().mouseFollowing(), qPrintable(QString::number(i)));
        }
        controller().runtimeTick();
        QVERIFY(!runtime().behavior().mouseFollowing());
    }

    // A pet that cannot play the invitation ends it at once.
    void refusedBehaviourEndsTheInvitation()
    {
        runtime().setAssetBlocked(true);
        m_toyLog.clear();
        controller().updateToyInvitation(true);
        QVERIFY(!toy().active());
        QVERIFY(m_toyLog.join(QLatin1Char('\n')).contains(QStringLiteral("action_unavailable")));
    }

    // A failed summon reaches the user; the invitation's events reach the analytics queue.
    void summonFailureAndEvents()
    {
        controller().analytics().start(false);
        toy().reportSummonFailure();
        QCOMPARE(controller().statusMessage(), QStringLiteral("暂时无法召回玩具，请结束当前互动后重试"));
        emit toy().event(QStringLiteral("toy_invite_ignore"), QJsonObject{{QStringLiteral("reason"), QStringLiteral("timeout")}});
        QCOMPARE(queuedEvents(controller().analytics(), QStringLiteral("toy_invite_ignore")), 1);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_activities.moc"
