// The Hoverkin program itself under Xvfb: the smoke run's record, a second instance and the
// update lock, and the software decoding switch, each brought about for real.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <FakeBackend.h>
#include <RunLogs.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

namespace {

constexpr int RunTimeoutMs = 180000;

using runlogs::runDirectory;
using runlogs::runRecord;

// The stage names among the lifecycle messages of the run's log (not the structured events), in order.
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
                && !message.startsWith(QLatin1Char('{')) && !message.contains(QLatin1Char('='))
                && !message.contains(QLatin1Char(' ')))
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

// A normal (not smoke) run kept away from the user's session: its own home, runtime folder (the
// instance lock and activation socket) and a backend and collector on a closed loopback port.
QProcessEnvironment privateEnvironment(const QString &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(root + QStringLiteral("/home"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    environment.insert(QStringLiteral("HOVERKIN_BACKEND_URL"), QStringLiteral("https://127.0.0.1:9/digital-pet"));
    environment.insert(QStringLiteral("HOVERKIN_TELEMETRY_URL"), QStringLiteral("https://127.0.0.1:9/v1/logs"));
    return environment;
}

// The event names of the run's structured lines stamped at or after the moment, and the texts of
// its other lines from then on.
QStringList linesSince(const QString &dataRoot, const QDateTime &moment)
{
    QStringList result;
    for (const QJsonObject &record : runlogs::records(dataRoot)) {
        if (QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs) < moment)
            continue;
        const QString message = record.value(QStringLiteral("message")).toString();
        const QString event = QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("event")).toString();
        result.append(event.isEmpty() ? message : event);
    }
    return result;
}

bool waitForStage(QProcess &process, const QString &dataRoot, const QString &stage)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < RunTimeoutMs && process.state() != QProcess::NotRunning) {
        if (runRecord(dataRoot).value(QStringLiteral("stage")).toString() == stage)
            return true;
        QTest::qWait(20);
    }
    return false;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The run a crash notifier watches for the program with this process id, as its command line
// names it; empty when no notifier watches that program.
QString notifierWatchedRun(qint64 programPid)
{
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &process : processes) {
        const QList<QByteArray> arguments = fileBytes(QStringLiteral("/proc/") + process + QStringLiteral("/cmdline")).split('\0');
        if (arguments.size() >= 4 && arguments.at(1) == "--watch" && arguments.at(3) == QByteArray::number(programPid))
            return QFile::decodeName(arguments.at(2));
    }
    return {};
}

// A copy of the program in the folder, made with its parents: the update lock lies beside the
// folder the program runs from. Empty when the copy cannot be made.
QString copyProgramInto(const QString &folder)
{
    const QString program = folder + QStringLiteral("/Hoverkin");
    return QDir().mkpath(folder) && QFile::copy(QStringLiteral(HOVERKIN_PROGRAM), program) ? program : QString();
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

    // The software decoding switch takes effect at the next start: the pet's clips then open no
    // hardware device at all, while without it the media backend tries the devices the codec
    // offers (and, on a machine without them, falls back by itself).
    void softwareDecodingSwitch_data()
    {
        QTest::addColumn<bool>("software");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void softwareDecodingSwitch()
    {
        QFETCH(bool, software);
        QTemporaryDir root;
        const QProcessEnvironment environment = privateEnvironment(root.path());
        const QString data = root.path() + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/qt_client")));
        const auto write = [&](const char *name, const QByteArray &bytes) {
            QFile file(data + QStringLiteral("/qt_client/") + QLatin1String(name));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(write("app_state.json", R"({"onboarding_completed":true,"startup_default_initialized":true})"));
        QVERIFY(write("video-compatibility.json", software ? R"({"software_video_decoding":true})"
                                                          : R"({"software_video_decoding":false})"));
        QProcess program;
        program.setProcessEnvironment(environment);
        startProgram(program, QStringLiteral(HOVERKIN_PROGRAM),
                     {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data});
        QVERIFY2(waitForStage(program, data, QStringLiteral("event_loop_entered")), "the run never got going");
        // The first clips open (the log's writer catches up within its period).
        const QString refused = QStringLiteral("decoder_hardware_refused");
        const QString tried = QStringLiteral("decoder_hardware_device");
        QVERIFY2(QTest::qWaitFor([&] { return !runlogs::events(data, software ? refused : tried).isEmpty(); },
                                 RunTimeoutMs),
                 "no clip asked for a hardware device");
        QTest::qWait(3000);
        program.terminate();
        QCOMPARE(runToEnd(program), 0);
        QCOMPARE(runlogs::events(data, tried).isEmpty(), software);
        QCOMPARE(runlogs::events(data, refused).isEmpty(), !software);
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

    // A normal run under its own crash notifier; a second launch hands its activation to it and
    // leaves; SIGTERM then ends the first run in order. Being an isolated run, it never touches
    // the stored session file; a stale start-up installation does not hold it up. Its data root
    // is reached through a linked folder: the notifier is handed the run in the settled form.
    void normalRunWithSecondLaunchAndTermination()
    {
        QTemporaryDir root;
        QProcessEnvironment environment = privateEnvironment(root.path());
        // The local backend holds every analytics request without an answer (the client gives one
        // up after 30 s and sends it again a little later): when the run is ended, one that came
        // in lately is still in flight.
        FakeBackend backend;
        QVERIFY(backend.start());
        backend.always("POST", QStringLiteral("/api/bi/v1/events/collect"),
                       FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer));
        QElapsedTimer sinceCollect;
        connect(&backend, &FakeBackend::requestReceived, this, [&sinceCollect](const FakeBackend::Request &request) {
            if (request.apiPath.endsWith(QLatin1StringView("/events/collect")))
                sinceCollect.start();
        });
        const QString caFile = root.path() + QStringLiteral("/backend-ca.pem");
        QVERIFY(FakeBackend::writeCertificate(caFile));
        environment.insert(QStringLiteral("HOVERKIN_BACKEND_URL"), backend.baseUrl().toString());
        environment.insert(QStringLiteral("HOVERKIN_EXTRA_CA_FILE"), caFile);
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/var-data")));
        QVERIFY(QFile::link(root.path() + QStringLiteral("/var-data"), root.path() + QStringLiteral("/linked")));
        const QByteArray storedSession = R"({"user_id":"u-1","phone":"138****0000"})";
        QString data;
        QString sessionFile;
        QProcess first;
        // The program waits at most 2000 ms for its crash notifier: on a loaded machine the
        // sanitizer build of the notifier may start more slowly than that, and the run is then
        // ended and made again (a notifier that never confirms fails every try).
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
                QCOMPARE(runToEnd(first), 0);
            }
            data = root.path() + QStringLiteral("/linked/data-%1").arg(attempt);
            sessionFile = data + QStringLiteral("/qt_client/session.json");
            QVERIFY(QDir().mkpath(data + QStringLiteral("/qt_client")));
            {
                QFile file(sessionFile);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(storedSession);
            }
            // A start-up installation that nothing will ever attempt (that build already failed)
            // must not hold the start up.
            QVERIFY(QDir().mkpath(data + QStringLiteral("/updates")));
            {
                QFile state(data + QStringLiteral("/updates/state.ini"));
                QVERIFY(state.open(QIODevice::WriteOnly));
                state.write("[General]\nbuild=300\nnextLaunch=true\nfailedBuild=300\n");
            }
            first.setProcessEnvironment(environment);
            startProgram(first, QStringLiteral(HOVERKIN_PROGRAM),
                         {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data});
            QVERIFY2(waitForStage(first, data, QStringLiteral("event_loop_entered")), "the first run never got going");
            // The run's log names the handshake's outcome once its writer has caught up.
            bool ready = false;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QStringList recorded = stages(data);
                    ready = recorded.contains(QStringLiteral("crash_notifier_ready"));
                    return ready || recorded.contains(QStringLiteral("crash_notifier_unavailable"));
                },
                RunTimeoutMs));
            if (ready)
                break;
        }
        QVERIFY(QFileInfo::exists(runDirectory(data) + QStringLiteral("/notifier.ready")));
        const QString settledRun = QFileInfo(root.path()).canonicalFilePath() + QStringLiteral("/var-data/")
                                   + QFileInfo(data).fileName() + QStringLiteral("/diagnostics/")
                                   + QFileInfo(runDirectory(data)).fileName();
        QCOMPARE(notifierWatchedRun(first.processId()), settledRun);

        QTemporaryDir secondData;
        QProcess second;
        second.setProcessEnvironment(environment);
        startProgram(second, QStringLiteral(HOVERKIN_PROGRAM),
                     {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + secondData.path()});
        QCOMPARE(runToEnd(second), 0);
        const QJsonObject secondRecord = runRecord(secondData.path());
        QCOMPARE(secondRecord.value(QStringLiteral("outcome")).toString(), QStringLiteral("existing_instance"));
        QVERIFY(stages(secondData.path()).contains(QStringLiteral("existing_instance_notified")));

        QVERIFY2(QTest::qWaitFor([&] { return sinceCollect.isValid() && sinceCollect.elapsed() < 20000; }, RunTimeoutMs),
                 "no analytics request reached the backend");
        const QDateTime ended = QDateTime::currentDateTimeUtc();
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QCOMPARE(runToEnd(first), 0);
        // Quitting gave the held request up: the log tells of a cancellation, not of a failure
        // (nor of a retry, nor of reading the aborted reply).
        const QStringList atTheEnd = linesSince(data, ended);
        QVERIFY2(atTheEnd.contains(QStringLiteral("api.request.cancelled")), qPrintable(atTheEnd.join('\n')));
        for (const QString &absent : {QStringLiteral("api.request.failed"), QStringLiteral("analytics_event_retry"),
                                      QStringLiteral("device not open")})
            QVERIFY2(atTheEnd.filter(absent).isEmpty(), qPrintable(atTheEnd.join('\n')));
        const QJsonObject record = runRecord(data);
        QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("normal_exit"));
        QCOMPARE(record.value(QStringLiteral("exit_code")).toInt(-1), 0);
        const QStringList expected{QStringLiteral("main_entered"), QStringLiteral("crash_capture_ready"),
                                   QStringLiteral("crash_notifier_ready"), QStringLiteral("qt_initializing"),
                                   QStringLiteral("qt_initialized"), QStringLiteral("single_instance_check"),
                                   QStringLiteral("controller_initializing"), QStringLiteral("controller_initialized"),
                                   QStringLiteral("qml_loading"), QStringLiteral("windows_attached"),
                                   QStringLiteral("event_loop_entered"), QStringLiteral("event_loop_exited"),
                                   QStringLiteral("normal_exit"), QStringLiteral("normal_exit")};
        QCOMPARE(stages(data), expected);
        QCOMPARE(fileBytes(sessionFile), storedSession);
    }

    // A copy of the program whose root scene address names nothing: no root window, so the run
    // ends at window attachment with code 1.
    void missingRootSceneEndsAtAttachment()
    {
        QTemporaryDir root;
        const QString program = root.path() + QStringLiteral("/Hoverkin");
        QByteArray binary = fileBytes(QStringLiteral(HOVERKIN_PROGRAM));
        const auto utf16 = [](const QString &text) {
            return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        };
        const QByteArray scene = utf16(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml"));
        QCOMPARE(binary.count(scene), 1);
        binary.replace(scene, utf16(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Mxin.qml")));
        {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(binary), binary.size());
        }
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));

        QTemporaryDir data;
        QProcess run;
        startProgram(run, program, {QStringLiteral("--smoke-test"), QStringLiteral("--data-root=") + data.path()});
        QCOMPARE(runToEnd(run), 1);
        const QJsonObject record = runRecord(data.path());
        QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("window_attach_failed"));
        QCOMPARE(record.value(QStringLiteral("exit_code")).toInt(-1), 1);
        QCOMPARE(record.value(QStringLiteral("ui_ready")).toBool(), false);
        const QStringList recorded = stages(data.path());
        const QStringList ending{QStringLiteral("qml_loading"), QStringLiteral("window_attach_failed"),
                                 QStringLiteral("window_attach_failed")};
        QCOMPARE(recorded.mid(recorded.size() - ending.size()), ending);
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
        const QString program = copyProgramInto(appDir);
        QVERIFY(!program.isEmpty());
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

    // A stale update lock beside a copy of the program, outside every data root, that is a hard
    // link to a file of the user's: the start leaves that file as it was and says why in its log.
    void hardLinkedUpdateLockKeepsItsBytes()
    {
        QTemporaryDir root;
        QTemporaryDir data;
        const QString program = copyProgramInto(root.path() + QStringLiteral("/app/bin"));
        QVERIFY(!program.isEmpty());
        const QString outside = root.path() + QStringLiteral("/notes.txt");
        const QByteArray notes("the user's own notes, 38 bytes long.\n\n");
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(notes), notes.size());
        }
        const QString lockPath = root.path() + QStringLiteral("/app/bin.update-lock");
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(lockPath).constData()), 0);
        struct stat before = {};
        QCOMPARE(::stat(QFile::encodeName(outside).constData(), &before), 0);

        QProcess run;
        startProgram(run, program, {QStringLiteral("--smoke-test"), QStringLiteral("--data-root=") + data.path()});
        QCOMPARE(runToEnd(run), 0);
        QCOMPARE(runRecord(data.path()).value(QStringLiteral("outcome")).toString(), QStringLiteral("normal_exit"));

        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(outside).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(fileBytes(outside), notes);
        QStringList refusals;
        for (const QJsonObject &record : runlogs::records(data.path()))
            if (record.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("event=data_path_refused")))
                refusals << record.value(QStringLiteral("message")).toString();
        QVERIFY2(refusals.size() == 1 && refusals.first().contains(QStringLiteral("bin.update-lock"))
                     && refusals.first().contains(QStringLiteral("hard link")),
                 qPrintable(refusals.join('\n')));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "test_program.moc"
