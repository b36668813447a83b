// Cost of the telemetry work done on the calling thread: scrubbing a request or response body,
// and recording one event (filtering, scrubbing, presentation and the hand-over to the export
// queue). Exports run on the batch worker and the network thread, never on the caller.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QThread>

#include <chrono>
#include <thread>

#include <telemetry/AppTelemetry.h>
#include <telemetry/TelemetryContext.h>
#include <telemetry/TelemetryPrivacy.h>

namespace {

// A backend-like JSON body of about 4 KiB with a mix of plain and sensitive members.
QByteArray bodyOf4KiB()
{
    QJsonArray pets;
    QByteArray json;
    for (int i = 0; json.size() < 4096; ++i) {
        pets.append(QJsonObject{{"pet_id", QStringLiteral("pet-%1").arg(i)},
                                {"pet_name", QStringLiteral("Mochi %1").arg(i)},
                                {"species", "cat"},
                                {"avatar_status", 3},
                                {"owner_phone", "13812345678"},
                                {"note", "see https://cdn.example.invalid/a/b.png for the key frame"},
                                {"access_token", "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl"}});
        json = QJsonDocument(QJsonObject{{"code", 0}, {"message", "ok"}, {"data", QJsonObject{{"pets", pets}}}})
                   .toJson(QJsonDocument::Compact);
    }
    return json;
}

void BM_ScrubResponseBody4KiB(benchmark::State &state)
{
    const QByteArray body = bodyOf4KiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(TelemetryPayload::capture(body, QStringLiteral("response")));
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_ScrubResponseBody4KiB);

void BM_ScrubRequestBody4KiB(benchmark::State &state)
{
    const QByteArray body = bodyOf4KiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(TelemetryPayload::capture(body, QStringLiteral("request")));
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_ScrubRequestBody4KiB);

// The telemetry and its network manager live on their own thread, as they do on the GUI thread
// of the program; the benchmark thread records like any other thread. The endpoint is a
// loopback port nobody listens on, so exports fail at once and the queue drains quickly.
class Rig
{
public:
    Rig()
    {
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                QTcpServer probe;
                probe.listen(QHostAddress::LocalHost, 0);
                const quint16 port = probe.serverPort();
                probe.close();
                AppTelemetry::Config config = AppTelemetry::packagedConfig(true);
                config.endpoint = QUrl(QStringLiteral("https://127.0.0.1:%1/v1/logs").arg(port));
                config.maxQueue = 1000;
                config.scheduleDelayMs = 1;
                m_context->setAccount(QStringLiteral("user-1"), QString());
                m_context->setPets(QStringLiteral("user-1"), {{QStringLiteral("pet-1"), QStringLiteral("Mochi")}});
                m_telemetry = new AppTelemetry(config, nullptr, nullptr, m_context);
            },
            Qt::BlockingQueuedConnection);
    }

    ~Rig()
    {
        QMetaObject::invokeMethod(&m_anchor, [this] { delete m_telemetry; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    AppTelemetry &telemetry() { return *m_telemetry; }

    void drain()
    {
        while (m_telemetry->pendingCount() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    QThread m_thread;
    QObject m_anchor;
    std::shared_ptr<TelemetryContext> m_context = std::make_shared<TelemetryContext>();
    AppTelemetry *m_telemetry = nullptr;
};

void BM_RecordEvent(benchmark::State &state)
{
    Rig rig;
    const QJsonObject fields{{"op_id", "1f"},
                             {"pet_id", "pet-1"},
                             {"stage", "download"},
                             {"elapsed_ms", 42},
                             {"result", "failed"},
                             {"message", "download of /home/alice/pets/a.mp4 failed: token=abc"},
                             {"category", "quillorin.storage"}};
    for (auto _ : state) {
        rig.telemetry().record(QStringLiteral("resource_download_failed"), fields, QtWarningMsg);
        if (rig.telemetry().pendingCount() >= 900) {
            state.PauseTiming();
            rig.drain();
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = double(rig.telemetry().droppedCount());
}
BENCHMARK(BM_RecordEvent)->UseRealTime();

void BM_CaptureLogIgnored(benchmark::State &state)
{
    Rig rig;
    const QString line = QStringLiteral(R"({"event":"frame_presented","op_id":"2"})");
    for (auto _ : state)
        rig.telemetry().captureLog(QtInfoMsg, QStringLiteral("quillorin.render"), line);
}
BENCHMARK(BM_CaptureLogIgnored);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
