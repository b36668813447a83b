/*
 * Exercises LocalDiagnostics and ProcessLockFile through Qt Test. It covers lock exclusivity and
 * the refusal of links, the creation and lifecycle of a run directory, the pruning of earlier
 * runs, and keeping secrets and tokens out of files on disk. Helpers in the anonymous namespace
 * fabricate earlier runs under a diagnostics directory. Their names sort oldest first, their ages
 * are set with utimensat, and each may carry a session.json holding an outcome. main dispatches
 * "--hold-lock" and "--crash-run" before any QCoreApplication exists, so the suite can re-run this
 * binary as a child that holds a lock or leaves a run behind as a crash would. ForwardScope and
 * Forwarded, from the support header, let tests check which messages still reach the handler
 * behind the recorder.
 */
#include "diagnostics_test_support.h"
#include "ChildProcessFiles.h"
#include "DamagedFiles.h"
#include "SecretSamples.h"

#include <foundation/CredentialStore.h>
#include <foundation/DiagnosticLog.h>
#include <foundation/LocalDiagnostics.h>
#include <foundation/LogCategories.h>
#include <foundation/ProcessLockFile.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace diagtest;

namespace {

// Matches a run directory's name: "run-", eight digits, "T", nine digits, a dash, then 36
// characters of lowercase hex digits and dashes, the shape of a braceless UUID. Only
// openCreatesRunDirectory uses it, to check the name of the new run.
const QRegularExpression runNamePattern(QStringLiteral("^run-[0-9]{8}T[0-9]{9}-[0-9a-f-]{36}$"));

void setAge(const QString &path, double days)
{
    // Moves the time back from now, counted in milliseconds; the product is taken in double before
    // truncating, so fractional days work. For example, 0.1 days is 8,640,000 ms.
    const qint64 when = QDateTime::currentMSecsSinceEpoch() - static_cast<qint64>(days * 86400000.0);
    struct timespec times[2];
    // Splits the milliseconds into the timespec pair and gives access and modification time the
    // same value. For example, 12,345 ms becomes 12 seconds and 345 × 1,000,000 = 345,000,000 ns.
    // AT_SYMLINK_NOFOLLOW below changes a link's own times, not its target's.
    times[0].tv_sec = times[1].tv_sec = when / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (when % 1000) * 1000000;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Truncate makes a second write to the same path replace the old bytes rather than append to
    // them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Describes one earlier run for makeRun. The defaults give a finished run with one part file and a
// session.json about 2.4 hours old, young enough that age alone keeps it, as the six-day row of
// pruneByAge shows.
struct RunShape
{
    // Written as the "outcome" field of session.json. The value "running" marks a run that never
    // finished, and pruning keeps such a run where it would otherwise remove it.
    QString outcome = QStringLiteral("normal_exit");
    // Number of part files, named part-000000.log upward with six zero-padded digits.
    int parts = 1;
    // Age given to session.json only; the part files keep the time they were written.
    double ageDays = 0.1;
    // When false, no session.json is written. The "no session.json" row of pruneByAge expects such
    // a run to be removed even when new.
    bool session = true;
};

// A run directory of an earlier process; index orders runs by name (higher is newer).
QString makeRun(const QString &diagnostics, int index, const RunShape &shape = {})
{
    // Builds the name from a fixed eight-digit prefix, the index padded to nine digits and a fresh
    // braceless UUID. For example, index 5 gives "T000000005-" followed by the UUID, so sorting by
    // name orders runs by index. The UUID keeps two runs of the same index apart.
    const QString name = QStringLiteral("run-20261101T%1-%2")
                             .arg(index, 9, 10, QChar(u'0'))
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString run = diagnostics + u'/' + name;
    // mkpath also creates the diagnostics directory on the first call, so tests need not make it
    // first.
    QDir().mkpath(run);
    for (int i = 0; i < shape.parts; ++i)
        writeFile(run + QStringLiteral("/part-%1.log").arg(i, 6, 10, QChar(u'0')), "{}\n");
    // The age is set after the write, so writing does not reset it.
    if (shape.session) {
        writeFile(run + "/session.json",
                  QJsonDocument(QJsonObject{{"outcome", shape.outcome}}).toJson(QJsonDocument::Compact));
        setAge(run + "/session.json", shape.ageDays);
    }
    return run;
}

// Lists only directories whose names begin with "run-", sorted by name, and returns them as full
// paths. Because of the naming in makeRun, the oldest run comes first.
QStringList runsIn(const QString &diagnostics)
{
    QStringList names = QDir(diagnostics).entryList({"run-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (QString &name : names)
        name = diagnostics + u'/' + name;
    return names;
}

// Overrides only maxRuns; every other limit keeps the value a default LocalDiagnostics::Limits
// has.
LocalDiagnostics::Limits limitsWithRuns(int maxRuns)
{
    LocalDiagnostics::Limits limits;
    limits.maxRuns = maxRuns;
    return limits;
}

// Child mode: open a run, record a stage, print the run directory and end without clean-up.
int crashRunMain(const char *dataRoot)
{
    // Allocated on the heap and never deleted, so the destructor never runs;
    // openCreatesRunDirectory shows that destructor is what deletes active.lock. The recorder gets
    // no session fields.
    LocalDiagnostics *recorder = new LocalDiagnostics(QString::fromLocal8Bit(dataRoot), {});
    recorder->stage(QStringLiteral("main_entered"));
    // The parent reads this line back as the run's path. The flush matters because _Exit does not
    // flush stdio buffers.
    std::printf("%s\n", qPrintable(recorder->directory()));
    std::fflush(stdout);
    // _Exit ends the process at once, without destructors or atexit handlers, leaving active.lock
    // and a "running" record as a crash would. Exit code 3 is what crashedRunKeepsLockAndRecord
    // checks for.
    std::_Exit(3);
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies rows that QFETCH reads in the
// slot of the same name without that suffix.
class TestLocalDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    // Lock files.
    void lockIsExclusiveAndReleaseRemovesFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.lock");
        ProcessLockFile first(path);
        ProcessLockFile second(path);
        // Exclusivity is per object, not per call: the holder may call tryLock again and succeed,
        // while a second object on the same path fails.
        QVERIFY(first.tryLock());
        QVERIFY(first.tryLock()); // already held
        QVERIFY(!second.tryLock());
        QVERIFY(QFile::exists(path));
        // unlock deletes the file; only after that can the second object take the lock.
        first.unlock();
        QVERIFY(!QFile::exists(path));
        QVERIFY(second.tryLock());
    }

    // A child process started while the lock is held must not inherit it: it would keep the
    // lock after this process has ended.
    void lockIsNotInheritedByChildren()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.lock");
        ProcessLockFile lock(path);
        QVERIFY(lock.tryLock());
        // The non-empty check keeps the test from passing when the probe reported nothing at all,
        // which would make the absence of the lock path meaningless.
        const QStringList inherited = filesInheritedByAChild();
        QVERIFY(!inherited.isEmpty());
        QVERIFY2(!inherited.contains(path), qPrintable(inherited.join(' ')));
    }

    void lockOfGoneProcessIsFree()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("active.lock");
        // LockHolder holds the lock on path until kill() is called; while it does, a
        // ProcessLockFile in this process is refused.
        LockHolder holder(path);
        QVERIFY(holder.locked());
        ProcessLockFile lock(path);
        QVERIFY(!lock.tryLock());
        // Whether the lock is free depends on the lock itself, not on the file: after kill the
        // file is still there, yet tryLock succeeds.
        holder.kill();
        QVERIFY(QFile::exists(path)); // the dead owner's file is still there
        QVERIFY(lock.tryLock());
    }

    void lockRefusesLinksAndDirectories_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to file") << "file-link";
        QTest::newRow("dangling link") << "dangling-link";
        QTest::newRow("directory") << "directory";
    }

    void lockRefusesLinksAndDirectories()
    {
        // Each row puts something other than a regular file at the lock path. A link to a file
        // must leave its target's bytes as they were, a dangling link must not create its target,
        // and a directory is refused as well.
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("active.lock");
        const QString target = dir.filePath("target");
        if (kind == "file-link") {
            writeFile(target, "keep");
            QVERIFY(QFile::link(target, path));
        } else if (kind == "dangling-link") {
            QVERIFY(QFile::link(target, path));
        } else {
            QVERIFY(QDir().mkdir(path));
        }
        ProcessLockFile lock(path);
        QVERIFY(!lock.tryLock());
        if (kind == "file-link") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep"));
        } else if (kind == "dangling-link") {
            QVERIFY(!QFile::exists(target));
        }
    }

    // A lock file that is a hard link is refused as a symbolic link is, below a data root or
    // anywhere else: the lock would write its owner's lines into the file's other name.
    void lockRefusesAHardLink_data()
    {
        QTest::addColumn<bool>("belowDataRoot");
        QTest::newRow("below the data root") << true;
        QTest::newRow("outside every data root") << false;
    }

    void lockRefusesAHardLink()
    {
        // With belowDataRoot set, a SettledDataRoot for data stays alive until the test ends. The
        // refusal, the warning and the untouched outside file are expected in both rows.
        QFETCH(bool, belowDataRoot);
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        const QString outside = dir.filePath("outside/user.txt");
        const QString path = data + "/diagnostics/active.lock";
        // Plants at path a second name for the file at outside, so that file has two links; the
        // refusal text checked below names that count.
        QVERIFY(damaged::plant(path, damaged::Kind::OutsideHardLink, {}, outside));
        // Snapshots the outside file, so that any write through the lock path or any replacement
        // of the file shows up as a difference below.
        const QByteArray before = damaged::inodeState(outside);
        std::optional<damaged::SettledDataRoot> settled;
        if (belowDataRoot)
            settled.emplace(data);
        // Expects the event=data_path_refused warning during tryLock and keeps it from failing the
        // test; Qt Test fails the test if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^event=data_path_refused file=.*/data/diagnostics/active\\.lock "
                                                "reason=Refusing to write through a hard link: "));
        ProcessLockFile lock(path);
        QVERIFY(!lock.tryLock());
        QVERIFY2(lock.refusal().contains("has 2 links"), qPrintable(lock.refusal()));
        QCOMPARE(damaged::inodeState(outside), before);
        QCOMPARE(damaged::readBytes(outside), damaged::outsideBytes());
        // The link stays for its owner to look at; nothing took its place.
        QCOMPARE(damaged::inodeState(path), before);
    }

    // Run directory and lifecycle.
    void openCreatesRunDirectory()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        QString run;
        {
            // These session fields are copied into session.json. The "os" value carries a home
            // path and a token, so the redaction of both can be checked below.
            LocalDiagnostics recorder(dataRoot.path(),
                                      QJsonObject{{"app_version", "1.7.3"},
                                                  {"build_id", 277},
                                                  {"os", "Debian /home/erin/x token=abc"},
                                                  {"environment", "production"}});
            QVERIFY(recorder.available());
            run = recorder.directory();
            // The run sits directly inside the data root's "diagnostics" directory, which the
            // recorder created.
            QCOMPARE(QFileInfo(run).dir().absolutePath(), QDir(dataRoot.path()).absoluteFilePath("diagnostics"));
            QVERIFY2(runNamePattern.match(QFileInfo(run).fileName()).hasMatch(), qPrintable(run));
            // The run directory is owner-only (0700), and the record and part file checked below
            // are 0600.
            QCOMPARE(modeOf(run), mode_t(0700));
            recorder.flush();
            for (const char *name : {"active.lock", "session.json", "part-000000.log", "last-alive.json",
                                     "resources.json"})
                QVERIFY2(QFileInfo::exists(run + u'/' + QLatin1StringView(name)), name);
            QCOMPARE(modeOf(run + "/session.json"), mode_t(0600));
            QCOMPARE(modeOf(run + "/part-000000.log"), mode_t(0600));

            const QJsonObject record = readObject(run + "/session.json");
            QCOMPARE(record.value("app_version").toString(), QStringLiteral("1.7.3"));
            QCOMPARE(record.value("build_id").toInt(), 277);
            // Redaction keeps the text around each secret: only the path's user segment and the
            // token value are replaced by <redacted>.
            QCOMPARE(record.value("os").toString(), QStringLiteral("Debian /home/<redacted>/x token=<redacted>"));
            // run_id is the directory name without its four-character "run-" prefix.
            QCOMPARE(record.value("run_id").toString(), QFileInfo(run).fileName().mid(4));
            QVERIFY(utcTime.match(record.value("started_at").toString()).hasMatch());
            QCOMPARE(record.value("outcome").toString(), QStringLiteral("running"));
            // With toBool(true), a missing field fails the comparison, so ui_ready must be present
            // and false.
            QCOMPARE(record.value("ui_ready").toBool(true), false);
        }
        // Destroying the recorder without calling finish deletes active.lock but writes no
        // outcome; the record still says "running".
        QVERIFY(!QFileInfo::exists(run + "/active.lock"));
        QCOMPARE(readObject(run + "/session.json").value("outcome").toString(), QStringLiteral("running"));
    }

    void stagesAndFinish()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        QVERIFY(recorder.available());
        QStringList observed;
        // The observer gets each message's type, category and text; this one keeps only info
        // messages of the lifecycle category.
        recorder.setLogObserver([&observed](QtMsgType type, const QString &category, const QString &text) {
            if (type == QtInfoMsg && category == "quillorin.lifecycle")
                observed << text;
        });
        const QString run = recorder.directory();

        // Each stage rewrites session.json at once, so the record can be read back without a
        // flush.
        recorder.stage("main_entered");
        QCOMPARE(readObject(run + "/session.json").value("stage").toString(), QStringLiteral("main_entered"));
        QCOMPARE(readObject(run + "/session.json").value("ui_ready").toBool(true), false);
        recorder.stage("event_loop_entered");
        recorder.setSignedIn(true);
        // After event_loop_entered and setSignedIn, the record holds both ui_ready and signed_in
        // as true, plus an updated_at time in UTC.
        QJsonObject record = readObject(run + "/session.json");
        QCOMPARE(record.value("stage").toString(), QStringLiteral("event_loop_entered"));
        QCOMPARE(record.value("ui_ready").toBool(), true);
        QCOMPARE(record.value("signed_in").toBool(), true);
        QVERIFY(utcTime.match(record.value("updated_at").toString()).hasMatch());

        // true records the stage system_session_ending. false afterwards records
        // system_session_end_cancelled and stores system_session_ending as false, not as a missing
        // field.
        recorder.setSystemSessionEnding(true);
        QCOMPARE(readObject(run + "/session.json").value("stage").toString(), QStringLiteral("system_session_ending"));
        recorder.setSystemSessionEnding(false);
        record = readObject(run + "/session.json");
        QCOMPARE(record.value("stage").toString(), QStringLiteral("system_session_end_cancelled"));
        QCOMPARE(record.value("system_session_ending").toBool(true), false);

        // Stages are remembered as recent events at once.
        const QJsonArray events = readObject(run + "/recent-events.json").value("events").toArray();
        // Two events are present at this point, and the later one is event_loop_entered.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1).toObject().value("event").toString(), QStringLiteral("event_loop_entered"));

        // finish stores the outcome, the exit code and an ended_at time. exit_code is read with a
        // default of -1, so a missing field fails the comparison.
        recorder.finish("normal_exit", 0);
        record = readObject(run + "/session.json");
        QCOMPARE(record.value("outcome").toString(), QStringLiteral("normal_exit"));
        QCOMPARE(record.value("exit_code").toInt(-1), 0);
        QVERIFY(utcTime.match(record.value("ended_at").toString()).hasMatch());

        // The observer sees the stages and the session-end labels, not the finish record.
        QCOMPARE(observed, (QStringList{"main_entered", "event_loop_entered", "system_session_ending",
                                        "system_session_end_cancelled"}));
        // The lifecycle lines of the run's part files must match the observed messages in order,
        // followed by normal_exit, which the observer did not see.
        QStringList logged;
        for (const QJsonObject &line : linesWhere(readLines(run), "category", "quillorin.lifecycle"))
            logged << line.value("message").toString();
        QCOMPARE(logged, observed + QStringList{"normal_exit"});
    }

    void unavailableWithoutUsableRoot_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("diagnostics is a link") << "link";
        QTest::newRow("diagnostics is a file") << "file";
        QTest::newRow("data root below a file") << "below-file";
    }

    void unavailableWithoutUsableRoot()
    {
        // Three ways to make the diagnostics directory unusable: a symbolic link to another
        // directory in its place, a plain file in its place, or a data root that lies below a
        // plain file, so no directory can be made there.
        QFETCH(QString, kind);
        QTemporaryDir base;
        QString dataRoot = base.path();
        if (kind == "link") {
            QVERIFY(QDir().mkdir(base.filePath("elsewhere")));
            QVERIFY(QFile::link(base.filePath("elsewhere"), base.filePath("diagnostics")));
        } else if (kind == "file") {
            writeFile(base.filePath("diagnostics"), "x");
        } else {
            writeFile(base.filePath("plain"), "x");
            dataRoot = base.filePath("plain/root");
        }
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot, {});
        QVERIFY(!recorder.available());
        recorder.stage("main_entered"); // a no-op, not a crash
        recorder.finish("normal_exit", 0);
        recorder.flush();
        // Nothing may have been written through the link into its target.
        if (kind == "link")
            QVERIFY(QDir(base.filePath("elsewhere")).isEmpty());
        // Logging goes on: the previous handler still gets messages.
        qCWarning(quillorinStorageLog, "after_unavailable");
        // Forwarded counts the messages that reached the previous handler; exactly one means the
        // message went through once.
        QCOMPARE(Forwarded::count("after_unavailable"), 1);
    }

    void secondRecorderStaysUnavailable()
    {
        QTemporaryDir dataRoot;
        ForwardScope forward;
        LocalDiagnostics first(dataRoot.path(), {});
        // The second recorder on the same data root cannot get the lock and stays unavailable, yet
        // it still made a run directory of its own.
        LocalDiagnostics second(dataRoot.path(), {});
        QVERIFY(first.available());
        QVERIFY(!second.available());
        QVERIFY(first.directory() != second.directory());
        QVERIFY(QFileInfo(second.directory()).isDir());
        // The message goes into the log of the available recorder only, and it reaches the
        // previous handler once, not once per recorder.
        qCWarning(quillorinStorageLog, "only_in_first");
        QCOMPARE(linesWhere(readLines(first.directory()), "message", "only_in_first").size(), 1);
        QCOMPARE(linesWhere(readLines(second.directory()), "message", "only_in_first").size(), 0);
        QCOMPARE(Forwarded::count("only_in_first"), 1);
    }

    void crashedRunKeepsLockAndRecord()
    {
        QTemporaryDir dataRoot;
        QProcess child;
        // Re-runs this binary in "--crash-run" mode; the child prints its run path and ends with
        // code 3 without any clean-up. The wait is limited to 20 seconds.
        child.start(QCoreApplication::applicationFilePath(), {"--crash-run", dataRoot.path()});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 3);
        const QString run = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        QVERIFY(QFileInfo(run).isDir());
        QVERIFY(QFileInfo::exists(run + "/active.lock"));
        const QJsonObject record = readObject(run + "/session.json");
        QCOMPARE(record.value("outcome").toString(), QStringLiteral("running"));
        QCOMPARE(record.value("stage").toString(), QStringLiteral("main_entered"));
        // The owner is gone: its lock is free for the crash notifier and for pruning.
        ProcessLockFile lock(run + "/active.lock");
        QVERIFY(lock.tryLock());
    }

    // Pruning of earlier runs.
    void pruneKeepsNewestRuns()
    {
        QTemporaryDir dataRoot;
        const QString diagnostics = dataRoot.filePath("diagnostics");
        QStringList made;
        // Twelve earlier runs, indexes 0 to 11, each finished, young and holding one part.
        for (int i = 0; i < 12; ++i)
            made << makeRun(diagnostics, i);
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        QVERIFY(recorder.available());
        // With default limits, the twelve earlier runs drop to ten, and with the new run eleven
        // remain. Indexes 0 and 1, whose names sort lowest, are the ones removed.
        const QStringList left = runsIn(diagnostics);
        QCOMPARE(left.size(), 11);
        QVERIFY(left.contains(recorder.directory()));
        QVERIFY(!QFileInfo::exists(made.at(0)));
        QVERIFY(!QFileInfo::exists(made.at(1)));
        for (int i = 2; i < 12; ++i)
            QVERIFY(QFileInfo::exists(made.at(i) + "/session.json"));
        // Eleven parts for a cap of ten: the oldest kept run's part goes.
        QCOMPARE(partFiles(made.at(2)).size(), 0);
        for (int i = 3; i < 12; ++i)
            QCOMPARE(partFiles(made.at(i)).size(), 1);
    }

    void pruneByAge_data()
    {
        QTest::addColumn<double>("ageDays");
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<bool>("kept");
        // A session.json 8 days old gets its run removed, one 6 days old keeps it, and a run with
        // no session.json goes even when new.
        QTest::newRow("8 days old") << 8.0 << true << false;
        QTest::newRow("no session.json") << 0.0 << false << false;
        QTest::newRow("6 days old") << 6.0 << true << true;
    }

    void pruneByAge()
    {
        QFETCH(double, ageDays);
        QFETCH(bool, withSession);
        QFETCH(bool, kept);
        QTemporaryDir dataRoot;
        RunShape shape;
        shape.ageDays = ageDays;
        shape.session = withSession;
        const QString run = makeRun(dataRoot.filePath("diagnostics"), 1, shape);
        ForwardScope forward;
        // Pruning happens while the recorder is constructed, so the check can follow at once.
        LocalDiagnostics recorder(dataRoot.path(), {});
        QCOMPARE(QFileInfo::exists(run), kept);
    }

    void pruneLeavesLiveRuns_data()
    {
        QTest::addColumn<QString>("lockName");
        QTest::newRow("main program alive") << "active.lock";
        QTest::newRow("crash notifier alive") << "notifier.lock";
    }

    void pruneLeavesLiveRuns()
    {
        QFETCH(QString, lockName);
        QTemporaryDir dataRoot;
        const QString diagnostics = dataRoot.filePath("diagnostics");
        RunShape liveSpec;
        liveSpec.parts = 3;
        liveSpec.ageDays = 30; // old enough to go, were it not in use
        // The live run has the lowest index, so without its lock it would be the first to go by
        // count, by age and by the part cap.
        const QString live = makeRun(diagnostics, 0, liveSpec);
        QStringList others;
        for (int i = 1; i <= 11; ++i)
            others << makeRun(diagnostics, i);
        // Holding either lock file of a run, the main program's or the crash notifier's, makes it
        // live; each data row tests one of them.
        LockHolder holder(live + u'/' + lockName);
        QVERIFY(holder.locked());
        ForwardScope forward;
        {
            LocalDiagnostics recorder(dataRoot.path(), {});
            QVERIFY(recorder.available());
            QCOMPARE(partFiles(live).size(), 3); // neither deleted nor capped
            QVERIFY(QFileInfo::exists(live + "/session.json"));
            // Eleven other runs exceed the default count by one, so others.at(0), index 1, is
            // removed as the oldest counted run.
            QVERIFY(!QFileInfo::exists(others.at(0))); // the live run is not counted
            for (int i = 1; i < 11; ++i)
                QVERIFY(QFileInfo::exists(others.at(i)));
        }
        // Once the holder is killed, a later recorder on the same root removes the 30-day-old run.
        holder.kill();
        LocalDiagnostics later(dataRoot.path(), {});
        QVERIFY(!QFileInfo::exists(live));
    }

    // An old run whose active.lock is a hard link to a file outside the data root: pruning
    // refuses the lock without writing the file, keeps that run as it keeps a live one, writes
    // the refusal into the new run's log and removes the other old runs as ever.
    void pruneRefusesAHardLinkedLock()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        const QString diagnostics = data + "/diagnostics";
        // All three earlier runs are 10 days old, so age alone would remove each of them.
        RunShape old;
        old.ageDays = 10;
        const QString linked = makeRun(diagnostics, 1, old);
        const QStringList others{makeRun(diagnostics, 0, old), makeRun(diagnostics, 2, old)};
        const QString outside = dir.filePath("outside/user.txt");
        QVERIFY(damaged::plant(linked + "/active.lock", damaged::Kind::OutsideHardLink, {}, outside));
        const QByteArray before = damaged::inodeState(outside);
        // Settles the data root for the rest of the test, as the below-the-data-root row of
        // lockRefusesAHardLink does.
        const damaged::SettledDataRoot settled(data);
        ForwardScope forward;
        QString run;
        {
            LocalDiagnostics recorder(data, {});
            QVERIFY(recorder.available());
            run = recorder.directory();
        }
        // The outside file is neither written nor replaced, and the linked run keeps both its
        // record and its one part.
        QCOMPARE(damaged::inodeState(outside), before);
        QCOMPARE(damaged::readBytes(outside), damaged::outsideBytes());
        QVERIFY(QFileInfo::exists(linked + "/session.json"));
        QCOMPARE(partFiles(linked).size(), 1);
        for (const QString &other : others)
            QVERIFY2(!QFileInfo::exists(other), qPrintable(other));
        // Exactly one storage-category line in the new run's log reports the refused file, at
        // warning level.
        const QList<QJsonObject> refusals = linesWhere(readLines(run), "category", "quillorin.storage");
        QCOMPARE(refusals.size(), 1);
        const QString message = refusals.first().value("message").toString();
        QVERIFY2(message.startsWith("event=data_path_refused file=") && message.contains("/active.lock ")
                     && message.contains("hard link"),
                 qPrintable(message));
        QCOMPARE(refusals.first().value("level").toString(), QStringLiteral("warning"));
    }

    void pruneKeepsUnfinishedRunAndItsNewestPart()
    {
        QTemporaryDir dataRoot;
        const QString diagnostics = dataRoot.filePath("diagnostics");
        // The oldest run has outcome "running" and two parts, and eleven finished runs follow it.
        RunShape crashed;
        crashed.outcome = "running";
        crashed.parts = 2;
        const QString unfinished = makeRun(diagnostics, 0, crashed);
        QStringList finished;
        for (int i = 1; i <= 11; ++i)
            finished << makeRun(diagnostics, i);
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        // The unfinished run stays even though it is the oldest, keeping only its newer part;
        // finished.at(0), index 1, is removed.
        QVERIFY(QFileInfo::exists(unfinished + "/session.json"));
        QCOMPARE(partFiles(unfinished), QStringList{unfinished + "/part-000001.log"});
        QVERIFY(!QFileInfo::exists(finished.at(0)));
        // 13 parts were left for a cap of 10: the unfinished run's older part and the parts of
        // the two oldest counted runs went; the runs themselves stay.
        QCOMPARE(partFiles(finished.at(1)).size(), 0);
        QCOMPARE(partFiles(finished.at(2)).size(), 0);
        QVERIFY(QFileInfo::exists(finished.at(1) + "/session.json"));
        QCOMPARE(partFiles(finished.at(3)).size(), 1);
        QCOMPARE(partFiles(recorder.directory()).size(), 1);
    }

    void prunePartCapAcrossRuns()
    {
        QTemporaryDir dataRoot;
        RunShape shape;
        // Ten parts in one earlier run plus the new run's first part make eleven, one over the cap
        // of ten. The earlier run's lowest-numbered part goes, and the new run's part stays.
        shape.parts = 10;
        const QString earlier = makeRun(dataRoot.filePath("diagnostics"), 1, shape);
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        const QStringList parts = partFiles(earlier);
        QCOMPARE(parts.size(), 9);
        QVERIFY(!parts.contains(earlier + "/part-000000.log"));
        QCOMPARE(partFiles(recorder.directory()).size(), 1);
    }

    void pruneRemovesOnlyKnownFiles()
    {
        QTemporaryDir dataRoot;
        RunShape old;
        old.ageDays = 10;
        // The run is 10 days old, so pruning removes it, but it deletes only files whose names it
        // knows.
        const QString run = makeRun(dataRoot.filePath("diagnostics"), 1, old);
        const QStringList known{"notice.json", "notifier.ready", "notifier.finished", "notifier.defer",
                                "recent-events.json", "resources.json", "capture-status.json",
                                "exit-observation.json", "dump-status.json", "boot-evidence.json",
                                "last-alive.json", "exit-classification.json", "system-evidence.json",
                                "notifier.lock", "active.lock"};
        for (const QString &name : known)
            writeFile(run + u'/' + name, "{}");
        // send-state.json is not among the known names, so it stays, and with it the run
        // directory.
        writeFile(run + "/send-state.json", "{}");
        writeFile(dataRoot.filePath("outside.txt"), "keep");
        // A part file name that is a symbolic link to a file outside the run: the link itself is
        // left, and its target survives.
        QVERIFY(QFile::link(dataRoot.filePath("outside.txt"), run + "/part-000009.log"));

        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        // QDir::System also lists links and special files, and NoDotAndDotDot hides "." and "..".
        // Exactly the link and send-state.json remain, so session.json, the part file and every
        // known file were deleted.
        QStringList left = QDir(run).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, (QStringList{"part-000009.log", "send-state.json"}));
        QVERIFY(QFileInfo::exists(dataRoot.filePath("outside.txt")));
    }

    void pruneSkipsLinksAndForeignNames()
    {
        QTemporaryDir dataRoot;
        const QString diagnostics = dataRoot.filePath("diagnostics");
        QDir().mkpath(diagnostics);
        RunShape old;
        old.ageDays = 10;
        // The target run lives outside diagnostics and is reached only through a symbolic link
        // with a valid run name.
        const QString target = makeRun(dataRoot.filePath("elsewhere"), 1, old);
        const QString linked = diagnostics + u'/' + QFileInfo(target).fileName();
        QVERIFY(QFile::link(target, linked));
        // "run-notarun" has the prefix but not the shape of a run name.
        const QString bogus = diagnostics + "/run-notarun";
        QDir().mkpath(bogus);
        writeFile(bogus + "/session.json", "{}");
        setAge(bogus + "/session.json", 10);
        const QString lower = makeRun(diagnostics, 2, old);
        // Replaces the UUID's first eight characters, which start 36 from the end, with uppercase
        // hex. The name now has uppercase letters where a run name has lowercase ones.
        const QString upper = QString(lower).replace(lower.size() - 36, 8, "ABCDEF12");
        QVERIFY(QDir().rename(lower, upper));
        ForwardScope forward;
        LocalDiagnostics recorder(dataRoot.path(), {});
        // All three are 10 days old, yet pruning leaves them: the link stays a link, and neither
        // the target run nor either foreign-named directory loses its record.
        QVERIFY(QFileInfo(linked).isSymLink());
        QVERIFY(QFileInfo::exists(target + "/session.json"));
        QVERIFY(QFileInfo::exists(bogus + "/session.json"));
        QVERIFY(QFileInfo::exists(upper + "/session.json"));
    }

    // Earlier runs' records are read for their outcome; whatever is stored there, pruning decides
    // sanely and never follows a link.
    void pruneReadsRunRecordsSafely_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("unfinished");
        QTest::newRow("running") << "running" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("empty") << "empty" << false;
        QTest::newRow("truncated") << "truncated" << false;
        QTest::newRow("not json") << "garbage" << false;
        QTest::newRow("array") << "array" << false;
        QTest::newRow("outcome not a string") << "number" << false;
        QTest::newRow("oversized") << "oversized" << false;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("link to running record") << "link" << false;
    }

    void pruneReadsRunRecordsSafely()
    {
        QFETCH(QString, kind);
        QFETCH(bool, unfinished);
        QTemporaryDir dataRoot;
        const QString diagnostics = dataRoot.filePath("diagnostics");
        RunShape bare;
        bare.session = false;
        // The candidate has index 0, the oldest name, and one part; its session.json is written
        // below according to the row.
        const QString candidate = makeRun(diagnostics, 0, bare);
        const QString session = candidate + "/session.json";
        const QString outside = dataRoot.filePath("outside.json");
        // Only the "running" row counts as unfinished. An empty, cut-off, non-JSON, array or
        // numeric record does not, and neither does a record padded past 9,000 bytes, a directory,
        // or a link to a running record outside the run.
        if (kind == "running")
            writeFile(session, "{\"outcome\":\"running\"}");
        else if (kind == "empty")
            writeFile(session, "");
        else if (kind == "truncated")
            writeFile(session, "{\"outcome\":\"runn");
        else if (kind == "garbage")
            writeFile(session, "\x01\xff not json");
        else if (kind == "array")
            writeFile(session, "[\"running\"]");
        else if (kind == "number")
            writeFile(session, "{\"outcome\":1}");
        else if (kind == "oversized")
            writeFile(session, "{\"outcome\":\"running\",\"pad\":\"" + QByteArray(9000, 'x') + "\"}");
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(session));
        else if (kind == "link") {
            writeFile(outside, "{\"outcome\":\"running\"}");
            QVERIFY(QFile::link(outside, session));
        }
        makeRun(diagnostics, 1); // two counted runs fill the limit of 2
        makeRun(diagnostics, 2);
        ForwardScope forward;
        // With a limit of two, indexes 1 and 2 fill the count, so the candidate is over it. An
        // unfinished candidate keeps its newest part, and any other loses part-000000.log.
        LocalDiagnostics recorder(dataRoot.path(), {}, limitsWithRuns(2));
        QVERIFY(recorder.available());
        QCOMPARE(QFileInfo::exists(candidate + "/part-000000.log"), unfinished);
        // The link's target, outside the diagnostics directory, must survive pruning.
        if (kind == "link")
            QVERIFY(QFileInfo::exists(outside));
    }
    // Credentials and numbers in the shapes real lines take, logged plainly, as a structured
    // event's field and as a structured event's code: no file of the run holds them in clear,
    // the part file and "recent-events.json" included.
    void secretsStayOutOfEveryLocalFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        // Each sample gives a named row: the text to log and the secret it contains that must not
        // appear.
        for (const SecretSample &sample : secretSamples())
            QTest::newRow(sample.name) << sample.text << sample.secret;
    }

    void secretsStayOutOfEveryLocalFile()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QTemporaryDir dataRoot;
        ForwardScope forward;
        QString run;
        {
            LocalDiagnostics recorder(dataRoot.path(), {{"app_version", "1.7.3"}});
            QVERIFY(recorder.available());
            run = recorder.directory();
            // The same text goes out four ways: plain, after a prefix in another category, as a
            // field of an event message, and as a "reason" in compact JSON.
            qCWarning(quillorinStorageLog).noquote() << text;
            qCWarning(quillorinNetworkLog).noquote() << "request failed: " + text;
            qCWarning(quillorinStorageLog).noquote()
                << DiagnosticLog::eventMessage("sync_failed", DiagnosticLog::nextOperationId(), {{"detail", text}});
            qCWarning(quillorinStorageLog).noquote()
                << QJsonDocument(QJsonObject{{"event", "sync_failed"}, {"reason", text}}).toJson(QJsonDocument::Compact);
            // finish runs before the scope ends, so every file the run writes exists before the
            // scan.
            recorder.finish("normal_exit", 0);
        }
        const auto readAll = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The event still reached recent-events.json, so the scan below covers real content rather
        // than an empty file.
        QVERIFY(readAll(run + "/recent-events.json").contains("sync_failed"));
        // Every file of the run, hidden ones included, is read as bytes and searched for the UTF-8
        // form of the secret.
        QDirIterator files(run, QDir::Files | QDir::Hidden | QDir::System);
        int scanned = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            ++scanned;
            QVERIFY2(!readAll(path).contains(secret.toUtf8()), qPrintable(path + " holds " + secret));
        }
        // At least three files must be scanned, so a run that wrote almost nothing cannot pass.
        QVERIFY(scanned >= 3);
        // Forwarded's texts are read under its mutex, and none of them may carry the secret
        // either.
        QMutexLocker lock(&Forwarded::mutex());
        for (const QString &line : Forwarded::texts())
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    // Tokens pass through the session store and the usual kinds of log line while the recorder
    // runs, failures included; afterwards no file under the data root holds one in clear, and
    // neither does anything forwarded past the recorder.
    void tokensStayOutOfEveryFile()
    {
        QTemporaryDir dataRoot;
        // Four tokens: two stored in the older session file, and two set later through
        // updateTokens.
        const QStringList tokens{"at-5f1e9cq", "rt-7a2b4dq", "at-new-0c3dq", "rt-new-9e8fq"};
        const QString sessionPath = dataRoot.filePath("qt_client/session.json");
        QVERIFY(QDir().mkpath(dataRoot.filePath("qt_client")));
        // An older session file that carries its tokens itself.
        writeFile(sessionPath, QJsonDocument(QJsonObject{{"user_id", "u1"},
                                                         {"access_token", tokens.at(0)},
                                                         {"refresh_token", tokens.at(1)}})
                                   .toJson(QJsonDocument::Compact));
        ForwardScope forward;
        QString run;
        {
            LocalDiagnostics recorder(dataRoot.path(), {{"app_version", "1.7.3"}});
            QVERIFY(recorder.available());
            run = recorder.directory();
            recorder.stage("main_entered");

            auto credentials = CredentialStore::createVolatile();
            // The store works on the same data root, so it reads qt_client/session.json, the file
            // written just above.
            SessionStore store(dataRoot.path(), QString(), credentials.get());
            SessionModel model;
            QVERIFY2(store.load(&model), qPrintable(store.lastError())); // moves the tokens out of the file
            QCOMPARE(model.accessToken(), tokens.at(0));
            // Replaces both tokens, so the saves below handle the new pair.
            model.updateTokens(tokens.at(2), tokens.at(3));
            QVERIFY(store.save(model));
            // A save that fails after the credential was written is logged.
            QVERIFY(QFile::remove(sessionPath));
            QVERIFY(QDir().mkdir(sessionPath));
            QVERIFY(!store.save(model));
            QVERIFY(QDir().rmdir(sessionPath));
            QVERIFY(store.save(model));

            // Each usual kind of line then carries a current token: an Authorization header, a URL
            // query, the model's snapshot, an event with a token field and a detail, and a network
            // failure whose message holds the refresh token.
            const QString access = model.accessToken();
            const QString refresh = model.refreshToken();
            qCWarning(quillorinNetworkLog).noquote() << "Authorization: Bearer " + access;
            qCInfo(quillorinNetworkLog) << QUrl("https://api.example.invalid/v1/me?access_token=" + access);
            qCInfo(quillorinStorageLog) << model.snapshot();
            qCWarning(quillorinLifecycleLog).noquote()
                << DiagnosticLog::eventMessage("session_refresh_begin", DiagnosticLog::nextOperationId(),
                                               {{"access_token", access}, {"detail", "refresh_token=" + refresh}});
            DiagnosticLog::networkFailure("auth.refresh",
                                          AppError{AppError::Category::Network, 3, "token=" + refresh, true});
            recorder.finish("normal_exit", 0);
        }

        // The recorder did write those lines, redacted.
        const QList<QJsonObject> lines = readLines(run);
        // The header line was written with its value redacted. One storage line names the
        // session_save operation, and one shows access_token as "<redacted>" in JSON.
        QCOMPARE(linesWhere(lines, "message", "Authorization: <redacted>").size(), 1);
        QStringList storage;
        for (const QJsonObject &line : linesWhere(lines, "category", "quillorin.storage"))
            storage << line.value("message").toString();
        QVERIFY2(storage.filter("operation= session_save").size() == 1, qPrintable(storage.join('\n')));
        QVERIFY2(storage.filter("\"access_token\":\"<redacted>\"").size() == 1, qPrintable(storage.join('\n')));
        // Scans every file under the whole data root, subdirectories included, for the UTF-8 bytes
        // of each of the four tokens.
        QDirIterator files(dataRoot.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        int scanned = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            ++scanned;
            for (const QString &token : tokens)
                QVERIFY2(!content.contains(token.toUtf8()), qPrintable(file.fileName() + " holds " + token));
        }
        // At least five files must be scanned, so a data root that was barely written cannot pass.
        QVERIFY(scanned >= 5); // session.json, the run record, a part file and evidence files
        // As in the previous test, no text forwarded past the recorder may hold a token.
        QMutexLocker lock(&Forwarded::mutex());
        for (const QString &text : Forwarded::texts()) {
            for (const QString &token : tokens)
                QVERIFY2(!text.contains(token), qPrintable(text));
        }
    }
};

int main(int argc, char **argv)
{
    // The child modes are checked before any QCoreApplication is created, and only with exactly
    // one argument after the flag.
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLockMain(argv[2]);
    if (argc == 3 && qstrcmp(argv[1], "--crash-run") == 0)
        return crashRunMain(argv[2]);
    // Otherwise runs every test slot; qExec also gets the command line, so the usual Qt Test
    // options apply.
    QCoreApplication app(argc, argv);
    TestLocalDiagnostics test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_localdiagnostics.moc"
