/*
 * Exercises the update facade against a fake backend serving /api/v1/config, and against a fake
 * monitor program in FAKE_MONITOR_DIR whose behaviour is set through environment variables. Manual
 * and automatic checks share one busy flag, so only one config request is in flight at a time. A
 * failed or cancelled request frees that flag but leaves the last good configuration in place. The
 * same config reply also supplies the personality list that drives normalisation. A newer build is
 * prepared by the monitor, and the outcome is reported through status messages and the reminder
 * state.
 */
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "DamagedFiles.h"

#include <FakeBackend.h>
#include <features/UpdateFacade.h>
#include <services/ApiClient.h>

namespace {

using Reply = FakeBackend::Reply;
// Every check in this file goes to this endpoint; the tests count requests against it.
const QString ConfigPath = QStringLiteral("/api/v1/config");

// Builds a config payload whose app_version.latest is the build string under test. Of the two
// personalities, the first has sort_order 2 and the second has none, which later reads back as 0.
QJsonObject config(const QString &latest, const QString &url = QStringLiteral("https://downloads.example.invalid/p"))
{
    return QJsonObject{
        {"app_version", QJsonObject{{"latest", latest}, {"display_version", "1.8.0"}, {"download_url", url},
                                    {"changelog", "修复了一些问题"}, {"min_supported", "1.0.0.100"}}},
        {"beta_wecom_qr_url", "https://img.example.invalid/qr.png"},
        {"personalities", QJsonArray{QJsonObject{{"code", "lively"}, {"name", "活泼"}, {"sort_order", 2}},
                                     QJsonObject{{"code", "calm"}, {"name", "安静"}}}},
    };
}

} // namespace

class UpdateCheckTest : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and reset per test, so one server and its trusted certificate
    // serve every test.
    FakeBackend m_backend;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<QTemporaryDir> m_root;

    // Points the facade at FAKE_MONITOR_DIR so any preparation launches the fake monitor.
    std::unique_ptr<UpdateFacade> makeFacade()
    {
        auto facade = std::make_unique<UpdateFacade>(m_client.get());
        facade->setApplicationDirectory(QStringLiteral(FAKE_MONITOR_DIR));
        return facade;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_backend.start());
        FakeBackend::trustCertificate();
    }

    // Each test gets a new client and temporary data root. The monitor's exit and marker variables
    // are cleared so a value set by an earlier test, including one that stopped midway, cannot
    // change this one.
    void init()
    {
        m_backend.reset();
        m_client = std::make_unique<ApiClient>();
        m_client->setBaseUrlOverride(m_backend.baseUrl());
        m_root = std::make_unique<QTemporaryDir>();
        qunsetenv("FAKE_MONITOR_EXIT");
        qunsetenv("FAKE_MONITOR_MARKERS");
    }

    void buildNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("available");
        QTest::newRow("newer") << "1.8.0.281" << 281 << true;
        QTest::newRow("short") << "1.8" << 8 << false;
        QTest::newRow("empty") << "" << -1 << false;
        QTest::newRow("same with zeros") << "2.0.0.0277" << 277 << false;
        QTest::newRow("trailing blank") << "2.0.0.278 " << 278 << true;
        QTest::newRow("letter") << "2.0.0.278b" << -1 << false;
        QTest::newRow("too large") << "2.0.0.99999999999" << -1 << false;
        QTest::newRow("no dot") << "300" << 300 << true;
        QTest::newRow("negative") << "1.-5" << -1 << false;
    }
    void buildNumbers()
    {
        QFETCH(QString, version);
        QFETCH(int, build);
        QFETCH(bool, available);
        QCOMPARE(UpdatePolicy::buildId(version), build);
        // The running build is passed explicitly as 277, so "available" means strictly greater
        // than 277.
        QCOMPARE(UpdatePolicy::isUpdateAvailable(277, version), available);
    }

    void checksKeepOneRequestInFlight()
    {
        // The 300 ms delay keeps the first request in flight, so the following manual and
        // automatic calls must be refused while busy.
        m_backend.always("GET", ConfigPath, Reply::envelope(config("1.7.3.277")).delayed(300));
        auto facade = makeFacade();
        QSignalSpy completed(facade.get(), &UpdateFacade::updateCheckCompleted);
        QVERIFY(facade->checkForUpdates());
        QVERIFY(facade->busy());
        QVERIFY(!facade->checkForUpdates());
        QVERIFY(!facade->checkForUpdatesAutomatically());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        // The refused calls sent nothing: one request in total, and one completion.
        QCOMPARE(m_backend.requests("GET", ConfigPath).size(), 1);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(facade->latestBuildId(), 277);
        QVERIFY(!facade->updateAvailable());
        QCOMPARE(facade->betaWecomQrUrl(), QStringLiteral("https://img.example.invalid/qr.png"));

        // An automatic check that finds nothing new stays quiet.
        QVERIFY(facade->checkForUpdatesAutomatically());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        QCOMPARE(completed.count(), 1);
    }

    // The four scripted replies are consumed in order: a good config, malformed JSON, a non-object
    // payload and an HTTP 500.
    void failedChecksKeepTheConfiguration()
    {
        m_backend.script("GET", ConfigPath, Reply::envelope(config("1.7.3.277")));
        m_backend.script("GET", ConfigPath, Reply::raw(200, "{garbage"));
        m_backend.script("GET", ConfigPath, Reply::envelope(QJsonValue(QStringLiteral("not an object"))));
        m_backend.script("GET", ConfigPath, Reply::raw(500, "oops"));
        auto facade = makeFacade();
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        QVERIFY(facade->checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        // The successful first check reports no status.
        QCOMPARE(status.count(), 0);
        QVERIFY(facade->checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        // A malformed body on a manual check produces the failure message.
        QCOMPARE(status.last().first().toString(), QStringLiteral("检查更新失败，请稍后重试"));
        QVERIFY(facade->checkForUpdatesAutomatically());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        // An automatic check that fails adds no message; the count stays at 1.
        QCOMPARE(status.count(), 1);
        QVERIFY(facade->checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        QCOMPARE(status.count(), 2);
        // After three failed checks, the build id and both personalities still come from the first
        // reply.
        QCOMPARE(facade->latestBuildId(), 277);
        QCOMPARE(facade->personalityOptions().size(), 2);
    }

    void cancelledRequestFreesTheNextCheck()
    {
        // Only the first reply is delayed, by 2000 ms; every later one uses the immediate "always"
        // reply.
        m_backend.script("GET", ConfigPath, Reply::envelope(config("1.7.3.277")).delayed(2000));
        m_backend.always("GET", ConfigPath, Reply::envelope(config("1.7.3.277")));
        auto facade = makeFacade();
        QVERIFY(facade->checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.requests("GET", ConfigPath).size(), 1, 20000);
        // Cancelling at the client must clear the facade's busy flag; otherwise the automatic
        // check below would be refused.
        m_client->cancelPendingRequests();
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        QVERIFY(facade->checkForUpdatesAutomatically());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        QCOMPARE(m_backend.requests("GET", ConfigPath).size(), 2);
    }

    void noRequestsWhenNotAllowed()
    {
        auto facade = makeFacade();
        facade->setExternalRequestsAllowed(false);
        facade->initializeUpdates(m_root->path(), QString());
        QVERIFY(!facade->checkForUpdates());
        QVERIFY(!facade->checkForUpdatesAutomatically());
        QVERIFY(!facade->busy());
        // The short wait gives any request that was sent despite the refusal time to reach the
        // backend.
        QTest::qWait(50);
        QVERIFY(m_backend.requests().isEmpty());
    }

    // The update state file is written at every full start: a damaged one is refused without
    // blocking and never written through; an empty or truncated one is simply rewritten.
    void damagedUpdateStateFile_data() { damaged::addWriterRows(QStringLiteral("state.ini")); }
    // The facade is built and destroyed inside the timed block, so both startup and teardown count
    // toward the 5 s limit. Kinds that damaged::refusedAsEntry reports must leave the file's
    // fingerprint unchanged. Other kinds are rewritten and gain the automaticChoice key. The file
    // planted outside the data root must keep its state either way.
    void damagedUpdateStateFile()
    {
        QFETCH(int, kind);
        const damaged::SettledDataRoot settled(m_root->path());
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.filePath(QStringLiteral("precious.ini"));
        const QString path = m_root->filePath(QStringLiteral("updates/state.ini"));
        QVERIFY(damaged::plant(path, damaged::Kind(kind), "[General]\nbuild=278\nfailedBuild=0\n", outside));
        const QByteArray before = damaged::fingerprint(path);
        const QByteArray outsideBefore = damaged::outsideState(outside);
        QElapsedTimer timer;
        timer.start();
        {
            auto facade = makeFacade();
            facade->initializeUpdates(m_root->path(), QString());
            QCOMPARE(facade->failedBuild(), 0);
        }
        QVERIFY2(timer.elapsed() < 5000, "the start blocked");
        if (damaged::refusedAsEntry(damaged::Kind(kind))) {
            QCOMPARE(damaged::fingerprint(path), before);
        } else {
            QSettings state(path, QSettings::IniFormat);
            QVERIFY(state.contains(QStringLiteral("automaticChoice")));
        }
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
    }

    void personalities()
    {
        auto facade = makeFacade();
        // Before any config is loaded there is no mapping, and normalisation only trims.
        QCOMPARE(facade->normalizePersonality(QStringLiteral("  活泼 ")), QStringLiteral("活泼"));
        m_backend.always("GET", ConfigPath, Reply::envelope(config("1.7.3.277")));
        QVERIFY(facade->checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(!facade->busy(), 20000);
        // Once the config is loaded, a display name maps to its code, a known code stays as it is,
        // and an unknown value is kept trimmed. displayPersonality maps in the other direction and
        // passes a display name through.
        QCOMPARE(facade->normalizePersonality(QStringLiteral("  活泼 ")), QStringLiteral("lively"));
        QCOMPARE(facade->normalizePersonality(QStringLiteral(" calm ")), QStringLiteral("calm"));
        QCOMPARE(facade->normalizePersonality(QStringLiteral(" grumpy ")), QStringLiteral("grumpy"));
        QCOMPARE(facade->displayPersonality(QStringLiteral("calm")), QStringLiteral("安静"));
        QCOMPARE(facade->displayPersonality(QStringLiteral("安静")), QStringLiteral("安静"));
        const QVariantMap first = facade->personalityOptions().first().toMap();
        // Options keep the config's order, and the entry without sort_order reads back as 0.
        QCOMPARE(first.value("sort_order").toInt(), 2);
        QCOMPARE(facade->personalityOptions().last().toMap().value("sort_order").toInt(), 0);
    }

    void manualCheckPreparesTheNewBuild()
    {
        // Build 278 is newer than the running build, so the first manual check starts background
        // preparation and reports it.
        m_backend.always("GET", ConfigPath, Reply::envelope(config("1.8.0.278")));
        auto facade = makeFacade();
        facade->initializeUpdates(m_root->path(), QString());
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        QVERIFY(facade->checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
        QCOMPARE(status.first().first().toString(), QStringLiteral("新版本正在后台准备，完成后将在宠物页提醒"));
        QVERIFY(facade->updateAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(facade->packageReady(), 20000);
        QCOMPARE(facade->preparedBuild(), 278);

        // A second manual check with the package already prepared reports it as ready and shows
        // the reminder, instead of preparing again.
        QVERIFY(facade->checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 2, 20000);
        QCOMPARE(status.last().first().toString(), QStringLiteral("新版本已准备好，请前往宠物页更新"));
        QVERIFY(facade->reminderVisible());
    }

    void failedBuildIsOnlyRetriedByTheUser()
    {
        m_backend.always("GET", ConfigPath, Reply::envelope(config("1.8.0.278")));
        // Exit code 5 makes the fake monitor fail, so the automatic check records 278 as the
        // failed build.
        qputenv("FAKE_MONITOR_EXIT", "5");
        auto facade = makeFacade();
        facade->initializeUpdates(m_root->path(), QString());
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        QVERIFY(facade->checkForUpdatesAutomatically());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
        QCOMPARE(facade->failedBuild(), 278);

        // A manual check after the failure only points to the retry and starts no preparation.
        QVERIFY(facade->checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 2, 20000);
        QCOMPARE(status.last().first().toString(), QStringLiteral("上次更新失败，请前往宠物页重试"));
        QVERIFY(!facade->preparing());

        qunsetenv("FAKE_MONITOR_EXIT");
        // With the monitor exiting normally again, downloadAndInstall returns false, yet it starts
        // a new preparation that reaches a ready package.
        QVERIFY(!facade->downloadAndInstall());
        QVERIFY(facade->preparing());
        QTRY_VERIFY_WITH_TIMEOUT(facade->packageReady(), 20000);
    }
};

QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "tst_update_check.moc"
