// The pet's home in the program's own root scene while the control panel is closed, in-process
// under Xvfb: the real controller signed in as "u1" against the local fake backend, whose one pet
// "p1" plays a copy of the demo package (the package override of the command line). The room of
// the panel is what plays the home's clips; closed, it still does: a pet sent home (from the bed
// or by the desktop skill "away") sleeps there, and the panel shows it once it is opened.
#include "DemoPetBackend.h"
#include "ProgramRootScene.h"
#include "PackageOverrideMain.h"
#include "SkillTestSupport.h"
#include "../features/ActivityTestSupport.h"

#include <features/HomeSleepController.h>
#include <features/SkillController.h>
#include <foundation/AppSettings.h>
#include <runtime/PetRuntimeModel.h>

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using namespace petfixture;

namespace {

QString g_packageOverride;

} // namespace

class ProgramHomePanelTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    ProgramRootScene m_scene;

    ApplicationController &controller() { return *m_s.controller; }
    HomeSleepController &home() { return controller().homeSleepController(); }
    QWindow *panel() { return qobject_cast<QWindow *>(m_scene.panel()); }
    QQuickItem *homePet() { return m_scene.panel()->findChild<QQuickItem *>(QStringLiteral("homeSleepPet")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_s.startBackend());
        m_s.reset();
        QVERIFY(copyDemoPackage(g_packageOverride));
        PetInfo pet = demoPetRecord(QStringLiteral("p1"), User);
        pet.avatarStatus = QStringLiteral("success");
        m_s.serve(pet);
        // No generation to follow: the optional-actions poll finds no record (the package files
        // themselves are the override's).
        m_s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath == QLatin1String("/api/v1/pets/p1/avatar/generation"))
                return petfixture::demoPetEndpoints(request);
            return std::nullopt;
        };
        ApplicationRuntimeConfig config = onlineConfig();
        config.skipOnboarding = true;
        QVERIFY(m_scene.start(m_s, config));
        m_s.signIn(User);
        controller().requestPetReconciliation();
        QTRY_COMPARE_WITH_TIMEOUT(controller().petApi().petById(QStringLiteral("p1")).id, QStringLiteral("p1"), 60000);
        controller().settings().setSelectedPetId(QStringLiteral("p1"));
        controller().refreshPetMediaPackage();
        QTRY_VERIFY_WITH_TIMEOUT(home().ready() && home().eatingReady(), 60000);
        QVERIFY(homePet());
    }

    void cleanupTestCase() { m_scene.finish(m_s); }

    // A bed request and the skill "away" with the panel closed: the pet sleeps at home (its clip
    // plays into the closed panel's room) and the opened panel shows it there.
    void homeWhileThePanelIsClosed_data()
    {
        QTest::addColumn<bool>("away");
        QTest::newRow("bed") << false;
        QTest::newRow("away") << true;
    }

    void homeWhileThePanelIsClosed()
    {
        QFETCH(bool, away);
        panel()->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!home().restoringDesktop(), 20000);
        m_s.messages.clear();

        if (away) {
            // The pet walks off once it is free to take the command.
            QSignalSpy exited(&controller().runtime(), &PetRuntimeModel::skillAwayExited);
            QTRY_VERIFY_WITH_TIMEOUT(controller().requestDesktopMenuSkill(QStringLiteral("away")), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 60000);
        } else {
            controller().requestHomeSleep(false);
        }
        QTRY_VERIFY_WITH_TIMEOUT(home().active(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(home().presentationReady(), 20000);
        QVERIFY(!panel()->isVisible());
        // Nothing was refused: no "not ready" message.
        QVERIFY2(!m_s.messages.contains(QStringLiteral("这个动作还没准备好")), qPrintable(m_s.messages.join(u',')));
        if (away)
            QTRY_VERIFY_WITH_TIMEOUT(skilltest::practiced(controller().skillController(), QStringLiteral("away")), 20000);

        controller().showPanel();
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isExposed(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(homePet()->property("videoOpacity").toReal(), 1.0, 20000);
        QCOMPARE(homePet()->property("presentedPhase").toString(), QStringLiteral("sleeping"));

        home().wake();
        QTRY_VERIFY_WITH_TIMEOUT(!home().active(), 20000);
    }

    // The pet window has one visibility rule: while the pet sleeps at home, hiding and showing the
    // pet from the settings leaves its window hidden, and it comes back when the pet wakes.
    void petWindowFollowsOneRule()
    {
        QWindow *pet = petWindow();
        QVERIFY(pet);
        QTRY_VERIFY_WITH_TIMEOUT(!home().restoringDesktop() && !home().active(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pet->isVisible(), 20000);

        controller().requestHomeSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(home().active(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!pet->isVisible(), 20000);
        controller().settings().setPetVisible(false);
        controller().settings().setPetVisible(true);
        QVERIFY(!pet->isVisible());
        QTest::qWait(200);
        QVERIFY(!pet->isVisible());

        home().wake();
        QTRY_VERIFY_WITH_TIMEOUT(pet->isVisible(), 20000);
    }

private:
    static QWindow *petWindow()
    {
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (window->objectName() == QLatin1String("petWindow"))
                return window;
        }
        return nullptr;
    }
};

int main(int argc, char **argv)
{
    return runWithPackageOverride<ProgramHomePanelTest>(argc, argv, g_packageOverride);
}

#include "test_program_home_panel.moc"
