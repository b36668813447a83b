/*
 * Installs a handler for fatal signals that writes a crash report using only buffers and
 * descriptors prepared ahead of time, so the handler itself allocates nothing. arm() disarms,
 * takes over the directory descriptors, copies the file name, magic, fixed header and end marker
 * into the static CrashState, maps an alternate stack once, then re-arms and installs
 * crashHandler. On a signal, the first thread to claim g_crashingThread writes the report into the
 * new directory, appends up to 1 MiB of session.json, fsyncs, and renames the file into the
 * pending directory. Other crashing threads sleep until the writer ends the process, and observe()
 * reports whether SIGSEGV still points at crashHandler.
 */
#include "CrashSignalHandler.h"

#include <platform/CrashReportDatabase.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pawsel::platform::crashsignal {

namespace {

// arm installs the handler for every signal in this list, but observe checks only SIGSEGV.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// copyText needs each text to be strictly shorter than its buffer so the terminator fits; a
// fixedHeader of 8192 bytes or more makes arm fail.
constexpr size_t MaxHeader = 8192;
// At most this many bytes of session.json go into a report; any longer file is cut at exactly this
// count.
constexpr size_t MaxAttachment = 1024 * 1024;
constexpr size_t AlternateStackSize = 256 * 1024;

// Filled by arm before g_armed turns true, so the handler only reads fixed-size static storage;
// copyBuffer is the read buffer for the attachment, which keeps it off the possibly small signal
// stack.
struct CrashState
{
    // A descriptor of -1 means none; arm closes the old descriptors before storing the new ones it
    // takes over.
    int newDirectoryFd = -1;
    int pendingDirectoryFd = -1;
    int runDirectoryFd = -1;
    // Holds uuid + ".crash" and is used as the same name in both the new and the pending
    // directory.
    char fileName[64] = {};
    char magic[64] = {};
    size_t magicLength = 0;
    char header[MaxHeader] = {};
    size_t headerLength = 0;
    char endMarker[64] = {};
    size_t endMarkerLength = 0;
    char copyBuffer[4096] = {};
};

constexpr int OtherThreadWaitSeconds = 10;

CrashState g_state;
// The handler still claims the writer slot while this is false, but it writes nothing.
std::atomic<bool> g_armed{false};
// The thread that writes the report; 0 until a crash.
std::atomic<long> g_crashingThread{0};

// Retries on EINTR and advances past partial writes; on any other error it stops without reporting
// it, so the report is simply shorter.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Formats the number by hand from the end of a stack buffer rather than calling printf-style code.
// For example, key "signal=" and value 11 fill the buffer backwards as '\n', '1', '1' and write
// "signal=11\n".
void writeLine(int fd, const char *key, long long value)
{
    char text[48];
    size_t at = sizeof(text);
    text[--at] = '\n';
    const bool negative = value < 0;
    // Unsigned subtraction yields the magnitude of LLONG_MIN without signed overflow.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        text[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && at > 1);
    if (negative)
        text[--at] = '-';
    writeAll(fd, key, std::strlen(key));
    writeAll(fd, text + at, sizeof(text) - at);
}

// Writes in a fixed order: magic, created, signal, pid, header, attachment, end marker. The file
// reaches the pending directory only after fsync, so the pending directory never holds a
// half-written report.
void writeReport(int signalNumber)
{
    CrashState &s = g_state;
    const int fd = ::openat(s.newDirectoryFd, s.fileName,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail if the name already exists, and then nothing is written; the
    // handler still goes on to the default action.
    if (fd < 0)
        return;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeAll(fd, s.magic, s.magicLength);
    writeLine(fd, "created=", static_cast<long long>(now.tv_sec));
    writeLine(fd, "signal=", signalNumber);
    writeLine(fd, "pid=", static_cast<long long>(::getpid()));
    writeAll(fd, s.header, s.headerLength);
    if (s.runDirectoryFd >= 0) {
        const int attachment = ::openat(s.runDirectoryFd, "session.json",
                                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // Only a regular file travels: no link is followed (O_NOFOLLOW), a FIFO never blocks
        // (O_NONBLOCK) and a device is never read.
        struct stat attachmentInfo {};
        // On an fstat failure or a non-regular file, the descriptor is closed and the end marker
        // follows the header directly.
        if (attachment >= 0 && (::fstat(attachment, &attachmentInfo) != 0 || !S_ISREG(attachmentInfo.st_mode))) {
            ::close(attachment);
        } else if (attachment >= 0) {
            size_t copied = 0;
            while (copied < MaxAttachment) {
                const ssize_t got = ::read(attachment, s.copyBuffer, sizeof(s.copyBuffer));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                // Clamps the final chunk. For example, with copied = 1,046,528 (1 MiB minus 2048)
                // and got = 4096, take is 2048, copied reaches the cap and the loop ends.
                const size_t take = static_cast<size_t>(got) < MaxAttachment - copied
                    ? static_cast<size_t>(got)
                    : MaxAttachment - copied;
                writeAll(fd, s.copyBuffer, take);
                copied += take;
            }
            ::close(attachment);
        }
    }
    // Written after everything else, so a report that was cut off mid-write lacks it.
    writeAll(fd, s.endMarker, s.endMarkerLength);
    ::fsync(fd);
    ::close(fd);
    // If the rename fails, the finished report stays in the new directory under the same name.
    if (::renameat(s.newDirectoryFd, s.fileName, s.pendingDirectoryFd, s.fileName) == 0)
        ::fsync(s.pendingDirectoryFd); // the report's new name survives a power loss too
}

// A thread that faults again inside writeReport finds first == self, so it skips both writing and
// waiting and goes straight to the default action.
void crashHandler(int signalNumber, siginfo_t *info, void *)
{
    const long self = ::syscall(SYS_gettid);
    long first = 0;
    // The slot is claimed even when the handler is not armed, so that later crashing threads wait
    // instead of dying at once.
    if (g_crashingThread.compare_exchange_strong(first, self)) {
        if (g_armed.load())
            writeReport(signalNumber);
    } else if (first != self) {
        // Another thread is writing the report and ends the process when it is done; dying
        // now would cut its report short. Waiting is bounded in case that writer is stuck.
        for (int second = 0; second < OtherThreadWaitSeconds; ++second) {
            timespec pauseFor {1, 0};
            ::nanosleep(&pauseFor, nullptr);
        }
    }
    // Die of the same signal: the default action, raised again for sent signals; a fault
    // returns and happens again under the default action.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signalNumber, &defaults, nullptr);
    // A si_code of zero or less marks a signal sent by kill, raise or a similar call, which will
    // not recur by itself, so it is raised again. A hardware fault returns and re-runs the
    // faulting instruction, which now meets the default action.
    if (!info || info->si_code <= 0 || signalNumber == SIGABRT)
        ::raise(signalNumber);
}

// Returns false and leaves length unset when the text does not fit; the length pointer is
// optional.
bool copyText(char *target, size_t capacity, size_t *length, const QByteArray &text)
{
    if (static_cast<size_t>(text.size()) >= capacity)
        return false;
    std::memcpy(target, text.constData(), static_cast<size_t>(text.size()));
    target[text.size()] = '\0';
    if (length)
        *length = static_cast<size_t>(text.size());
    return true;
}

// Resets the descriptor to -1 so that a later call cannot close the same number twice.
void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The request's descriptors are taken over even when arm later returns false. In that case g_armed
// stays false, so any handler installed by an earlier arm stays in place but writes nothing.
bool arm(ArmRequest request, bool *alternateStackReady)
{
    // Hold off a crash while the state is replaced; it then dies without a report.
    g_armed.store(false);
    CrashState &s = g_state;
    closeIfOpen(s.newDirectoryFd);
    closeIfOpen(s.pendingDirectoryFd);
    closeIfOpen(s.runDirectoryFd);
    s.newDirectoryFd = request.newDirectoryFd;
    s.pendingDirectoryFd = request.pendingDirectoryFd;
    s.runDirectoryFd = request.runDirectoryFd;
    const bool texts = copyText(s.fileName, sizeof(s.fileName), nullptr, request.uuid + ".crash")
        && copyText(s.magic, sizeof(s.magic), &s.magicLength, CrashReportDatabase::headerMagic())
        && copyText(s.header, sizeof(s.header), &s.headerLength, request.fixedHeader)
        && copyText(s.endMarker, sizeof(s.endMarker), &s.endMarkerLength, CrashReportDatabase::endMarker());
    if (!texts || s.newDirectoryFd < 0 || s.pendingDirectoryFd < 0)
        return false;

    bool stackReady = false;
    // Static, so the stack is mapped once per process and reused by later arms; sigaltstack
    // applies only to the calling thread.
    static void *alternateStack = nullptr;
    if (!alternateStack) {
        void *memory = ::mmap(nullptr, AlternateStackSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        alternateStack = memory == MAP_FAILED ? nullptr : memory;
    }
    if (alternateStack) {
        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = AlternateStackSize;
        // If mmap failed, arm still goes on and the handler runs on the ordinary stack of the
        // faulting thread.
        stackReady = ::sigaltstack(&stack, nullptr) == 0;
    }
    if (alternateStackReady)
        *alternateStackReady = stackReady;

    // Cleared before arming so that a crash after a re-arm can claim the writer slot again.
    g_crashingThread.store(0);
    g_armed.store(true);
    struct sigaction action {};
    action.sa_sigaction = &crashHandler;
    // SA_ONSTACK lets the handler run after a stack overflow, provided the thread has an alternate
    // stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : CrashSignals) {
        // A failure here leaves the signals handled before it installed, but disarmed.
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            g_armed.store(false);
            return false;
        }
    }
    return true;
}

// g_armed is read first, so a disarmed state reports NotArmed whatever handler is installed.
Observation observe()
{
    if (!g_armed.load())
        return Observation::NotArmed;
    struct sigaction current {};
    if (::sigaction(SIGSEGV, nullptr, &current) != 0)
        return Observation::Failed;
    return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &crashHandler
        ? Observation::Installed
        : Observation::Replaced;
}

} // namespace pawsel::platform::crashsignal
