#include <foundation/DiagnosticLog.h>
#include <foundation/LocalDiagnostics.h>
#include <foundation/LogCategories.h>

#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString oneKibLine()
{
    QString line = QStringLiteral("GET https://api.example.test/digital-pet/api/v1/pets?page=2&token=abc "
                                  "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload phone 13812345678 "
                                  "path C:\\Users\\someone\\AppData\\Local /home/someone/.cache ");
    while (line.size() < 1024)
        line += QStringLiteral("plain diagnostic text without secrets, ");
    return line.left(1024);
}

void sanitizeOneKib(benchmark::State &state)
{
    const QString line = oneKibLine();
    for (auto _ : state)
        benchmark::DoNotOptimize(DiagnosticLog::sanitize(line));
}
BENCHMARK(sanitizeOneKib);

void eventMessageTenFields(benchmark::State &state)
{
    QJsonObject fields;
    for (int i = 0; i < 5; ++i)
        fields.insert(QStringLiteral("text_%1").arg(i), QStringLiteral("value number %1").arg(i));
    for (int i = 0; i < 4; ++i)
        fields.insert(QStringLiteral("count_%1").arg(i), i * 1000);
    fields.insert(QStringLiteral("ok"), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(DiagnosticLog::eventMessage(QStringLiteral("clip_loaded"), QStringLiteral("1z"), fields));
}
BENCHMARK(eventMessageTenFields);

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

// What a logging thread pays for each `logOnce()` captured by the recorder (queued for the writer).
template<typename Log>
void underRecorder(benchmark::State &state, Log logOnce)
{
    QTemporaryDir dataRoot;
    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    {
        LocalDiagnostics::Limits limits;
        limits.queueLimit = 1 << 20;
        LocalDiagnostics recorder(dataRoot.path(), {}, limits);
        for (auto _ : state)
            logOnce();
    }
    qInstallMessageHandler(previous);
}

// One structured info line.
void capturedLogLine(benchmark::State &state)
{
    const QString line = DiagnosticLog::eventMessage(QStringLiteral("frame_ready"), QStringLiteral("1"),
                                                     {{QStringLiteral("clip"), QStringLiteral("Standby_1")},
                                                      {QStringLiteral("generation"), 7}});
    underRecorder(state, [&line] { qCInfo(quillorinRenderLog).noquote() << line; });
}
BENCHMARK(capturedLogLine);

Q_LOGGING_CATEGORY(benchRenderLoop, "bench.scenegraph.time.renderloop")

// A plain debug line of a high-rate Qt category (the render loop's timings).
void capturedPlainDebugLine(benchmark::State &state)
{
    underRecorder(state, [] {
        qCDebug(benchRenderLoop, "Frame rendered with 'basic' renderloop in %dms, sync=%d, render=%d, swap=%d - "
                                 "(on render thread)", 3, 1, 1, 0);
    });
}
BENCHMARK(capturedPlainDebugLine);

} // namespace

BENCHMARK_MAIN();
