// The update launch guard against real lock files: a lock held through a separate open file
// description stands for the update monitor.
#include <app/UpdateLaunchGuard.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Locks byte 0 of an existing lock file through its own open file description. Such a lock
// conflicts even with probes made by the same process through another open of the file, so the
// guard sees the lock as held.
class MonitorLock
{
public:
    explicit MonitorLock(const QString &path)
    {
        // There is no O_CREAT, so a missing file makes open fail and leaves m_locked false.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // l_start stays 0 from the zero initialisation, so exactly the first byte is locked.
        lock.l_len = 1;
        // F_OFD_SETLK does not wait: if the byte is already locked, fcntl fails and locked()
        // reports false.
        m_locked = m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
    }
    // Closing the descriptor releases the lock, so each lock lasts only as long as its test scope.
    ~MonitorLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// Records what the guard asked its injected actions to do: each program start with its arguments,
// and how many message boxes were shown.
struct Calls
{
    QList<QPair<QString, QStringList>> started;
    int messageBoxes = 0;
};

// The first callable records a start and returns startSucceeds; the second counts message boxes.
// Both capture calls by reference, so calls must outlive the returned actions.
UpdateLaunchGuard::Actions recordingActions(Calls &calls, bool startSucceeds = true)
{
    return {[&calls, startSucceeds](const QString &program, const QStringList &arguments) {
                calls.started.append({program, arguments});
                return startSucceeds;
            },
            [&calls] { ++calls.messageBoxes; }};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the open succeeds and every byte is written; Truncate ensures that rewriting a
    // longer file leaves no old tail.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as "<missing>", so comparisons can tell it apart from an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class UpdateLaunchGuardTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_appDir;
    QString m_lockPath;
    QString m_monitor;
    QString m_dataRoot;

    // A shell header plus the owner execute bit gives an executable file that the guard can accept
    // as a monitor.
    bool writeMonitorFile(const QString &path)
    {
        return writeFile(path, "#!/bin/sh\n")
            && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        // This removes the temporary directory itself; mkpath recreates it, so each test function
        // and each data row starts from an empty tree holding only install/app and the monitor.
        QDir(m_root.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_root.path() + QStringLiteral("/install/app")));
        m_appDir = m_root.path() + QStringLiteral("/install/app");
        m_lockPath = m_root.path() + QStringLiteral("/install/app.update-lock");
        m_monitor = m_appDir + QStringLiteral("/PawselUpdateMonitor");
        m_dataRoot = m_root.path() + QStringLiteral("/data");
        QVERIFY(writeMonitorFile(m_monitor));
        // The lock file sits beside the application folder, named after it with ".update-lock";
        // the trailing slash shows that it is ignored, so ".../install/app/" gives
        // ".../install/app.update-lock".
        QCOMPARE(UpdateLaunchGuard::lockFilePath(m_appDir + QLatin1Char('/')), m_lockPath);
    }

    // A free lock is stale: its file is emptied, outside every data root too, unless it has
    // another name (a hard link to a file of the user's): then it keeps its bytes, and the
    // refusal is logged.
    void freeLockFiles_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("hardLinked");
        QTest::newRow("no lock file: nothing is created") << false << QByteArray() << false;
        QTest::newRow("empty stale file stays empty") << true << QByteArray() << false;
        // The explicit length of 30 keeps the leading NUL byte, which a plain literal would end
        // at.
        QTest::newRow("stale content is emptied") << true << QByteArray("\0token\n/x/PawselUpdateMonitor\n", 30) << false;
        QTest::newRow("a hard link to a file outside keeps its bytes")
            << true << QByteArray("the user's own notes, 38 bytes long.\n\n") << true;
    }

    void freeLockFiles()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(bool, hardLinked);
        const QString outside = m_root.path() + QStringLiteral("/notes.txt");
        struct stat before = {};
        // With the hard link, the lock path and notes.txt share one inode with two links; the
        // guard must refuse to empty the file through it and log the warning matched below.
        if (hardLinked) {
            QVERIFY(writeFile(outside, content));
            QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(m_lockPath).constData()), 0);
            QCOMPARE(::stat(QFile::encodeName(outside).constData(), &before), 0);
            // ignoreMessage also requires the message: the test fails if the warning is never
            // logged.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^event=data_path_refused file=.*/install/app\\.update-lock "
                                                                   "reason=Refusing to write through a hard link: .* has 2 links$")));
        } else if (exists) {
            QVERIFY(writeFile(m_lockPath, content));
        }
        Calls calls;
        // A lock file that nobody holds never blocks: allowLaunch returns true, starts no monitor
        // and shows no box.
        QVERIFY(UpdateLaunchGuard::allowLaunch(m_appDir, {QStringLiteral("prog")}, m_dataRoot, true,
                                               recordingActions(calls)));
        // When no lock file existed, the check does not create one.
        QCOMPARE(QFileInfo::exists(m_lockPath), exists);
        if (exists)
            QCOMPARE(readFile(m_lockPath), hardLinked ? content : QByteArray());
        if (hardLinked) {
            struct stat after = {};
            QCOMPARE(::stat(QFile::encodeName(outside).constData(), &after), 0);
            // The unchanged inode and the link count of two show that the guard neither replaced
            // nor unlinked the lock path.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(qulonglong(after.st_nlink), 2ull);
            QCOMPARE(readFile(outside), content);
        }
        QVERIFY(calls.started.isEmpty());
        QCOMPARE(calls.messageBoxes, 0);
    }

    void heldLock_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("monitorStarted");

        // The 15 bytes are a NUL, the token line "tok-1" and a line MONITOR, which heldLock swaps
        // for the real monitor path before writing.
        const QByteArray lines = QByteArray("\0tok-1\nMONITOR\n", 15);
        // While the lock is held, a start without a matching --update-health token is refused and
        // the monitor is started in notify mode.
        QTest::newRow("no token: monitor told") << lines << QStringList{} << false << true;
        QTest::newRow("matching token passes") << lines << QStringList{QStringLiteral("--update-health=tok-1")}
                                               << true << false;
        // Any one of several token options may match here, unlike the acknowledgement, where only
        // the last one counts.
        QTest::newRow("either of two tokens")
            << lines << QStringList{QStringLiteral("--update-health=nope"), QStringLiteral("--update-health=tok-1")}
            << true << false;
        QTest::newRow("wrong token") << lines << QStringList{QStringLiteral("--update-health=tok-2")} << false << true;
        // An empty token never passes, even against an empty first line.
        QTest::newRow("empty token") << QByteArray("\0\nMONITOR\n", 10)
                                     << QStringList{QStringLiteral("--update-health=")} << false << true;
        // Lines end only at "\n", so the "\r" stays part of the stored token and "tok-1\r" differs
        // from "tok-1".
        QTest::newRow("carriage return in the file does not match")
            << QByteArray("\0tok-1\r\nMONITOR\n", 16) << QStringList{QStringLiteral("--update-health=tok-1")}
            << false << true;
        // A last line without a line feed still counts as the monitor line, so the monitor is
        // started.
        QTest::newRow("line 2 ended by the end of the file") << QByteArray("\0tok-1\nMONITOR", 14)
                                                            << QStringList{} << false << true;
        // Without a monitor line there is nothing to start; the refusal is only logged.
        QTest::newRow("no line 2: only logged") << QByteArray("\0tok-1\n", 7) << QStringList{} << false << false;
        // An over-long token line rejects the file, even though the option carries the same 130
        // characters.
        QTest::newRow("line 1 over its limit: only logged")
            << QByteArray(1, '\0') + QByteArray(130, 'a') + "\nMONITOR\n"
            << QStringList{QStringLiteral("--update-health=") + QString(130, QLatin1Char('a'))} << false << false;
        QTest::newRow("line 2 over its limit: only logged")
            << QByteArray("\0tok-1\n", 7) + QByteArray(5000, 'm') + "\n" << QStringList{} << false << false;
    }

    void heldLock()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, options);
        QFETCH(bool, allowed);
        QFETCH(bool, monitorStarted);
        // QByteArray::replace changes content in place, so the final comparison uses the bytes
        // with the real monitor path.
        QVERIFY(writeFile(m_lockPath, content.replace("MONITOR", m_monitor.toUtf8())));
        MonitorLock lock(m_lockPath);
        QVERIFY(lock.locked());

        Calls calls;
        // Each refused start logs this info event; only the refused rows require it.
        if (!allowed)
            QTest::ignoreMessage(QtInfoMsg, "event=update_launch_blocked");
        QCOMPARE(UpdateLaunchGuard::allowLaunch(m_appDir, QStringList{QStringLiteral("prog")} + options, m_dataRoot,
                                                true, recordingActions(calls)),
                 allowed);
        QCOMPARE(calls.messageBoxes, 0);
        QCOMPARE(calls.started.size(), monitorStarted ? 1 : 0);
        if (monitorStarted) {
            QCOMPARE(calls.started.first().first, m_monitor);
            // The monitor gets "--mode notify --application" followed by the application folder
            // exactly as it was passed.
            QCOMPARE(calls.started.first().second,
                     (QStringList{QStringLiteral("--mode"), QStringLiteral("notify"), QStringLiteral("--application"),
                                  m_appDir}));
        }
        QCOMPARE(readFile(m_lockPath), content); // a held file is never emptied
    }

    // APP, DATA and ROOT are replaced with the application folder, the data root and the temporary
    // root. Only a file with the exact monitor name, an absolute cleaned path, in the application
    // folder or in an update folder under the data root, that is neither a symbolic link nor a
    // directory, is started.
    void monitorPathIsValidated_data()
    {
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("beside the application") << QStringLiteral("APP/PawselUpdateMonitor") << true;
        QTest::newRow("in the update package folder") << QStringLiteral("DATA/updates/277/PawselUpdateMonitor") << true;
        QTest::newRow("relative") << QStringLiteral("PawselUpdateMonitor") << false;
        QTest::newRow("other name") << QStringLiteral("APP/evil") << false;
        QTest::newRow("unclean path") << QStringLiteral("APP/../app/PawselUpdateMonitor") << false;
        QTest::newRow("elsewhere") << QStringLiteral("ROOT/PawselUpdateMonitor") << false;
        QTest::newRow("symbolic link") << QStringLiteral("APP/link/PawselUpdateMonitor") << false;
        QTest::newRow("a folder") << QStringLiteral("DATA/updates/278/PawselUpdateMonitor") << false;
    }

    void monitorPathIsValidated()
    {
        QFETCH(QString, monitor);
        QFETCH(bool, accepted);
        // Builds the tree the rows point into: updates/277 holds an executable monitor,
        // updates/278 holds a directory with the monitor's name, the root holds one outside both,
        // and APP/link holds a symbolic link to that one.
        QVERIFY(QDir().mkpath(m_dataRoot + QStringLiteral("/updates/277")));
        QVERIFY(QDir().mkpath(m_dataRoot + QStringLiteral("/updates/278/PawselUpdateMonitor")));
        QVERIFY(writeMonitorFile(m_dataRoot + QStringLiteral("/updates/277/PawselUpdateMonitor")));
        QVERIFY(writeMonitorFile(m_root.path() + QStringLiteral("/PawselUpdateMonitor")));
        QVERIFY(QDir().mkpath(m_appDir + QStringLiteral("/link")));
        QVERIFY(QFile::link(m_root.path() + QStringLiteral("/PawselUpdateMonitor"),
                            m_appDir + QStringLiteral("/link/PawselUpdateMonitor")));
        monitor.replace(QStringLiteral("APP"), m_appDir)
            .replace(QStringLiteral("DATA"), m_dataRoot)
            .replace(QStringLiteral("ROOT"), m_root.path());

        // No --update-health option is passed, so the token "t" never matches; every row is
        // refused and goes on to the monitor check.
        QVERIFY(writeFile(m_lockPath, QByteArray("\0t\n", 3) + monitor.toUtf8() + "\n"));
        MonitorLock lock(m_lockPath);
        QVERIFY(lock.locked());
        Calls calls;
        QTest::ignoreMessage(QtInfoMsg, "event=update_launch_blocked");
        // A rejected monitor path is not started and is logged as a failed prompt launch.
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, "event=update_prompt_launch_failed");
        QVERIFY(!UpdateLaunchGuard::allowLaunch(m_appDir, {QStringLiteral("prog")}, m_dataRoot, true,
                                                recordingActions(calls)));
        QCOMPARE(calls.started.size(), accepted ? 1 : 0);
    }

    void failedMonitorStartOnlyLogs()
    {
        QVERIFY(writeFile(m_lockPath, QByteArray("\0t\n", 3) + m_monitor.toUtf8() + "\n"));
        MonitorLock lock(m_lockPath);
        Calls calls;
        QTest::ignoreMessage(QtInfoMsg, "event=update_launch_blocked");
        QTest::ignoreMessage(QtWarningMsg, "event=update_prompt_launch_failed");
        // The start action reports failure; the launch stays refused and only a warning is logged,
        // with no message box instead of the prompt.
        QVERIFY(!UpdateLaunchGuard::allowLaunch(m_appDir, {QStringLiteral("prog")}, m_dataRoot, true,
                                                recordingActions(calls, false)));
        QCOMPARE(calls.messageBoxes, 0);
    }

    void unverifiableLock_data()
    {
        QTest::addColumn<bool>("interactive");
        QTest::newRow("interactive start: message box") << true;
        QTest::newRow("smoke test: never a message box") << false;
    }

    void unverifiableLock()
    {
        QFETCH(bool, interactive);
        const QString target = m_root.path() + QStringLiteral("/target");
        QVERIFY(writeFile(target, QByteArray("\0t\n", 3) + m_monitor.toUtf8() + "\n"));
        // The lock path is a symbolic link to target. The guard refuses such a lock even with the
        // matching token "t", and writes nothing through the link.
        QVERIFY(QFile::link(target, m_lockPath));
        Calls calls;
        QTest::ignoreMessage(QtInfoMsg, "event=update_launch_blocked");
        // Only the non-interactive run requires the unverifiable-state warning; the interactive
        // run must show exactly one box instead.
        if (!interactive)
            QTest::ignoreMessage(QtWarningMsg, "event=update_state_unverifiable");
        QVERIFY(!UpdateLaunchGuard::allowLaunch(m_appDir, {QStringLiteral("prog"), QStringLiteral("--update-health=t")},
                                                m_dataRoot, interactive, recordingActions(calls)));
        QCOMPARE(calls.messageBoxes, interactive ? 1 : 0);
        QVERIFY(calls.started.isEmpty());
        QCOMPARE(QFileInfo(target).size(), qint64(3 + m_monitor.toUtf8().size() + 1)); // untouched
    }

    // stored is written to updates/277/health-token; healthy is the expected content of the
    // healthy file beside it, or "<missing>" when none may be written.
    void acknowledgement_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("healthy");

        // A match writes the token itself into the healthy file.
        QTest::newRow("matching token") << QByteArray("tok") << QStringList{QStringLiteral("--update-health=tok")}
                                        << QByteArray("tok");
        // Only the last --update-health option is compared, so "first" fails when "second" follows
        // it.
        QTest::newRow("the last of two tokens")
            << QByteArray("second")
            << QStringList{QStringLiteral("--update-health=first"), QStringLiteral("--update-health=second")}
            << QByteArray("second");
        QTest::newRow("first of two does not count")
            << QByteArray("first")
            << QStringList{QStringLiteral("--update-health=first"), QStringLiteral("--update-health=second")}
            << QByteArray("<missing>");
        // The stored bytes are compared whole, so a trailing line feed prevents a match.
        QTest::newRow("stored line feed does not match")
            << QByteArray("tok\n") << QStringList{QStringLiteral("--update-health=tok")} << QByteArray("<missing>");
        QTest::newRow("no token") << QByteArray("tok") << QStringList{} << QByteArray("<missing>");
        // A 200-byte stored token and a 129-character option each exceed what is accepted, so no
        // healthy file is written.
        QTest::newRow("over-long token and file")
            << QByteArray(200, 'a') << QStringList{QStringLiteral("--update-health=") + QString(129, QLatin1Char('a'))}
            << QByteArray("<missing>");
    }

    void acknowledgement()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, healthy);
        const QString folder = m_dataRoot + QStringLiteral("/updates/277");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/health-token"), stored));
        // Works only from the data root and the arguments; no lock file is involved.
        acknowledgeLegacyUpdateInstallation(m_dataRoot, QStringList{QStringLiteral("prog")} + options);
        QCOMPARE(readFile(folder + QStringLiteral("/healthy")), healthy);
    }

    // A FIFO planted as the token file would block a plain open; the start goes on instead.
    void acknowledgementNeverWaitsOnAFifo()
    {
        const QString folder = m_dataRoot + QStringLiteral("/updates/277");
        QVERIFY(QDir().mkpath(folder));
        // The named pipe has no writer, so a blocking open of it would hang this test.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/health-token")).constData(), 0600), 0);
        acknowledgeLegacyUpdateInstallation(m_dataRoot,
                                            {QStringLiteral("prog"), QStringLiteral("--update-health=tok")});
        // A pipe is not read as a token, so no healthy file is written.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/healthy")));
    }
};

QTEST_MAIN(UpdateLaunchGuardTest)
#include "test_update_launch_guard.moc"
