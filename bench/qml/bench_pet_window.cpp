// One pet window on an Xvfb display playing the demo pet's idle loop for a while (60 s unless
// HOVERKIN_PET_BENCH_SECONDS says otherwise). Reports the process's CPU time per second of wall
// time, its peak RSS, the time from creating the window to its first composed frame, and how the
// CPU time splits over the kinds of threads (decoding, drawing, the GUI thread). Under Xvfb the
// drawing is Mesa's software renderer (llvmpipe), so the drawing share is far above what a GPU
// driver costs; compare runs on the same machine only.
#include <foundation/AppSettings.h>
#include <media/DefaultPetDirectory.h>
#include <media/PetMediaController.h>
#include <media/VideoFrameDelivery.h>
#include <runtime/BubbleModel.h>
#include <runtime/PetRuntimeModel.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QVideoSink>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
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
    Q_PROPERTY(bool systemSuspended READ no CONSTANT)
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

    Q_INVOKABLE void attachPetVideoSink(const QString &, QObject *sinkObject, qulonglong generation, bool adopt)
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
        if (adopt && sink->videoFrame().isValid())
            onFrame(sink->videoFrame());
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

private:
    PetMediaController *m_media;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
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

// Decoding, drawing or the rest, from the thread's name.
std::string threadKind(const std::string &name)
{
    const QString n = QString::fromStdString(name).toLower();
    if (n.contains(QStringLiteral("llvmpipe")) || n.contains(QStringLiteral("qsgrender")) || n.contains(QStringLiteral("gl")))
        return "drawing";
    if (n.contains(QStringLiteral("decod")) || n.contains(QStringLiteral("demux")) || n.contains(QStringLiteral("av"))
        || n.contains(QStringLiteral("ffmpeg")) || n.contains(QStringLiteral("video")) || n.contains(QStringLiteral("media")))
        return "decoding";
    if (n.contains(QStringLiteral("bench_pet")))
        return "gui";
    return "other";
}

void PetWindowIdleLoop(benchmark::State &state)
{
    const double seconds = std::max(1.0, std::atof(qgetenv("HOVERKIN_PET_BENCH_SECONDS").isEmpty()
                                                       ? "60" : qgetenv("HOVERKIN_PET_BENCH_SECONDS").constData()));
    for (auto _ : state) {
        QTemporaryDir dir;
        AppSettings settings(dir.path());
        settings.setPetVisible(true);
        PetRuntimeModel runtime(&settings);
        runtime.setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        runtime.setPetExtent(256);
        runtime.setPosition(QPointF(800, 400));
        PetMediaController media;
        const QString petDirectory = pawsel::defaultPetDirectory(QCoreApplication::applicationDirPath(),
                                                                 pawsel::builtInResourceRoot(), true);
        runtime.setAvailableAnimationClips(media.availableAnimationClips(petDirectory));
        for (int i = 0; i < 10 && !(runtime.behavior().stable() && !runtime.behavior().transitionPending()); ++i)
            runtime.animationBoundary();
        if (!media.loadPackage(petDirectory, runtime.animationClip())) {
            state.SkipWithError("the demo pet's idle clip does not load");
            return;
        }
        BubbleModel bubble;
        BenchController controller(&media);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QElapsedTimer sinceCreation;
        sinceCreation.start();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/PetWindow.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("actorId"), QStringLiteral("primary")},
             {QStringLiteral("runtime"), QVariant::fromValue<QObject *>(&runtime)},
             {QStringLiteral("media"), QVariant::fromValue<QObject *>(&media)},
             {QStringLiteral("bubble"), QVariant::fromValue<QObject *>(&bubble)},
             {QStringLiteral("settings"), QVariant::fromValue<QObject *>(&settings)},
             {QStringLiteral("controller"), QVariant::fromValue<QObject *>(&controller)}}));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        qint64 firstComposedMs = -1;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            if (firstComposedMs < 0 && window->property("presentationFrameReady").toBool())
                firstComposedMs = sinceCreation.elapsed();
        });
        while (firstComposedMs < 0 && sinceCreation.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

        const auto ticksBefore = threadTicks();
        const double cpuBefore = rusageSeconds();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < qint64(seconds * 1000))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = rusageSeconds() - cpuBefore;
        const auto ticksAfter = threadTicks();

        std::map<std::string, long long> byKind;
        long long total = 0;
        for (const auto &[tid, after] : ticksAfter) {
            const auto before = ticksBefore.find(tid);
            const long long delta = after.ticks - (before == ticksBefore.end() ? 0 : before->second.ticks);
            byKind[threadKind(after.name)] += delta;
            total += delta;
        }
        state.counters["cpu_ms_per_s"] = 1000.0 * cpu / elapsed;
        state.counters["peak_rss_MiB"] = peakRssMegabytes();
        state.counters["first_frame_ms"] = double(firstComposedMs);
        for (const char *kind : {"decoding", "drawing", "gui", "other"})
            state.counters[std::string(kind) + "_share_pct"] = total > 0 ? 100.0 * double(byKind[kind]) / double(total) : 0.0;
        state.SetIterationTime(elapsed);
    }
}

} // namespace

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
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QQuickWindow::setDefaultAlphaBuffer(true);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_pet_window.moc"
