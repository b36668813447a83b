// The pet's activities in the running program under Xvfb: the real controller with the root scene
// and its windows, signed in against the local fake backend, whose only pet carries the demo pet's
// clips (downloaded, committed and shown like any personal pet). On that desktop pet a ready user
// event plays at an animation boundary and is acknowledged, the daily toy invitation shows and a
// click on it takes the toy out, and a rest trial runs its session on the stage window and gives
// the pet back.
#include "DemoPetBackend.h"

#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>

#include <FrameCounter.h>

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

#include <functional>

using namespace petfixture;

namespace {

// Bounds for a loaded machine running the sanitizer build: the package's download and commit, and
// any one step after it.
constexpr int StartWait = 300000;
constexpr int Wait = 60000;

} // namespace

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
    // An invitation ends by itself a few seconds after it shows, and on a loaded machine that time
    // may run out before its bubble is drawn: false when the invitation was no longer offered
    // (offered() turned false) before the click could be made.
    bool clickInvitation(const std::function<bool()> &offered)
    {
        auto *window = qobject_cast<QQuickWindow *>(controller().m_bubbleWindow.data());
        if (!window)
            return false;
        QQuickItem *area = nullptr;
        const auto clickable = [&] {
            area = window->findChild<QQuickItem *>(QStringLiteral("wellnessInvitationClick"));
            return window->isVisible() && window->isExposed() && area && area->isEnabled() && area->isVisible();
        };
        if (!QTest::qWaitFor([&] { return !offered() || clickable(); }, Wait) || !offered())
            return false;
        FrameCounter swapped(window);
        window->update();
        if (!QTest::qWaitFor([&] { return !offered() || swapped.count() >= 1; }, Wait) || !offered()
            || !clickable())
            return false;
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        return true;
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
        if (QTest::qWaitFor(shown, Wait))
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
        FrameCounter swapped(panel);
        panel->update();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() >= 1, Wait);
        const QPointF centre = pointer->mapToScene(QPointF(pointer->width() / 2, pointer->height() / 2));
        QTest::mouseClick(panel, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_s.startBackend());
        m_s.reset();
        m_s.serve(demoPetCatalogRecord());
        m_s.extra = demoPetEndpoints;
        QVERIFY(m_s.start());
        // The pet stays where it is, so the checks below meet it idle.
        controller().settings().setDesktopWalkEnabled(false);
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller().exposeTo(*m_engine);
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        QVERIFY(controller().attachWindows(*m_engine));

        controller().requestPetReconciliation();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json"), QStringLiteral("p1"), StartWait));
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId(), QStringLiteral("p1"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petPresentationReady(), Wait);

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
        QTRY_VERIFY_WITH_TIMEOUT(events.recordedEventCount() >= 1, Wait);
        const int played = events.recordedEventCount();
        QStringList clips;
        connect(&runtime(), &PetRuntimeModel::animationChanged, this, [&] { clips.append(runtime().animationClip()); });
        events.checkCurrentEvents(true, QDateTime(QDate(2026, 12, 8), QTime(6, 0)));
        QVERIFY(!controller().consumeReadyUserEvent(false));
        QSignalSpy boundaries(&runtime(), &PetRuntimeModel::animationBoundaryReached);
        QTRY_VERIFY_WITH_TIMEOUT(events.recordedEventCount() == played + 1, Wait);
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
        QTRY_VERIFY_WITH_TIMEOUT(toy.toyAvailable(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(controller().toyInvitationEligible(), Wait);
        // The pet takes up the invitation from a pose that allows it; until then each try ends at once.
        const auto invite = [&] {
            controller().updateToyInvitation(true);
            return toy.active();
        };
        // An invitation that ran out before its click landed is made again.
        QSignalSpy accepted(&toy, &ToyInvitationController::accepted);
        for (int attempt = 0; attempt < 3 && accepted.isEmpty(); ++attempt) {
            QTRY_VERIFY_WITH_TIMEOUT(invite(), Wait);
            if (QTest::qWaitFor([&] { return toy.visible() || !toy.active(); }, Wait) && toy.visible()
                && clickInvitation([&] { return toy.active(); }))
                (void)QTest::qWaitFor([&] { return !accepted.isEmpty() || !toy.active(); }, Wait);
        }
        QCOMPARE(accepted.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(controller().m_frisbeeWindow->isVisible(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!toy.active(), Wait);
    }

    // The settings page's trial: its button, grey while a speech bubble holds the pet, explains
    // itself in a toast; once free, a click hides the panel and the pet invites in its bubble, a
    // click there starts the session, which plays on the stage window in place of the pet window
    // and then hands the pet back to it.
    void wellnessTrialGivesThePetBack()
    {
        QTRY_VERIFY_WITH_TIMEOUT(wellness().resourcesAvailable(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(controller().wellnessTrialAvailable(), Wait);
        QQuickItem *button = showTrialButton();
        QVERIFY(button);
        auto *label = button->window()->findChild<QQuickItem *>(QStringLiteral("wellnessTrialLabel"));
        QVERIFY(label);
        controller().bubble().show(QStringLiteral("你好"), 600);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().wellnessTrialAvailable(), Wait);
        QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("#BDBDBD")));
        clickTrialButton(button);
        QTRY_VERIFY_WITH_TIMEOUT(m_s.messages.contains(QStringLiteral("宠物暂时无法体验，请稍后再试")), Wait);
        QVERIFY(!wellness().trialActive());

        controller().bubble().dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(controller().wellnessTrialAvailable(), Wait);
        QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("#229FFF")));
        clickTrialButton(button);
        QTRY_VERIFY_WITH_TIMEOUT(wellness().trialActive(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().panelWindow()->isVisible(), Wait);
        QVERIFY(wellness().invitation());
        // An invitation that ran out before its click landed ends the trial: the trial button
        // starts it again.
        for (int attempt = 0; attempt < 3 && !wellness().sessionActive(); ++attempt) {
            if (attempt > 0) {
                QTRY_VERIFY_WITH_TIMEOUT(!wellness().trialActive() && controller().wellnessTrialAvailable(), Wait);
                button = showTrialButton();
                QVERIFY(button);
                clickTrialButton(button);
                QTRY_VERIFY_WITH_TIMEOUT(wellness().trialActive() && wellness().invitation(), Wait);
            }
            if (clickInvitation([&] { return wellness().invitation() && !wellness().sessionActive(); }))
                (void)QTest::qWaitFor([&] { return wellness().sessionActive() || !wellness().invitation(); }, Wait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(wellness().sessionActive(), Wait);
        QWindow *stage = controller().m_wellnessWindow;
        QVERIFY(stage);
        QTRY_VERIFY_WITH_TIMEOUT(stage->isVisible() && wellness().presentationVisible(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petWindow()->isVisible(), Wait);
        QVERIFY(controller().petHeldByActivity());

        QTRY_VERIFY_WITH_TIMEOUT(!wellness().active(), 3 * Wait);
        // The replay offer ends the trial.
        QTRY_VERIFY_WITH_TIMEOUT(!wellness().trialActive(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(controller().petWindow()->isVisible(), Wait);
        QVERIFY(!controller().petHeldByActivity());
        QTRY_VERIFY_WITH_TIMEOUT(!stage->isVisible(), Wait);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerActivitiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_activities.moc"
