// Stand-in processes for the notifier tests.
//   hold <lock file>      takes the lock, prints "locked", holds it until standard input closes
//   wait                  prints "ready" and sleeps until killed
//   print <text>          prints the text and exits 0
//   exit <code> <text>    prints the text and exits with the code
//   hang                  never answers
//   flood                 prints more than 64 KiB
#include <foundation/ProcessLockFile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 64;
    const std::string mode = argv[1];
    if (mode == "hold" && argc == 3) {
        ProcessLockFile lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock()) {
            std::puts("busy");
            std::fflush(stdout);
            return 1;
        }
        std::puts("locked");
        std::fflush(stdout);
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    if (mode == "wait") {
        std::puts("ready");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (mode == "print" && argc == 3) {
        std::fputs(argv[2], stdout);
        return 0;
    }
    if (mode == "exit" && argc == 4) {
        std::fputs(argv[3], stdout);
        return std::atoi(argv[2]);
    }
    if (mode == "hang") {
        for (;;)
            ::pause();
    }
    if (mode == "flood") {
        std::string text = "{\"schema\":1,\"pad\":\"" + std::string(70000, 'x') + "\"}";
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return 64;
}
