// Runs the Hoverkin program on the current X display with the built-in demo pet and measures it
// from outside, as a user's desktop sees it:
//   start-up   process start to the stage "event_loop_entered" (the run log's own timestamp) and
//              to the first composed pet frame (the pet window's pixels read from the X server),
//              the onboarding button clicked as soon as the panel draws it; median of the runs;
//   soak       CPU time per second and resident memory of a roaming pet after 60 s and, for a
//              longer run, every two minutes after that and at its end.
//
//   hoverkin_desktop_pet_probe <Hoverkin> [--runs N] [--soak SECONDS]
//
// The program runs with "--isolated-run" on fresh temporary data roots (a guest who lets the pet
// walk), so nothing of the user's own data is read or changed.
#include <PanelPictures.h>
#include <RunLogs.h>
#include <X11Desktop.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

constexpr int PetExtent = 256;

void waitMs(int ms)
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

// Time of the first log line whose message is the stage, in UTC milliseconds since the epoch.
std::optional<qint64> stageTime(const QString &dataRoot, const QString &stage)
{
    for (const QJsonObject &line : runlogs::records(dataRoot)) {
        if (line.value(QStringLiteral("message")).toString() != stage)
            continue;
        const QDateTime time = QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (time.isValid())
            return time.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

struct ProcessSample
{
    double cpuSeconds = 0;
    qint64 rssKiB = 0;
};

ProcessSample sample(qint64 pid)
{
    ProcessSample result;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13) {
            const double ticks = double(sysconf(_SC_CLK_TCK));
            result.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                result.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return result;
}

class Run
{
public:
    Run(const QString &program, X11Desktop &desktop)
        : m_desktop(desktop)
    {
        QDir().mkpath(m_data.filePath(QStringLiteral("qt_client/users/guest")));
        QFile settings(m_data.filePath(QStringLiteral("qt_client/users/guest/settings.json")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write(R"({"user_id":"guest","desktop_walk_enabled":true})");
        settings.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_startedAt = QDateTime::currentMSecsSinceEpoch();
        m_clock.start();
        m_process.start(program, {QStringLiteral("--isolated-run"), QStringLiteral("--data-root=") + m_data.path()});
        m_process.waitForStarted();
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
        const auto at = stageTime(m_data.path(), QStringLiteral("event_loop_entered"));
        return at ? std::optional<qint64>(*at - m_startedAt) : std::nullopt;
    }

    // Clicks the onboarding page's button as soon as the panel draws it, then waits for the pet
    // window's first drawn pixels. Times since the process start; -1 when something never came.
    bool firstPetFrame(qint64 &clickedMs, qint64 &frameMs)
    {
        clickedMs = frameMs = -1;
        std::optional<X11Desktop::Window> panel;
        std::optional<QPoint> button;
        if (!waitFor(
                [&] {
                    for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(pid())) {
                        if (window.geometry.width() < 600 || button)
                            continue;
                        button = panelpictures::onboardingButton(m_desktop.grab(window.id));
                        if (button)
                            panel = window;
                    }
                    return button.has_value();
                },
                120000, 20))
            return false;
        m_desktop.click(panel->geometry.topLeft() + *button);
        clickedMs = elapsed();
        const bool drawn = waitFor(
            [&] {
                for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(pid())) {
                    if (window.depth != 32 || window.geometry.size() != QSize(PetExtent, PetExtent))
                        continue;
                    const QImage image = m_desktop.grab(window.id);
                    return !image.isNull() && qAlpha(image.pixel(PetExtent / 2, PetExtent * 2 / 3)) >= 240;
                }
                return false;
            },
            120000, 5);
        if (drawn)
            frameMs = elapsed();
        return drawn;
    }

private:
    X11Desktop &m_desktop;
    QTemporaryDir m_data;
    QProcess m_process;
    qint64 m_startedAt = 0;
    QElapsedTimer m_clock;
};

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: hoverkin_desktop_pet_probe <Hoverkin> [--runs N] [--soak SECONDS]\n");
        return 2;
    }
    const QString program = args.takeFirst();
    int runs = 5;
    int soakSeconds = 60;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1StringView("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1StringView("--soak"))
            soakSeconds = std::max(60, args.at(i + 1).toInt());
    }
    X11Desktop desktop;
    if (!desktop.isOpen()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    desktop.movePointer(QPoint(20, 20));

    QList<double> loopMs;
    QList<double> frameMs;
    QList<double> clickToFrameMs;
    for (int i = 0; i < runs; ++i) {
        Run run(program, desktop);
        qint64 clicked = -1;
        qint64 frame = -1;
        const bool drawn = run.firstPetFrame(clicked, frame);
        waitFor([&] { return run.eventLoopEnteredMs().has_value(); }, 10000, 50);
        const auto loop = run.eventLoopEnteredMs();
        std::printf("run %d: event_loop_entered %lld ms, onboarding clicked %lld ms, first pet frame %lld ms\n", i + 1,
                    loop ? *loop : -1LL, clicked, drawn ? frame : -1LL);
        std::fflush(stdout);
        if (loop)
            loopMs.append(double(*loop));
        if (drawn) {
            frameMs.append(double(frame));
            clickToFrameMs.append(double(frame - clicked));
        }
    }
    std::printf("startup (median of %d): event_loop_entered %.0f ms; first composed pet frame %.0f ms after start, "
                "%.0f ms after the onboarding click\n",
                runs, median(loopMs), median(frameMs), median(clickToFrameMs));
    std::fflush(stdout);

    // Soak: one run of a roaming pet; CPU per second over the last 30 s before each mark.
    Run soak(program, desktop);
    qint64 clicked = -1;
    qint64 frame = -1;
    if (!soak.firstPetFrame(clicked, frame)) {
        std::fprintf(stderr, "the pet did not appear\n");
        return 1;
    }
    // Marks every two minutes after the first, so growth shows as a series rather than two points.
    QList<int> marks{60};
    for (int mark = 180; mark <= soakSeconds - 60; mark += 120)
        marks.append(mark);
    if (soakSeconds > 60)
        marks.append(soakSeconds);
    const qint64 origin = soak.elapsed();
    for (int mark : marks) {
        waitMs(int(origin + (mark - 30) * 1000 - soak.elapsed()));
        const ProcessSample before = sample(soak.pid());
        const qint64 from = soak.elapsed();
        waitMs(30000);
        const ProcessSample after = sample(soak.pid());
        const double seconds = double(soak.elapsed() - from) / 1000.0;
        std::printf("after %d s of a shown pet: CPU %.1f ms per second, RSS %.1f MiB\n", mark,
                    1000.0 * (after.cpuSeconds - before.cpuSeconds) / seconds, double(after.rssKiB) / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
