// Backend client benchmarks: decoding a catalog reply of 100 pets, one analytics enqueue with its
// persistence, and a download from the local fake backend (throughput and the growth of the
// resident set while it runs, which must not follow the body's size).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <FakeBackend.h>
#include <services/AnalyticsService.h>
#include <services/ApiClient.h>

namespace {

// Builds a compact reply envelope whose data holds a pets array and a capacity block; each pet
// carries five clips with an rgb and an alpha path, so catalogReply(100) yields 100 pet objects
// and 1000 path strings.
QByteArray catalogReply(int pets)
{
    QJsonArray list;
    for (int i = 0; i < pets; ++i) {
        QJsonObject videos;
        for (const char *clip : {"Standby_1", "Standby_2", "Connect_1", "Base_5", "Interaction_2_handshake"})
            videos.insert(QString::fromLatin1(clip),
                          QJsonObject{{"rgb", QString("pets/%1/%2_rgb.mp4").arg(i).arg(clip)},
                                      {"alpha", QString("pets/%1/%2_alpha.mp4").arg(i).arg(clip)}});
        // The pet name holds non-ASCII characters, so decoding also has to handle multi-byte UTF-8
        // text.
        list.append(QJsonObject{{"pet_id", QString("pet-%1").arg(i)}, {"user_id", "u1"},
                                {"pet_name", QString("咪咪%1").arg(i)}, {"avatar_status", "success"},
                                {"birthday", 1700000000000.0}, {"version", 3}, {"status", 1},
                                {"videos", videos}, {"keyframes", QJsonObject{{"stretch", "k.png"}}}});
    }
    // Capacity reports used and max both equal to the pet count and available as 0.
    const QJsonObject envelope{{"code", 0}, {"message", "ok"},
                               {"data", QJsonObject{{"pets", list},
                                                    {"capacity", QJsonObject{{"used", pets}, {"max", pets}, {"available", 0}}}}}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void BM_DecodeCatalog100(benchmark::State &state)
{
    // The body is built once outside the loop, so only envelope parsing and PetListResult decoding
    // are timed.
    const QByteArray body = catalogReply(100);
    for (auto _ : state) {
        QJsonValue data;
        ApiClient::parseEnvelope(body, &data);
        const PetListResult result = PetListResult::fromJson(data.toObject());
        // Feeding the pet count to DoNotOptimize keeps the decode result alive, so the compiler
        // cannot drop the work.
        benchmark::DoNotOptimize(result.pets.size());
    }
    // Multiplying by the body size makes the report show decode throughput in bytes per second.
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeCatalog100);

// One event into a queue that holds the events of a user who is not signed in (so nothing is
// sent), rewritten to disk each time; the queue fills to its cap of 500 and stays there.
void BM_AnalyticsEnqueue(benchmark::State &state)
{
    QTemporaryDir root;
    ApiClient client;
    // With network requests disabled, the client sends nothing, so each enqueue measures only
    // queueing and the rewrite to disk.
    client.setNetworkRequestsEnabled(false);
    AnalyticsService analytics(&client, root.path(), QStringLiteral("277"));
    analytics.start(false);
    // Prefilling to MaxQueuedEvents means the timed loop measures a full queue in steady state,
    // not its growth.
    for (int i = 0; i < AnalyticsService::MaxQueuedEvents; ++i)
        analytics.recordForUser(QStringLiteral("warm"), QJsonObject{{"n", i}}, QStringLiteral("absent-user"));
    for (auto _ : state)
        analytics.recordForUser(QStringLiteral("pet_interaction"), QJsonObject{{"pet_id", "p1"}},
                                QStringLiteral("absent-user"));
    state.counters["queue"] = double(analytics.pendingEvents().size());
}
BENCHMARK(BM_AnalyticsEnqueue)->Unit(benchmark::kMicrosecond);

qint64 residentKiB()
{
    // Returns the VmRSS figure in KiB; for "VmRSS:   123456 kB", mid(6) and trimming leave "123456
    // kB", and its first field gives 123456. If the file cannot be opened or has no such line, the
    // result is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void BM_Download(benchmark::State &state)
{
    // The argument is in MiB: Arg(10) gives 10 × 1024 × 1024 = 10485760 bytes.
    const qint64 size = state.range(0) * 1024 * 1024;
    FakeBackend backend;
    if (!backend.start()) {
        state.SkipWithError("no certificate for the local backend (openssl)");
        return;
    }
    FakeBackend::trustCertificate();
    // Every GET to the download path answers with a generated body of exactly size bytes.
    backend.always("GET", "/api/v1/fs/s3/download", FakeBackend::Reply::generated(size));
    ApiClient client;
    client.setBaseUrlOverride(backend.baseUrl());
    client.setAccessToken(QStringLiteral("token"));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("download.bin"));
    // The peak is kept across all iterations and is never reset between them.
    qint64 peakGrowthKiB = 0;
    for (auto _ : state) {
        const qint64 startKiB = residentKiB();
        bool done = false;
        QString path;
        QTimer sampler;
        // The 5 ms timer only fires while processEvents runs below, so memory is sampled only
        // during the download wait.
        QObject::connect(&sampler, &QTimer::timeout, [&] { peakGrowthKiB = qMax(peakGrowthKiB, residentKiB() - startKiB); });
        sampler.start(5);
        client.downloadAuthenticatedToFile(QStringLiteral("/api/v1/fs/s3/download?fileName=big"), target,
                                           [&](const QString &p, const AppError &) {
                                               path = p;
                                               done = true;
                                           });
        // Each wait blocks up to 50 ms for new events and loops until the callback sets done;
        // there is no overall time limit.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        sampler.stop();
        // An empty path or a file size that differs from the requested size stops the benchmark as
        // failed.
        if (path.isEmpty() || QFile(path).size() != size) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_growth_MiB"] = double(peakGrowthKiB) / 1024.0;
}
// Three fixed iterations in wall-clock time, because the work is network and disk I/O on the event
// loop, not CPU.
BENCHMARK(BM_Download)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The application object gives the event loop that QTimer and the download callbacks depend
    // on.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
