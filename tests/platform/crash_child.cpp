// Arms crash capture like the program's start does, then crashes the way it is asked to.
// Arguments: <diagnostics dir> <run dir> <segv|abort|bus|fpe|ill|exit>
#include <platform/LocalCrashCapture.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    LocalCrashCapture capture;
    const bool started = capture.start(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                       QJsonObject{{QStringLiteral("app_version"), QStringLiteral("1.7.3")},
                                                   {QStringLiteral("build_id"), 277}},
                                       {});
    std::printf("%s\n", QJsonDocument(capture.health()).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    if (!started)
        return 3;
    const char *mode = argv[3];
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
    }
    return 0;
}
