// When the controller asks for the pet list and what the list decides beyond the pets, on a real
// controller against the local fake backend: coming back to the program after a minute, and the
// tray's custom-pet entry following the account's pets.
#include "PetBackendScenario.h"

#include "app/SystemTrayController.h"

#include <foundation/AppSettings.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QWindow>

using namespace petfixture;

class ControllerPetCatalogTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    qint64 m_now = 1'000'000'000;

    ApplicationController &controller() { return *m_s.controller; }

    int catalogRequests() { return m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size(); }

    // Comes back to the program: it becomes active again, or its panel is shown.
    void comeBack(bool panel)
    {
        ApplicationController &c = controller();
        if (panel) {
            c.showPanel();
        } else {
            c.handleApplicationStateChanged(Qt::ApplicationInactive);
            c.handleApplicationStateChanged(Qt::ApplicationActive);
        }
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init() { m_s.reset(); }
    void cleanup() { m_s.finish(); }

    // The pet list is asked for again when the last request is more than 59999 ms old, and only
    // once for that minute however often the user comes back.
    void comingBackAfterAMinuteReconciles_data()
    {
        QTest::addColumn<bool>("panel");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("reconciled");
        QTest::newRow("active after 59999 ms") << false << qint64(59999) << false;
        QTest::newRow("active after 60000 ms") << false << qint64(60000) << true;
        QTest::newRow("panel after 59999 ms") << true << qint64(59999) << false;
        QTest::newRow("panel after 60000 ms") << true << qint64(60000) << true;
    }

    void comingBackAfterAMinuteReconciles()
    {
        QFETCH(bool, panel);
        QFETCH(qint64, elapsed);
        QFETCH(bool, reconciled);
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        c.setPetCatalogClock([this] { return m_now; });
        QWindow panelWindow;
        c.m_panelWindow = &panelWindow;
        QTRY_VERIFY_WITH_TIMEOUT(!c.petApi().catalogBusy(), 20000);
        c.requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(!c.petApi().catalogBusy(), 20000);
        const int before = catalogRequests();

        m_now += elapsed;
        comeBack(panel);
        QCOMPARE(c.petApi().catalogBusy(), reconciled);
        QTRY_VERIFY_WITH_TIMEOUT(!c.petApi().catalogBusy(), 20000);
        QCOMPARE(catalogRequests(), before + (reconciled ? 1 : 0));

        // Coming back again within the minute after that asks for nothing more, either way.
        m_now += 59999 - (reconciled ? 0 : elapsed);
        comeBack(panel);
        comeBack(!panel);
        QVERIFY(!c.petApi().catalogBusy());
        QVERIFY(!c.m_petCatalogRetryTimer.isActive());
        QCOMPARE(catalogRequests(), before + (reconciled ? 1 : 0));
        c.m_panelWindow = nullptr;
    }

    // The custom-pet entry of the tray stays while the account has no pet, or only a failed one,
    // and goes once the list shows a pet that is complete or being made.
    void trayCustomPetEntryFollowsThePetList_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no pet") << QString() << true;
        QTest::newRow("complete") << QStringLiteral("success") << false;
        QTest::newRow("generating") << QStringLiteral("generating") << false;
        QTest::newRow("failed") << QStringLiteral("failed") << true;
    }

    void trayCustomPetEntryFollowsThePetList()
    {
        QFETCH(QString, status);
        QFETCH(bool, offered);
        if (!status.isEmpty())
            m_s.serve(petRecord(QStringLiteral("p1"), 1, status));
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        SystemTrayController::setDefaultAvailability([] { return true; });
        const bool trayUp = c.tray().initialize();
        SystemTrayController::setDefaultAvailability({});
        QVERIFY(trayUp);
        QAction *customPet = c.tray().menu()->actions().at(0);
        QCOMPARE(customPet->text(), QStringLiteral("自定义宠物形象"));
        // The opposite of what the list will say; signing in already asked for the list.
        c.tray().setAccountState(true, !offered);
        QTRY_COMPARE_WITH_TIMEOUT(c.petProfiles().maximumCapacity(), 1, 20000);
        QCOMPARE(customPet->isVisible(), offered);
        QVERIFY(!c.tray().menu()->actions().at(1)->isVisible()); // "登录/注册"
    }

    // Selecting a pet hides it until its first frame, except the pet that a transformation
    // countdown switches to (it is on show already) and the built-in pet.
    void selectedPetIsHiddenUntilItsFirstFrame_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("shownAtOnce");
        QTest::newRow("the countdown's pet") << QStringLiteral("p1") << true;
        QTest::newRow("another pet") << QStringLiteral("p2") << false;
        QTest::newRow("built-in pet") << QString() << true;
    }

    void selectedPetIsHiddenUntilItsFirstFrame()
    {
        QFETCH(QString, selected);
        QFETCH(bool, shownAtOnce);
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        QTRY_VERIFY_WITH_TIMEOUT(!c.petApi().catalogBusy(), 20000);
        c.settings().setSelectedPetId(QStringLiteral("p0"));
        c.setPetPresentationReady(false);
        c.runtime().setAssetBlocked(true);
        c.m_transformationPetId = QStringLiteral("p1");
        c.m_transformationUserId = User;
        c.m_transformationCountdownId = 7;
        QList<bool> shown;
        connect(&c, &ApplicationController::petPresentationChanged, this,
                [&] { shown.append(c.petPresentationReady()); });
        c.settings().setSelectedPetId(selected);
        QCOMPARE(!shown.isEmpty() && shown.first(), shownAtOnce);
        QCOMPARE(c.runtime().assetBlocked(), !shownAtOnce);
        QCOMPARE(c.m_petPresentationPending, !shownAtOnce || !selected.isEmpty());
    }

    // Signing out drops the pet work of the account and shows the built-in pet on onboarding,
    // whatever the guest's own settings remembered.
    void signOutShowsTheBuiltinPet()
    {
        m_s.serve(petRecord(QStringLiteral("p1"), 1));
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json")));
        QTRY_COMPARE_WITH_TIMEOUT(c.settings().selectedPetId(), QStringLiteral("p1"), 20000);
        AppSettings guest(m_s.data->path(), m_s.data->path());
        guest.setUserId(QStringLiteral("guest"));
        QVERIFY(guest.load());
        guest.setSelectedPetId(QStringLiteral("p1"));
        guest.setPendingPetSelectionId(QStringLiteral("p1"));
        QVERIFY(guest.save());
        c.m_gen.m_generationTargetPetId = QStringLiteral("p1");
        c.m_referenceImageKeys = QStringList{QStringLiteral("ref-1"), QString(), QString()};
        c.m_petResourceSyncPet = c.petApi().petById(QStringLiteral("p1"));

        c.m_auth.signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!c.session().signedIn(), 20000);
        QCOMPARE(c.settings().userId(), QStringLiteral("guest"));
        QVERIFY(c.settings().selectedPetId().isEmpty());
        QVERIFY(c.settings().builtinPetSelected());
        QVERIFY(c.settings().pendingPetSelectionId().isEmpty());
        QVERIFY(c.m_catalogPetIds.isEmpty());
        QVERIFY(c.m_petResourceSyncPet.id.isEmpty());
        QVERIFY(c.m_gen.m_generationTargetPetId.isEmpty());
        QCOMPARE(c.m_referenceImageKeys, (QStringList{QString(), QString(), QString()}));
        QCOMPARE(c.navigation()->currentRoute(), NavigationModel::Route::Onboarding);
        QVERIFY(c.petPackageKey().startsWith(QStringLiteral("builtin|")));
    }

    // Signed in to an account whose settings file cannot be read: the pet the list settles on
    // is the program's choice, so its waiting and its selection are not announced as the user's
    // lost change; the refusal shown at the sign-in keeps the status, and the file its bytes.
    void theListsPetIsNotAnnouncedAsTheUsersLostChange()
    {
        m_s.serve(petRecord(QStringLiteral("p1"), 1));
        const QString file = m_s.data->filePath(QStringLiteral("qt_client/users/u1/settings.json"));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        const QByteArray damaged = "{\"user_id\":\"u1\",\"selected_pet_id\":";
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(damaged) == damaged.size());
        }
        // Signed in as the program signs in, with no load of the settings but the controller's.
        m_s.controller = std::make_unique<ApplicationController>(m_s.data->path(), m_s.data->path(), onlineConfig(),
                                                                 nullptr, nullptr);
        ApplicationController &c = controller();
        connect(&c, &ApplicationController::statusMessageChanged, &c, [&] { m_s.messages.append(c.statusMessage()); });
        c.session().restore(QJsonObject{{QStringLiteral("user_id"), User},
                                        {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                        {QStringLiteral("refresh_token"), QStringLiteral("r-u1")}});
        const QString refusal = QStringLiteral("设置文件格式无效，请修复或删除该文件后重新启动：") + file;
        QCOMPARE(c.statusMessage(), refusal);
        QTRY_COMPARE_WITH_TIMEOUT(c.settings().selectedPetId(), QStringLiteral("p1"), 20000);
        QTest::qWait(3 * ApplicationController::SettingsSaveDelayMs);
        QVERIFY2(m_s.messages.filter(QStringLiteral("更改未保存")).isEmpty(), qPrintable(m_s.messages.join(u'|')));
        QCOMPARE(c.statusMessage(), refusal);
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), damaged);
    }

    // Quitting ends the pet download under way.
    void quitEndsThePetDownload()
    {
        const PetInfo pet = petRecord(QStringLiteral("p1"), 1);
        m_s.serve(pet);
        const QString slow = PetResourceStore::manifestForPet(pet, User, false).downloads.first().remoteFileName;
        m_s.plans[slow] = {FakeBackend::Reply::generated(m_s.sizes.value(slow)).delayed(3000)};
        QVERIFY(m_s.start());
        ApplicationController &c = controller();
        QTRY_VERIFY_WITH_TIMEOUT(c.petResourceSync().inFlight(), 20000);
        c.quit();
        QVERIFY(!c.petResourceSync().inFlight());
        QVERIFY(!c.petResourceSync().syncing());
        QVERIFY(c.m_petResourceSyncPet.id.isEmpty());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ControllerPetCatalogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_pet_catalog.moc"
