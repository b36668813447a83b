/*
 * Checks the local crash capture against real crashes and against folders it should refuse. Most
 * cases build a diagnostics folder in a temporary directory, run the program named by CRASH_CHILD,
 * and read its two output lines: the health JSON and the run path. They then open the crash report
 * database and check the pending report's signal, annotations and session attachment, and that
 * CrashNotifier's lookup ties that report to the run. Other cases cover health before start,
 * annotation text, unsafe database folders, attachments that are not regular files, health
 * published by the diagnostics recorder, and pruning of old reports, which happens only while the
 * retention lock is free.
 */
#include <platform/CrashNotifier.h>
#include <platform/CrashReportDatabase.h>
#include <platform/LocalCrashCapture.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace pawsel::platform;

namespace {

// Because QVERIFY is used inside a void helper, a failed open returns only from this helper, and
// the calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// These are the same values the crash child passes, so reports can be compared with "1.7.3" and
// "277".
QJsonObject annotations()
{
    return {{QStringLiteral("app_version"), QStringLiteral("1.7.3")}, {QStringLiteral("build_id"), 277}};
}

} // namespace

class TestCrashCapture : public QObject
{
    Q_OBJECT

private slots:
    // QCOMPARE on the whole object also proves that a capture never started reports no keys beyond
    // these four.
    void healthBeforeStart()
    {
        LocalCrashCapture capture;
        const QJsonObject expected{{QStringLiteral("schema"), 1},
                                   {QStringLiteral("startup_status"), QStringLiteral("not_started")},
                                   {QStringLiteral("handler_observation"), QStringLiteral("unavailable")},
                                   {QStringLiteral("restart_enabled"), true}};
        QCOMPARE(capture.health(), expected);
    }

    void annotationTexts()
    {
        const QJsonObject values{{QStringLiteral("long"), QString(65, QLatin1Char('x'))},
                                 {QStringLiteral("number"), 277},
                                 {QStringLiteral("real"), 1.5}};
        // A 65-character string comes back cut to 64 bytes, numbers come back as their text
        // ("277", "1.5"), and a missing key gives an empty result.
        QCOMPARE(LocalCrashCapture::annotationText(values, QStringLiteral("long")), QByteArray(64, 'x'));
        QCOMPARE(LocalCrashCapture::annotationText(values, QStringLiteral("number")), QByteArray("277"));
        QCOMPARE(LocalCrashCapture::annotationText(values, QStringLiteral("real")), QByteArray("1.5"));
        QCOMPARE(LocalCrashCapture::annotationText(values, QStringLiteral("missing")), QByteArray());
        // As both cases show, the identifier is the folder name after its first hyphen:
        // "run-<stamp>-abc" gives "<stamp>-abc", and "xyz-1" gives "1".
        QCOMPARE(LocalCrashCapture::runIdentifier(QStringLiteral("/d/run-20261213T071400000-abc")),
                 QStringLiteral("20261213T071400000-abc"));
        QCOMPARE(LocalCrashCapture::runIdentifier(QStringLiteral("/d/xyz-1")), QStringLiteral("1"));
    }

    void refusedDatabases_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("status");
        // Each row names a way of spoiling the crashes folder and the startup_status that start
        // must report for it.
        QTest::newRow("symlink") << "symlink" << "unsafe_database_path";
        QTest::newRow("file in place") << "file" << "database_initialization_failed";
        QTest::newRow("half database") << "half" << "database_initialization_failed";
        QTest::newRow("settings blocked") << "settings" << "database_settings_failed";
    }

    void refusedDatabases()
    {
        QFETCH(QString, setup);
        QFETCH(QString, status);
        QTemporaryDir dir;
        const QString diagnostics = dir.filePath(QStringLiteral("diagnostics"));
        const QString crashes = diagnostics + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(diagnostics + QStringLiteral("/run-x")));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // Setups: "symlink" makes crashes itself a link, "file" puts a regular file in its place,
        // "half" makes a real folder whose pending entry is a link, and "settings" makes
        // settings.json a directory so it cannot be a file.
        if (setup == "symlink")
            QVERIFY(QFile::link(elsewhere, crashes));
        else if (setup == "file")
            writeFile(crashes, "not a folder");
        else if (setup == "half") {
            QVERIFY(QDir().mkpath(crashes));
            QVERIFY(QFile::link(elsewhere, crashes + QStringLiteral("/pending")));
        } else if (setup == "settings")
            QVERIFY(QDir().mkpath(crashes + QStringLiteral("/settings.json/inner")));
        LocalCrashCapture capture;
        // Start must fail, and health then reports no wer_registration key at all.
        QVERIFY(!capture.start(diagnostics, diagnostics + QStringLiteral("/run-x"), annotations(), {}));
        const QJsonObject health = capture.health();
        QCOMPARE(health.value(QStringLiteral("startup_status")).toString(), status);
        QCOMPARE(health.value(QStringLiteral("handler_observation")).toString(), QStringLiteral("unavailable"));
        QVERIFY(!health.contains(QStringLiteral("wer_registration")));
        QVERIFY(QDir(elsewhere).isEmpty()); // nothing created through the link
    }

    void crashesLeaveOneReportEach_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        // Each row is a crash mode and the signal the report must carry; a stack overflow and
        // faults on other threads all come out as SIGSEGV.
        QTest::newRow("segv") << "segv" << int(SIGSEGV);
        QTest::newRow("abort") << "abort" << int(SIGABRT);
        QTest::newRow("bus") << "bus" << int(SIGBUS);
        QTest::newRow("fpe") << "fpe" << int(SIGFPE);
        QTest::newRow("ill") << "ill" << int(SIGILL);
        QTest::newRow("stack overflow") << "stack" << int(SIGSEGV);
        QTest::newRow("other thread") << "thread" << int(SIGSEGV);
        QTest::newRow("several threads at once") << "threads" << int(SIGSEGV);
    }

    void crashesLeaveOneReportEach()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QTemporaryDir root;
        const QString diagnostics = root.filePath(QStringLiteral("diagnostics"));
        // The run folder ends with the mode, so each row checks its own run_id. The other run has
        // no crash, so the lookup must not match it.
        const QString run = diagnostics + QStringLiteral("/run-20261213T071400000-") + mode;
        const QString otherRun = diagnostics + QStringLiteral("/run-20261213T071400000-other");
        // A large session takes the writer a while: other crashing threads must not cut it short.
        const QByteArray padding(mode == QLatin1String("threads") ? 900 * 1024 : 0, 'p');
        // For "threads" the padding is 900 * 1024 = 921600 bytes; the other modes carry an empty
        // pad.
        const QByteArray runSession = "{\"stage\":\"main_entered\",\"run\":\"" + mode.toUtf8()
            + "\",\"pad\":\"" + padding + "\"}";
        writeFile(run + QStringLiteral("/session.json"), runSession);
        // The account's session file must never travel with a crash report.
        writeFile(root.filePath(QStringLiteral("qt_client/session.json")), "{\"user\":\"secret\"}");
        // The other run folder exists but holds no crash.
        QVERIFY(QDir().mkpath(otherRun));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The sanitizer's handlers for all five signals are switched off so that the capture's own
        // handler sees each fault. Leak checking is off because the process dies.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
                                  "handle_sigill=0:detect_leaks=0"));
        child.setProcessEnvironment(env);
        // The shell reports how the child ended: 128 + signal when it died of one.
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\" \"$2\" \"$3\"; echo exit=$?"),
                     QStringLiteral(CRASH_CHILD), diagnostics, run, mode});
        // The wrapper shell survives the child, so the wait ends normally even though the child
        // crashed.
        QVERIFY(child.waitForFinished(20000));
        // There are three lines: health, the run path, and the shell's "exit=" line. With SIGSEGV
        // numbered 11, for example, a death by that signal gives exit=139.
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1), run.toLocal8Bit());
        const QJsonObject health = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(health.value(QStringLiteral("startup_status")).toString(), QStringLiteral("ready"));
        QCOMPARE(health.value(QStringLiteral("handler_observation")).toString(),
                 QStringLiteral("initial_handler_alive"));
        QCOMPARE(health.value(QStringLiteral("wer_registration")).toBool(), true);
        QCOMPARE(lines.at(2), "exit=" + QByteArray::number(128 + signal));

        // After the crash, uploads stay off, exactly one report is pending, and the new-reports
        // folder is empty, so nothing is left half-moved.
        auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), false);
        QVERIFY(database);
        QVERIFY(!database->uploadsEnabled());
        QList<CrashReport> pending;
        QVERIFY(database->listPending(&pending));
        QCOMPARE(pending.size(), 1);
        QVERIFY(QDir(database->newDirectory()).isEmpty());
        // The stored dump must be readable by neither group nor others.
        QCOMPARE(QFileInfo(pending.first().filePath).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        const auto report = CrashReportDatabase::readReport(pending.first().filePath);
        QVERIFY(report);
        QCOMPARE(report->signal, signal);
        QCOMPARE(report->annotations.value("app_version"), QByteArray("1.7.3"));
        QCOMPARE(report->annotations.value("build_id"), QByteArray("277"));
        QCOMPARE(report->annotations.value("run_id"), ("20261213T071400000-" + mode).toUtf8());
        QCOMPARE(report->attachmentName, QByteArray("session.json"));
        QCOMPARE(report->attachment, runSession);
        // The report's creation time must be within 60 seconds of now.
        QVERIFY(qAbs(report->creationTime - QDateTime::currentSecsSinceEpoch()) < 60);

        // The lookup by run folder must name the same report id and file as the database, while a
        // run without a crash gives "no_matching_run".
        const CrashNotifier::DumpLookup lookup = CrashNotifier::inspectDumpForRun(diagnostics, run);
        QCOMPARE(lookup.reportId, pending.first().uuid);
        QCOMPARE(lookup.dumpPath, pending.first().filePath);
        QCOMPARE(lookup.diagnostics.value(QStringLiteral("lookup_status")).toString(), QStringLiteral("matched"));
        QCOMPARE(CrashNotifier::inspectDumpForRun(diagnostics, otherRun)
                     .diagnostics.value(QStringLiteral("lookup_status")).toString(),
                 QStringLiteral("no_matching_run"));
    }

    // The run's session file travels only as a regular file: a link is not followed and a FIFO
    // neither blocks the crashing process nor adds anything.
    void attachmentIsOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("link to another file") << "link";
        QTest::newRow("FIFO") << "fifo";
    }

    void attachmentIsOnlyARegularFile()
    {
        QFETCH(QString, planted);
        QTemporaryDir root;
        const QString diagnostics = root.filePath(QStringLiteral("diagnostics"));
        const QString run = diagnostics + QStringLiteral("/run-20261213T071400000-planted");
        QVERIFY(QDir().mkpath(run));
        const QString session = run + QStringLiteral("/session.json");
        const QString outside = root.filePath(QStringLiteral("qt_client/session.json"));
        writeFile(outside, "{\"user\":\"secret\"}");
        // session.json is replaced either by a link to the account file outside the run or by a
        // FIFO with mode 0600.
        if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(outside, session));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(session).constData(), 0600), 0);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:detect_leaks=0"));
        child.setProcessEnvironment(env);
        // The child is started without a shell here, so CrashExit alone shows that it died of a
        // signal. Only SIGSEGV is left to the capture.
        child.start(QStringLiteral(CRASH_CHILD), {diagnostics, run, QStringLiteral("segv")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), false);
        QVERIFY(database);
        QList<CrashReport> pending;
        QVERIFY(database->listPending(&pending));
        QCOMPARE(pending.size(), 1);
        const auto report = CrashReportDatabase::readReport(pending.first().filePath);
        QVERIFY(report);
        QCOMPARE(report->signal, int(SIGSEGV));
        // In both cases the report still exists but carries no attachment bytes.
        QVERIFY(report->attachment.isEmpty());
    }

    // With --data-root, the recorder creates the run folder under <root>/diagnostics, publishes
    // the capture's health and stages its state before the crash. With no shell wrapper, only two
    // output lines come back.
    void recorderPublishesHealthAndTheRunSessionTravels()
    {
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("qt_client/session.json")), "{\"user\":\"secret\"}");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(CRASH_CHILD), {QStringLiteral("--data-root"), root.path(), QStringLiteral("segv")});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QString run = QString::fromLocal8Bit(lines.at(1));
        QVERIFY(QFileInfo(run).fileName().startsWith(QLatin1String("run-")));
        const QString diagnostics = root.filePath(QStringLiteral("diagnostics"));
        QCOMPARE(QFileInfo(run).absolutePath(), diagnostics);

        // The capture-status.json written by the recorder's flush holds the same health fields
        // plus a non-empty checked_at.
        QFile status(run + QStringLiteral("/capture-status.json"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QJsonObject published = QJsonDocument::fromJson(status.readAll()).object();
        QCOMPARE(published.value(QStringLiteral("startup_status")).toString(), QStringLiteral("ready"));
        QCOMPARE(published.value(QStringLiteral("handler_observation")).toString(),
                 QStringLiteral("initial_handler_alive"));
        QVERIFY(!published.value(QStringLiteral("checked_at")).toString().isEmpty());

        QFile session(run + QStringLiteral("/session.json"));
        QVERIFY(session.open(QIODevice::ReadOnly));
        const QByteArray runSession = session.readAll();
        // The run's session holds the staged "crash_capture_ready", and the dump's attachment
        // matches it byte for byte. So the account session file under qt_client, which holds
        // "secret", was not the one attached.
        QVERIFY(runSession.contains("crash_capture_ready"));
        const QString dump = CrashNotifier::dumpForRun(diagnostics, run);
        QVERIFY(!dump.isEmpty());
        const auto report = CrashReportDatabase::readReport(dump);
        QVERIFY(report);
        QCOMPARE(report->attachment, runSession);
        QVERIFY(!report->attachment.contains("secret"));
    }

    void startPrunesOnlyUnderTheLock()
    {
        QTemporaryDir root;
        const QString diagnostics = root.filePath(QStringLiteral("diagnostics"));
        QVERIFY(QDir().mkpath(diagnostics + QStringLiteral("/run-a")));
        {
            auto database = CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), true);
            QVERIFY(database);
            CrashReportContents old;
            // The report is dated 8 days back, which is 691200 seconds before now.
            old.creationTime = QDateTime::currentSecsSinceEpoch() - 8 * 24 * 3600;
            QVERIFY(!database->storeReport(old).isEmpty());
        }
        // Each count opens the database afresh, so it sees what start deleted.
        const auto countPending = [&] {
            QList<CrashReport> reports;
            CrashReportDatabase::open(diagnostics + QStringLiteral("/crashes"), false)->listPending(&reports);
            return reports.size();
        };
        {
            // While this process holds the retention lock, start still succeeds but must leave the
            // old report in place.
            QLockFile held(diagnostics + QStringLiteral("/crash-retention.lock"));
            QVERIFY(held.tryLock(0));
            LocalCrashCapture capture;
            QVERIFY(capture.start(diagnostics, diagnostics + QStringLiteral("/run-a"), annotations(), {}));
            QCOMPARE(countPending(), 1); // busy lock: nothing deleted
        }
        // Now that the lock is free, start prunes the 8-day-old report and then removes the lock
        // file.
        LocalCrashCapture capture;
        QVERIFY(capture.start(diagnostics, diagnostics + QStringLiteral("/run-a"), annotations(), {}));
        QCOMPARE(countPending(), 0);
        QCOMPARE(capture.health().value(QStringLiteral("handler_observation")).toString(),
                 QStringLiteral("initial_handler_alive"));
        QVERIFY(!QFile::exists(diagnostics + QStringLiteral("/crash-retention.lock")));

        // Someone else taking the signal over shows as the handler having gone.
        struct sigaction ours {}, other {};
        // Putting SIG_DFL in place, and saving the capture's handler in ours, makes health report
        // the handler as exited. Restoring ours afterwards puts the capture's handler back for the
        // rest of the test process.
        other.sa_handler = SIG_DFL;
        sigemptyset(&other.sa_mask);
        QCOMPARE(::sigaction(SIGSEGV, &other, &ours), 0);
        QCOMPARE(capture.health().value(QStringLiteral("handler_observation")).toString(),
                 QStringLiteral("initial_handler_exited"));
        QCOMPARE(::sigaction(SIGSEGV, &ours, nullptr), 0);
    }
};

QTEST_GUILESS_MAIN(TestCrashCapture)
#include "test_crash_capture.moc"
