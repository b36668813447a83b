// One pet window on an Xvfb display playing the demo pet's idle loop in a real event loop, as the
// program runs it: the process's CPU time (user + system, % of one core) and the window's renders
// per second (swaps counted) while the pet plays (60 s unless HOVERKIN_PET_BENCH_SECONDS says
// otherwise), then while it holds a still frame (playback suspended) and while it is hidden (a
// third of that each); the time from creating the window to its first composed frame, the peak
// RSS, and how the CPU time while playing splits over the kinds of threads (the CPU rasterizer's,
// the scene graph's render thread, decoding, the GUI thread). Under Xvfb the drawing is Mesa's
// software renderer (llvmpipe), with the program's limit on its threads, so the drawing share is
// far above what a GPU driver costs; compare runs on the same machine only.
//
// PetWindowSwitchStress (run it alone, best in a sanitizer build:
// --benchmark_filter=PetWindowSwitchStress) drives the same window through random clip switches
// (prepared clips taken over and plain reloads), suspends and resumes, and teardowns of the whole
// window while it plays, with random pauses of the event loop between them; the count of rounds
// comes from HOVERKIN_SWITCH_STRESS_ROUNDS (300 unless set). It reports how many of each it made
// and fails when the window, showing a video clip, misses presenting it (within 20 s at a random
// round, within 30 s at the end).
#include <foundation/AppSettings.h>
#include <media/DefaultPetDirectory.h>
#include <media/PetMediaController.h>
#include <media/VideoFrameDelivery.h>
#include <qml/RenderingEnvironment.h>
#include <runtime/BubbleModel.h>
#include <runtime/PetRuntimeModel.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

// What the pet window needs of the program's controller for a resting pet: the frame generations
// of the attached sink reach the media controller, as the program's actor wiring does.
class BenchController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool petPresentationReady READ yes CONSTANT)
    Q_PROPERTY(bool systemSuspended READ systemSuspended NOTIFY systemSuspendedChanged)
    Q_PROPERTY(bool onboardingPending READ no CONSTANT)
    Q_PROPERTY(bool desktopSkillMenuOpen READ no CONSTANT)
    Q_PROPERTY(bool externalWindowFollowing READ no CONSTANT)
    Q_PROPERTY(bool externalWindowSequenceActive READ no CONSTANT)
    Q_PROPERTY(bool externalWindowResponding READ no CONSTANT)
    Q_PROPERTY(bool externalWindowSequenceLooping READ no CONSTANT)
    Q_PROPERTY(bool externalWindowAwaitingFrame READ no CONSTANT)
    Q_PROPERTY(bool externalWindowHidden READ no CONSTANT)
    Q_PROPERTY(double externalWindowInteractionHeight READ minusOne CONSTANT)
    Q_PROPERTY(QUrl externalWindowPreparationSource READ noUrl CONSTANT)
    Q_PROPERTY(qulonglong externalWindowPreparationId READ zero CONSTANT)

public:
    explicit BenchController(PetMediaController *media)
        : m_media(media)
    {
    }
    bool yes() const { return true; }
    bool no() const { return false; }
    double minusOne() const { return -1.0; }
    QUrl noUrl() const { return {}; }
    qulonglong zero() const { return 0; }
    bool systemSuspended() const { return m_suspended; }
    void setSystemSuspended(bool suspended)
    {
        m_suspended = suspended;
        emit systemSuspendedChanged();
    }

    Q_INVOKABLE void attachPetVideoSink(const QString &, QObject *sinkObject, qulonglong generation,
                                        const QVideoFrame &shownFrame = QVideoFrame())
    {
        auto *sink = qobject_cast<QVideoSink *>(sinkObject);
        if (!m_media || !m_media->beginFrameGeneration(generation))
            return;
        m_delivery.reset();
        if (!sink)
            return;
        QPointer<PetMediaController> media = m_media;
        auto onFrame = [media, generation](const QVideoFrame &frame) {
            if (media && media->frameGeneration() == generation)
                media->noteVideoFrame(frame.isValid(), generation);
        };
        m_delivery = std::make_unique<VideoFrameDelivery>(this, sink, onFrame);
        if (shownFrame.isValid())
            onFrame(shownFrame);
    }
    Q_INVOKABLE void setPetPointerCaptured(bool) {}
    Q_INVOKABLE void setDesktopSkillMenuOpen(bool) {}
    Q_INVOKABLE bool desktopSkillAvailable(const QString &) { return false; }
    Q_INVOKABLE bool requestDesktopMenuSkill(const QString &) { return false; }
    Q_INVOKABLE bool requestDesktopSkill(const QString &) { return false; }
    Q_INVOKABLE bool prepareExternalWindowFrame(qulonglong) { return true; }
    Q_INVOKABLE bool reportExternalWindowFollowPrepared(qulonglong, qulonglong) { return false; }
    Q_INVOKABLE void reportExternalWindowPreparationFailed(qulonglong) {}
    Q_INVOKABLE void reportExternalWindowFollowPresented(qulonglong) {}
    Q_INVOKABLE void reportExternalWindowSequencePresented(qulonglong) {}
    Q_INVOKABLE void reportExternalWindowSequenceBoundary(qulonglong) {}
    Q_INVOKABLE void reportExternalWindowResponseEnded(qulonglong) {}
    Q_INVOKABLE void requestExternalWindowResponse(qulonglong) {}
    Q_INVOKABLE void reportExternalWindowPlaybackFailure() {}

signals:
    void systemSuspendedChanged();

private:
    PetMediaController *m_media;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
    bool m_suspended = false;
};

double rusageSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// CPU ticks of every thread of this process, by thread id, with the thread's name.
struct ThreadTicks
{
    std::string name;
    long long ticks = 0;
};

std::map<int, ThreadTicks> threadTicks()
{
    std::map<int, ThreadTicks> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        ThreadTicks entry;
        entry.name = line.mid(open + 1, close - open - 1).toStdString();
        entry.ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime + stime
        out[tid.toInt()] = entry;
    }
    return out;
}

// The kind of a thread, from its id and name. FFmpeg's decoding workers take no name of their
// own: they carry the process's name.
std::string threadKind(int tid, const std::string &name, const std::string &processName)
{
    if (tid == int(getpid()))
        return "gui";
    if (name.rfind("llvmpipe", 0) == 0)
        return "rasterizer";
    if (name == "QSGRenderThread")
        return "render_thread";
    if (name == processName || name.find("Decoder") != std::string::npos || name == "Demuxer"
        || name.find("RenderThre") != std::string::npos)
        return "decoding";
    return "other";
}

// What one stretch of time cost: CPU % of one core, renders per second, and the CPU % of each
// kind of thread.
struct Cost
{
    double cpuPercent = 0;
    double rendersPerSecond = 0;
    std::map<std::string, double> percentByKind;
};

// Runs the event loop for the given time, as the program does, and measures what it cost.
Cost measure(QQuickWindow *window, double seconds)
{
    // Counted on the render thread, which may still be swapping a frame as the count ends: the
    // count belongs to the connection's function, not to this frame of the stack.
    const auto renders = std::make_shared<std::atomic<int>>(0);
    const QMetaObject::Connection counting = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [renders] { renders->fetch_add(1); }, Qt::DirectConnection);
    const auto ticksBefore = threadTicks();
    const double cpuBefore = rusageSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(qint64(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double cpu = rusageSeconds() - cpuBefore;
    const auto ticksAfter = threadTicks();
    QObject::disconnect(counting);

    Cost cost;
    cost.cpuPercent = 100.0 * cpu / elapsed;
    cost.rendersPerSecond = double(renders->load()) / elapsed;
    const std::string processName = ticksAfter.count(int(getpid())) ? ticksAfter.at(int(getpid())).name : std::string();
    const double hz = double(sysconf(_SC_CLK_TCK));
    for (const auto &[tid, after] : ticksAfter) {
        const auto before = ticksBefore.find(tid);
        const long long delta = after.ticks - (before == ticksBefore.end() ? 0 : before->second.ticks);
        cost.percentByKind[threadKind(tid, after.name, processName)] += 100.0 * double(delta) / hz / elapsed;
    }
    return cost;
}

// The demo pet resting in one pet window, with everything the window is given.
struct PetWindowRig
{
    PetWindowRig()
        : settings(dir.path())
        , runtime(&settings)
        , controller(&media)
    {
        settings.setPetVisible(true);
        runtime.setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        runtime.setPetExtent(256);
        runtime.setPosition(QPointF(800, 400));
        runtime.setAvailableAnimationClips(media.availableAnimationClips(petDirectory));
        for (int i = 0; i < 10 && !(runtime.behavior().stable() && !runtime.behavior().transitionPending()); ++i)
            runtime.animationBoundary();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // A new pet window, or an error text.
    std::optional<QString> createWindow()
    {
        window.reset();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/PetWindow.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("actorId"), QStringLiteral("primary")},
             {QStringLiteral("runtime"), QVariant::fromValue<QObject *>(&runtime)},
             {QStringLiteral("media"), QVariant::fromValue<QObject *>(&media)},
             {QStringLiteral("bubble"), QVariant::fromValue<QObject *>(&bubble)},
             {QStringLiteral("settings"), QVariant::fromValue<QObject *>(&settings)},
             {QStringLiteral("controller"), QVariant::fromValue<QObject *>(&controller)}})));
        if (!window)
            return component.errorString();
        return std::nullopt;
    }

    // Runs the event loop until the window has composed a frame of its current clip; false when
    // none came within the time.
    bool waitForComposedFrame(int timeoutMs)
    {
        if (window->property("presentationFrameReady").toBool())
            return true;
        bool composed = false;
        QEventLoop waiting;
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, &waiting, [&] {
            if (window->property("presentationFrameReady").toBool()) {
                composed = true;
                waiting.quit();
            }
        });
        QTimer::singleShot(timeoutMs, &waiting, &QEventLoop::quit);
        waiting.exec();
        return composed;
    }

    QTemporaryDir dir;
    AppSettings settings;
    PetRuntimeModel runtime;
    PetMediaController media;
    BubbleModel bubble;
    BenchController controller;
    const QString petDirectory = pawsel::defaultPetDirectory(QCoreApplication::applicationDirPath(),
                                                             pawsel::builtInResourceRoot(), true);
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void PetWindowIdleLoop(benchmark::State &state)
{
    const double seconds = std::max(1.0, std::atof(qgetenv("HOVERKIN_PET_BENCH_SECONDS").isEmpty()
                                                       ? "60" : qgetenv("HOVERKIN_PET_BENCH_SECONDS").constData()));
    for (auto _ : state) {
        PetWindowRig rig;
        if (!rig.media.loadPackage(rig.petDirectory, rig.runtime.animationClip())) {
            state.SkipWithError("the demo pet's idle clip does not load");
            return;
        }
        AppSettings &settings = rig.settings;
        BenchController &controller = rig.controller;
        QElapsedTimer sinceCreation;
        sinceCreation.start();
        if (const auto error = rig.createWindow()) {
            state.SkipWithError(qPrintable(*error));
            return;
        }
        QQuickWindow *window = rig.window.get();
        if (!rig.waitForComposedFrame(30000)) {
            state.SkipWithError("the pet window composed no frame within 30 s");
            return;
        }
        const qint64 firstComposedMs = sinceCreation.elapsed();

        const Cost playing = measure(window, seconds);
        controller.setSystemSuspended(true);
        const Cost held = measure(window, seconds / 3);
        controller.setSystemSuspended(false);
        settings.setPetVisible(false);
        const Cost hidden = measure(window, seconds / 3);

        state.counters["playing_cpu_pct"] = playing.cpuPercent;
        state.counters["playing_renders_per_s"] = playing.rendersPerSecond;
        for (const char *kind : {"rasterizer", "render_thread", "decoding", "gui", "other"})
            state.counters[std::string("playing_") + kind + "_pct"] =
                playing.percentByKind.count(kind) ? playing.percentByKind.at(kind) : 0.0;
        state.counters["held_cpu_pct"] = held.cpuPercent;
        state.counters["held_renders_per_s"] = held.rendersPerSecond;
        state.counters["hidden_cpu_pct"] = hidden.cpuPercent;
        state.counters["hidden_renders_per_s"] = hidden.rendersPerSecond;
        state.counters["peak_rss_MiB"] = peakRssMegabytes();
        state.counters["first_frame_ms"] = double(firstComposedMs);
        state.SetIterationTime(seconds * 5 / 3);
    }
}

// Random clip switches, suspends and teardowns of a playing pet window. Half the switches go to
// the clip the window prepares next (its standby pipeline is taken over), the rest to any clip
// (a reload of the active pipeline, the prepared one let go).
void PetWindowSwitchStress(benchmark::State &state)
{
    const int rounds = std::max(1, qEnvironmentVariableIntValue("HOVERKIN_SWITCH_STRESS_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("HOVERKIN_SWITCH_STRESS_ROUNDS") : 300);
    for (auto _ : state) {
        PetWindowRig rig;
        const QStringList clips = rig.media.availableAnimationClips(rig.petDirectory);
        // Which clip plays from which file, to follow the clip the window prepares.
        QHash<QString, QString> clipOfSource;
        // The gaze clip is a picture atlas, not a video: it has no source to prepare, and the window
        // composes no video frame while it shows.
        // Only a few clips (a walk's start) have a clip prepared after them: a third of the other
        // switches go to one of those, so that taking over a prepared pipeline comes often.
        QStringList clipsWithPrepared;
        for (const QString &clip : clips) {
            PetMediaController probe;
            if (probe.loadPackage(rig.petDirectory, clip) && probe.playable()) {
                clipOfSource.insert(probe.primarySource().toString(), clip);
                if (!probe.preloadSource().isEmpty())
                    clipsWithPrepared.append(clip);
            }
        }
        if (clipOfSource.isEmpty() || !rig.media.loadPackage(rig.petDirectory, clips.first())) {
            state.SkipWithError("the demo pet's clips do not load");
            return;
        }
        if (const auto error = rig.createWindow()) {
            state.SkipWithError(qPrintable(*error));
            return;
        }
        QRandomGenerator random(20261215);
        int preparedSwitches = 0;
        int otherSwitches = 0;
        int takenOver = 0;
        int suspends = 0;
        int teardowns = 0;
        int presentedWaits = 0;
        int missedPresentations = 0;
        QElapsedTimer wall;
        wall.start();
        for (int round = 0; round < rounds; ++round) {
            const quint32 action = random.bounded(100);
            if (action < 70) {
                const QString prepared = clipOfSource.value(rig.media.preloadSource().toString());
                const bool toPrepared = !prepared.isEmpty() && random.bounded(2) == 0;
                const QStringList &pool = !clipsWithPrepared.isEmpty() && random.bounded(3) == 0 ? clipsWithPrepared : clips;
                const QString clip = toPrepared ? prepared : pool.at(int(random.bounded(quint32(pool.size()))));
                QObject *before = rig.window->property("rgbPipeline").value<QObject *>();
                rig.media.loadPackage(rig.petDirectory, clip);
                (toPrepared ? preparedSwitches : otherSwitches) += 1;
                if (rig.window->property("rgbPipeline").value<QObject *>() != before)
                    ++takenOver;
            } else if (action < 85) {
                rig.controller.setSystemSuspended(true);
                runEventLoop(int(random.bounded(40)));
                rig.controller.setSystemSuspended(false);
                ++suspends;
            } else if (action < 92) {
                rig.createWindow(); // the old window is torn down while it plays
                ++teardowns;
            } else if (rig.media.playable()) {
                ++presentedWaits;
                if (!rig.waitForComposedFrame(20000))
                    ++missedPresentations;
            }
            runEventLoop(int(random.bounded(action < 70 ? 120 : 60)));
        }
        if (!rig.media.playable())
            rig.media.loadPackage(rig.petDirectory, clipOfSource.cbegin().value());
        const bool presented = rig.waitForComposedFrame(30000);
        state.counters["rounds"] = rounds;
        state.counters["switches_to_prepared"] = preparedSwitches;
        state.counters["switches_other"] = otherSwitches;
        state.counters["taken_over"] = takenOver;
        state.counters["suspends"] = suspends;
        state.counters["teardowns"] = teardowns;
        state.counters["presented_waits"] = presentedWaits;
        state.counters["missed_presentations"] = missedPresentations;
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);
        rig.window.reset();
        if (!presented || missedPresentations > 0) {
            static QByteArray error; // the runner may keep the pointer until it reports
            error = QStringLiteral("the pet window did not present its clip after the stress "
                                                    "(%1 of %2 waits missed%3)")
                                         .arg(missedPresentations)
                                         .arg(presentedWaits)
                                         .arg(presented ? QString() : QStringLiteral(", none at the end"))
                                         .toUtf8();
            state.SkipWithError(error.constData());
        }
    }
}

} // namespace

BENCHMARK(PetWindowSwitchStress)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(PetWindowIdleLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

int main(int argc, char **argv)
{
    // The window must be drawn by a real GL stack: run under a private Xvfb server unless one is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
        if (qEnvironmentVariableIsEmpty("HOVERKIN_PET_BENCH_UNDER_XVFB")) {
            qputenv("HOVERKIN_PET_BENCH_UNDER_XVFB", "1");
            std::vector<char *> args;
            args.push_back(const_cast<char *>(HOVERKIN_XVFB_RUNNER));
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execv(HOVERKIN_XVFB_RUNNER, args.data());
            return 1;
        }
    }
    // The program's rendering environment: its media backend, its limit on the CPU rasterizer's
    // threads, a surface with alpha, and its adaptation to the OpenGL driver.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    RenderingEnvironment::limitSoftwareRasterizerThreads(RenderingEnvironment::ProgramRasterizerThreads);
    QQuickWindow::setDefaultAlphaBuffer(true);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    RenderingEnvironment::adaptToOpenGlDriver();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_pet_window.moc"
