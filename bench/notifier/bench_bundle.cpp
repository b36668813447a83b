// Building the diagnostic bundle of a run with 20 MiB of logs (twenty 1 MiB parts, the log
// budget of the send coordinator), a 4 MiB crash dump and the usual evidence files. Reports the
// wall time per build, the archive size and the process's peak resident memory growth: the logs
// are read into at most the log budget and the dump is streamed, never held whole.
#include <notifier/DiagnosticBundleBuilder.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

long peakResidentKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QString makeRun(const QString &root)
{
    const QString run = root + QStringLiteral("/run-20260303T090000000-00000000-0000-4000-8000-000000000001");
    QDir().mkpath(run);
    writeFile(run + QStringLiteral("/session.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("run_id"), QStringLiteral("20260303T090000000-00000000-0000-4000-8000-000000000001")},
                                        {QStringLiteral("app_version"), QStringLiteral("1.7.3")},
                                        {QStringLiteral("outcome"), QStringLiteral("running")}})
                  .toJson(QJsonDocument::Compact));
    QRandomGenerator random(7);
    for (int part = 1; part <= 20; ++part) {
        QByteArray text;
        text.reserve(1 << 20);
        int line = 0;
        while (text.size() < (1 << 20) - 200) {
            text += "2026-03-03T09:00:00.000Z W quillorin.network {\"event\":\"api.request.completed\",\"op_id\":\""
                + QByteArray::number(line++, 36) + "\",\"status\":200,\"duration_ms\":"
                + QByteArray::number(random.bounded(900)) + ",\"user_id\":\"u" + QByteArray::number(random.bounded(99999))
                + "\",\"url\":\"https://api.example.test/p?token=abc\"}\n";
        }
        writeFile(run + QStringLiteral("/part-%1.log").arg(part, 6, 10, QLatin1Char('0')), text);
    }
    QByteArray dump(4 << 20, Qt::Uninitialized);
    for (char &byte : dump)
        byte = char(random.bounded(256));
    writeFile(run + QStringLiteral("/dump.bin"), dump);
    writeFile(run + QStringLiteral("/last-alive.json"), R"({"schema":1,"observed_at":"2026-03-03T09:10:00.000Z","clock_reliable":true})");
    return run;
}

void buildBundleOf20MiBLogs(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString run = makeRun(dir.path());
    const long before = peakResidentKib();
    const std::atomic<bool> cancel{false};
    qint64 bytes = 0;
    for (auto _ : state) {
        const DiagnosticBundleBuilder::Result result =
            DiagnosticBundleBuilder::build(run, run + QStringLiteral("/dump.bin"), cancel, {}, {});
        if (!result.error.isEmpty()) {
            state.SkipWithError(result.error.toUtf8().constData());
            break;
        }
        bytes = result.bytes;
        state.PauseTiming();
        QFile::remove(result.path);
        state.ResumeTiming();
    }
    state.counters["archive_bytes"] = double(bytes);
    state.counters["peak_rss_growth_kib"] = double(peakResidentKib() - before);
    state.counters["log_bytes"] = double(20 << 20);
}
BENCHMARK(buildBundleOf20MiBLogs)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
