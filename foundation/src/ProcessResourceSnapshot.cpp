/*
 * Gathers a resource sample for the current process from Linux /proc: open descriptor count,
 * memory from /proc/self/status and thread count from /proc/self/stat. A failed read records an
 * errno under an *_error key instead of a value. user and gdi are always reported as unsupported.
 * elevated compares a sample with the previous one to decide when the diagnostics sampler switches
 * to fast sampling.
 */
#include <foundation/ProcessResourceSnapshot.h>

#include "DiagnosticsFiles.h"

#include <QByteArrayList>

#include <cerrno>
#include <dirent.h>
#include <limits>
#include <optional>

const int ProcessResourceSnapshot::UnsupportedError = ENOTSUP;

namespace {

constexpr qsizetype procReadLimit = 64 * 1024;

// Reads a /proc file; an errno value on failure.
std::optional<QByteArray> readProc(const char *path, int *error)
{
    // Cleared so a stale value is not reported; a failure that leaves errno at 0 is reported as
    // EIO.
    errno = 0;
    auto data = diagnostics_files::readHead(QString::fromLatin1(path), procReadLimit);
    if (!data)
        *error = errno != 0 ? errno : EIO;
    return data;
}

// Parses an unsigned decimal that fits in a signed 64-bit value.
std::optional<qint64> parseCount(const QByteArray &text)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    // Values above qint64's maximum are rejected so the cast cannot make them negative.
    if (!ok || value > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<qint64>(value);
}

// "<Key>:   1234 kB" of /proc/self/status, in bytes.
std::optional<qint64> statusBytes(const QByteArray &status, const QByteArray &key)
{
    // Example: "VmRSS:   2048 kB" gives 2,097,152. A value without " kB", or one that overflows
    // when multiplied by 1024, gives no value.
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith(key + ':'))
            continue;
        QByteArray value = line.mid(key.size() + 1).trimmed();
        if (!value.endsWith(" kB"))
            return std::nullopt;
        const auto kib = parseCount(value.chopped(3));
        if (!kib || *kib > std::numeric_limits<qint64>::max() / 1024)
            return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

void addFileDescriptors(QJsonObject &sample)
{
    errno = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) {
        sample.insert(QStringLiteral("handles_error"), errno != 0 ? errno : EIO);
        return;
    }
    qint64 count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Skips "." and ".."; every other entry is one open descriptor.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // The directory stream's own descriptor is not one of the process's handles.
    sample.insert(QStringLiteral("handles"), static_cast<double>(count > 0 ? count - 1 : 0));
}

double counter(const QJsonObject &sample, const char *key)
{
    // Missing or non-numeric keys count as 0, so an *_error sample never looks elevated on that
    // counter.
    return sample.value(QLatin1StringView(key)).toDouble(0);
}

} // namespace

QJsonObject ProcessResourceSnapshot::memoryFromStatus(const QByteArray &status)
{
    const auto anon = statusBytes(status, "RssAnon");
    const auto swap = statusBytes(status, "VmSwap");
    const auto rss = statusBytes(status, "VmRSS");
    // Swap may be absent and counts as 0, but RssAnon and VmRSS are required and their sum must
    // not overflow.
    if (!anon || !rss || (swap && *swap > std::numeric_limits<qint64>::max() - *anon))
        return {{QStringLiteral("memory_error"), ENODATA}};
    return {{QStringLiteral("private_bytes"), static_cast<double>(*anon + swap.value_or(0))},
            {QStringLiteral("working_bytes"), static_cast<double>(*rss)}};
}

QJsonObject ProcessResourceSnapshot::threadsFromStat(const QByteArray &stat)
{
    // The command name in parentheses may hold blanks and parentheses: fields are counted
    // after its last ")". Field 20 of the line (num_threads) is the 18th after the name.
    const qsizetype close = stat.lastIndexOf(')');
    // With "42 (a (b)) S 1 ...", counting starts at "S" (field 3), so index 17 is field 20.
    const QByteArrayList fields = close < 0 ? QByteArrayList{} : stat.mid(close + 2).split(' ');
    const auto threads = fields.size() > 17 ? parseCount(fields.at(17)) : std::nullopt;
    // A count of zero or below is treated as unreadable like a missing one.
    if (!threads || *threads <= 0)
        return {{QStringLiteral("threads_error"), ENODATA}};
    return {{QStringLiteral("threads"), static_cast<double>(*threads)}};
}

QJsonObject ProcessResourceSnapshot::collect()
{
    QJsonObject sample;
    sample.insert(QStringLiteral("time"), diagnostics_files::utcNow());
    addFileDescriptors(sample);
    sample.insert(QStringLiteral("user_error"), UnsupportedError);
    sample.insert(QStringLiteral("gdi_error"), UnsupportedError);
    auto merge = [&sample](const QJsonObject &members) {
        for (auto it = members.begin(); it != members.end(); ++it)
            sample.insert(it.key(), it.value());
    };
    // Each read sets error only on failure, and that branch uses it at once, so one variable
    // serves both.
    int error = 0;
    if (const auto status = readProc("/proc/self/status", &error))
        merge(memoryFromStatus(*status));
    else
        sample.insert(QStringLiteral("memory_error"), error);
    if (const auto stat = readProc("/proc/self/stat", &error))
        merge(threadsFromStat(*stat));
    else
        sample.insert(QStringLiteral("threads_error"), error);
    return sample;
}

bool ProcessResourceSnapshot::elevated(const QJsonObject &current, const QJsonObject &previous)
{
    // Absolute limits: 1000 user or gdi, 4000 handles, or 1 GiB private memory.
    if (counter(current, "user") >= 1000 || counter(current, "gdi") >= 1000 || counter(current, "handles") >= 4000
        || counter(current, "private_bytes") >= 1073741824.0)
        return true;
    // With no previous sample only the absolute limits apply; otherwise growth of 100 user or 128
    // MiB private memory also counts.
    if (previous.isEmpty())
        return false;
    return counter(current, "user") - counter(previous, "user") >= 100
           || counter(current, "private_bytes") - counter(previous, "private_bytes") >= 134217728.0;
}
