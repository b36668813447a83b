// Media hot paths: one opacity query on a video frame (the 33 ms hit test), the overhead of
// handing one frame from a sink to its consumer, and the wall time of one visible-bounds
// analysis of a three-second clip.

#include <media/AnimationVisibleBounds.h>
#include <media/PetFrameHitTest.h>
#include <media/VideoFrameDelivery.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include <cstring>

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
        QCoreApplication::sendPostedEvents(&receiver);
    }
    state.counters["delivered"] = delivered;
}
BENCHMARK(BM_FrameDeliveryQueued);

void BM_VisibleBoundsEnvelope3s(benchmark::State &state)
{
    const QString clip = QStringLiteral(HOVERKIN_MEDIA_FIXTURE_DIR "/sweep3s.mp4");
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir cache;
        AnimationVisibleBounds service(cache.path());
        const QByteArray key = "bench-" + QByteArray::number(round++);
        QElapsedTimer timer;
        timer.start();
        bool complete = false;
        while (!complete && timer.elapsed() < 60000) {
            complete = service.requestAnalysis("bench", key, {clip}, AnimationVisibleBounds::Envelope).complete;
            if (!complete)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (!complete)
            state.SkipWithError("analysis did not complete");
    }
}
BENCHMARK(BM_VisibleBoundsEnvelope3s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
