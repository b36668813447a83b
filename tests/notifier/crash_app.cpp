// A stand-in for the main program in whole-run tests: opens a run with the real diagnostics
// recorder and crash capture, writes a few log lines, prints its run directory and waits for a
// command on standard input: "crash" dies of a segmentation fault, "exit" ends normally.
// Arguments: <data root> [crash-when-watched | watched-exit <notifier program>]: the first waits
// for a notifier's "notifier.ready" in its run directory and then crashes; the second starts the
// notifier to watch itself (the main program's handshake) and ends normally.
// Run it with the sanitizers' own crash handling switched off.
#include <foundation/LocalDiagnostics.h>
#include <platform/CrashNotifier.h>
#include <platform/LocalCrashCapture.h>

#include <QElapsedTimer>
#include <QThread>

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4)
        return 2;
    const std::string mode = argc >= 3 ? argv[2] : "";
    auto capture = std::make_shared<LocalCrashCapture>();
    LocalDiagnostics recorder(QString::fromLocal8Bit(argv[1]),
                              QJsonObject{{QStringLiteral("app_version"), QStringLiteral("1.7.3")},
                                          {QStringLiteral("build_id"), QStringLiteral("277")}});
    if (!recorder.available())
        return 4;
    const QString run = recorder.directory();
    const bool started = capture->start(QFileInfo(run).absolutePath(), run,
                                        QJsonObject{{QStringLiteral("app_version"), QStringLiteral("1.7.3")}}, {});
    recorder.setCaptureHealthProbe([capture] { return capture->health(); });
    recorder.stage(started ? QStringLiteral("crash_capture_ready") : QStringLiteral("crash_capture_unavailable"));
    recorder.setSignedIn(false);
    for (int i = 0; i < 20; ++i)
        qWarning("event=test_line n=%d access_token=secret-%d", i, i);
    recorder.flush();
    std::printf("%s\n", run.toLocal8Bit().constData());
    std::fflush(stdout);
    if (!started)
        return 3;
    if (mode == "crash-when-watched") {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(run + QStringLiteral("/notifier.ready")) && waited.elapsed() < 60000)
            QThread::msleep(10);
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile int *>(address) = 1;
    }
    if (mode == "watched-exit" && argc == 4) {
        const bool ready = CrashNotifier::start(run, QString::fromLocal8Bit(argv[3]));
        std::printf("%s\n", ready ? "ready" : "not-ready");
        std::fflush(stdout);
        recorder.finish(QStringLiteral("normal_exit"), 0);
        return 0;
    }
    char command[32] = {};
    if (!std::fgets(command, sizeof command, stdin))
        return 5;
    if (std::strncmp(command, "crash", 5) == 0) {
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile int *>(address) = 1;
    }
    recorder.finish(QStringLiteral("normal_exit"), 0);
    return 0;
}
