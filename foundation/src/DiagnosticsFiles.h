#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// Small POSIX file helpers of the diagnostics recorder. Paths are never followed through a
// symbolic link where it matters: callers check with the lstat-based helpers below.
namespace diagnostics_files {

enum class Kind { Missing, Regular, Directory, SymLink, Other };

Kind kindOf(const QString &path);
inline bool isSymLink(const QString &path) { return kindOf(path) == Kind::SymLink; }

// Modification time (milliseconds since the epoch) of the path itself, not of a link target.
std::optional<qint64> modifiedMs(const QString &path);

// Writes bytes to directory/name through a new temporary file (mode 0600) renamed over the target.
bool writeAtomically(const QString &directory, const QString &name, const QByteArray &bytes);

// Reads at most maxBytes from a regular file opened without following a symbolic link.
std::optional<QByteArray> readHead(const QString &path, qsizetype maxBytes);

// Removes a file unless it is a symbolic link or not a regular file.
bool removeRegularFile(const QString &path);

// Current UTC time as ISO 8601 with milliseconds and "Z".
QString utcNow();

// Milliseconds since the system started, counting suspended time (CLOCK_BOOTTIME).
qint64 bootTimeMs();
// Nanoseconds on the same clock.
qint64 bootTimeNs();

// Kernel id of the calling thread.
qint64 currentThreadId();

} // namespace diagnostics_files
