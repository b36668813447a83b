#pragma once

#include <QJsonObject>

// Resource counters of the running process, read for the diagnostics recorder's samples.
// Members of a sample (each counter has either its value or its error member):
//   "time"                            UTC time of the sample
//   "handles" / "handles_error"       open file descriptors of the process (/proc/self/fd)
//   "user" / "user_error"             window-system objects: no counterpart here, always
//   "gdi" / "gdi_error"               "..._error" = UnsupportedError
//   "private_bytes", "working_bytes"  private anonymous memory (RssAnon + VmSwap) and resident
//     / "memory_error"                set size (VmRSS), from /proc/self/status
//   "threads" / "threads_error"       threads of the process (/proc/self/stat)
// Error members carry the errno value of the failed read.
class ProcessResourceSnapshot
{
public:
    ProcessResourceSnapshot() = delete;

    // Error value of counters that have no source on this platform (ENOTSUP).
    static const int UnsupportedError;

    static QJsonObject collect();

    // Readers of the kernel's texts behind collect(): the memory members (or "memory_error")
    // from /proc/self/status, the "threads" member (or "threads_error") from /proc/self/stat.
    static QJsonObject memoryFromStatus(const QByteArray &status);
    static QJsonObject threadsFromStat(const QByteArray &stat);

    // Whether resource use is high, or rising fast since the previous sample (empty when none).
    static bool elevated(const QJsonObject &current, const QJsonObject &previous);
};
