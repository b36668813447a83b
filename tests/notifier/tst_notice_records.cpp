/*
 * Checks the notifier's record keeping without any window. It covers which run folders count as
 * records or as due notices, and how notice state is read, acknowledged and written. It also
 * covers how mode arguments are checked and resolved, and how the watch, manual and recover modes
 * behave under locks, links and writes cut short. Each case builds runs with makeRun and the JSON
 * files the notifier reads. It then calls runCrashNotice or presentRun with a callback that counts
 * or collects the runs that would be shown, or calls the store and file helpers directly. Locks
 * are held by a helper process, not by this one.
 */
#include "FileSizeLimit.h"
#include "NotifierTestSupport.h"

#include <notifier/CrashNoticeRun.h>
#include <notifier/CrashNoticeStore.h>
#include <notifier/NotifierFiles.h>
#include <notifier/NotifierMain.h>

#include <foundation/DataRootPaths.h>
#include <foundation/ProcessLockFile.h>
#include <platform/ProcessExitMonitor.h>

#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace notifier_test;
using crash_notice::presentRun;
using crash_notice::runCrashNotice;

namespace {

// System evidence with status ok for boot b1; collectors return it, and earlyDeath also writes it
// as a run's boot evidence.
QJsonObject okEvidence()
{
    return {{"schema", 1}, {"status", "ok"}, {"boot_record", "b1"}, {"boot_at", "2026-03-03T08:00:00.000Z"}};
}

// A run that died early in boot b1, about 100 s after its start, before its window showed.
QString earlyDeath(const QString &diagnostics, int index)
{
    const QString run = makeRun(diagnostics, index, {{"ui_ready", false}});
    writeJson(run + "/last-alive.json", {{"observed_at", "2026-03-03T09:01:40.000Z"}, {"clock_reliable", true}});
    // The same boot evidence puts every such run in boot b1.
    writeJson(run + "/boot-evidence.json", okEvidence());
    return run;
}

} // namespace

class TestNoticeRecords : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // init recreates this folder empty for each case.
    QString diagnostics() const { return m_dir.path() + "/diagnostics"; }

private slots:
    void init()
    {
        QDir(diagnostics()).removeRecursively();
        QDir().mkpath(diagnostics());
    }
    // Settling a mode's folder sets the rule of the process's writes: each case starts without.
    void cleanup() { pawsel::confineWritesToDataRoot({}); }

    // A run still marked running counts as a record. A failed event loop counts only with a
    // nonzero exit code. A normal exit never counts, even with code 1. A session that names
    // another run id does not count.
    void recordRule_data()
    {
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<bool>("record");
        QTest::newRow("running without exit code") << QJsonObject{{"outcome", "running"}} << true;
        QTest::newRow("loop failed with 0") << QJsonObject{{"outcome", "event_loop_failed"}, {"exit_code", 0}} << false;
        QTest::newRow("loop failed with 1") << QJsonObject{{"outcome", "event_loop_failed"}, {"exit_code", 1}} << true;
        QTest::newRow("normal exit with 1") << QJsonObject{{"outcome", "normal_exit"}, {"exit_code", 1}} << false;
        QTest::newRow("foreign run id") << QJsonObject{{"outcome", "running"}, {"run_id", "someone-else"}} << false;
    }

    void recordRule()
    {
        QFETCH(QJsonObject, session);
        const QString run = makeRun(diagnostics(), 1, session);
        // hasRecord and records() must agree for every row.
        QTEST(CrashNoticeStore::hasRecord(run), "record");
        QTEST(CrashNoticeStore::records(diagnostics()).contains(run), "record");
    }

    void listsSkipLinksAliveRunsAndKeepOrder()
    {
        const QString first = makeRun(diagnostics(), 1);
        const QString second = makeRun(diagnostics(), 2);
        const QString alive = makeRun(diagnostics(), 3);
        const QString target = makeRun(m_dir.path(), 4);
        // A link named like a run is not a record, even though its target is a valid run.
        QVERIFY(QFile::link(target, diagnostics() + "/" + runName(5)));
        QVERIFY(!CrashNoticeStore::hasRecord(diagnostics() + "/" + runName(5)));
        // A lock held by a second process marks run 3 as alive, so it is left out of both lists.
        LockHolder holder(NOTIFIER_TEST_HELPER, alive + "/active.lock");
        QVERIFY(holder.locked());
        // records() lists newest first; pendingRuns() lists oldest first.
        QCOMPARE(CrashNoticeStore::records(diagnostics()), (QStringList{second, first}));
        QCOMPARE(CrashNoticeStore::pendingRuns(diagnostics()), (QStringList{first, second}));
    }

    void recordsStopAtHundred()
    {
        // Makes 150 runs, indices 0 to 149.
        for (int i = 0; i < 150; ++i)
            makeRun(diagnostics(), i);
        const QStringList records = CrashNoticeStore::records(diagnostics());
        // records() is capped at the 100 newest, starting from index 149; pendingRuns() has no
        // cap.
        QCOMPARE(records.size(), 100);
        QVERIFY(records.first().endsWith(runName(149)));
        QCOMPARE(CrashNoticeStore::pendingRuns(diagnostics()).size(), 150);
    }

    void noticeStateAndAcknowledge()
    {
        const QString run = makeRun(diagnostics(), 1);
        // Only the first 8192 bytes count: a longer object does not parse.
        writeFile(run + "/notice.json", "{\"acknowledged\":true,\"pad\":\"" + QByteArray(9000, 'x') + "\"}");
        QVERIFY(CrashNoticeStore::needsNotice(run));
        QVERIFY(CrashNoticeStore::acknowledge(run));
        QVERIFY(!CrashNoticeStore::needsNotice(run));
        // The 0x0077 mask keeps only the group and other permission bits, and none of them may be
        // set after acknowledging.
        QCOMPARE(QFile(run + "/notice.json").permissions() & 0x0077, QFileDevice::Permissions());

        const QString closed = makeRun(diagnostics(), 2);
        writeJson(closed + "/notice.json", {{"acknowledged", false}});
        // A close marker settles the notice, whatever notice.json says.
        writeFile(closed + "/notice.closed", "");
        QVERIFY(!CrashNoticeStore::needsNotice(closed));
        const QByteArray before = readBytes(closed + "/notice.json");
        // Acknowledging a run that is already closed reports success but leaves notice.json byte
        // for byte unchanged.
        QVERIFY(CrashNoticeStore::acknowledge(closed));
        QCOMPARE(readBytes(closed + "/notice.json"), before);

        // A linked notice state is never written through.
        const QString linked = makeRun(diagnostics(), 3);
        // The link points to a missing file; acknowledging must fail and must not create that
        // file.
        QVERIFY(QFile::link(m_dir.path() + "/elsewhere.json", linked + "/notice.json"));
        QVERIFY(!CrashNoticeStore::acknowledge(linked));
        QVERIFY(!QFile::exists(m_dir.path() + "/elsewhere.json"));
    }

    void argumentListsAreExact_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        // Malformed argument lists return 1, and a well-formed manual call on a missing run
        // returns 3; in no row is the show callback reached.
        QTest::newRow("empty") << QStringList{} << 1;
        QTest::newRow("unknown") << QStringList{"--show"} << 1;
        QTest::newRow("watch with three") << QStringList{"--watch", "a", "1"} << 1;
        QTest::newRow("manual with three") << QStringList{"--manual", "a", "b"} << 1;
        QTest::newRow("recover with one") << QStringList{"--recover"} << 1;
        QTest::newRow("manual missing run") << QStringList{"--manual", "/nonexistent/run"} << 3;
    }

    void argumentListsAreExact()
    {
        QFETCH(QStringList, arguments);
        int shown = 0;
        // The callback counts its calls, so any call would make shown nonzero.
        QTEST(runCrashNotice(arguments, [&](const QString &) { return ++shown > 0; }, [] { return QJsonObject(); }), "code");
        QCOMPARE(shown, 0);
    }

    // The notifier settles the data root above the folder it is handed; below it the names stay,
    // so a linked run is still seen as a link and refused.
    void handedFolderIsSettled_data()
    {
        QTest::addColumn<QStringList>("given");    // "<home>" names <tmp>/home, a link to <tmp>/var-home
        QTest::addColumn<QStringList>("expected"); // "<real>" names <tmp>/var-home, resolved
        // The run path below the linked folder, shared by the rows.
        const QString run = "/u/root/diagnostics/" + runName(1);
        QTest::newRow("watch") << QStringList{"--watch", "<home>" + run, "1", "2"}
                               << QStringList{"--watch", "<real>" + run, "1", "2"};
        // Dot segments, the doubled slash and the trailing slash are cleaned away.
        QTest::newRow("manual, unclean") << QStringList{"--manual", "<home>/u/./root//diagnostics/" + runName(1) + "/"}
                                         << QStringList{"--manual", "<real>" + run};
        QTest::newRow("records") << QStringList{"--records", "<home>/u/root/diagnostics"}
                                 << QStringList{"--records", "<real>/u/root/diagnostics"};
        // The root folder new does not exist, yet the link above it is still resolved.
        QTest::newRow("recover, root not made yet") << QStringList{"--recover", "<home>/u/new/diagnostics"}
                                                    << QStringList{"--recover", "<real>/u/new/diagnostics"};
        // linked is itself a link to run 1 but keeps its own name, so a later step still sees it
        // as a link and refuses it.
        QTest::newRow("a linked run keeps its name") << QStringList{"--manual", "<home>/u/root/diagnostics/linked"}
                                                     << QStringList{"--manual", "<real>/u/root/diagnostics/linked"};
        // A mode without a folder, and an empty folder, pass through unchanged.
        QTest::newRow("evidence") << QStringList{"--system-evidence"} << QStringList{"--system-evidence"};
        QTest::newRow("empty folder") << QStringList{"--manual", ""} << QStringList{"--manual", ""};
    }

    void handedFolderIsSettled()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, expected);
        // The canonical path keeps the expected values right even if the temporary folder itself
        // lies behind a link.
        const QString real = QFileInfo(m_dir.path()).canonicalFilePath() + "/var-home";
        QVERIFY(QDir().mkpath(real + "/u/root/diagnostics/" + runName(1)));
        QFile::link(real + "/u/root/diagnostics/" + runName(1), real + "/u/root/diagnostics/linked");
        QFile::link(real, m_dir.path() + "/home");
        // "<home>" becomes the linked path handed in, and "<real>" the resolved path expected
        // back.
        given.replaceInStrings("<home>", m_dir.path() + "/home");
        expected.replaceInStrings("<real>", real);
        QCOMPARE(settledModeArguments(given), expected);
    }

    void manualShowsAgainAndAcknowledges()
    {
        const QString run = makeRun(diagnostics(), 1);
        writeJson(run + "/notice.json", {{"acknowledged", true}, {"exit_observed_at", 1234}});
        // The run was acknowledged and closed before; --manual shows it again anyway.
        writeFile(run + "/notice.closed", "user_closed\n");
        bool ackBeforeShow = false;
        const int code = runCrashNotice({"--manual", run}, [&](const QString &shown) {
            // Checked inside the callback: by the time the run is shown, it is acknowledged and
            // its close marker is already gone.
            ackBeforeShow = readJson(shown + "/notice.json").value("acknowledged").toBool()
                && !QFile::exists(shown + "/notice.closed");
            return true;
        }, {});
        QCOMPARE(code, 0);
        QVERIFY(ackBeforeShow);
        // Acknowledging again keeps the other fields of notice.json.
        QCOMPARE(readJson(run + "/notice.json").value("exit_observed_at").toInt(), 1234);
        QVERIFY(QFile::exists(run + "/exit-classification.json"));
    }

    void manualOnSymlinkedRunIsRefused()
    {
        const QString target = makeRun(m_dir.path(), 7);
        const QString link = diagnostics() + "/" + runName(7);
        QVERIFY(QFile::link(target, link));
        int shown = 0;
        // A linked run is refused with 3 before anything is shown.
        QCOMPARE(runCrashNotice({"--manual", link}, [&](const QString &) { return ++shown > 0; }, {}), 3);
        QCOMPARE(shown, 0);
    }

    void recoverShowsNewestQualifying()
    {
        // Three due runs that crashed with a dump-less observed crash code.
        QStringList runs;
        for (int i = 1; i <= 3; ++i) {
            runs << makeRun(diagnostics(), i);
            writeJson(runs.last() + "/exit-observation.json", {{"source", "os_process_wait"}, {"exit_code", 3221225477.0}});
        }
        // Run 3, the newest, is busy in another process, so recover falls back to run 2.
        LockHolder busy(NOTIFIER_TEST_HELPER, runs.at(2) + "/notifier.lock");
        QVERIFY(busy.locked());
        QStringList shown;
        int collected = 0;
        const int code = runCrashNotice({"--recover", diagnostics()}, [&](const QString &run) {
            shown << run;
            return true;
        }, [&] {
            ++collected;
            return okEvidence();
        });
        QCOMPARE(code, 0);
        // Evidence is collected once, for the one run shown, and saved beside it as
        // system-evidence.json.
        QCOMPARE(collected, 1);
        QCOMPARE(shown, QStringList{runs.at(1)});
        // Only the run that was shown is acknowledged; run 1 stays due.
        QVERIFY(!CrashNoticeStore::needsNotice(runs.at(1)));
        QVERIFY(CrashNoticeStore::needsNotice(runs.at(0)));
        QCOMPARE(readJson(runs.at(1) + "/system-evidence.json").value("boot_record").toString(), QStringLiteral("b1"));
    }

    void sessionEndDuringNoticeLeavesRunDue()
    {
        const QString run = makeRun(diagnostics(), 1);
        writeJson(run + "/exit-observation.json", {{"source", "os_process_wait"}, {"exit_code", 3221225477.0}});
        // The show callback returns false, and presentRun still returns 0.
        QCOMPARE(presentRun(run, true, [](const QString &) { return false; }, false, {}), std::optional<int>(0));
        QVERIFY(CrashNoticeStore::needsNotice(run));
        // toBool(true) makes a missing field fail the check, so the field must be present and
        // false.
        QCOMPARE(readJson(run + "/notice.json").value("acknowledged").toBool(true), false);
    }

    // Each lock in the order notifier.lock, active.lock, crash-retention.lock, notice-ui.lock,
    // held by a second process, stops the presentation before anything is shown.
    void locksHeldElsewhere_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("classified");
        QTest::newRow("notifier.lock") << "run/notifier.lock" << false;
        QTest::newRow("active.lock") << "run/active.lock" << false;
        QTest::newRow("crash-retention.lock") << "diagnostics/crash-retention.lock" << false;
        QTest::newRow("notice-ui.lock") << "diagnostics/notice-ui.lock" << true;
    }

    void locksHeldElsewhere()
    {
        QFETCH(QString, lock);
        QFETCH(bool, classified);
        const QString run = makeRun(diagnostics(), 1);
        writeJson(run + "/exit-observation.json", {{"source", "os_process_wait"}, {"exit_code", 3221225477.0}});
        // Maps a row to a path. For example, "run/active.lock".mid(3) is "/active.lock", appended
        // to the run, and "diagnostics/notice-ui.lock".mid(11) is "/notice-ui.lock", appended to
        // the diagnostics folder.
        const QString path = lock.startsWith("run/") ? run + lock.mid(3) : diagnostics() + lock.mid(11);
        LockHolder holder(NOTIFIER_TEST_HELPER, path);
        QVERIFY(holder.locked());
        int shown = 0;
        // Every held lock ends in code 3 with nothing shown.
        QCOMPARE(runCrashNotice({"--manual", run}, [&](const QString &) { return ++shown > 0; }, {}), 3);
        QCOMPARE(shown, 0);
        // Only the notice-ui lock is checked after the exit has been classified; each earlier lock
        // stops the run before classification.
        QCOMPARE(QFile::exists(run + "/exit-classification.json"), classified);
        // No held lock lets notice state be written.
        QVERIFY(!QFile::exists(run + "/notice.json"));
        // Nothing stays locked by this process afterwards.
        for (const QString &name : {run + "/active.lock", diagnostics() + "/crash-retention.lock"}) {
            // Skips the lock the helper still holds. Probing each other lock from this process
            // must succeed, which shows it was released.
            if (name == path)
                continue;
            ProcessLockFile probe(name);
            QVERIFY2(probe.tryLock(), qPrintable(name));
        }
    }

    void repeatedStartupFailure()
    {
        // Two early deaths in boot b1 do not yet count as repeated; a third one does.
        const QString a = earlyDeath(diagnostics(), 1);
        const QString b = earlyDeath(diagnostics(), 2);
        QVERIFY(!crash_notice::repeatedStartupFailure(b));
        const QString c = earlyDeath(diagnostics(), 3);
        QVERIFY(crash_notice::repeatedStartupFailure(c));
        QStringList shown;
        // recover shows only the newest run, c, classified automatically as an unknown exit with
        // reason repeated_startup_failure.
        QCOMPARE(runCrashNotice({"--recover", diagnostics()}, [&](const QString &run) {
            shown << run;
            return true;
        }, [] { return QJsonObject(); }), 0);
        QCOMPARE(shown, QStringList{c});
        const QJsonObject classification = readJson(c + "/exit-classification.json");
        QCOMPARE(classification.value("kind").toString(), QStringLiteral("unknown"));
        QCOMPARE(classification.value("reason").toString(), QStringLiteral("repeated_startup_failure"));
        QVERIFY(classification.value("automatic").toBool());
        // a exists only to count as an earlier failure.
        Q_UNUSED(a);
    }

    void boundedEvidenceFiles()
    {
        const QString run = makeRun(diagnostics(), 1);
        // 6 bytes of prefix, 65529 x characters and 2 closing bytes make 65537 bytes, one more
        // than 65536, and the bounded read returns an empty object.
        writeFile(run + "/big.json", "{\"a\":\"" + QByteArray(65529, 'x') + "\"}");
        QVERIFY(QFileInfo(run + "/big.json").size() == 65537);
        QVERIFY(notifier_files::readBoundedJson(run + "/big.json").isEmpty());
        QJsonObject large{{"pad", QString(70000, QLatin1Char('y'))}};
        // An object too large to write is refused before any file is made.
        QVERIFY(!notifier_files::writeBoundedJson(run, "exit-classification.json", large));
        QVERIFY(!QFile::exists(run + "/exit-classification.json"));
        QVERIFY(notifier_files::save(run + "/x.json", "{}"));
        QCOMPARE(QFile(run + "/x.json").permissions() & 0x0077, QFileDevice::Permissions());
        // The link target does not exist; saving through the link fails and does not create it.
        QVERIFY(QFile::link(run + "/target", run + "/linked.json"));
        QVERIFY(!notifier_files::save(run + "/linked.json", "{}"));
        QVERIFY(!QFile::exists(run + "/target"));
    }

    // A write cut short (a full disk or a quota would do it; here a file-size limit) is reported,
    // keeps the previous bytes and leaves no temporary file: whether the save file's final flush
    // or a direct write falls short.
    void writesCutShortKeepThePreviousFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("failureEvent"); // logged, when not empty
        // 200 bytes reach the file only in the final flush, while 200000 already go out in a
        // direct write; both must fail the same way.
        QTest::newRow("notice state, cut in the final flush")
            << "save" << 200 << "notice_state_write_failed";
        QTest::newRow("notice state, cut in a direct write")
            << "save" << 200000 << "notice_state_write_failed";
        // The evidence writer reports failure without logging an event.
        QTest::newRow("evidence file") << "json" << 200 << "";
        // acknowledge writes its own content, so the size column is unused.
        QTest::newRow("acknowledge") << "acknowledge" << 0 << "notice_acknowledge_failed";
    }
    void writesCutShortKeepThePreviousFile()
    {
        QFETCH(QString, writer);
        QFETCH(int, size);
        QFETCH(QString, failureEvent);
        const QString run = makeRun(diagnostics(), 1);
        const QString path = run + (writer == "json" ? "/exit-classification.json" : "/notice.json");
        // The previous content that every writer must leave in place when its write is cut short.
        const QByteArray previous = R"({"acknowledged":false,"shown_at":"2026-03-03T09:05:00.000Z"})";
        QVERIFY(writeFile(path, previous));
        // The folder listing taken before the write, to show afterwards that no temporary file is
        // left behind.
        const QStringList entries = folderEntries(run);
        // The warning carries the event name and QFileDevice::WriteError as a number; expecting it
        // keeps it from counting as unexpected output.
        if (!failureEvent.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("event=%1 stage=write file_error=%2")
                                                              .arg(failureEvent)
                                                              .arg(int(QFileDevice::WriteError))));
        bool written = true;
        {
            // The limit lasts only for this block, so the writes that follow run without it.
            FileSizeLimit limit(12);
            QVERIFY(limit.active());
            if (writer == "save")
                written = notifier_files::save(path, QByteArray(size, 'n'));
            else if (writer == "json")
                written = notifier_files::writeBoundedJson(run, "exit-classification.json",
                                                           {{"pad", QString(size, QLatin1Char('y'))}});
            else
                written = CrashNoticeStore::acknowledge(run);
        }
        QVERIFY2(!written, "a write cut short was reported as success");
        QCOMPARE(folderEntries(run), entries);
        QCOMPARE(readBytes(path), previous);
        // Without the limit the same write goes through, owner-only.
        if (writer == "acknowledge")
            QVERIFY(CrashNoticeStore::acknowledge(run));
        else
            QVERIFY(notifier_files::save(path, "{\"acknowledged\":true}"));
        // readState parses the rewritten file; for the json row, this is exit-classification.json
        // as rewritten by save.
        QCOMPARE(CrashNoticeStore::readState(path).value("acknowledged"), QJsonValue(true));
        QCOMPARE(QFile(path).permissions() & 0x0077, QFileDevice::Permissions());
        // There is still no extra file after a successful write.
        QCOMPARE(folderEntries(run), entries);
    }

    void watchObservesTheEnd_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<int>("shownCount");
        // No row shows anything: a kill without a crash code, a normal exit and a deferred run all
        // end without a notice.
        QTest::newRow("killed, no crash code: not automatic") << false << false << 0;
        QTest::newRow("normal exit") << true << false << 0;
        QTest::newRow("deferred") << false << true << 0;
    }

    void watchObservesTheEnd()
    {
        QFETCH(bool, normal);
        QFETCH(bool, deferred);
        const QString run = makeRun(diagnostics(), 1, normal ? QJsonObject{{"outcome", "normal_exit"}} : QJsonObject{});
        // notifier.defer keeps the watch from classifying the end.
        if (deferred)
            writeFile(run + "/notifier.defer", "");
        QProcess child;
        // Waits until the helper has written output, so it is running before its identity is
        // taken.
        child.start(NOTIFIER_TEST_HELPER, {"wait"});
        QVERIFY(child.waitForReadyRead(30000));
        const qint64 pid = child.processId();
        const QString identity = ProcessExitMonitor::identity(pid);
        int code = -1;
        int shown = 0;
        // runCrashNotice blocks until the watched process ends, so it runs on its own thread while
        // this thread kills the child.
        std::thread watch([&] {
            code = runCrashNotice({"--watch", run, QString::number(pid), identity},
                                  [&](const QString &) { return ++shown > 0; }, [] { return okEvidence(); });
        });
        // The watch shows it is ready by writing the identity it watches.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run + "/notifier.ready"), 30000);
        QCOMPARE(readBytes(run + "/notifier.ready"), identity.toUtf8());
        child.kill();
        child.waitForFinished(30000);
        watch.join();
        QCOMPARE(code, 0);
        QFETCH(int, shownCount);
        QCOMPARE(shown, shownCount);
        QCOMPARE(readBytes(run + "/notifier.finished"), QByteArray("0"));
        // The kill leaves no exit code the watch can read, which is recorded as
        // exit_code_unavailable.
        QCOMPARE(readJson(run + "/exit-observation.json").value("status").toString(), QStringLiteral("exit_code_unavailable"));
        // The boot evidence comes from the collector and is written into the run.
        QCOMPARE(readJson(run + "/boot-evidence.json").value("boot_record").toString(), QStringLiteral("b1"));
        // A classification is written only when the exit was neither normal nor deferred.
        QCOMPARE(QFile::exists(run + "/exit-classification.json"), !normal && !deferred);
    }

    void watchRefusesWrongIdentityAndLinks()
    {
        const QString run = makeRun(diagnostics(), 1);
        // This process's own pid with identity 1 is refused with 1, and the watch never marks
        // itself ready.
        QCOMPARE(runCrashNotice({"--watch", run, QString::number(QCoreApplication::applicationPid()), "1"}, {}, {}), 1);
        QVERIFY(!QFile::exists(run + "/notifier.ready"));
        const QString link = diagnostics() + "/" + runName(2);
        QVERIFY(QFile::link(run, link));
        const qint64 self = QCoreApplication::applicationPid();
        // A linked run is refused even with the correct identity.
        QCOMPARE(runCrashNotice({"--watch", link, QString::number(self), ProcessExitMonitor::identity(self)}, {}, {}), 1);
        // A pid that is not a number is refused.
        QCOMPARE(runCrashNotice({"--watch", run, "not-a-number", "1"}, {}, {}), 1);
    }
};

QTEST_GUILESS_MAIN(TestNoticeRecords)
#include "tst_notice_records.moc"
