// The Hoverkin program itself under Xvfb: the smoke run's record, a second instance and the
// update lock, each brought about for real.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

namespace {

constexpr int RunTimeoutMs = 180000;

QString runDirectory(const QString &dataRoot)
{
    const QDir diagnostics(dataRoot + QStringLiteral("/diagnostics"));
    const QStringList runs = diagnostics.entryList({QStringLiteral("run-*")}, QDir::Dirs, QDir::Name);
    return runs.size() == 1 ? diagnostics.filePath(runs.first()) : QString();
}

QJsonObject runRecord(const QString &dataRoot)
{
    QFile file(runDirectory(dataRoot) + QStringLiteral("/session.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The lifecycle messages of the run's log, in order.
QStringList stages(const QString &dataRoot)
{
    QStringList result;
    const QDir run(runDirectory(dataRoot));
    for (const QString &part : run.entryList({QStringLiteral("part-*.log")}, QDir::Files, QDir::Name)) {
        QFile file(run.filePath(part));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
            const QString message = line.value(QStringLiteral("message")).toString();
            if (line.value(QStringLiteral("category")).toString() == QLatin1StringView("quillorin.lifecycle")
                && !message.contains(QLatin1Char('=')) && !message.contains(QLatin1Char(' ')))
                result.append(message);
        }
    }
    return result;
}

int runToEnd(QProcess &process)
{
    if (!process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

void startProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
}

const QStringList StartStages{QStringLiteral("main_entered"), QStringLiteral("crash_capture_ready"),
                              QStringLiteral("qt_initializing"), QStringLiteral("qt_initialized")};

} // namespace

class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void smokeRunEndsNormally()
    {
        QTemporaryDir data;
        QProcess program;
        startProgram(program, QStringLiteral(HOVERKIN_PROGRAM),
                     {QStringLiteral("--smoke-test"), QStringLiteral("--data-root=") + data.path()});
        QCOMPARE(runToEnd(program), 0);

        const QJsonObject record = runRecord(data.path());
        QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("normal_exit"));
        QCOMPARE(record.value(QStringLiteral("exit_code")).toInt(-1), 0);
        QCOMPARE(record.value(QStringLiteral("ui_ready")).toBool(), true);
        const QStringList expected = StartStages
                     + QStringList{QStringLiteral("single_instance_check"), QStringLiteral("controller_initializing"),
                                   QStringLiteral("controller_initialized"), QStringLiteral("qml_loading"),
                                   QStringLiteral("windows_attached"), QStringLiteral("event_loop_entered"),
                                   QStringLiteral("event_loop_exited"), QStringLiteral("normal_exit"),
                                   QStringLiteral("normal_exit")};
        QCOMPARE(stages(data.path()), expected);
        QVERIFY(!QFileInfo::exists(runDirectory(data.path()) + QStringLiteral("/notifier.ready")));
    }

    // The first run is paused while it holds the instance lock, so the second meets it for sure.
    void secondSmokeRunExitsWithOne()
    {
        QTemporaryDir firstData;
        QTemporaryDir secondData;
        QProcess first;
        startProgram(first, QStringLiteral(HOVERKIN_PROGRAM),
                     {QStringLiteral("--smoke-test"), QStringLiteral("--data-root=") + firstData.path()});
        const QStringList holding{QStringLiteral("controller_initializing"), QStringLiteral("controller_initialized"),
                                  QStringLiteral("qml_loading"), QStringLiteral("windows_attached"),
                                  QStringLiteral("event_loop_entered")};
        QElapsedTimer waited;
        waited.start();
        bool paused = false;
        while (!paused && waited.elapsed() < RunTimeoutMs && first.state() != QProcess::NotRunning) {
            if (holding.contains(runRecord(firstData.path()).value(QStringLiteral("stage")).toString())) {
                QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
                paused = true;
            } else {
                QTest::qWait(10);
            }
        }
        QVERIFY2(paused, "the first run never held the instance lock");

        QProcess second;
        startProgram(second, QStringLiteral(HOVERKIN_PROGRAM),
                     {QStringLiteral("--smoke-test"), QStringLiteral("--data-root=") + secondData.path()});
        const int secondCode = runToEnd(second);
        QCOMPARE(::kill(pid_t(first.processId()), SIGCONT), 0);
        QCOMPARE(secondCode, 1);
        QCOMPARE(runToEnd(first), 0);

        const QJsonObject record = runRecord(secondData.path());
        QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("existing_instance"));
        QCOMPARE(record.value(QStringLiteral("exit_code")).toInt(-1), 1);
        QCOMPARE(record.value(QStringLiteral("ui_ready")).toBool(), false);
        const QStringList expected = StartStages
            + QStringList{QStringLiteral("single_instance_check"), QStringLiteral("existing_instance"),
                          QStringLiteral("existing_instance")};
        QCOMPARE(stages(secondData.path()), expected);
        QCOMPARE(runRecord(firstData.path()).value(QStringLiteral("outcome")).toString(),
                 QStringLiteral("normal_exit"));
    }

    // A copy of the program beside an update lock held by this process; line 2 names a monitor
    // stand-in that records how it was started.
    void updateLock_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::newRow("held lock refuses the start") << false;
        QTest::newRow("the monitor's own check launch passes") << true;
    }

    void updateLock()
    {
        QFETCH(bool, withToken);
        QTemporaryDir root;
        QTemporaryDir data;
        const QString appDir = root.path() + QStringLiteral("/install/app");
        QVERIFY(QDir().mkpath(appDir));
        const QString program = appDir + QStringLiteral("/Hoverkin");
        QVERIFY(QFile::copy(QStringLiteral(HOVERKIN_PROGRAM), program));
        const QString monitor = appDir + QStringLiteral("/PawselUpdateMonitor");
        const QString monitorRecord = root.path() + QStringLiteral("/monitor-arguments");
        {
            QFile script(monitor);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + monitorRecord.toUtf8() + ".tmp' && mv '"
                         + monitorRecord.toUtf8() + ".tmp' '" + monitorRecord.toUtf8() + "'\n");
        }
        QVERIFY(QFile::setPermissions(monitor, QFile::permissions(monitor) | QFile::ExeOwner));

        const QString lockPath = root.path() + QStringLiteral("/install/app.update-lock");
        {
            QFile lockFile(lockPath);
            QVERIFY(lockFile.open(QIODevice::WriteOnly));
            lockFile.write(QByteArray("\0health-1\n", 10) + monitor.toUtf8() + "\n");
        }
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        QCOMPARE(::fcntl(fd, F_OFD_SETLK, &lock), 0);

        QVERIFY(QDir().mkpath(data.path() + QStringLiteral("/updates/277")));
        {
            QFile token(data.path() + QStringLiteral("/updates/277/health-token"));
            QVERIFY(token.open(QIODevice::WriteOnly));
            token.write("health-1");
        }

        QStringList arguments{QStringLiteral("--smoke-test"), QStringLiteral("--data-root=") + data.path()};
        if (withToken)
            arguments.append(QStringLiteral("--update-health=health-1"));
        QProcess run;
        startProgram(run, program, arguments);
        const int code = runToEnd(run);
        ::close(fd);
        QCOMPARE(code, 0);

        const QJsonObject record = runRecord(data.path());
        const QString healthy = data.path() + QStringLiteral("/updates/277/healthy");
        if (withToken) {
            QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("normal_exit"));
            QVERIFY(QFileInfo::exists(healthy));
            QVERIFY(!QFileInfo::exists(monitorRecord));
            return;
        }
        QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("update_in_progress"));
        QCOMPARE(record.value(QStringLiteral("exit_code")).toInt(-1), 0);
        const QStringList expected =
            StartStages + QStringList{QStringLiteral("update_in_progress"), QStringLiteral("update_in_progress")};
        QCOMPARE(stages(data.path()), expected);
        QVERIFY(!QFileInfo::exists(healthy));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(monitorRecord), 60000);
        QFile recorded(monitorRecord);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(recorded.readAll()),
                 QStringLiteral("--mode\nnotify\n--application\n") + appDir + QLatin1Char('\n'));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "test_program.moc"
