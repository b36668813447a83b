// The pet's activities in the running program under Xvfb: the real controller with the root scene
// and its windows, signed in against the local fake backend, whose only pet carries the demo pet's
// clips (downloaded, committed and shown like any personal pet). On that desktop pet a ready user
// event plays at an animation boundary and is acknowledged, the daily toy invitation shows and a
// click on it takes the toy out, and a rest trial runs its session on the stage window and gives
// the pet back.
#include "DemoPetBackend.h"

#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace petfixture;

class ControllerActivitiesTest : public QObject
{
    Q_OBJECT

private:
    Scenario m_s;
    std::unique_ptr<QQmlApplicationEngine> m_engine;

    ApplicationController &controller() { return *m_s.controller; }
    PetRuntimeModel &runtime() { return controller().runtime(); }
    WellnessController &wellness() { return controller().m_wellness; }

    // Clicks the invitation in the pet's bubble, as the user would, once it is drawn and takes input.
    void clickInvitation()
    {
        auto *window = qobject_cast<QQuickWindow *>(controller().m_bubbleWindow.data());
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && window->isExposed(), 20000);
        auto *area = window->findChild<QQuickItem *>(QStringLiteral("wellnessInvitationClick"));
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(area->isEnabled() && area->isVisible(), 20000);
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() >= 1, 20000);
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }


private slots:
    void initTestCase()
    {
        QVERIFY(m_s.startBackend());
        m_s.reset();
        m_s.serve(demoPetCatalogRecord());
        m_s.extra = demoFile;
        QVERIFY(m_s.start());
        // The pet stays where it is, so the checks below meet it idle.
        controller().settings().setDesktopWalkEnabled(false);
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller().exposeTo(*m_engine);
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        QVERIFY(controller().attachWindows(*m_engine));

        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petPresentationReady(), 30000);

        // The optional clips (the rest clips among them) come by their own later download, which
        // this check leaves out: they are put into the committed package as that download would.
        const QDir package(m_s.petDirectory(QStringLiteral("p1")));
        const QDir demo(QDir(demoPetDirectory()).filePath(QStringLiteral("mixed")));
        for (const QString &name : demo.entryList(QDir::Files)) {
            const QString target = package.filePath(QStringLiteral("mixed/") + name);
            if (!QFileInfo::exists(target))
                QVERIFY(QFile::copy(demo.filePath(name), target));
        }
        controller().refreshPetMediaPackage();
        controller().loadCurrentPetAnimation();
    }

    void cleanupTestCase()
    {
        m_engine.reset();
        m_s.finish();
    }

    // The day's greeting played when the pet was shown; an early-riser greeting (priority 2) waits
    // for the pet's next animation boundary, plays its clip there and is acknowledged.
    void readyEventPlaysAtABoundary()
    {
        UserEventService &events = controller().m_userEvents;
        QTRY_VERIFY_WITH_TIMEOUT(events.recordedEventCount() >= 1, 20000);
        const int played = events.recordedEventCount();
        QStringList clips;
        connect(&runtime(), &PetRuntimeModel::animationChanged, this, [&] { clips.append(runtime().animationClip()); });
        events.checkCurrentEvents(true, QDateTime(QDate(2026, 12, 8), QTime(6, 0)));
        QVERIFY(!controller().consumeReadyUserEvent(false));
        QSignalSpy boundaries(&runtime(), &PetRuntimeModel::animationBoundaryReached);
        QTRY_VERIFY_WITH_TIMEOUT(events.recordedEventCount() == played + 1, 60000);
        QVERIFY(boundaries.count() >= 1);
        QVERIFY2(clips.contains(QStringLiteral("Base_1")), qPrintable(clips.join(u',')));
        disconnect(&runtime(), &PetRuntimeModel::animationChanged, this, nullptr);
        for (const UserEventBucketItem &item : events.bucket())
            QVERIFY2(!item.ready, qPrintable(item.eventName));
    }

    // The day's toy invitation (a forced update stands for the day's draw) shows in the pet's
    // bubble; a click on it brings the toy out onto the desktop.
    void toyInvitationTakesTheToyOut()
    {
        ToyInvitationController &toy = controller().m_toyInvitation;
        QTRY_VERIFY_WITH_TIMEOUT(toy.toyAvailable(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().toyInvitationEligible(), 30000);
        // The pet takes up the invitation from a pose that allows it; until then each try ends at once.
        const auto invite = [&] {
            controller().updateToyInvitation(true);
            return toy.active();
        };
        QTRY_VERIFY_WITH_TIMEOUT(invite(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(toy.visible(), 20000);
        QSignalSpy accepted(&toy, &ToyInvitationController::accepted);
        clickInvitation();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().m_frisbeeWindow->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!toy.active(), 20000);
    }

    // The settings page's trial: the pet invites in its bubble, a click starts the session, which
    // plays on the stage window in place of the pet window and then hands the pet back to it.
    void wellnessTrialGivesThePetBack()
    {
        QTRY_VERIFY_WITH_TIMEOUT(wellness().resourcesAvailable(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().wellnessTrialAvailable(), 60000);
        QVERIFY(controller().requestWellnessTrial());
        QVERIFY(wellness().invitation());
        clickInvitation();
        QTRY_VERIFY_WITH_TIMEOUT(wellness().sessionActive(), 10000);
        QWindow *stage = controller().m_wellnessWindow;
        QVERIFY(stage);
        QTRY_VERIFY_WITH_TIMEOUT(stage->isVisible() && wellness().presentationVisible(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petWindow()->isVisible(), 10000);
        QVERIFY(controller().petHeldByActivity());

        QTRY_VERIFY_WITH_TIMEOUT(!wellness().active(), 120000);
        // The replay offer ends the trial.
        QTRY_VERIFY_WITH_TIMEOUT(!wellness().trialActive(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petWindow()->isVisible(), 10000);
        QVERIFY(!controller().petHeldByActivity());
        QTRY_VERIFY_WITH_TIMEOUT(!stage->isVisible(), 10000);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_activities.moc"
