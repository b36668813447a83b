// Media hot paths: one opacity query on a video frame (the 33 ms hit test), the overhead of
// handing one frame from a sink to its consumer, and one visible-bounds analysis of a
// three-second clip: its wall time and the processor time of the threads doing it.

#include <media/AnimationVisibleBounds.h>
#include <media/PetFrameHitTest.h>
#include <media/VideoFrameDelivery.h>

#include "VisibleBoundsTestAccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>

namespace {

QVideoFrame yuvFrame(int width, int height)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUV420P));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < frame.planeCount(); ++plane)
            std::memset(frame.bits(plane), plane == 0 ? 235 : 128, size_t(frame.mappedBytes(plane)));
        frame.unmap();
    }
    return frame;
}

void BM_HitTestYuv420p(benchmark::State &state)
{
    const QVideoFrame frame = yuvFrame(1024, 512);
    const bool premapped = state.range(0) != 0;
    QVideoFrame mapped = frame;
    if (premapped)
        mapped.map(QVideoFrame::ReadOnly);
    double x = 0;
    for (auto _ : state) {
        x = x > 500 ? 0 : x + 7;
        benchmark::DoNotOptimize(
            PetFrameHitTest::mixedVideoFrameOpaqueAt(mapped, QPointF(x, 300), QSizeF(512, 512), false, true));
    }
    state.SetLabel(premapped ? "frame already mapped" : "mapped per query");
}
BENCHMARK(BM_HitTestYuv420p)->Arg(0)->Arg(1);

void BM_FrameDeliveryDirect(benchmark::State &state)
{
    QObject receiver;
    QVideoSink sink;
    int delivered = 0;
    VideoFrameDelivery delivery(&receiver, &sink, [&](const QVideoFrame &) { ++delivered; });
    // The sink ignores a frame equal to its current one, so two frames alternate.
    const QVideoFrame frames[2] = {yuvFrame(64, 32), yuvFrame(64, 32)};
    int i = 0;
    for (auto _ : state)
        sink.setVideoFrame(frames[++i & 1]);
    state.counters["delivered"] = delivered;
}
BENCHMARK(BM_FrameDeliveryDirect);

void BM_FrameDeliveryQueued(benchmark::State &state)
{
    QObject receiver;
    QVideoSink sink;
    int delivered = 0;
    VideoFrameDelivery delivery(&receiver, &sink, [&](const QVideoFrame &) { ++delivered; },
                                VideoFrameDelivery::Dispatch::Queued);
    const QVideoFrame frames[2] = {yuvFrame(64, 32), yuvFrame(64, 32)};
    int i = 0;
    for (auto _ : state) {
        sink.setVideoFrame(frames[++i & 1]);
        // Every event the frame posted is handled within the iteration, so none piles up and
        // each iteration pays for exactly one hand-over.
        QCoreApplication::sendPostedEvents();
    }
    state.counters["delivered"] = delivered;
    if (delivered != state.iterations())
        state.SkipWithError("a frame was not delivered within its iteration");
}
BENCHMARK(BM_FrameDeliveryQueued);

double cpuMilliseconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One envelope analysis: wall time from the request to the result, and the processor time of
// the threads that did the work (the worker and the decoder's threads: the whole process less
// the main thread, which only sleeps in its event loop meanwhile).
void BM_VisibleBoundsEnvelope3s(benchmark::State &state)
{
    const QString clip = QStringLiteral(HOVERKIN_MEDIA_FIXTURE_DIR "/sweep3s.mp4");
    int round = 0;
    double workerCpu = 0, mainCpu = 0;
    for (auto _ : state) {
        QTemporaryDir cache;
        AnimationVisibleBounds service(cache.path());
        const QByteArray key = "bench-" + QByteArray::number(round++);
        const double process0 = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
        const double main0 = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
        service.requestAnalysis("bench", key, {clip}, AnimationVisibleBounds::Envelope);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!VisibleBoundsTestAccess::busy(service))
                loop.quit();
        });
        check.start(20);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        const double mainUsed = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - main0;
        workerCpu += cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - mainUsed;
        mainCpu += mainUsed;
        if (!service.requestAnalysis("bench", key, {clip}, AnimationVisibleBounds::Envelope).complete)
            state.SkipWithError("analysis did not complete");
    }
    state.counters["worker_cpu_ms"] = benchmark::Counter(workerCpu, benchmark::Counter::kAvgIterations);
    state.counters["main_cpu_ms"] = benchmark::Counter(mainCpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VisibleBoundsEnvelope3s)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
