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
#include <QColor>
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

    // The trial button of the settings page, once the page shows in the panel.
    QQuickItem *showTrialButton()
    {
        controller().showSettingsPage();
        auto *panel = qobject_cast<QQuickWindow *>(controller().panelWindow());
        QQuickItem *pointer = nullptr;
        const auto shown = [&] {
            if (!panel || !panel->isVisible() || !panel->isExposed())
                return false;
            auto *transition = panel->findChild<QQuickItem *>(QStringLiteral("settingsPageTransition"));
            pointer = panel->findChild<QQuickItem *>(QStringLiteral("wellnessTrialPointer"));
            return transition && !transition->property("animating").toBool() && pointer && pointer->isVisible();
        };
        if (QTest::qWaitFor(shown, 20000))
            return pointer;
        auto *transition = panel ? panel->findChild<QQuickItem *>(QStringLiteral("settingsPageTransition")) : nullptr;
        qWarning("panel %d visible %d exposed %d route %d transition %d animating %d pointer %d visible %d", panel != nullptr,
                 panel && panel->isVisible(), panel && panel->isExposed(), int(controller().navigation()->currentRoute()),
                 transition != nullptr, transition && transition->property("animating").toBool(), pointer != nullptr,
                 pointer && pointer->isVisible());
        return nullptr;
    }

    // Clicks the trial button, as the user would, once the panel has drawn its current state.
    void clickTrialButton(QQuickItem *pointer)
    {
        QQuickWindow *panel = pointer->window();
        QSignalSpy swapped(panel, &QQuickWindow::frameSwapped);
        panel->update();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() >= 1, 20000);
        const QPointF centre = pointer->mapToScene(QPointF(pointer->width() / 2, pointer->height() / 2));
        QTest::mouseClick(panel, Qt::LeftButton, {}, centre.toPoint());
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

    // The settings page's trial: its button, grey while a speech bubble holds the pet, explains
    // itself in a toast; once free, a click hides the panel and the pet invites in its bubble, a
    // click there starts the session, which plays on the stage window in place of the pet window
    // and then hands the pet back to it.
    void wellnessTrialGivesThePetBack()
    {
        QTRY_VERIFY_WITH_TIMEOUT(wellness().resourcesAvailable(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().wellnessTrialAvailable(), 60000);
        QQuickItem *button = showTrialButton();
        QVERIFY(button);
        auto *label = button->window()->findChild<QQuickItem *>(QStringLiteral("wellnessTrialLabel"));
        QVERIFY(label);
        controller().bubble().show(QStringLiteral("你好"), 600);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().wellnessTrialAvailable(), 10000);
        QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("#BDBDBD")));
        clickTrialButton(button);
        QTRY_VERIFY_WITH_TIMEOUT(m_s.messages.contains(QStringLiteral("宠物暂时无法体验，请稍后再试")), 10000);
        QVERIFY(!wellness().trialActive());

        controller().bubble().dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(controller().wellnessTrialAvailable(), 20000);
        QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("#229FFF")));
        clickTrialButton(button);
        QTRY_VERIFY_WITH_TIMEOUT(wellness().trialActive(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().panelWindow()->isVisible(), 10000);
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
