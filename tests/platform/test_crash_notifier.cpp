/*
 * Exercises the crash-notifier launcher and the process exit monitor against a helper program that
 * sits next to the test binary. Shell children started with posix_spawn give the monitor real
 * processes to arm on and wait for, and its JSON exit observation is checked for each way a
 * process can end. The handshake tests steer the helper through FAKE_NOTIFIER_MODE and read back
 * the arguments it logs to the file named by FAKE_NOTIFIER_LOG. initTestCase has to run first,
 * because it points that variable at the shared log that the refusal and recovery checks read.
 */
#include <platform/CrashNotifier.h>
#include <platform/ProcessExitMonitor.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Returns the child's pid, or -1 when posix_spawn fails. The child is not reaped here, so a caller
// that needs it gone must waitpid it.
pid_t spawnShell(const char *script)
{
    pid_t pid = 0;
    // posix_spawn takes a non-const argv, so the literals are copied into writable arrays and only
    // the script pointer has its const cast away.
    char sh[] = "/bin/sh", dashC[] = "-c";
    char *argv[] = {sh, dashC, const_cast<char *>(script), nullptr};
    return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// A missing file and an empty file both give an empty array, which is all the log checks need.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCrashNotifier : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The shared log path inside m_dir. handshake points the variable at per-launch logs and
    // restores this one when it ends.
    QString m_log;

private slots:
    void initTestCase()
    {
        m_log = m_dir.filePath(QStringLiteral("notifier.log"));
        // Set before any helper starts, so every launched helper inherits it.
        qputenv("FAKE_NOTIFIER_LOG", QFile::encodeName(m_log));
        QCOMPARE(CrashNotifier::helperPath(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/PawselCrashNotifier"));
    }

    void identityOfProcesses()
    {
        // Ids that name no process yield an empty identity rather than a failure.
        for (qint64 id : {qint64(0), qint64(-5), qint64(2147483648LL)})
            QVERIFY(ProcessExitMonitor::identity(id).isEmpty());
        // A live process's identity is stable across calls and is a plain decimal without leading
        // zeros; waitForAChild relies on it parsing with toULongLong.
        const QString own = ProcessExitMonitor::identity(QCoreApplication::applicationPid());
        QVERIFY(!own.isEmpty());
        QCOMPARE(ProcessExitMonitor::identity(QCoreApplication::applicationPid()), own);
        QVERIFY(!own.startsWith(QLatin1Char('0')) || own == QLatin1String("0"));

        // A monitor that was never armed cannot wait, but it still reports a schema 1 observation
        // with status exit_code_unavailable, a UTC observed_at and no exit_code.
        ProcessExitMonitor idle;
        QVERIFY(!idle.wait());
        const QJsonObject observation = idle.exitObservation();
        QCOMPARE(observation.value(QStringLiteral("schema")).toInt(), 1);
        QCOMPARE(observation.value(QStringLiteral("source")).toString(), QStringLiteral("os_process_wait"));
        QCOMPARE(observation.value(QStringLiteral("status")).toString(), QStringLiteral("exit_code_unavailable"));
        QVERIFY(observation.value(QStringLiteral("observed_at")).toString().endsWith(QLatin1Char('Z')));
        QVERIFY(!observation.contains(QStringLiteral("exit_code")));
    }

    void waitForAChild_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("hex");
        // The exit code is expected in exit_code and as eight hex digits in exit_code_hex. The
        // killed row uses -1 to mean that only the status is checked.
        QTest::newRow("zero") << QByteArray("sleep 0.2; exit 0") << qint64(0) << "0x00000000";
        QTest::newRow("three") << QByteArray("sleep 0.2; exit 3") << qint64(3) << "0x00000003";
        // The shell kills itself with a signal, so there is no exit code to report.
        QTest::newRow("killed") << QByteArray("sleep 0.2; kill -9 $$") << qint64(-1) << QString();
    }

    void waitForAChild()
    {
        QFETCH(QByteArray, script);
        QFETCH(qint64, code);
        QFETCH(QString, hex);
        const pid_t pid = spawnShell(script.constData());
        QVERIFY(pid > 0);
        const QString identity = ProcessExitMonitor::identity(pid);
        QVERIFY(!identity.isEmpty());
        ProcessExitMonitor monitor;
        // arm accepts only an identity matching the live process. An empty one is refused, and so
        // is one off by one, for example 12346 when the process has 12345.
        QVERIFY(!monitor.arm(pid, QString()));
        QVERIFY(!monitor.arm(pid, QString::number(identity.toULongLong() + 1))); // a successor
        QVERIFY(monitor.arm(pid, identity));
        // Before wait returns, the observation still says the exit code is unavailable.
        QCOMPARE(monitor.exitObservation().value(QStringLiteral("status")).toString(),
                 QStringLiteral("exit_code_unavailable")); // still running
        QElapsedTimer timer;
        timer.start();
        QVERIFY(monitor.wait());
        // Every script sleeps 0.2 s, so at least 100 ms having passed shows that wait blocked
        // until the exit instead of returning at once.
        QVERIFY(timer.elapsed() >= 100);
        const QJsonObject observation = monitor.exitObservation();
        if (code >= 0) {
            QCOMPARE(observation.value(QStringLiteral("exit_code")).toInteger(), code);
            QCOMPARE(observation.value(QStringLiteral("exit_code_hex")).toString(), hex);
            QVERIFY(!observation.contains(QStringLiteral("status")));
        } else {
            QCOMPARE(observation.value(QStringLiteral("status")).toString(),
                     QStringLiteral("exit_code_unavailable"));
        }
        // waitpid still finds the child here, so the monitor's wait left it unreaped. After
        // reaping, the same identity no longer arms.
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        // Once the process is gone its id no longer matches the identity.
        QVERIFY(!monitor.arm(pid, identity));
    }

    void waitForAProcessThatIsNotOurs()
    {
        // The shell starts a grandchild and reports its id; its exit code cannot be read here.
        const QString pidFile = m_dir.filePath(QStringLiteral("grandchild.pid"));
        // The grandchild is backgrounded and the shell exits at once after writing its pid, so the
        // grandchild is not a child of this test.
        const QByteArray script = "sleep 0.3 & echo $! > '" + QFile::encodeName(pidFile) + "'";
        const pid_t shell = spawnShell(script.constData());
        int status = 0;
        // Reaping the shell first guarantees the echo has finished before the pid file is read.
        QCOMPARE(::waitpid(shell, &status, 0), shell);
        const qint64 grandchild = readAll(pidFile).trimmed().toLongLong();
        QVERIFY(grandchild > 0);
        ProcessExitMonitor monitor;
        QVERIFY(monitor.arm(grandchild, ProcessExitMonitor::identity(grandchild)));
        QVERIFY(monitor.wait());
        // For a process that is not its child, the monitor still sees the end of the process but
        // cannot report a code.
        QCOMPARE(monitor.exitObservation().value(QStringLiteral("status")).toString(),
                 QStringLiteral("exit_code_unavailable"));
    }

    void handshake_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("minimumMs");
        QTest::addColumn<QString>("planted"); // what stands at "notifier.ready" before the start
        // minimumMs is the least time start must take. A late answer costs at least 90 ms, and
        // every refusal must sit out the whole handshake window.
        QTest::newRow("answers") << "ready" << true << 0 << "";
        QTest::newRow("late right identity") << "late" << true << 90 << "";
        QTest::newRow("never answers") << "silent" << false << 1990 << "";
        // A line end written after the identity is expected to be refused as an answer.
        QTest::newRow("line end after identity") << "newline" << false << 1990 << "";
        // Neither may hang the start or count as an answer.
        QTest::newRow("a FIFO") << "silent" << false << 1990 << "fifo";
        QTest::newRow("a link to the right identity") << "silent" << false << 1990 << "link";
    }

    void handshake()
    {
        QFETCH(QString, mode);
        QFETCH(bool, answered);
        QFETCH(int, minimumMs);
        QFETCH(QString, planted);
        // The helper reads its behaviour from this variable on each launch.
        qputenv("FAKE_NOTIFIER_MODE", mode.toUtf8());
        // The guard restores the shared log variable on every exit from the test, including the
        // early returns of failed checks.
        const auto sharedLog = qScopeGuard([this] { qputenv("FAKE_NOTIFIER_LOG", QFile::encodeName(m_log)); });
        // The helper is expected to echo the identity of this test process, because the notifier
        // is told to watch the process that started it.
        const QString identity = ProcessExitMonitor::identity(QCoreApplication::applicationPid());
        // The handshake gives the notifier 2 s from its launch. On a loaded machine a sanitized
        // stand-in can take longer than that just to start, so an answering notifier gets a few
        // launches; one that never answers is refused every time. Each launch logs to its own
        // file, so a late starter from an earlier launch cannot blur what this one wrote.
        const int launches = answered ? 3 : 1;
        for (int launch = 1; launch <= launches; ++launch) {
            // A fresh run directory per launch, so ready files and logs from one attempt cannot
            // leak into the next.
            QTemporaryDir run;
            const QString log = run.filePath(QStringLiteral("notifier.log"));
            qputenv("FAKE_NOTIFIER_LOG", QFile::encodeName(log));
            const QString ready = run.filePath(QStringLiteral("notifier.ready"));
            if (planted == QLatin1String("fifo")) {
                // With a FIFO at the ready path, opening it for reading would block with no
                // writer. The 4000 ms bound below shows that start does not hang on it.
                QCOMPARE(::mkfifo(QFile::encodeName(ready).constData(), 0600), 0);
            } else if (planted == QLatin1String("link")) {
                // The right identity behind a symlink must still not count as an answer.
                QFile target(m_dir.filePath(QStringLiteral("identity")));
                QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
                target.write(identity.toUtf8());
                target.close();
                QVERIFY(QFile::link(target.fileName(), ready));
            }
            QElapsedTimer timer;
            timer.start();
            // With an empty program argument the helper is still launched, as its log proves. This
            // differs from the explicit paths refused in refusedLaunches.
            const bool started = CrashNotifier::start(run.path(), {});
            const qint64 took = timer.elapsed();
            QVERIFY2(took < 4000, qPrintable(QStringLiteral("the start took %1 ms").arg(took)));
            // The helper may start writing only after start has returned, so its log is awaited
            // for up to 20 s.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 20000);
            // The helper logs its arguments joined by '|', for example
            // "--watch|/tmp/run|4242|<identity>".
            QCOMPARE(readAll(log).trimmed(),
                     QStringLiteral("--watch|%1|%2|%3").arg(run.path()).arg(QCoreApplication::applicationPid()).arg(identity).toUtf8());
            // Retries happen only for rows that expect an answer. Refused rows get one launch, so
            // a mismatch fails right away.
            if (started != answered && launch < launches) {
                qWarning("launch %d was not answered within the handshake's time; launching again", launch);
                continue;
            }
            QCOMPARE(started, answered);
            // The minimum time is checked only on the launch whose outcome was accepted.
            QVERIFY(took >= minimumMs);
            break;
        }
    }

    void refusedLaunches()
    {
        QTemporaryDir run;
        // Removing the shared log first makes any launch visible.
        QFile::remove(m_log);
        qputenv("FAKE_NOTIFIER_MODE", "ready");
        // In turn: a program that does not exist, a run directory that does not exist, and a
        // directory passed as the program.
        QVERIFY(!CrashNotifier::start(run.path(), m_dir.filePath(QStringLiteral("absent"))));
        QVERIFY(!CrashNotifier::start(run.filePath(QStringLiteral("missing")), {}));
        QVERIFY(!CrashNotifier::start(run.path(), run.path())); // a folder is no program
        // Gives a wrongly launched helper time to write its log before its absence is checked.
        QTest::qWait(200);
        QVERIFY(!QFile::exists(m_log)); // nothing was launched
    }

    void recoverAndRecords()
    {
        QFile::remove(m_log);
        // recover reports success once the helper is launched. The helper writes asynchronously,
        // so its log is polled.
        QVERIFY(CrashNotifier::recover(QStringLiteral("/data/diagnostics")));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(m_log), QByteArray("--recover|/data/diagnostics\n"), 20000);
        QFile::remove(m_log);
        QVERIFY(CrashNotifier::openRecords(QStringLiteral("/data/diagnostics")));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(m_log), QByteArray("--records|/data/diagnostics\n"), 20000);
    }
};

QTEST_GUILESS_MAIN(TestCrashNotifier)
#include "test_crash_notifier.moc"
