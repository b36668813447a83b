// Arms crash capture like the program's start does, then crashes the way it is asked to.
// Arguments: <diagnostics dir> <run dir> <mode>, or --data-root <root> <mode> to let the
// diagnostics recorder open the run directory and publish the capture's health first.
// Modes: segv, abort, bus, fpe, ill, stack (overflow), thread (a fault on another thread),
// threads (faults on several threads at once).
#include <foundation/LocalDiagnostics.h>
#include <platform/LocalCrashCapture.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

volatile bool g_keepGoing = true;

int recurse(int depth)
{
    volatile char pad[4096];
    pad[0] = char(depth);
    if (!g_keepGoing)
        return pad[0];
    return recurse(depth + 1) + pad[0];
}

void crash(const char *mode)
{
    if (std::strcmp(mode, "segv") == 0) {
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile int *>(address) = 1;
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "bus") == 0) {
        std::raise(SIGBUS);
    } else if (std::strcmp(mode, "fpe") == 0) {
        std::raise(SIGFPE);
    } else if (std::strcmp(mode, "ill") == 0) {
        std::raise(SIGILL);
    } else if (std::strcmp(mode, "stack") == 0) {
        recurse(0);
    } else if (std::strcmp(mode, "threads") == 0) {
        // Several threads fault at the same moment.
        static std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] {
                while (!go.load())
                    ;
                volatile std::uintptr_t address = 32;
                *reinterpret_cast<volatile int *>(address) = 1;
            });
        }
        go.store(true);
        for (std::thread &thread : threads)
            thread.join();
    } else if (std::strcmp(mode, "thread") == 0) {
        std::thread([] {
            volatile std::uintptr_t address = 24;
            *reinterpret_cast<volatile int *>(address) = 1;
        }).join();
    }
}

const QJsonObject Annotations{{QStringLiteral("app_version"), QStringLiteral("1.7.3")},
                              {QStringLiteral("build_id"), 277}};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    auto capture = std::make_shared<LocalCrashCapture>();
    std::unique_ptr<LocalDiagnostics> recorder;
    QString diagnostics = QString::fromLocal8Bit(argv[1]);
    QString run = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "--data-root") == 0) {
        recorder = std::make_unique<LocalDiagnostics>(QString::fromLocal8Bit(argv[2]), QJsonObject{});
        if (!recorder->available())
            return 4;
        run = recorder->directory();
        diagnostics = QFileInfo(run).absolutePath();
    }
    const bool started = capture->start(diagnostics, run, Annotations, {});
    if (recorder) {
        recorder->setCaptureHealthProbe([capture] { return capture->health(); });
        recorder->stage(started ? QStringLiteral("crash_capture_ready")
                                : QStringLiteral("crash_capture_unavailable"));
        recorder->flush();
    }
    std::printf("%s\n%s\n", QJsonDocument(capture->health()).toJson(QJsonDocument::Compact).constData(),
                run.toLocal8Bit().constData());
    std::fflush(stdout);
    if (!started)
        return 3;
    crash(argv[3]);
    return 0;
}
