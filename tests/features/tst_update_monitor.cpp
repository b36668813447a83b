/*
 * Drives the update facade through the state.ini file under updates/ and a fake monitor program.
 * Environment variables choose the monitor's exit code, stdout, read chunk size, delay and marker
 * files, and it appends each run's arguments to a record file. The tests cover resuming
 * preparation from saved state, turning exit codes and reasons into messages, and parsing the
 * monitor's stdout lines into network telemetry events with size limits. They also cover timeouts,
 * a missing program, download URL checks, the startup install hand-over, the daily reminder and
 * the automatic install wait.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <features/UpdateFacade.h>
#include <services/ApiClient.h>
#include <telemetry/TelemetryContext.h>

namespace {

// One above the running build, so a state file naming it always counts as newer.
constexpr int NewBuild = UpdateFacade::RunningBuild + 1;
// Every variable the fake monitor reads; init() clears them all so no test inherits another's
// setup.
const char *const MonitorVariables[] = {"FAKE_MONITOR_RECORD", "FAKE_MONITOR_STDOUT", "FAKE_MONITOR_CHUNK",
                                        "FAKE_MONITOR_MARKERS", "FAKE_MONITOR_MARKERS_INSTALL",
                                        "FAKE_MONITOR_DELAY_MS", "FAKE_MONITOR_EXIT"};

// Formats one stdout line as the monitor emits it: the prefix, compact JSON and a line feed.
QByteArray networkLine(const QJsonObject &object)
{
    return "PAWSEL_NETWORK " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n";
}

} // namespace

class UpdateMonitorTest : public QObject
{
    Q_OBJECT

private:
    QString updates() const { return m_root->filePath(QStringLiteral("updates")); }
    // The package directory is updates/<NewBuild>.
    QString package() const { return QDir(updates()).filePath(QString::number(NewBuild)); }
    QString recordFile() const { return m_root->filePath(QStringLiteral("monitor-args.txt")); }

    // Always writes build NewBuild and an https URL carrying a signature query; entries in keys
    // are written afterwards, so they can override url or build.
    void writeState(const QMap<QString, QVariant> &keys)
    {
        QDir().mkpath(updates());
        QSettings state(QDir(updates()).filePath(QStringLiteral("state.ini")), QSettings::IniFormat);
        state.setValue(QStringLiteral("build"), NewBuild);
        state.setValue(QStringLiteral("url"), QStringLiteral("https://downloads.example.invalid/pkg?sig=secret"));
        for (auto it = keys.begin(); it != keys.end(); ++it)
            state.setValue(it.key(), it.value());
    }
    void writePackageFile(const QString &name, const QByteArray &bytes = QByteArray())
    {
        QDir().mkpath(package());
        QFile file(QDir(package()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Opens a fresh QSettings object, so each read sees what the facade last wrote.
    QSettings stateFile() const
    {
        return QSettings(QDir(updates()).filePath(QStringLiteral("state.ini")), QSettings::IniFormat);
    }
    std::unique_ptr<UpdateFacade> makeFacade()
    {
        auto facade = std::make_unique<UpdateFacade>(&m_client);
        facade->setApplicationDirectory(QStringLiteral(FAKE_MONITOR_DIR));
        return facade;
    }
    // Each "--end" line closes one run and blank lines are skipped. Lines after the last "--end"
    // are not returned, and a missing record file gives an empty list.
    QList<QStringList> recordedRuns() const
    {
        QFile file(recordFile());
        QList<QStringList> runs;
        if (!file.open(QIODevice::ReadOnly))
            return runs;
        QStringList current;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line == "--end") {
                runs.append(current);
                current.clear();
            } else if (!line.isEmpty()) {
                current.append(QString::fromUtf8(line));
            }
        }
        return runs;
    }

    std::unique_ptr<QTemporaryDir> m_root;
    ApiClient m_client;
    // Replaced in every init(); its network sink appends each event's name and fields to
    // m_networkEvents.
    std::shared_ptr<TelemetryContext> m_context;
    QList<QPair<QString, QJsonObject>> m_networkEvents;

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        for (const char *name : MonitorVariables)
            qunsetenv(name);
        // Set after the clearing loop, because MonitorVariables includes this variable too.
        qputenv("FAKE_MONITOR_RECORD", recordFile().toUtf8());
        m_networkEvents.clear();
        m_context = std::make_shared<TelemetryContext>();
        m_context->setNetworkSink([this](const QString &name, const QJsonObject &fields, const QJsonObject &,
                                         QtMsgType) { m_networkEvents.append({name, fields}); });
        m_client.setTelemetryContext(m_context);
    }

    // The test's "nine arguments" are nine flag/value pairs, hence 18 strings. The values at odd
    // indices are checked. The parent PID is this process, the install directory is updates/..,
    // and the log and package paths lie inside the package directory.
    void resumeRunsTheMonitorWithNineArguments()
    {
        writeState({});
        auto facade = makeFacade();
        QSignalSpy state(facade.get(), &UpdateFacade::updateStateChanged);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(facade->packageReady(), 20000);
        const auto runs = recordedRuns();
        QCOMPARE(runs.size(), 1);
        const QStringList args = runs.first();
        QCOMPARE(args.size(), 18);
        QCOMPARE(args.at(0), QStringLiteral("--mode"));
        QCOMPARE(args.at(1), QStringLiteral("prepare"));
        QCOMPARE(args.at(2), QStringLiteral("--url"));
        QCOMPARE(args.at(3), QStringLiteral("https://downloads.example.invalid/pkg?sig=secret"));
        QCOMPARE(args.at(4), QStringLiteral("--parent-pid"));
        QCOMPARE(args.at(5), QString::number(QCoreApplication::applicationPid()));
        QCOMPARE(args.at(7), QString::number(NewBuild));
        QCOMPARE(args.at(9), QDir(updates()).absolutePath() + QStringLiteral("/.."));
        QCOMPARE(args.at(11), QDir(package()).absoluteFilePath(QStringLiteral("update-monitor.log")));
        QCOMPARE(args.at(13), QStringLiteral("Software\\Brackenfold\\Hoverkin"));
        QCOMPARE(args.at(15), QStringLiteral("Hoverkin"));
        QCOMPARE(args.at(17), QDir(package()).absoluteFilePath(QStringLiteral("package")));
        QVERIFY(facade->updateReminderAvailable());
        QVERIFY(facade->reminderVisible());

        // A later run of the same build with the installer in place only validates it.
        writePackageFile(QStringLiteral("package"));
        // A second facade on the same root sees the saved build and the installer file, so the
        // monitor runs in validate mode.
        auto next = makeFacade();
        next->initializeUpdates(m_root->path(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(next->packageReady(), 20000);
        QCOMPARE(recordedRuns().last().at(1), QStringLiteral("validate"));
    }

    // Each exit code from 2 to 7, and a crash, has its own message. A failure-reason marker
    // replaces the code-5 message after trimming, a whitespace-only reason is ignored, and a
    // 3000-character reason is cut to 2048.
    void failedRunsExplainThemselves_data()
    {
        QTest::addColumn<QByteArray>("exit");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QString>("message");
        QTest::newRow("2") << QByteArray("2") << QByteArray() << "更新参数或应用环境不匹配，已保留当前版本";
        QTest::newRow("3") << QByteArray("3") << QByteArray() << "无法确认应用安装目录，请重新安装应用后重试";
        QTest::newRow("4") << QByteArray("4") << QByteArray() << "无法确认当前应用进程，已取消更新";
        QTest::newRow("5") << QByteArray("5") << QByteArray() << "更新包下载或文件写入失败，请检查网络及磁盘权限";
        QTest::newRow("5, blank reason") << QByteArray("5") << QByteArray("  \n ")
                                         << "更新包下载或文件写入失败，请检查网络及磁盘权限";
        QTest::newRow("5, reason") << QByteArray("5") << QByteArray(" 磁盘已满 \n") << "磁盘已满";
        QTest::newRow("6") << QByteArray("6") << QByteArray() << "无法保存更新备份或安装状态，已取消更新";
        QTest::newRow("7") << QByteArray("7") << QByteArray() << "更新辅助程序失败（错误码 7），已保留当前版本";
        QTest::newRow("crash") << QByteArray("crash") << QByteArray() << "更新辅助程序异常退出，已保留当前版本";
        QTest::newRow("long reason") << QByteArray("5") << QByteArray(3000, 'r') << QString(2048, QLatin1Char('r'));
    }
    void failedRunsExplainThemselves()
    {
        QFETCH(QByteArray, exit);
        QFETCH(QByteArray, reason);
        QFETCH(QString, message);
        writeState({});
        qputenv("FAKE_MONITOR_EXIT", exit);
        // Only a non-empty reason is passed as a marker, so the plain rows test the exit code
        // alone.
        if (!reason.isEmpty())
            qputenv("FAKE_MONITOR_MARKERS", "failure-reason=" + reason);
        auto facade = makeFacade();
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
        QCOMPARE(status.first().first().toString(), message);
        // The failure is kept both in the facade and as failedBuild in state.ini.
        QCOMPARE(facade->failedBuild(), NewBuild);
        QVERIFY(!facade->packageReady());
        QVERIFY(!facade->preparing());
        QCOMPARE(stateFile().value(QStringLiteral("failedBuild")).toInt(), NewBuild);
        // With a failed build the reminder offers the retry.
        QVERIFY(facade->updateReminderAvailable());
    }

    // Of these lines, only the 1250 ms end becomes a completed event. The junk line, the end with
    // no earlier start, the end with a duration over one day and the 513-byte line all give none.
    // Chunks of 37 bytes split lines across reads, so the reader has to reassemble them. The final
    // start, left open when the monitor exits with code 5, becomes a cancelled failure carrying
    // native code 5.
    void downloadLinesBecomeNetworkEvents()
    {
        writeState({});
        QByteArray out;
        out += "junk line\n";
        out += networkLine({{"phase", "end"}, {"success", true}, {"duration_ms", 5}, {"native_code", 0}});
        out += networkLine({{"phase", "start"}});
        out += networkLine({{"phase", "end"}, {"success", true}, {"duration_ms", 86400001}, {"native_code", 0}});
        QByteArray tooLong = "PAWSEL_NETWORK {\"phase\":\"end\",\"success\":true,\"duration_ms\":1,\"native_code\":0,\"x\":\"";
        tooLong += QByteArray(512 - tooLong.size() - 1, 'x') + "\"}\n"; // 513 bytes with the line feed dropped
        QCOMPARE(tooLong.size() - 1, 513);
        out += tooLong;
        out += networkLine({{"phase", "end"}, {"success", true}, {"duration_ms", 1250}, {"native_code", 0}});
        out += networkLine({{"phase", "start"}});
        qputenv("FAKE_MONITOR_STDOUT", out);
        qputenv("FAKE_MONITOR_CHUNK", "37");
        qputenv("FAKE_MONITOR_EXIT", "5");
        auto facade = makeFacade();
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);

        QCOMPARE(m_networkEvents.size(), 2);
        QCOMPARE(m_networkEvents[0].first, QStringLiteral("network.request.completed"));
        const QJsonObject done = m_networkEvents[0].second;
        QCOMPARE(done.value("http.request.duration_ms").toInt(), 1250);
        QCOMPARE(done.value("network.source").toString(), QStringLiteral("update_helper"));
        QCOMPARE(done.value("network.cancelled").toBool(), false);
        // The signature query in the stored URL must not appear in the reported URL.
        QVERIFY(!done.value("url.full").toString().contains(QStringLiteral("secret")));
        QVERIFY(!done.value("op_id").toString().isEmpty());
        QCOMPARE(m_networkEvents[1].first, QStringLiteral("network.request.failed"));
        QCOMPARE(m_networkEvents[1].second.value("network.cancelled").toBool(), true);
        QCOMPARE(m_networkEvents[1].second.value("network.native_code").toInt(), 5);
    }

    void oversizedOutputIsDropped_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        // A chunk size of 1000 delivers the 5000-byte line over several reads.
        QTest::newRow("overlong line arrives in pieces") << QByteArray("1000");
        QTest::newRow("overlong line and the next lines in one read") << QByteArray("0");
    }

    void oversizedOutputIsDropped()
    {
        QFETCH(QByteArray, chunk);
        writeState({});
        QByteArray out(5000, 'x'); // no line feed: the buffer would exceed 4096 bytes
        // After the line feed that ends the oversized junk, the lines that follow are read again:
        // the test expects one event, a failed, non-cancelled request, and the package still
        // becomes ready.
        out += "\n" + networkLine({{"phase", "start"}});
        out += networkLine({{"phase", "end"}, {"success", false}, {"duration_ms", 3}, {"native_code", 12}});
        qputenv("FAKE_MONITOR_STDOUT", out);
        qputenv("FAKE_MONITOR_CHUNK", chunk);
        auto facade = makeFacade();
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(facade->packageReady(), 20000);
        QCOMPARE(m_networkEvents.size(), 1);
        QCOMPARE(m_networkEvents[0].first, QStringLiteral("network.request.failed"));
        QCOMPARE(m_networkEvents[0].second.value("network.cancelled").toBool(), false);
    }

    void hangingMonitorTimesOut()
    {
        writeState({});
        // The monitor would wait 60 s, but the 300 ms timeout ends preparation well inside the 30
        // s bound and marks the build as failed.
        qputenv("FAKE_MONITOR_DELAY_MS", "60000");
        auto facade = makeFacade();
        facade->setPreparationTimeout(300);
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        QElapsedTimer clock;
        clock.start();
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
        QCOMPARE(status.first().first().toString(), QStringLiteral("更新包准备超时，请检查网络后重试"));
        QVERIFY(!facade->preparing());
        QCOMPARE(facade->failedBuild(), NewBuild);
        QVERIFY(clock.elapsed() < 30000);
    }

    void missingMonitorFailsToStart()
    {
        writeState({});
        auto facade = makeFacade();
        // Points at a directory that does not exist, so the monitor program cannot be started.
        facade->setApplicationDirectory(m_root->filePath(QStringLiteral("nowhere")));
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
        QCOMPARE(status.first().first().toString(), QStringLiteral("更新辅助程序启动失败，已保留当前版本"));
    }

    void invalidDownloadAddressFails_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("capital scheme") << "HTTPS://downloads.example.invalid/pkg";
        QTest::newRow("http") << "http://downloads.example.invalid/pkg";
        QTest::newRow("no host") << "https:///pkg";
    }
    // Each address is refused before launch: no run is recorded and the build is marked as failed.
    void invalidDownloadAddressFails()
    {
        QFETCH(QString, url);
        writeState({{QStringLiteral("url"), url}});
        auto facade = makeFacade();
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
        QCOMPARE(status.first().first().toString(), QStringLiteral("新版本下载地址无效"));
        QCOMPARE(facade->failedBuild(), NewBuild);
        QVERIFY(recordedRuns().isEmpty());
    }

    void deferredPackageIsHandedOverAtStartup()
    {
        // nextLaunch with a package present makes this a startup install, during which automatic
        // checks are refused.
        writeState({{QStringLiteral("nextLaunch"), true}});
        writePackageFile(QStringLiteral("package"));
        writePackageFile(QStringLiteral("healthy"), "old");
        qputenv("FAKE_MONITOR_MARKERS_INSTALL", "install-ready=");
        auto facade = makeFacade();
        QSignalSpy handoff(facade.get(), &UpdateFacade::installationHandoffReady);
        facade->initializeUpdates(m_root->path(), QString());
        QVERIFY(facade->startupInstall());
        QVERIFY(!facade->checkForUpdatesAutomatically());
        QTRY_COMPARE_WITH_TIMEOUT(handoff.count(), 1, 20000);
        // The monitor ran twice, validate then install. The install-ready marker triggers a single
        // hand-over, the installing flag is saved, and the stale "healthy" file is removed.
        QVERIFY(facade->updateInstallationStarted());
        QVERIFY(stateFile().value(QStringLiteral("installing")).toBool());
        QVERIFY(!QFile::exists(QDir(package()).filePath(QStringLiteral("healthy"))));
        const auto runs = recordedRuns();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).at(1), QStringLiteral("validate"));
        QCOMPARE(runs.at(1).at(1), QStringLiteral("install"));
        // Exactly one copy of the monitor program sits in the package directory, its name starting
        // with 32 lowercase hex digits.
        const QStringList copies = QDir(package()).entryList({QStringLiteral("*PawselUpdateMonitor")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}PawselUpdateMonitor$")).match(copies.first()).hasMatch());

        // The same build starting again: the installation did not complete.
        auto again = makeFacade();
        // The installing flag is still set, so the next start treats the build as failed with the
        // unfinished-update message.
        again->initializeUpdates(m_root->path(), QString());
        QCOMPARE(again->failedBuild(), NewBuild);
        QCOMPARE(again->pendingFailureMessage(), QStringLiteral("上次更新未完成，请查看更新日志后重试"));
    }

    void failedStartupInstallationIsReportedOnce()
    {
        writeState({{QStringLiteral("nextLaunch"), true}});
        writePackageFile(QStringLiteral("package"));
        // Markers are separated by ';': a failure reason and a "failed" file.
        qputenv("FAKE_MONITOR_MARKERS_INSTALL", "failure-reason=安装包校验失败;failed=");
        auto facade = makeFacade();
        QSignalSpy resolved(facade.get(), &UpdateFacade::startupUpdateResolved);
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(resolved.count(), 1, 20000);
        QCOMPARE(status.count(), 0);
        QVERIFY(!facade->updateInstallationStarted());
        QVERIFY(!facade->deferredUpdate());
        QCOMPARE(facade->pendingFailureMessage(), QStringLiteral("安装包校验失败"));
        // The failure is held as pending instead of being shown at once. Reporting it twice still
        // emits only one status message, and the "failed" file is removed.
        facade->reportPendingUpdateFailure();
        facade->reportPendingUpdateFailure();
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("安装包校验失败"));
        QVERIFY(!QFile::exists(QDir(package()).filePath(QStringLiteral("failed"))));
    }

    void silentInstallerTimesOut()
    {
        writeState({{QStringLiteral("nextLaunch"), true}});
        writePackageFile(QStringLiteral("package"));
        auto facade = makeFacade();
        // The monitor writes no install marker, so after three polls the facade gives up with the
        // generic failure message.
        facade->setInstallPollLimit(3);
        QSignalSpy resolved(facade.get(), &UpdateFacade::startupUpdateResolved);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(resolved.count(), 1, 20000);
        QCOMPARE(facade->pendingFailureMessage(), QStringLiteral("更新准备失败，已保留当前版本，请稍后重试"));
    }

    void interruptedAttemptUsesTheMonitorsReason()
    {
        // The installing flag at startup means an interrupted attempt, and the monitor's
        // failure-reason file, trimmed, becomes the pending message.
        writeState({{QStringLiteral("installing"), true}});
        writePackageFile(QStringLiteral("failure-reason"), QByteArray(" 文件被占用 "));
        auto facade = makeFacade();
        facade->initializeUpdates(m_root->path(), QString());
        QCOMPARE(facade->failedBuild(), NewBuild);
        QCOMPARE(facade->pendingFailureMessage(), QStringLiteral("文件被占用"));
        QVERIFY(!facade->preparing());
    }

    void completedOrOlderBuildIsCleared()
    {
        // A saved build equal to the running build is cleared, URL included, and no monitor run is
        // started.
        writeState({{QStringLiteral("build"), UpdateFacade::RunningBuild}, {QStringLiteral("nextLaunch"), true}});
        auto facade = makeFacade();
        facade->initializeUpdates(m_root->path(), QString());
        QCOMPARE(facade->preparedBuild(), 0);
        QVERIFY(!facade->deferredUpdate());
        QVERIFY(!facade->startupInstall());
        QCOMPARE(stateFile().value(QStringLiteral("url")).toString(), QString());
        QVERIFY(recordedRuns().isEmpty());
    }

    void damagedStateFileStartsClean()
    {
        QDir().mkpath(updates());
        QFile file(QDir(updates()).filePath(QStringLiteral("state.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Negative and non-numeric values, a broken section header and binary bytes all fall back
        // to defaults: nothing prepared or failed, automatic update chosen but not active.
        file.write("build=-5\nfailedBuild=zz\nnextLaunch=maybe\n[\n\x01\x02\x03" + QByteArray(2000, '\xfe'));
        file.close();
        auto facade = makeFacade();
        facade->initializeUpdates(m_root->path(), QString());
        QCOMPARE(facade->preparedBuild(), 0);
        QCOMPARE(facade->failedBuild(), 0);
        QVERIFY(!facade->deferredUpdate());
        QVERIFY(facade->automaticUpdate());
        QVERIFY(!facade->automaticUpdateActive());
    }

    void reminderOncePerDay()
    {
        writeState({});
        QDate day(2026, 12, 13);
        auto facade = makeFacade();
        // The lambda captures day by reference, so moving day forward moves the facade's clock
        // without rebuilding it.
        facade->setToday([&] { return day; });
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(facade->reminderVisible(), 20000);
        // A dismissal hides the reminder for the rest of that day and is saved as dismissedDate;
        // the next day brings it back.
        facade->dismissUpdateReminder();
        QVERIFY(!facade->reminderVisible());
        facade->refreshDailyReminder();
        QVERIFY(!facade->reminderVisible());
        QCOMPARE(stateFile().value(QStringLiteral("dismissedDate")).toDate(), day);
        day = day.addDays(1);
        facade->refreshDailyReminder();
        QVERIFY(facade->reminderVisible());

        // installOnNextLaunch succeeds only once and hides the reminder. A manual check is then
        // refused with the deferred-update message.
        QVERIFY(facade->installOnNextLaunch());
        QVERIFY(!facade->reminderVisible());
        QVERIFY(!facade->installOnNextLaunch());
        QSignalSpy status(facade.get(), &UpdateFacade::statusMessageRequested);
        QVERIFY(!facade->checkForUpdates());
        QCOMPARE(status.first().first().toString(), QStringLiteral("已设为下次启动时更新"));
    }

    void confirmedAutomaticUpdateInstallsAfterTheWait()
    {
        // With automatic update chosen and confirmed, the ready package installs by itself after
        // the 100 ms wait, so no reminder is offered.
        writeState({{QStringLiteral("automaticChoice"), true}, {QStringLiteral("automaticConfirmed"), true}});
        qputenv("FAKE_MONITOR_MARKERS_INSTALL", "install-ready=");
        auto facade = makeFacade();
        facade->setAutoInstallDelay(100);
        QSignalSpy handoff(facade.get(), &UpdateFacade::installationHandoffReady);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(handoff.count(), 1, 20000);
        QVERIFY(!facade->updateReminderAvailable());
    }

    void switchingAutomaticOffCancelsTheWait()
    {
        writeState({{QStringLiteral("automaticChoice"), true}, {QStringLiteral("automaticConfirmed"), true}});
        auto facade = makeFacade();
        facade->setAutoInstallDelay(1500);
        facade->initializeUpdates(m_root->path(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(facade->packageReady(), 20000);
        facade->setAutomaticUpdate(false);
        QVERIFY(!facade->automaticUpdateActive());
        // Waiting 1700 ms, past the 1500 ms delay, shows that switching automatic update off
        // cancelled the install; the reminder is shown instead.
        QTest::qWait(1700);
        QVERIFY(!facade->updateInstallationStarted());
        QVERIFY(facade->reminderVisible());
    }
};

QTEST_GUILESS_MAIN(UpdateMonitorTest)
#include "tst_update_monitor.moc"
