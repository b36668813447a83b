#pragma once

#include <QByteArray>

// The crash-time writer. Everything it needs is prepared by arm(); the signal handler itself
// only uses async-signal-safe calls (openat, read, write, fsync, close, renameat, sigaction,
// raise, clock_gettime, getpid, gettid, nanosleep).
namespace pawsel::platform::crashsignal {

struct ArmRequest
{
    int newDirectoryFd = -1;     // where the report is written first
    int pendingDirectoryFd = -1; // where the finished report is renamed to
    int runDirectoryFd = -1;     // holds "session.json"; -1 when the run directory is missing
    QByteArray uuid;             // the report's file name without ".crash"
    QByteArray fixedHeader;      // header lines after "pid=", up to and including the blank line
};

// Takes over the descriptors (closing those of an earlier arm), installs the handler for
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT and sets up the alternate signal stack of the
// calling thread. Returns false when a handler could not be installed.
bool arm(ArmRequest request, bool *alternateStackReady);

enum class Observation { NotArmed, Installed, Replaced, Failed };

// Whether the handler is still the one installed for SIGSEGV; no lock, no allocation.
Observation observe();

} // namespace pawsel::platform::crashsignal
