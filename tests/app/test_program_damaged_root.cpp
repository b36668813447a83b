// The Hoverkin program under Xvfb started on a data root whose files were replaced by damaged
// entries (FIFOs, huge sparse files, links to files outside the root, its folders linked to
// folders outside it): the panel still appears, memory stays bounded, nothing outside the root is
// written and SIGTERM ends the run promptly. A data root reached through a linked parent is no
// damage: there the program works as anywhere. The default layout (no "--data-root": a second
// root under the home folder, the instance lock in the data root) is held to the same, a start
// that finds no folder for its instance lock at all says why, and one that finds no short-name
// folder for its socket still runs as the only instance. Starts with a private runtime folder and
// without one meet on the data root, and every length of its path starts.
#include "DamagedFiles.h"
#include "RunLogs.h"
#include "X11Desktop.h"

#include <FakeBackend.h>
#include <ProgramRunSupport.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

namespace {

constexpr int RunTimeoutMs = 180000;
// The settings page's start-at-login switch's top at 960 x 640 while the page's line below its
// title takes two lines.
constexpr int StartupSwitchTop = 172;
// The program with its panel up takes far less; a reader without a cap grows past this within
// seconds on a huge file.
constexpr qint64 MaxResidentKiB = 600 * 1024;

// The program's command line: the program itself with arguments.
QStringList programCommand(const QStringList &arguments)
{
    return QStringList{QStringLiteral(HOVERKIN_PROGRAM)} + arguments;
}

// The program run in a private mount namespace where the folder foreign (another user's) is
// mounted over this user's short-name folder in the shared temporary folder, as if another user
// had made it first. Needs root (see canTakeTheShortNameFolder).
QStringList withForeignShortNameFolder(const QString &foreign, const QStringList &arguments)
{
    const QString own = QStringLiteral("/tmp/quillorin-%1").arg(::getuid());
    QDir().mkpath(own);
    return QStringList{QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                       QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount --bind \"$0\" \"$1\" && shift && exec \"$@\""), foreign, own}
           + programCommand(arguments);
}

bool canTakeTheShortNameFolder()
{
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty();
}

// A folder of another user, to mount over the short-name folder.
QString foreignFolder(const QTemporaryDir &root)
{
    const QString foreign = root.filePath(QStringLiteral("foreign"));
    QDir().mkpath(foreign);
    return ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0 ? foreign : QString();
}

// Waits until no process names the data root any more: each run's crash notifier writes its last
// words into the run's folder, so the test lets it finish before the folder goes.
bool noProcessNames(const QString &data)
{
    const auto naming = [&data] {
        for (const QString &process : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(process));
            if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(QFile::encodeName(data)))
                return true;
        }
        return false;
    };
    return QTest::qWaitFor([&] { return !naming(); }, 60000);
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

class ProgramDamagedRootTest : public QObject
{
    Q_OBJECT

    // Starts the program, waits for its panel while memory stays bounded, lets it run a few
    // seconds more (the analytics start and the first saves) and ends it with SIGTERM, which
    // must end it promptly and in order.
    // With errors given, the program's standard error is kept there (and shown as well). command is
    // the program with its arguments (programCommand) or what runs it. The hooks run once the
    // program has started (with its process id), once its panel is shown (with the panel's
    // window) and once it has run on, before the SIGTERM.
    struct RunHooks
    {
        std::function<void(qint64 pid)> started;
        std::function<void(const X11Desktop::Window &panel)> panelShown;
        std::function<void()> whileRunning;
        // A signed-in user's pages (the settings page over the blurred room) take more.
        qint64 maxResidentKiB = MaxResidentKiB;
    };
    void runUntilPanelThenTerminate(X11Desktop &desktop, const QProcessEnvironment &environment,
                                    const QStringList &command, int runOnMs = 3000, QByteArray *errors = nullptr,
                                    const RunHooks *given = nullptr)
    {
        const RunHooks hooks = given ? *given : RunHooks();
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(errors ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
        const auto keepErrors = qScopeGuard([&] {
            if (!errors)
                return;
            *errors += program.readAllStandardError();
            std::fputs(errors->constData(), stderr);
        });
        program.start(command.first(), command.mid(1));
        QVERIFY(program.waitForStarted());
        const qint64 pid = program.processId();
        if (hooks.started)
            hooks.started(pid);
        if (QTest::currentTestFailed()) {
            ::kill(pid_t(pid), SIGCONT);
            program.kill();
            program.waitForFinished();
            return;
        }

        std::optional<X11Desktop::Window> panel;
        qint64 peakKiB = 0;
        programrun::waitFor(
            [&] {
                peakKiB = qMax(peakKiB, residentKiB(pid));
                for (const X11Desktop::Window &window : desktop.windowsOfProcess(pid)) {
                    if (!panel && window.viewable && window.geometry.width() >= 700
                        && desktop.title(window.id) == QStringLiteral("悬宠小伴"))
                        panel = window;
                }
                return panel || program.state() != QProcess::Running;
            },
            RunTimeoutMs, 100);
        QVERIFY2(panel, qPrintable(QStringLiteral("the panel never appeared (exit code %1)").arg(program.exitCode())));
        if (hooks.panelShown)
            hooks.panelShown(*panel);
        if (QTest::currentTestFailed()) {
            program.kill();
            program.waitForFinished();
            return;
        }
        for (int i = 0; i < runOnMs / 100 && program.state() == QProcess::Running; ++i) {
            peakKiB = qMax(peakKiB, residentKiB(pid));
            QTest::qWait(100);
        }
        QVERIFY2(peakKiB > 0 && peakKiB < hooks.maxResidentKiB, qPrintable(QStringLiteral("VmRSS reached %1 KiB").arg(peakKiB)));
        if (hooks.whileRunning) {
            hooks.whileRunning();
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(program.state(), QProcess::Running);
        }

        QElapsedTimer stopping;
        stopping.start();
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY2(program.waitForFinished(30000), "SIGTERM did not end the program");
        qInfo() << "ended" << stopping.elapsed() << "ms after SIGTERM; peak VmRSS" << peakKiB << "KiB";
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // The environment of the default start for that home folder: no "--data-root", the XDG
    // folders under the home folder, and the private runtime folder given (none when empty).
    static QProcessEnvironment defaultStart(const QString &home, const QString &runtime)
    {
        QProcessEnvironment environment = programrun::offlineEnvironment();
        QDir().mkpath(home);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        if (runtime.isEmpty()) {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            QDir().mkpath(runtime);
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        return environment;
    }

    // The outcomes of the runs on the data root, sorted.
    static QStringList runOutcomes(const QString &data)
    {
        QStringList outcomes;
        const QDir diagnostics(data + QStringLiteral("/diagnostics"));
        for (const QString &run : diagnostics.entryList({QStringLiteral("run-*")}, QDir::Dirs, QDir::Name)) {
            QFile session(diagnostics.filePath(run + QStringLiteral("/session.json")));
            if (session.open(QIODevice::ReadOnly))
                outcomes << QJsonDocument::fromJson(session.readAll()).object().value(QStringLiteral("outcome")).toString();
        }
        outcomes.sort();
        return outcomes;
    }

    // The texts the panel's status toast presented, in order: each time it came up, and each
    // change of its text while it was up (from the interaction events on standard error).
    static QStringList statusToasts(const QByteArray &errors)
    {
        QStringList texts;
        for (const QByteArray &line : errors.split('\n')) {
            const qsizetype start = line.indexOf("{\"");
            if (start < 0 || !line.contains(R"("surface":"panelStatusToast")"))
                continue;
            const QJsonObject event = QJsonDocument::fromJson(line.mid(start)).object();
            const QString name = event.value(QStringLiteral("event")).toString();
            if (name == QLatin1String("ui_presented") || name == QLatin1String("ui_feedback_changed"))
                texts << event.value(QStringLiteral("detail")).toString();
        }
        return texts;
    }

    // A user who has signed in before: onboarding done and the start-at-login default set.
    static bool writeSignedInLifecycle(const QString &data)
    {
        return programrun::writeJson(data + QStringLiteral("/qt_client/app_state.json"),
                                     {{QStringLiteral("onboarding_completed"), true},
                                      {QStringLiteral("startup_default_initialized"), true},
                                      {QStringLiteral("has_successful_login"), true}});
    }

    // That user's stored session, with the tokens in the file as older versions kept them.
    static bool writeSignedInSession(const QString &data, const QString &user)
    {
        return programrun::writeJson(data + QStringLiteral("/qt_client/session.json"),
                                     {{QStringLiteral("user_id"), user},
                                      {QStringLiteral("access_token"), QStringLiteral("a-") + user},
                                      {QStringLiteral("refresh_token"), QStringLiteral("r-") + user}})
               && writeSignedInLifecycle(data);
    }

    // Holds the run with process id pid up, as on a loaded machine, once it has read its files and
    // before it makes any window, for longer than a status message lasts.
    static void holdBeforeItsWindows(const QString &data, qint64 pid)
    {
        const QStringList madeNoWindowYet{QStringLiteral("controller_initialized"), QStringLiteral("qml_loading")};
        QString stage;
        const bool caught = programrun::waitFor(
            [&] {
                stage = runlogs::runRecord(data).value(QStringLiteral("stage")).toString();
                return madeNoWindowYet.contains(stage) || stage == QLatin1String("windows_attached")
                       || stage == QLatin1String("event_loop_entered");
            },
            RunTimeoutMs, 5);
        QVERIFY2(caught && madeNoWindowYet.contains(stage),
                 qPrintable(QStringLiteral("the run was not caught before its windows: ") + stage));
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QTest::qWait(4500);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    }

    // Each text the status toast showed and how long it stayed before another text replaced it
    // or the toast went (-1 when the run ended with it up), from the events' times.
    struct ToastSpan
    {
        QString text;
        qint64 shownMs = -1;
    };
    static QList<ToastSpan> statusToastSpans(const QByteArray &errors)
    {
        QList<ToastSpan> spans;
        QDateTime since;
        for (const QByteArray &line : errors.split('\n')) {
            const qsizetype start = line.indexOf("{\"");
            if (start < 0 || !line.startsWith('[') || !line.contains(R"("surface":"panelStatusToast")"))
                continue;
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.mid(1, 23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            const QJsonObject event = QJsonDocument::fromJson(line.mid(start)).object();
            const QString name = event.value(QStringLiteral("event")).toString();
            if (!spans.isEmpty() && spans.last().shownMs < 0 && since.isValid()
                && (name == QLatin1String("ui_feedback_changed") || name == QLatin1String("ui_hidden")))
                spans.last().shownMs = since.msecsTo(at);
            if (name == QLatin1String("ui_presented") || name == QLatin1String("ui_feedback_changed")) {
                spans.append({event.value(QStringLiteral("detail")).toString(), -1});
                since = at;
            }
        }
        return spans;
    }

    // The lines of the toasts' texts, in order (notices shown together are a line each).
    static QStringList statusToastLines(const QByteArray &errors)
    {
        QStringList lines;
        for (const QString &text : statusToasts(errors))
            lines += text.split(u'\n');
        return lines;
    }

    // How long the toast that showed a line starting with start stayed with it.
    static qint64 shownMsOfLine(const QByteArray &errors, const QString &start)
    {
        for (const ToastSpan &span : statusToastSpans(errors)) {
            for (const QString &line : span.text.split(u'\n'))
                if (line.startsWith(start))
                    return span.shownMs < 0 ? std::numeric_limits<qint64>::max() : span.shownMs;
        }
        return 0;
    }

    // Runs the program (command) in the environment first until its panel shows, covers the
    // panel with a plain white window and starts it again in the environment second: that start
    // ends at once with exit code 0 and brings the running program's panel forward. beforeSecond
    // and afterSecond run around the second start. Both runs leave their record in data.
    void secondStartBringsTheFirstForward(X11Desktop &desktop, const QString &data, const QStringList &command,
                                          const QProcessEnvironment &first, const QProcessEnvironment &second,
                                          const std::function<void()> &beforeSecond = {},
                                          const std::function<void()> &afterSecond = {})
    {
        QRect panelArea;
        RunHooks hooks;
        hooks.panelShown = [&panelArea](const X11Desktop::Window &panel) { panelArea = panel.geometry; };
        hooks.whileRunning = [&] {
            if (beforeSecond)
                beforeSecond();
            if (QTest::currentTestFailed())
                return;
            // A plain white window over the whole screen: the panel is out of sight until raised.
            desktop.openCatcher();
            const auto panelInSight = [&] {
                const QImage seen = desktop.grabScreen(panelArea);
                qsizetype other = 0;
                for (int y = 0; y < seen.height(); y += 4)
                    for (int x = 0; x < seen.width(); x += 4)
                        other += (seen.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
                return other > (seen.width() / 4) * (seen.height() / 4) / 10;
            };
            QVERIFY(!panelInSight());

            QProcess later;
            later.setProcessEnvironment(second);
            later.setProcessChannelMode(QProcess::ForwardedChannels);
            const auto stopLater = qScopeGuard([&later] {
                later.kill();
                later.waitForFinished();
            });
            later.start(command.first(), command.mid(1));
            QVERIFY(later.waitForStarted());
            QVERIFY2(later.waitForFinished(60000), "the second start did not end");
            QCOMPARE(later.exitStatus(), QProcess::NormalExit);
            QCOMPARE(later.exitCode(), 0);
            QVERIFY2(programrun::waitFor(panelInSight, 20000), "the running program's panel was not brought forward");
            if (afterSecond)
                afterSecond();
        };
        runUntilPanelThenTerminate(desktop, first, command, 1000, nullptr, &hooks);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(runOutcomes(data), (QStringList{QStringLiteral("existing_instance"), QStringLiteral("normal_exit")}));
        bool notified = false;
        for (const QJsonObject &record : runlogs::records(data))
            notified = notified || record.value(QStringLiteral("message")).toString() == QLatin1String("existing_instance_notified");
        QVERIFY(notified);
        QVERIFY(noProcessNames(data));
    }

private slots:
    void damagedRootStillStarts_data()
    {
        QTest::addColumn<QString>("scenario");
        // The device file is read before the queue: with a FIFO there, the queue is never read,
        // so the queue's damage gets runs of its own.
        QTest::newRow("fifos") << QStringLiteral("fifos");
        QTest::newRow("fifo queue") << QStringLiteral("fifo queue");
        QTest::newRow("huge files") << QStringLiteral("huge files");
        QTest::newRow("updates linked outside") << QStringLiteral("updates linked");
        QTest::newRow("qt_client linked outside") << QStringLiteral("qt_client linked");
        QTest::newRow("diagnostics linked outside") << QStringLiteral("diagnostics linked");
        QTest::newRow("data root under a linked parent") << QStringLiteral("linked parent");
    }

    void damagedRootStillStarts()
    {
        QFETCH(QString, scenario);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const bool linkedParent = scenario == QLatin1String("linked parent");
        // As with a home folder that is a link to another place (/home -> /var/home).
        if (linkedParent)
            QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("var/home")))
                    && QFile::link(root.filePath(QStringLiteral("var/home")), root.filePath(QStringLiteral("home-link"))));
        const QString data = root.filePath(linkedParent ? QStringLiteral("home-link/data") : QStringLiteral("data"));
        const QString outside = root.filePath(QStringLiteral("outside/precious.ini"));
        const QString hugeOutside = root.filePath(QStringLiteral("outside/huge.json"));
        const QString clientDir = data + QStringLiteral("/qt_client/");
        const QString log = data + QStringLiteral("/qv_pet/p1/.resource-sync.transaction.json");
        const QByteArray device = R"({"device_id":"0f0e0d0c-0b0a-0908-0706-050403020100"})";
        using damaged::Kind;

        const bool fileDamage = scenario == QLatin1String("fifos") || scenario == QLatin1String("fifo queue")
                                || scenario == QLatin1String("huge files");
        // Every run with damaged files: the update state, written at every full start, is a link
        // to a file outside.
        if (fileDamage)
            QVERIFY(damaged::plant(data + QStringLiteral("/updates/state.ini"), Kind::OutsideLink, {}, outside));
        if (scenario == QLatin1String("updates linked")) {
            // The user's own state.ini waits in the folder the link names.
            QVERIFY(damaged::plant(data + QStringLiteral("/updates/state.ini"), Kind::OutsideFolderLink, {}, outside));
        } else if (scenario == QLatin1String("qt_client linked")) {
            QVERIFY(damaged::plant(clientDir + QStringLiteral("device.json"), Kind::OutsideFolderLink, {}, outside));
        } else if (scenario == QLatin1String("diagnostics linked")) {
            QVERIFY(damaged::plant(data + QStringLiteral("/diagnostics/precious.json"), Kind::OutsideFolderLink, {}, outside));
        } else if (linkedParent) {
            QVERIFY(damaged::writeBytes(clientDir + QStringLiteral("device.json"), device));
        } else if (scenario == QLatin1String("fifos")) {
            QVERIFY(damaged::plant(clientDir + QStringLiteral("device.json"), Kind::Fifo, {}, {}));
            QVERIFY(damaged::plant(clientDir + QStringLiteral("analytics-events.json"), Kind::Fifo, {}, {}));
            QVERIFY(damaged::plant(log, Kind::Fifo, {}, {}));
            QVERIFY(damaged::plant(data + QStringLiteral("/toy-invitations.ini"), Kind::Fifo, {}, {}));
            QVERIFY(damaged::plant(clientDir + QStringLiteral("window-follow.json"), Kind::Fifo, {}, {}));
        } else if (scenario == QLatin1String("fifo queue")) {
            QVERIFY(damaged::writeBytes(clientDir + QStringLiteral("device.json"), device));
            QVERIFY(damaged::plant(clientDir + QStringLiteral("analytics-events.json"), Kind::Fifo, {}, {}));
            QVERIFY(damaged::plant(clientDir + QStringLiteral("analytics-rejected-events.json"), Kind::Fifo, {}, {}));
            QVERIFY(damaged::plant(log, Kind::Folder, {}, {}));
        } else if (scenario == QLatin1String("huge files")) {
            QVERIFY(damaged::writeBytes(clientDir + QStringLiteral("device.json"), device));
            // The queue a link to a huge file outside the root; the log huge itself.
            QVERIFY(damaged::plant(hugeOutside, Kind::HugeSparse, {}, {}));
            QVERIFY(QFile::link(hugeOutside, clientDir + QStringLiteral("analytics-events.json")));
            QVERIFY(damaged::plant(log, Kind::HugeSparse, {}, {}));
            QVERIFY(damaged::plant(data + QStringLiteral("/toy-invitations.ini"), Kind::HugeSparse, {}, {}));
        }
        const QByteArray hugeBefore = damaged::fingerprint(hugeOutside);
        const QByteArray outsideBefore = damaged::outsideState(outside);

        QProcessEnvironment environment = programrun::offlineEnvironment();
        QDir().mkpath(root.filePath(QStringLiteral("home")));
        QDir().mkpath(root.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));

        QByteArray errors;
        runUntilPanelThenTerminate(desktop, environment,
                                   programCommand({QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data}),
                                   3000, &errors);
        if (QTest::currentTestFailed())
            return;
        // Without its diagnostics folder the run tells the user once, in the panel's status,
        // that crash reporting is off.
        qsizetype notices = 0;
        for (const QByteArray &line : errors.split('\n'))
            notices += line.contains(R"("event":"ui_presented")") && line.contains(R"("surface":"panelStatusToast")")
                       && line.contains(QStringLiteral("诊断记录目录不可用，本次运行的崩溃报告已关闭").toUtf8());
        QCOMPARE(notices, scenario == QLatin1String("diagnostics linked") ? 1 : 0);

        // Nothing outside the root was written; the damaged entries are where they were.
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
        if (linkedParent) {
            // The full start wrote its files as on any data root.
            const QString real = root.filePath(QStringLiteral("var/home/data"));
            QCOMPARE(damaged::fingerprint(real + QStringLiteral("/qt_client/device.json")), QByteArray("file:") + device);
            QVERIFY(QFileInfo(real + QStringLiteral("/updates/state.ini")).isFile());
            QVERIFY(QFileInfo(real + QStringLiteral("/diagnostics")).isDir());
            return;
        }
        if (!fileDamage) {
            const QString linked = data + (scenario == QLatin1String("updates linked")       ? QStringLiteral("/updates")
                                           : scenario == QLatin1String("diagnostics linked") ? QStringLiteral("/diagnostics")
                                                                                               : QStringLiteral("/qt_client"));
            QCOMPARE(QFileInfo(linked).symLinkTarget(), damaged::outsideFolder(outside));
            return;
        }
        QCOMPARE(QFileInfo(data + QStringLiteral("/updates/state.ini")).symLinkTarget(), outside);
        if (scenario == QLatin1String("huge files"))
            QCOMPARE(damaged::fingerprint(hugeOutside), hugeBefore);
        else
            QCOMPARE(damaged::fingerprint(clientDir + QStringLiteral("analytics-events.json")), QByteArray("fifo"));
        QCOMPARE(damaged::fingerprint(log).left(4), scenario == QLatin1String("fifos")        ? QByteArray("fifo")
                                                    : scenario == QLatin1String("fifo queue") ? QByteArray("dir")
                                                                                              : QByteArray("file"));
    }

    // Where no folder for the single-instance lock can be had at all (the data root's is linked
    // outside, the user's own folder in the temporary folder is a link another user planted and
    // the one in /tmp belongs to someone else), the program says why, naming the link, in a
    // message box and in its run's log, and a termination request closes the box and ends the
    // run. The temporary folder's entry is taken over only inside a private mount namespace, so
    // this needs root.
    void instanceLockNowhereSaysWhy()
    {
        if (!canTakeTheShortNameFolder())
            QSKIP("needs root and unshare for a private mount namespace");
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString outside = root.filePath(QStringLiteral("outside/instance"));
        QVERIFY(damaged::plant(data + QStringLiteral("/instance/precious.json"), damaged::Kind::OutsideFolderLink, {},
                               outside));
        const QByteArray outsideBefore = damaged::outsideState(outside);
        const QString foreign = foreignFolder(root);
        QVERIFY(!foreign.isEmpty());
        // The temporary folder of the run (short enough for a socket path below it), where the
        // user's short-name folder is a link to the other user's folder.
        QTemporaryDir shortTemporary(QStringLiteral("/tmp/hk-XXXXXX"));
        QVERIFY(shortTemporary.isValid());
        const QString temporary = shortTemporary.path();
        QVERIFY(QFile::link(foreign, temporary + QStringLiteral("/quillorin-%1").arg(::getuid())));

        QProcessEnvironment environment = programrun::offlineEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList command = withForeignShortNameFolder(
            foreign, {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data});
        program.start(command.first(), command.mid(1));
        QVERIFY(program.waitForStarted());
        const qint64 pid = program.processId();
        bool told = false;
        programrun::waitFor(
            [&] {
                for (const X11Desktop::Window &window : desktop.windowsOfProcess(pid))
                    told = told || (window.viewable && desktop.title(window.id) == QStringLiteral("无法启动"));
                return told || program.state() != QProcess::Running;
            },
            RunTimeoutMs, 100);
        QVERIFY2(told, qPrintable(QStringLiteral("no message box (exit code %1)").arg(program.exitCode())));
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY2(program.waitForFinished(30000), "SIGTERM did not close the message box");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);

        // The box shows the reason the log gives.
        QString reason;
        for (const QJsonObject &record : runlogs::records(data)) {
            const QString message = record.value(QStringLiteral("message")).toString();
            if (message.startsWith(QStringLiteral("single instance lock unavailable: ")))
                reason = message;
        }
        QVERIFY2(!reason.isEmpty(), "the run's log does not say why");
        QVERIFY2(reason.contains(QStringLiteral("Refusing to follow a symbolic link: ")) && reason.contains(QStringLiteral("/quillorin-"))
                     && !reason.contains(QStringLiteral("Not a directory")),
                 qPrintable(reason));
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
        QVERIFY(noProcessNames(data));
    }

    // Where only the socket's path in the data root is too long and the short-name folder for it
    // is another user's, the lock stays in the data root's instance folder: the program starts
    // without its activation channel and says so in its log, and a second start finds the lock
    // held and ends as a second instance. Needs root, as above.
    void shortNameFolderTakenStillOneInstance()
    {
        if (!canTakeTheShortNameFolder())
            QSKIP("needs root and unshare for a private mount namespace");
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        // Long enough to put the socket in the data root past the platform's 108-byte limit.
        const QString data = root.filePath(QStringLiteral("data-") + QString(100, u'd'));
        const QString foreign = foreignFolder(root);
        QVERIFY(!foreign.isEmpty());
        QProcessEnvironment environment = programrun::offlineEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        const QStringList command =
            withForeignShortNameFolder(foreign, {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data});

        RunHooks hooks;
        hooks.whileRunning = [&] {
            QVERIFY(QFileInfo(data + QStringLiteral("/instance/Quillorin.Hoverkin.Instance.lock")).isFile());
            QProcess second;
            second.setProcessEnvironment(environment);
            second.setProcessChannelMode(QProcess::ForwardedChannels);
            second.start(command.first(), command.mid(1));
            QVERIFY(second.waitForStarted());
            QVERIFY2(second.waitForFinished(RunTimeoutMs), "the second start did not end");
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        };
        runUntilPanelThenTerminate(desktop, environment, command, 1000, nullptr, &hooks);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(runOutcomes(data), (QStringList{QStringLiteral("existing_instance"), QStringLiteral("normal_exit")}));
        QStringList stages;
        bool logged = false;
        for (const QJsonObject &record : runlogs::records(data)) {
            const QString message = record.value(QStringLiteral("message")).toString();
            logged = logged || (message.startsWith(QStringLiteral("single instance activation unavailable: "))
                                && message.contains(QStringLiteral("Owned by another user")));
            stages << message;
        }
        QVERIFY2(logged, "the run's log does not say the activation channel is missing");
        QVERIFY(stages.contains(QStringLiteral("existing_instance_notification_failed")));
        QVERIFY(noProcessNames(data));
    }

    // Without a private runtime folder the lock lies in the data root's instance folder. The
    // running program's lock given a second name there (as a hard-linked copy of the data root
    // gives it) is still its lock: a second start ends as the existing instance and brings the
    // panel forward, over a window that covered it, and the lock keeps its file.
    void hardLinkedLockStillOneInstance()
    {
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QByteArray lock = QFile::encodeName(data + QStringLiteral("/instance/Quillorin.Hoverkin.Instance.lock"));
        QProcessEnvironment environment = programrun::offlineEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        struct stat before {};
        secondStartBringsTheFirstForward(
            desktop, data, programCommand({QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data}),
            environment, environment,
            [&] {
                QCOMPARE(::stat(lock.constData(), &before), 0);
                QCOMPARE(::link(lock.constData(), QFile::encodeName(root.filePath(QStringLiteral("copy.lock"))).constData()), 0);
            },
            [&] {
                struct stat after {};
                QCOMPARE(::stat(lock.constData(), &after), 0);
                QCOMPARE(after.st_ino, before.st_ino);
                QCOMPARE(qulonglong(after.st_nlink), 2ull);
            });
    }

    // One program per data root, whatever the environment of each start: a start in a session
    // with a private runtime folder and one without (su, cron, a shell without a login session)
    // on the same data root, in the default start and with "--data-root", in either order. The
    // later start ends and brings the running program's panel forward.
    void startsWithAndWithoutARuntimeFolderMeet_data()
    {
        QTest::addColumn<bool>("noDataRootGiven");
        QTest::addColumn<bool>("firstHasRuntime");
        QTest::newRow("default start: runtime folder, then none") << true << true;
        QTest::newRow("default start: none, then a runtime folder") << true << false;
        QTest::newRow("data root given: runtime folder, then none") << false << true;
    }

    void startsWithAndWithoutARuntimeFolderMeet()
    {
        QFETCH(bool, noDataRootGiven);
        QFETCH(bool, firstHasRuntime);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        const QString data = noDataRootGiven ? home + QStringLiteral("/.local/share/Brackenfold/quillorin")
                                             : root.filePath(QStringLiteral("data"));
        const QStringList command = programCommand(
            noDataRootGiven ? QStringList{QStringLiteral("--isolated-run")}
                         : QStringList{QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + data});
        const QProcessEnvironment withRuntime = defaultStart(home, runtime);
        const QProcessEnvironment without = defaultStart(home, QString());
        secondStartBringsTheFirstForward(desktop, data, command, firstHasRuntime ? withRuntime : without,
                                         firstHasRuntime ? without : withRuntime);
    }

    // Without a runtime folder the activation socket lies in the data root: homes that put its
    // path just under, at and just over the limit the local server has each start, and a second
    // start brings the program forward.
    void socketPathsAroundTheLimitStart_data()
    {
        QTest::addColumn<int>("socketBytes");
        QTest::newRow("105 bytes") << 105;
        QTest::newRow("106 bytes, the limit") << 106;
        QTest::newRow("107 bytes") << 107;
        QTest::newRow("108 bytes") << 108;
    }

    void socketPathsAroundTheLimitStart()
    {
        QFETCH(int, socketBytes);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root(QStringLiteral("/tmp/hk-XXXXXX"));
        QVERIFY(root.isValid());
        const QString tail = QStringLiteral("/.local/share/Brackenfold/quillorin/instance/Quillorin.Hoverkin.Activation");
        const QString stem = root.path() + QStringLiteral("/h");
        const QString home = stem + QString(socketBytes - int(stem.size() + tail.size()), u'h');
        QCOMPARE(QFile::encodeName(home + tail).size(), qsizetype(socketBytes));
        const QString data = home + QStringLiteral("/.local/share/Brackenfold/quillorin");
        const QProcessEnvironment environment = defaultStart(home, QString());
        const QStringList command = programCommand({QStringLiteral("--isolated-run")});
        RunHooks hooks;
        hooks.whileRunning = [&] {
            QProcess second;
            second.setProcessEnvironment(environment);
            second.setProcessChannelMode(QProcess::ForwardedChannels);
            second.start(command.first(), command.mid(1));
            QVERIFY(second.waitForStarted());
            QVERIFY2(second.waitForFinished(60000), "the second start did not end");
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        };
        runUntilPanelThenTerminate(desktop, environment, command, 1000, nullptr, &hooks);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(runOutcomes(data), (QStringList{QStringLiteral("existing_instance"), QStringLiteral("normal_exit")}));
        QStringList messages;
        for (const QJsonObject &record : runlogs::records(data))
            messages << record.value(QStringLiteral("message")).toString();
        QVERIFY2(messages.contains(QStringLiteral("existing_instance_notified")), qPrintable(messages.join(u'\n')));
        for (const QString &message : std::as_const(messages))
            QVERIFY2(!message.startsWith(QStringLiteral("single instance")), qPrintable(message));
        QVERIFY(noProcessNames(data));
    }

    // The layout every user runs: no "--data-root", so the program keeps its data root under the
    // XDG data folder and its second root (the pet store, the per-user settings, the user events)
    // under the home folder; every start keeps a single-instance lock in the data root, and without
    // a private runtime folder its socket as well. Links there lead nowhere outside, and the
    // program works.
    void defaultLayout_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("second root: qv_pet and user_events linked outside") << QStringLiteral("second root");
        QTest::newRow("no runtime folder: instance linked outside") << QStringLiteral("instance linked");
        QTest::newRow("no runtime folder: a long home path") << QStringLiteral("long home");
    }

    void defaultLayout()
    {
        QFETCH(QString, scenario);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        // A home path this long puts the instance socket in the data root past the platform's
        // 108-byte limit.
        const QString home = root.filePath(scenario == QLatin1String("long home") ? QStringLiteral("home-") + QString(70, u'h')
                                                                                  : QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/Brackenfold/quillorin");
        const QString second = home + QStringLiteral("/AppData/LocalLow/Brackenfold/quillorin");
        // Each linked folder names its own folder outside, which holds a file of the user's.
        QStringList outsides;
        const auto linkOutside = [&](const QString &folder, const QString &name) {
            const QString outside = root.filePath(QStringLiteral("outside/") + name);
            outsides << outside;
            return damaged::plant(folder + QStringLiteral("/precious.json"), damaged::Kind::OutsideFolderLink, {}, outside);
        };
        if (scenario == QLatin1String("second root")) {
            QVERIFY(linkOutside(second + QStringLiteral("/qv_pet"), QStringLiteral("qv_pet")));
            QVERIFY(linkOutside(second + QStringLiteral("/user_events"), QStringLiteral("user_events")));
        } else if (scenario == QLatin1String("instance linked")) {
            QVERIFY(linkOutside(data + QStringLiteral("/instance"), QStringLiteral("instance")));
            QVERIFY(QFile::setPermissions(damaged::outsideFolder(outsides.last()),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        }
        const auto outsideState = [&outsides] {
            QByteArray state;
            for (const QString &outside : std::as_const(outsides))
                state += damaged::outsideState(outside) + "mode "
                         + QByteArray::number(int(QFileInfo(damaged::outsideFolder(outside)).permissions()), 16) + '\n';
            return state;
        };
        const QByteArray outsideBefore = outsideState();

        const QProcessEnvironment environment =
            defaultStart(home, scenario == QLatin1String("second root") ? root.filePath(QStringLiteral("runtime")) : QString());
        // Long enough for the first saves of a new user's settings. With a runtime folder or
        // without, the data root's lock is in its instance folder, also where the socket's path
        // there is too long; only a linked instance folder moves it to the short-name folder.
        const QString lock = data + QStringLiteral("/instance/Quillorin.Hoverkin.Instance.lock");
        RunHooks hooks;
        hooks.whileRunning = [&] { QCOMPARE(QFileInfo(lock).isFile(), scenario != QLatin1String("instance linked")); };
        runUntilPanelThenTerminate(desktop, environment, programCommand({QStringLiteral("--isolated-run")}), 8000, nullptr,
                                   &hooks);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(outsideState(), outsideBefore);
        // The program ran on the layout it was given: its records in the data root, its links
        // left where they were.
        QVERIFY(QFileInfo(data + QStringLiteral("/diagnostics")).isDir());
        if (scenario == QLatin1String("second root")) {
            QCOMPARE(QFileInfo(second + QStringLiteral("/qv_pet")).symLinkTarget(), damaged::outsideFolder(outsides.at(0)));
            QCOMPARE(QFileInfo(second + QStringLiteral("/user_events")).symLinkTarget(),
                     damaged::outsideFolder(outsides.at(1)));
        }
    }

    // A settings file of the user's that is not JSON, in the default start: the program keeps it
    // as it is and tells the user once, in the panel's status, as soon as the panel is on screen,
    // also when the panel comes late (the run is held up, as on a loaded machine, after the
    // settings were read and before any window exists, for longer than a status message lasts).
    // Signed in, "桌面行走" switched on on the settings page shows at once, and the window says
    // that the change was not saved and why; the run's log records the dropped save.
    void refusedSettingsInDefaultStart_data()
    {
        QTest::addColumn<bool>("panelLate");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("guest, the panel on time") << false << false;
        QTest::newRow("guest, the panel late") << true << false;
        QTest::newRow("signed in, desktop walk switched on") << false << true;
    }

    void refusedSettingsInDefaultStart()
    {
        QFETCH(bool, panelLate);
        QFETCH(bool, signedIn);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/Brackenfold/quillorin");
        const QString user = signedIn ? QStringLiteral("u1") : QStringLiteral("guest");
        const QString settings = data + QStringLiteral("/qt_client/users/%1/settings.json").arg(user);
        const QByteArray damagedSettings = "{\"user_id\":\"" + user.toUtf8() + "\",\"desktop_walk_enabled\":fals";
        QVERIFY(damaged::writeBytes(settings, damagedSettings));
        if (signedIn) {
            QVERIFY(writeSignedInSession(data, user));
        }

        RunHooks hooks;
        if (panelLate) {
            hooks.started = [&data](qint64 pid) { holdBeforeItsWindows(data, pid); };
        }
        if (signedIn) {
            hooks.maxResidentKiB = 1000 * 1024;
            hooks.panelShown = [&desktop](const X11Desktop::Window &panel) {
                // At 960 x 640: the scene navigation's "设置", the desktop walk switch on the
                // settings page (34 x 17, its knob left while off; lower by the second line of the
                // page's note on the unsaved changes) and the status toast's bubble at the bottom
                // in the middle.
                QCOMPARE(panel.geometry.size(), QSize(960, 640));
                const QPoint settingsButton(64, 370);
                const QRect walkSwitch(858, 434, 34, 17);
                const QPoint toast(480, 640 - 40 - 5);
                const auto at = [&](const QPoint &local) { return desktop.grab(panel.id).pixel(local); };
                const auto near = [](QRgb pixel, QRgb wanted) {
                    return qAbs(qRed(pixel) - qRed(wanted)) <= 24 && qAbs(qGreen(pixel) - qGreen(wanted)) <= 24
                           && qAbs(qBlue(pixel) - qBlue(wanted)) <= 24;
                };
                const auto toastShown = [&] { return qGray(at(toast)) < 100; };
                const QPoint switchOff = walkSwitch.topLeft() + QPoint(25, 8);
                const QPoint switchOn = walkSwitch.topLeft() + QPoint(9, 8);
                // The settings page with the switch off, and no toast up any more.
                const bool onSettingsPage = programrun::waitFor(
                    [&] {
                        if (!near(at(switchOff), qRgb(0xD9, 0xD9, 0xD9)))
                            desktop.click(panel.geometry.topLeft() + settingsButton);
                        return near(at(switchOff), qRgb(0xD9, 0xD9, 0xD9)) && !toastShown();
                    },
                    RunTimeoutMs, 1000);
                QVERIFY2(onSettingsPage, "the settings page with the desktop walk switch off never showed");
                desktop.click(panel.geometry.topLeft() + walkSwitch.center());
                QVERIFY2(programrun::waitFor([&] { return near(at(switchOn), qRgb(0xF5, 0x4D, 0x00)); }, 20000),
                         "the switch did not turn on");
                QVERIFY2(programrun::waitFor(toastShown, 20000), "no status shown in the window after the change");
            };
        }

        QByteArray errors;
        runUntilPanelThenTerminate(desktop, defaultStart(home, root.filePath(QStringLiteral("runtime"))),
                                   programCommand(signedIn ? QStringList() : QStringList{QStringLiteral("--isolated-run")}),
                                   4000,
                                   &errors, &hooks);
        if (QTest::currentTestFailed())
            return;

        // The refusal, naming the file and what to do, was presented once for its full time: the
        // program's own changes of the start are not announced as the user's; after the switch,
        // that the change was not saved and why.
        const QStringList toasts = statusToastLines(errors);
        const QString refusalStart = QStringLiteral("设置文件格式无效，请修复或删除该文件后重新启动：");
        const QStringList refusals = toasts.filter(QRegularExpression(QLatin1Char('^') + refusalStart));
        QVERIFY2(refusals.size() == 1, qPrintable(toasts.join(QStringLiteral(" | "))));
        QVERIFY2(refusals.first().endsWith(QStringLiteral("/qt_client/users/%1/settings.json").arg(user)), qPrintable(refusals.first()));
        QVERIFY2(shownMsOfLine(errors, refusalStart) >= 2900, qPrintable(toasts.join(QStringLiteral(" | "))));
        const QString notSaved = QStringLiteral("更改未保存：") + refusals.first();
        QCOMPARE(toasts.filter(QStringLiteral("更改未保存")), signedIn ? QStringList{notSaved} : QStringList());
        bool dropLogged = false;
        for (const QJsonObject &record : runlogs::records(data))
            dropLogged = dropLogged
                         || (record.value(QStringLiteral("message")).toString().contains(QStringLiteral("operation= settings_save_dropped"))
                             && record.value(QStringLiteral("message")).toString().contains(QStringLiteral("设置文件格式无效：")));
        QCOMPARE(dropLogged, signedIn);
        // The user's file keeps its bytes.
        QCOMPARE(damaged::fingerprint(settings), QByteArray("file:") + damagedSettings);
    }

    // A session file that cannot be loaded signs the start out; the user who meets the welcome
    // page learns why once the panel is on screen, for the message's full time, also when the
    // panel comes late. The file keeps its bytes, and a linked one's outside file its own.
    void refusedSessionInDefaultStart_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("panelLate");
        QTest::newRow("not JSON, the panel late") << false << true;
        QTest::newRow("a link to a file outside, the panel on time") << true << false;
    }

    void refusedSessionInDefaultStart()
    {
        QFETCH(bool, linked);
        QFETCH(bool, panelLate);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/Brackenfold/quillorin");
        const QString session = data + QStringLiteral("/qt_client/session.json");
        const QString outside = root.filePath(QStringLiteral("outside/session.json"));
        const QByteArray valid = R"({"user_id":"u1","access_token":"a-u1","refresh_token":"r-u1"})";
        if (linked)
            QVERIFY(damaged::plant(session, damaged::Kind::OutsideLink, valid, outside));
        else
            QVERIFY(damaged::writeBytes(session, valid.left(30)));
        QVERIFY(writeSignedInLifecycle(data));
        const QByteArray sessionBefore = damaged::fingerprint(session);
        const QByteArray outsideBefore = linked ? damaged::outsideState(outside) : QByteArray();

        RunHooks hooks;
        if (panelLate) {
            hooks.started = [&data](qint64 pid) { holdBeforeItsWindows(data, pid); };
        }
        QByteArray errors;
        runUntilPanelThenTerminate(desktop, defaultStart(home, root.filePath(QStringLiteral("runtime"))), programCommand({}),
                                   4000, &errors, &hooks);
        if (QTest::currentTestFailed())
            return;

        const QString reasonStart = QStringLiteral("未能恢复登录状态，请重新登录：")
                                    + (linked ? QStringLiteral("会话文件是链接，已拒绝读取：") : QStringLiteral("会话文件格式无效："));
        const QStringList lines = statusToastLines(errors);
        QVERIFY2(lines.filter(QRegularExpression(QLatin1Char('^') + reasonStart)).size() == 1,
                 qPrintable(lines.join(QStringLiteral(" | "))));
        QVERIFY2(shownMsOfLine(errors, reasonStart) >= 2900, qPrintable(lines.join(QStringLiteral(" | "))));
        QCOMPARE(damaged::fingerprint(session), sessionBefore);
        if (linked)
            QCOMPARE(damaged::outsideState(outside), outsideBefore);
    }

    // A session file that is a link, met when the user signs in through the window (against the
    // local fake backend, with a Secret Service for the tokens): the user hears that the sign-in
    // cannot be kept, which file and what to do, and the next start is signed out and says why;
    // the link and the file it leads to stay as they were. A healthy session file keeps the
    // sign-in over the restart: the next start asks the backend as that user, and nobody is told
    // of a refusal.
    void signInWithALinkedSessionFile_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("a link to a file outside") << true;
        QTest::newRow("a healthy file") << false;
    }

    void signInWithALinkedSessionFile()
    {
        QFETCH(bool, linked);
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/Brackenfold/quillorin");
        const QString session = data + QStringLiteral("/qt_client/session.json");
        const QString outside = root.filePath(QStringLiteral("outside/session.json"));
        if (linked)
            QVERIFY(damaged::plant(session, damaged::Kind::OutsideLink, {}, outside));
        QVERIFY(writeSignedInLifecycle(data));
        const QByteArray outsideBefore = linked ? damaged::outsideState(outside) : QByteArray();

        FakeBackend backend;
        QVERIFY(backend.start());
        backend.setHandler([](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath == QLatin1String("/api/v1/auth/sms/send"))
                return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("cooldown_seconds"), 60}});
            if (request.apiPath == QLatin1String("/api/v1/auth/login/phone"))
                return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u1")},
                                                                {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                                                {QStringLiteral("refresh_token"), QStringLiteral("r-u1")},
                                                                {QStringLiteral("is_new_user"), false}});
            // An account without a pet yet.
            if (request.apiPath == QLatin1String("/api/v1/pets") && request.method == "GET")
                return FakeBackend::Reply::envelope(QJsonValue(), 44001, QStringLiteral("宠物不存在"));
            return std::nullopt;
        });
        const QString caFile = root.filePath(QStringLiteral("backend-ca.pem"));
        QVERIFY(FakeBackend::writeCertificate(caFile));

        // A private Secret Service for both runs: the keyring wrapper runs a shell that tells its
        // bus and holds until its input closes.
        QProcess keyring;
        keyring.start(QStringLiteral("sh"), {QStringLiteral(HOVERKIN_KEYRING_WRAPPER), QStringLiteral("sh"), QStringLiteral("-c"),
                                             QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null")});
        const auto stopKeyring = qScopeGuard([&keyring] {
            keyring.closeWriteChannel();
            if (!keyring.waitForFinished(30000))
                keyring.kill();
        });
        QVERIFY(keyring.waitForStarted());
        QVERIFY(programrun::waitFor([&keyring] { return keyring.canReadLine() || keyring.state() != QProcess::Running; }, 60000));
        const QString bus = QString::fromLocal8Bit(keyring.readLine()).trimmed();
        QVERIFY2(!bus.isEmpty(), "the keyring did not come up");

        QProcessEnvironment environment = defaultStart(home, root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("HOVERKIN_BACKEND_URL"), backend.baseUrl().toString());
        environment.insert(QStringLiteral("HOVERKIN_TELEMETRY_URL"), backend.telemetryUrl().toString());
        environment.insert(QStringLiteral("HOVERKIN_EXTRA_CA_FILE"), caFile);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);

        // At 960 x 640: the welcome page's "登录" below its button, the sign-in card (426 x 392 at
        // 267, 124) with its phone field, its agreement box and its button; the code row takes
        // the phone field's place.
        const QPoint signInLink(750, 506);
        const QPoint cardInside(267 + 400, 124 + 250);
        const QPoint phoneField(267 + 200, 124 + 148);
        const QPoint agreementBox(267 + 24 + 12, 124 + 192 + 12);
        const QPoint submitButton(267 + 269 + 66, 124 + 324 + 22);
        const QPoint codeRow(267 + 24 + 100, 124 + 120 + 24);
        const auto near = [](QRgb pixel, QRgb wanted) {
            return qAbs(qRed(pixel) - qRed(wanted)) <= 2 && qAbs(qGreen(pixel) - qGreen(wanted)) <= 2
                   && qAbs(qBlue(pixel) - qBlue(wanted)) <= 2;
        };
        RunHooks first;
        first.maxResidentKiB = 1000 * 1024;
        first.panelShown = [&](const X11Desktop::Window &panel) {
            QCOMPARE(panel.geometry.size(), QSize(960, 640));
            const auto at = [&](const QPoint &local) { return desktop.grab(panel.id).pixel(local); };
            const auto click = [&](const QPoint &local) { desktop.click(panel.geometry.topLeft() + local); };
            const bool cardShown = programrun::waitFor(
                [&] {
                    if (near(at(cardInside), qRgb(255, 255, 255)))
                        return true;
                    click(signInLink);
                    return false;
                },
                RunTimeoutMs, 1000);
            QVERIFY2(cardShown, "the sign-in card never showed");
            click(phoneField);
            desktop.typeKeys(QStringLiteral("13800138000"));
            click(agreementBox);
            const bool codeSent = programrun::waitFor(
                [&] {
                    if (!backend.requests("POST", QStringLiteral("/api/v1/auth/sms/send")).isEmpty())
                        return true;
                    click(submitButton);
                    return false;
                },
                60000, 2000);
            QVERIFY2(codeSent, "no code was asked for");
            QTest::qWait(1000);
            click(codeRow);
            desktop.typeKeys(QStringLiteral("246810"));
            QVERIFY2(programrun::waitFor(
                         [&] { return !backend.requests("POST", QStringLiteral("/api/v1/auth/login/phone")).isEmpty(); }, 60000),
                     "the code was not sent");
        };
        QByteArray errors;
        runUntilPanelThenTerminate(desktop, environment, programCommand({}), 5000, &errors, &first);
        if (QTest::currentTestFailed())
            return;

        // The run's records leave out the home folder's part of a path.
        const QString sessionTail = QStringLiteral("/share/Brackenfold/quillorin/qt_client/session.json");
        const auto naming = [&sessionTail](const QStringList &lines, const QString &start) {
            return lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(start) + QStringLiteral(".*")
                                                   + QRegularExpression::escape(sessionTail) + QLatin1Char('$')))
                .size();
        };
        QStringList lines = statusToastLines(errors);
        QVERIFY2(naming(lines, QStringLiteral("会话文件是链接，登录状态无法保留，请删除该链接后重新登录：")) == (linked ? 1 : 0),
                 qPrintable(lines.join(QStringLiteral(" | "))));
        QVERIFY2(lines.filter(QStringLiteral("Refusing")).isEmpty(), qPrintable(lines.join(QStringLiteral(" | "))));

        // The next start.
        const qsizetype requestsBefore = backend.requests().size();
        errors.clear();
        RunHooks second;
        second.maxResidentKiB = 1000 * 1024;
        runUntilPanelThenTerminate(desktop, environment, programCommand({}), 5000, &errors, &second);
        if (QTest::currentTestFailed())
            return;
        lines = statusToastLines(errors);
        QVERIFY2(naming(lines, QStringLiteral("未能恢复登录状态，请重新登录：会话文件是链接，已拒绝读取：")) == (linked ? 1 : 0),
                 qPrintable(lines.join(QStringLiteral(" | "))));
        bool askedAsTheUser = false;
        for (const FakeBackend::Request &request : backend.requests().mid(requestsBefore))
            askedAsTheUser = askedAsTheUser || request.header("authorization") == "Bearer a-u1";
        QCOMPARE(askedAsTheUser, !linked);
        if (linked) {
            QCOMPARE(QFileInfo(session).symLinkTarget(), outside);
            QCOMPARE(damaged::outsideState(outside), outsideBefore);
        } else {
            QVERIFY(QFileInfo(session).isFile() && !QFileInfo(session).isSymLink());
            QVERIFY2(lines.filter(QStringLiteral("未能恢复登录状态")).isEmpty(), qPrintable(lines.join(QStringLiteral(" | "))));
        }
    }

    // The older client's files beside the user's settings (in the second root), read at every
    // start: a linked one fails the settings load, and the user hears which file and what to do
    // once the panel is on screen, for the message's full time; the link and the file it leads to
    // stay as they were. A healthy one loads, and nothing is refused.
    void refusedCompatibilityFileInDefaultStart_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("problem");
        QTest::newRow("last_pet.json a link") << QStringLiteral("last_pet.json") << QStringLiteral("宠物选择文件是链接，已拒绝读取");
        QTest::newRow("pet_activity_config.json a link")
            << QStringLiteral("pet_activity_config.json") << QStringLiteral("活动模式配置文件是链接，已拒绝读取");
        QTest::newRow("last_pet.json healthy") << QStringLiteral("last_pet.json") << QString();
    }

    void refusedCompatibilityFileInDefaultStart()
    {
        QFETCH(QString, file);
        QFETCH(QString, problem);
        const bool linked = !problem.isEmpty();
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString second = home + QStringLiteral("/AppData/LocalLow/Brackenfold/quillorin");
        const QString path = second + QStringLiteral("/qv_pet/guest/") + file;
        const QString outside = root.filePath(QStringLiteral("outside/") + file);
        if (linked)
            QVERIFY(damaged::plant(path, damaged::Kind::OutsideLink, {}, outside));
        else
            QVERIFY(damaged::writeBytes(path, QByteArray()));
        const QByteArray outsideBefore = linked ? damaged::outsideState(outside) : QByteArray();

        QByteArray errors;
        runUntilPanelThenTerminate(desktop, defaultStart(home, root.filePath(QStringLiteral("runtime"))),
                                   programCommand({QStringLiteral("--isolated-run")}), 4000, &errors);
        if (QTest::currentTestFailed())
            return;

        const QStringList lines = statusToastLines(errors);
        const QStringList refusals = lines.filter(QStringLiteral("请修复或删除该文件后重新启动"));
        if (!linked) {
            QVERIFY2(refusals.isEmpty(), qPrintable(lines.join(QStringLiteral(" | "))));
            return;
        }
        // The run's records leave out the home folder's part of a path.
        const QString refusalStart = problem + QStringLiteral("，请修复或删除该文件后重新启动：");
        QVERIFY2(refusals.size() == 1 && refusals.first().startsWith(refusalStart)
                     && refusals.first().endsWith(QStringLiteral("/LocalLow/Brackenfold/quillorin/qv_pet/guest/") + file),
                 qPrintable(lines.join(QStringLiteral(" | "))));
        QVERIFY2(shownMsOfLine(errors, refusalStart) >= 2900, qPrintable(lines.join(QStringLiteral(" | "))));
        QCOMPARE(QFileInfo(path).symLinkTarget(), outside);
        QCOMPARE(damaged::outsideState(outside), outsideBefore);
    }

    // Signed in with a settings file that cannot be loaded: "开机自动启动" switched on through the
    // window reaches the system, and the next start's switch shows it on, as the autostart entry
    // is; the file keeps its bytes.
    void startAtLoginWithRefusedSettingsAgreesWithTheSystem()
    {
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/Brackenfold/quillorin");
        const QString settings = data + QStringLiteral("/qt_client/users/u1/settings.json");
        const QString entry = home + QStringLiteral("/.config/autostart/quillorin.desktop");
        const QByteArray damagedSettings = R"({"user_id":"u1","startup_at_login":fals)";
        QVERIFY(damaged::writeBytes(settings, damagedSettings));
        QVERIFY(writeSignedInSession(data, QStringLiteral("u1")));

        // At 960 x 640 on the settings page: the start-at-login switch (34 x 17), grey on its right
        // while off and orange on its left while on.
        const QPoint settingsButton(64, 370);
        const QRect startupSwitch(858, StartupSwitchTop, 34, 17);
        const auto near = [](QRgb pixel, QRgb wanted) {
            return qAbs(qRed(pixel) - qRed(wanted)) <= 24 && qAbs(qGreen(pixel) - qGreen(wanted)) <= 24
                   && qAbs(qBlue(pixel) - qBlue(wanted)) <= 24;
        };
        const auto openSettings = [&](const X11Desktop::Window &panel, bool wantOn) {
            const auto at = [&](const QPoint &local) { return desktop.grab(panel.id).pixel(local); };
            const QPoint knobOff = startupSwitch.topLeft() + QPoint(25, 8);
            const QPoint trackOn = startupSwitch.topLeft() + QPoint(9, 8);
            const auto shows = [&](bool on) {
                return on ? near(at(trackOn), qRgb(0xF5, 0x4D, 0x00)) : near(at(knobOff), qRgb(0xD9, 0xD9, 0xD9));
            };
            const bool shown = programrun::waitFor(
                [&] {
                    if (!shows(wantOn) && !shows(!wantOn))
                        desktop.click(panel.geometry.topLeft() + settingsButton);
                    return shows(wantOn) || shows(!wantOn);
                },
                RunTimeoutMs, 1000);
            QVERIFY2(shown, "the settings page's start-at-login switch never showed");
            QVERIFY2(shows(wantOn), wantOn ? "the switch shows off while the system starts the program"
                                           : "the switch shows on while the system does not start the program");

        };

        RunHooks first;
        first.maxResidentKiB = 1000 * 1024;
        first.panelShown = [&](const X11Desktop::Window &panel) {
            QVERIFY(!QFileInfo::exists(entry));
            QCOMPARE(panel.geometry.size(), QSize(960, 640));
            openSettings(panel, false);
            if (QTest::currentTestFailed())
                return;
            desktop.click(panel.geometry.topLeft() + startupSwitch.center());
            QVERIFY2(programrun::waitFor([&] { return QFileInfo::exists(entry); }, 20000), "no autostart entry was made");
        };
        runUntilPanelThenTerminate(desktop, defaultStart(home, root.filePath(QStringLiteral("runtime"))), programCommand({}),
                                   1000, nullptr, &first);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFileInfo::exists(entry));

        RunHooks second;
        second.maxResidentKiB = 1000 * 1024;
        second.panelShown = [&](const X11Desktop::Window &panel) { openSettings(panel, true); };
        runUntilPanelThenTerminate(desktop, defaultStart(home, root.filePath(QStringLiteral("runtime"))), programCommand({}),
                                   1000, nullptr, &second);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFileInfo::exists(entry));
        QCOMPARE(damaged::fingerprint(settings), QByteArray("file:") + damagedSettings);
    }
};

QTEST_GUILESS_MAIN(ProgramDamagedRootTest)

#include "test_program_damaged_root.moc"
