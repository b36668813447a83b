// Runs the Hoverkin program on the current X display with the built-in demo pet and measures it
// from outside, as a user's desktop sees it:
//   start-up   process start to the stage "event_loop_entered" (the run log's own timestamp), the
//              click on the onboarding button (as soon as the panel draws it) to the first composed
//              pet frame (the pet window's pixels read from the X server), and for a signed-in user
//              whose pet is already stored, process start to the first pet frame; medians of runs;
//   modes      after the onboarding click and 15 s of settling, over a window of 60 s: CPU of the
//              whole process (user + system, % of one core), resident and anonymous memory, frames
//              rendered per second by all its windows, and the busiest threads. "pet": the panel
//              minimised, the pet alone on the desktop; "panel": the panel left open; "hidden": the
//              pet hidden by its setting and the panel minimised; "walking": as "pet" with the
//              pet's desktop walk turned on; "held": as "pet", then the system about to sleep (the
//              login manager's announcement, from a stand-in on a private system bus), when the
//              pet holds its last frame. Every run is a new user (the guest's own settings only
//              where the mode names one).
//   soak       for a longer run of the pet mode, CPU and memory again every two minutes.
//
//   hoverkin_desktop_pet_probe <Hoverkin> [--runs N] [--window SECONDS] [--soak SECONDS]
//                              [--modes pet,panel,hidden,walking,held] [--startup-only | --modes-only]
//
// The panel is minimised through the window manager, so the display should run one (openbox).
// The guest runs use "--isolated-run" on fresh temporary data roots;
// the signed-in runs use a temporary data root of the local fake backend's user, served on
// loopback only; the held mode's system bus is a private one; nothing of the user's own data is
// read or changed.
#include <DemoPetBackend.h>
#include <DemoPetProgram.h>
#include <PanelPictures.h>
#include <PetPictures.h>
#include <RunLogs.h>
#include <X11Desktop.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

constexpr int PetExtent = 256;
constexpr int SettleSeconds = 15;

void waitMs(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs, int stepMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        waitMs(stepMs);
    }
    return true;
}

// Time of the newest log line whose message is the stage, in UTC milliseconds since the epoch.
std::optional<qint64> stageTime(const QString &dataRoot, const QString &stage)
{
    std::optional<qint64> found;
    for (const QJsonObject &line : runlogs::records(dataRoot)) {
        if (line.value(QStringLiteral("message")).toString() != stage)
            continue;
        const QDateTime time = QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (time.isValid())
            found = time.toMSecsSinceEpoch();
    }
    return found;
}

qint64 ticksOf(const QString &statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 13 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

qint64 statusKiB(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// CPU ticks of the whole process and of each of its threads (by id, with its name).
struct CpuSample
{
    qint64 process = 0;
    QHash<QString, QPair<QString, qint64>> threads;
};

CpuSample cpuSample(qint64 pid)
{
    CpuSample sample;
    sample.process = ticksOf(QStringLiteral("/proc/%1/stat").arg(pid));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : tid;
        const qint64 ticks = ticksOf(tasks.filePath(tid + QStringLiteral("/stat")));
        if (ticks >= 0)
            sample.threads.insert(tid, {name, ticks});
    }
    return sample;
}

// A private system bus with a login manager stand-in (an unlocked session), for the runs started
// while it lives: the program hears the system's sleep from it.
class LoginManagerBus
{
public:
    LoginManagerBus()
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted() || !waitFor([this] { return m_bus.canReadLine(); }, 10000, 20))
            return;
        const QByteArray address = m_bus.readLine().trimmed();
        m_manager.start(QStringLiteral(HOVERKIN_BENCH_LOGIND), {QString::fromUtf8(address), QStringLiteral("unlocked")});
        if (!m_manager.waitForStarted() || !waitFor([this] { return m_manager.canReadLine(); }, 10000, 20)
            || m_manager.readLine().trimmed() != "ready")
            return;
        m_previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        m_ready = true;
    }

    ~LoginManagerBus()
    {
        if (m_ready)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous);
        for (QProcess *process : {&m_manager, &m_bus}) {
            process->terminate();
            if (!process->waitForFinished(2000))
                process->kill();
            process->waitForFinished();
        }
    }

    bool ready() const { return m_ready; }

    // "sleep 1" announces the system's sleep, "sleep 0" its wake-up.
    void send(const QByteArray &line)
    {
        m_manager.write(line + '\n');
        m_manager.waitForBytesWritten(1000);
    }

private:
    QProcess m_bus;
    QProcess m_manager;
    QByteArray m_previous;
    bool m_ready = false;
};

class Run
{
public:
    // A guest's fresh data root; `settings` (when not empty) are the guest's settings file,
    // `appState` (when not empty) the lifecycle file of a user past onboarding.
    Run(const QString &program, X11Desktop &desktop, const QByteArray &settings = {}, const QByteArray &appState = {},
        bool renderTiming = false)
        : m_desktop(desktop)
    {
        QDir().mkpath(m_ownData.filePath(QStringLiteral("qt_client/users/guest")));
        if (!settings.isEmpty())
            writeFile(m_ownData.filePath(QStringLiteral("qt_client/users/guest/settings.json")), settings);
        if (!appState.isEmpty())
            writeFile(m_ownData.filePath(QStringLiteral("qt_client/app_state.json")), appState);
        start(program, {QStringLiteral("--isolated-run")}, m_ownData.path(), QProcessEnvironment::systemEnvironment(),
              renderTiming);
    }

    // A prepared data root (the signed-in user's, whose session it keeps) in the given environment.
    Run(const QString &program, X11Desktop &desktop, const QString &dataRoot, const QProcessEnvironment &environment)
        : m_desktop(desktop)
    {
        start(program, {}, dataRoot, environment, false);
    }

    ~Run()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    qint64 pid() const { return m_process.processId(); }
    qint64 elapsed() const { return m_clock.elapsed(); }

    std::optional<qint64> eventLoopEnteredMs() const
    {
        const auto at = stageTime(m_dataRoot, QStringLiteral("event_loop_entered"));
        return at && *at >= m_startedAt ? std::optional<qint64>(*at - m_startedAt) : std::nullopt;
    }

    // The start-up stages of this run's log, as "stage ms" since the process start.
    QString stages() const
    {
        static const QStringList names{QStringLiteral("main_entered"), QStringLiteral("qt_initialized"),
                                       QStringLiteral("controller_initializing"),
                                       QStringLiteral("controller_initialized"), QStringLiteral("qml_loading"),
                                       QStringLiteral("windows_attached"), QStringLiteral("event_loop_entered")};
        QStringList parts;
        for (const QString &name : names) {
            const auto at = stageTime(m_dataRoot, name);
            if (at && *at >= m_startedAt)
                parts.append(QStringLiteral("%1 %2").arg(name).arg(*at - m_startedAt));
        }
        return parts.join(QStringLiteral(", "));
    }

    std::optional<X11Desktop::Window> panel() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(pid())) {
            if (window.geometry.width() >= 600)
                return window;
        }
        return std::nullopt;
    }

    // Clicks the onboarding page's button as soon as the panel draws it. Time since the process
    // start; -1 when it never came.
    qint64 clickOnboarding()
    {
        std::optional<X11Desktop::Window> found;
        std::optional<QPoint> button;
        if (!waitFor(
                [&] {
                    found = panel();
                    if (found)
                        button = panelpictures::onboardingButton(m_desktop.grab(found->id));
                    return button.has_value();
                },
                120000, 20))
            return -1;
        m_desktop.click(found->geometry.topLeft() + *button);
        return elapsed();
    }

    // Waits for the pet window's first composed frame: the pet drawn in its middle and its matte
    // clear in the upper corners (a window mapped before it draws shows what lay under it, opaque
    // everywhere, or nothing). Time since the process start, -1 when the pet never showed.
    qint64 firstPetFrame()
    {
        using petpictures::clear;
        using petpictures::drawn;
        const bool shown = waitFor(
            [&] {
                for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(pid())) {
                    if (window.depth != 32 || window.geometry.size() != QSize(PetExtent, PetExtent))
                        continue;
                    const QImage image = m_desktop.grab(window.id);
                    if (!image.isNull() && drawn(image.pixel(PetExtent / 2, PetExtent * 2 / 3))
                        && clear(image.pixel(4, 4)) && clear(image.pixel(PetExtent - 5, 4)))
                        return true;
                }
                return false;
            },
            120000, 5);
        return shown ? elapsed() : -1;
    }

    // Asks the window manager to minimise the panel; true once it is no longer viewable.
    bool minimisePanel()
    {
        const auto found = panel();
        if (!found)
            return false;
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        XIconifyWindow(display, Window(found->id), DefaultScreen(display));
        XFlush(display);
        XCloseDisplay(display);
        return waitFor([&] { return !panel(); }, 10000, 50);
    }

    // Reads what the program wrote since the last call; counts the render loop's frame lines.
    void drainOutput()
    {
        m_pending += m_process.readAllStandardOutput();
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end < 0)
            return;
        // Qt's OpenGL render loops log "frame rendered", its software render loop "Frame rendered".
        const QByteArray lines = m_pending.left(end);
        m_rendered += lines.count("frame rendered") + lines.count("Frame rendered");
        m_pending.remove(0, end + 1);
    }
    qint64 renderedFrames() const { return m_rendered; }

private:
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }

    void start(const QString &program, QStringList arguments, const QString &dataRoot,
               QProcessEnvironment environment, bool renderTiming)
    {
        m_dataRoot = dataRoot;
        if (renderTiming) {
            // The scene graph's own timing lines: one per frame a window renders.
            environment.insert(QStringLiteral("QSG_RENDER_TIMING"), QStringLiteral("1"));
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
            m_process.setProcessChannelMode(QProcess::MergedChannels);
        } else {
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setStandardErrorFile(QProcess::nullDevice());
        }
        m_process.setProcessEnvironment(environment);
        m_startedAt = QDateTime::currentMSecsSinceEpoch();
        m_clock.start();
        arguments.append(QStringLiteral("--data-root=") + dataRoot);
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }

    X11Desktop &m_desktop;
    QTemporaryDir m_ownData;
    QString m_dataRoot;
    QProcess m_process;
    qint64 m_startedAt = 0;
    QElapsedTimer m_clock;
    QByteArray m_pending;
    qint64 m_rendered = 0;
};

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

const QByteArray WalkingGuestSettings = R"({"user_id":"guest","desktop_walk_enabled":true})";
const QByteArray HiddenGuestSettings = R"({"user_id":"guest","pet_visible":false})";
const QByteArray PastOnboarding = R"({"onboarding_completed":true,"startup_default_initialized":true})";

// CPU, memory, renders and threads of a running program over `seconds`, printed as one block.
void measureWindow(Run &run, const char *mode, int seconds)
{
    const double hz = double(sysconf(_SC_CLK_TCK));
    run.drainOutput();
    const CpuSample before = cpuSample(run.pid());
    const qint64 renderedBefore = run.renderedFrames();
    const qint64 from = run.elapsed();
    for (qint64 end = from + seconds * 1000LL; run.elapsed() < end;) {
        waitMs(std::min<qint64>(500, end - run.elapsed()));
        run.drainOutput();
    }
    const CpuSample after = cpuSample(run.pid());
    const double wall = double(run.elapsed() - from) / 1000.0;
    std::printf("%s: %.1f %% of one core over %.0f s; RSS %lld MiB (anonymous %lld MiB); %.1f renders/s (all "
                "windows)\n",
                mode, 100.0 * double(after.process - before.process) / hz / wall, wall,
                statusKiB(run.pid(), "VmRSS") / 1024, statusKiB(run.pid(), "RssAnon") / 1024,
                double(run.renderedFrames() - renderedBefore) / wall);
    QHash<QString, qint64> byName;
    for (auto it = after.threads.cbegin(); it != after.threads.cend(); ++it)
        byName[it->first] += it->second - before.threads.value(it.key(), {it->first, 0}).second;
    QList<QPair<qint64, QString>> busiest;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        busiest.append({it.value(), it.key()});
    std::sort(busiest.begin(), busiest.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (qsizetype i = 0; i < std::min<qsizetype>(8, busiest.size()); ++i)
        std::printf("  %-18s %5.1f %%\n", qPrintable(busiest.at(i).second),
                    100.0 * double(busiest.at(i).first) / hz / wall);
    std::fflush(stdout);
}

// A fresh guest: start-up to the event loop, the onboarding click to the first pet frame.
void guestStartups(const QString &program, X11Desktop &desktop, int runs)
{
    QList<double> loopMs;
    QList<double> frameMs;
    QList<double> clickToFrameMs;
    for (int i = 0; i < runs; ++i) {
        Run run(program, desktop);
        const qint64 clicked = run.clickOnboarding();
        const qint64 frame = clicked >= 0 ? run.firstPetFrame() : -1;
        waitFor([&] { return run.eventLoopEnteredMs().has_value(); }, 10000, 50);
        const auto loop = run.eventLoopEnteredMs();
        std::printf("guest run %d: event_loop_entered %lld ms, onboarding clicked %lld ms, first pet frame %lld ms\n"
                    "  stages (ms): %s\n",
                    i + 1, loop ? *loop : -1LL, clicked, frame, qPrintable(run.stages()));
        std::fflush(stdout);
        if (loop)
            loopMs.append(double(*loop));
        if (frame >= 0) {
            frameMs.append(double(frame));
            clickToFrameMs.append(double(frame - clicked));
        }
    }
    std::printf("startup (median of %d): event_loop_entered %.0f ms; onboarding click to the first composed pet "
                "frame %.0f ms (%.0f ms after start)\n",
                runs, median(loopMs), median(clickToFrameMs), median(frameMs));
    std::fflush(stdout);
}

// A signed-in user of the local fake backend whose pet (the demo package) is stored: the first
// run downloads it, the next ones start as at a login.
void signedInStartups(const QString &program, X11Desktop &desktop, int runs)
{
    using namespace petfixture;
    Scenario s;
    QTemporaryDir config;
    if (!s.startBackend()) {
        std::printf("signed in: the local backend did not start\n");
        return;
    }
    s.reset();
    const QString caFile = QDir(config.path()).filePath(QStringLiteral("backend-ca.pem"));
    if (!FakeBackend::writeCertificate(caFile) || !demoprogram::writeSignedInDataRoot(s.data->path())) {
        std::printf("signed in: the data root could not be prepared\n");
        return;
    }
    s.serve(demoPetCatalogRecord());
    s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
        if (request.apiPath.startsWith(QLatin1String("/api/bi/")))
            return FakeBackend::Reply::envelope();
        return demoPetEndpoints(request);
    };
    QProcessEnvironment environment = demoprogram::environment(caFile, s.backend.telemetryUrl(), config.path());
    {
        Run first(program, desktop, s.data->path(), environment);
        const bool stored = first.firstPetFrame() >= 0
                            && waitFor([&] { return QFileInfo::exists(QDir(s.petDirectory(QStringLiteral("p1")))
                                                                          .filePath(QStringLiteral("2.json"))); },
                                       120000, 100);
        if (!stored) {
            std::printf("signed in: the pet was not stored\n");
            return;
        }
        waitMs(2000);
    }
    QList<double> loopMs;
    QList<double> frameMs;
    for (int i = 0; i < runs; ++i) {
        Run run(program, desktop, s.data->path(), environment);
        const qint64 frame = run.firstPetFrame();
        waitFor([&] { return run.eventLoopEnteredMs().has_value(); }, 10000, 50);
        const auto loop = run.eventLoopEnteredMs();
        std::printf("signed-in run %d: event_loop_entered %lld ms, first pet frame %lld ms\n  stages (ms): %s\n",
                    i + 1, loop ? *loop : -1LL, frame, qPrintable(run.stages()));
        std::fflush(stdout);
        if (loop)
            loopMs.append(double(*loop));
        if (frame >= 0)
            frameMs.append(double(frame));
    }
    std::printf("signed-in startup (median of %d): event_loop_entered %.0f ms; first pet frame %.0f ms after start\n",
                runs, median(loopMs), median(frameMs));
    std::fflush(stdout);
}

// One mode as measure-pet runs it; the pet mode continues as the soak when that is longer.
bool measureMode(const QString &program, X11Desktop &desktop, const QString &mode, int windowSeconds,
                 int soakSeconds)
{
    const bool hidden = mode == QLatin1String("hidden");
    const bool held = mode == QLatin1String("held");
    std::optional<LoginManagerBus> loginManager;
    if (held && !loginManager.emplace().ready()) {
        std::printf("%s: no private system bus with a login manager stand-in (dbus-daemon)\n", qPrintable(mode));
        return false;
    }
    const QByteArray settings = hidden                                ? HiddenGuestSettings
                                : mode == QLatin1String("walking") ? WalkingGuestSettings
                                                                      : QByteArray();
    Run run(program, desktop, settings, hidden ? PastOnboarding : QByteArray(), true);
    if (hidden) {
        if (!waitFor([&] { return run.panel().has_value(); }, 120000, 50)) {
            std::printf("%s: no panel appeared\n", qPrintable(mode));
            return false;
        }
        waitMs(3000);
    } else if (run.clickOnboarding() < 0 || run.firstPetFrame() < 0) {
        std::printf("%s: the pet did not appear\n", qPrintable(mode));
        return false;
    }
    if (mode != QLatin1String("panel") && !run.minimisePanel())
        std::printf("%s: the panel could not be minimised (no window manager?)\n", qPrintable(mode));
    waitMs(SettleSeconds * 1000);
    if (held) {
        measureWindow(run, "held: the pet before", windowSeconds);
        loginManager->send("sleep 1");
        waitMs(5000);
    }
    measureWindow(run, qPrintable(mode), windowSeconds);
    if (held)
        loginManager->send("sleep 0");
    if (mode != QLatin1String("pet"))
        return true;
    // Marks every two minutes after the first window, so growth shows as a series.
    const qint64 origin = run.elapsed() - windowSeconds * 1000LL;
    for (int mark = windowSeconds + 120; mark <= soakSeconds; mark += 120) {
        waitMs(origin + (mark - windowSeconds) * 1000LL - run.elapsed());
        run.drainOutput();
        measureWindow(run, qPrintable(QStringLiteral("pet after %1 s").arg(mark)), windowSeconds);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: hoverkin_desktop_pet_probe <Hoverkin> [--runs N] [--window SECONDS] "
                             "[--soak SECONDS] [--modes pet,panel,hidden,walking,held] [--startup-only | --modes-only]\n");
        return 2;
    }
    const QString program = args.takeFirst();
    int runs = 5;
    int windowSeconds = 60;
    int soakSeconds = 0;
    bool startups = true;
    bool modes = true;
    QStringList modeNames{QStringLiteral("pet"), QStringLiteral("panel"), QStringLiteral("hidden"),
                          QStringLiteral("walking"), QStringLiteral("held")};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (arg == QLatin1StringView("--startup-only")) {
            modes = false;
            continue;
        }
        if (arg == QLatin1StringView("--modes-only")) {
            startups = false;
            continue;
        }
        if (arg == QLatin1StringView("--runs"))
            runs = std::max(1, value.toInt());
        else if (arg == QLatin1StringView("--window"))
            windowSeconds = std::max(5, value.toInt());
        else if (arg == QLatin1StringView("--soak"))
            soakSeconds = value.toInt();
        else if (arg == QLatin1StringView("--modes"))
            modeNames = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        ++i;
    }
    X11Desktop desktop;
    if (!desktop.isOpen()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    desktop.movePointer(QPoint(20, 20));

    if (startups) {
        guestStartups(program, desktop, runs);
        signedInStartups(program, desktop, runs);
    }
    bool ok = true;
    if (modes) {
        for (const QString &mode : std::as_const(modeNames))
            ok = measureMode(program, desktop, mode, windowSeconds, soakSeconds) && ok;
    }
    return ok ? 0 : 1;
}
