/*
 * Wraps POSIX calls for the diagnostics recorder, using lstat so that a symbolic link is reported
 * as itself and not as its target. It also routes atomic writes, bounded reads and checked removal
 * through the pawsel helpers. The clock helpers give a UTC wall-clock stamp built with snprintf
 * and a boot-time counter in nanoseconds and milliseconds, and the kernel thread id is cached per
 * thread. DiagnosticEvidence::save combines these: it refuses oversized JSON, a target directory
 * that is not a real directory, or a target name that is a link, and only then writes atomically.
 */
#include "DiagnosticsFiles.h"

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>
#include <foundation/DiagnosticEvidence.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace diagnostics_files {

Kind kindOf(const QString &path)
{
    struct stat st {};
    // Any lstat failure, not only a missing path, is reported as Missing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Kind::Missing;
    if (S_ISLNK(st.st_mode))
        return Kind::SymLink;
    if (S_ISREG(st.st_mode))
        return Kind::Regular;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    return Kind::Other;
}

std::optional<qint64> modifiedMs(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // The nanosecond part is truncated, not rounded: tv_sec 12 and tv_nsec 345678901 give 12345
    // ms.
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool writeAtomically(const QString &directory, const QString &name, const QByteArray &bytes)
{
    // The recorder reports its own failures: it writes under the message handler's locks.
    const pawsel::QuietPathRefusals quiet;
    return pawsel::writeFileAtomically(directory + u'/' + name, bytes, nullptr,
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::optional<QByteArray> readHead(const QString &path, qsizetype maxBytes)
{
    pawsel::FileReadResult result = pawsel::readFileHead(path, maxBytes);
    if (!result.ok())
        return std::nullopt;
    return std::move(result.bytes);
}

bool removeRegularFile(const QString &path)
{
    // Checked with lstat first, so a symbolic link, a directory or a missing path returns false
    // without any unlink call.
    if (kindOf(path) != Kind::Regular)
        return false;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

QString utcNow()
{
    // What QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) writes, without its
    // locale-aware formatting: every captured message is stamped with it.
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm utc {};
    const time_t seconds = ts.tv_sec;
    // Falls back to Qt formatting when gmtime_r fails or the year is outside 0 to 9999, which the
    // four-digit field expects.
    if (!::gmtime_r(&seconds, &utc) || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999)
        return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    char text[32];
    // The stamp is 24 characters plus the terminator, so the 32-byte buffer has room, and size is
    // the length snprintf reports.
    const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                   static_cast<int>(ts.tv_nsec / 1000000));
    return QString::fromLatin1(text, size);
}

qint64 bootTimeNs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // Seconds are scaled to nanoseconds before adding: 3 s and 500 ns give 3000000500.
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 bootTimeMs()
{
    // Integer division truncates: 2999999999 ns gives 2999 ms.
    return bootTimeNs() / 1000000;
}

qint64 currentThreadId()
{
    // Because the value is thread_local, the gettid syscall runs once per thread, and later calls
    // return the cached id.
    static thread_local const qint64 id = static_cast<qint64>(::syscall(SYS_gettid));
    return id;
}

} // namespace diagnostics_files

bool DiagnosticEvidence::save(const QString &directory, const QString &fileName, const QJsonObject &object)
{
    using namespace diagnostics_files;
    // The size is checked on the compact serialization, so MaxBytes limits the bytes actually
    // written.
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (text.size() > MaxBytes)
        return false;
    // The target name is checked with lstat, so an existing symbolic link at that name makes the
    // save fail.
    if (kindOf(directory) != Kind::Directory || isSymLink(directory + u'/' + fileName))
        return false;
    return writeAtomically(directory, fileName, text);
}
