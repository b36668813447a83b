/*
 * Builds a JSON evidence object about the current and previous system boot: the boot id, the boot
 * time, the previous boot and whether that boot ended without an orderly shutdown entry in
 * journalctl. collectNative gathers the inputs from the kernel and journalctl and passes them to
 * collectWith, which can also take a hand-built Journal. collectBounded runs this same executable
 * with --system-evidence as a child, reads at most MaxOutputBytes of its stdout within time limits
 * and accepts only a schema-1 object. A slow journal query can then only time out the child, not
 * stall the caller. Failures produce a small object whose status names the reason.
 */
#include <notifier/WindowsSystemEvidence.h>

#include <notifier/NotifierFiles.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <memory>
#include <ctime>
#include <unistd.h>

namespace {

QJsonObject failed(const char *status)
{
    // Carries only schema and status, with none of the boot fields.
    return QJsonObject{{QStringLiteral("schema"), 1}, {QStringLiteral("status"), QLatin1String(status)}};
}

QString normalizedBootId(QString id)
{
    // A dashed id ending in a newline and the same 32 hex digits without dashes, in any case,
    // normalize to the same string.
    return id.remove(QLatin1Char('-')).trimmed().toLower();
}

QString selfExecutable()
{
    // readlink neither terminates the string nor reports truncation, so a result that fills the
    // whole buffer is treated as failure.
    QByteArray executable(32768, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length <= 0 || length >= executable.size())
        return {};
    executable.truncate(length);
    return QFile::decodeName(executable);
}

} // namespace

QJsonObject WindowsSystemEvidence::parseBootList(const QByteArray &text, const QString &currentBootId)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    const QJsonArray boots = document.array();
    const QString current = normalizedBootId(currentBootId);
    int scanned = 0;
    QJsonObject found;
    qint64 previousIndex = 0;
    bool havePrevious = false;
    // journalctl lists the oldest boot first: the newest ones are at the end.
    for (qsizetype i = boots.size() - 1; i >= 0 && scanned < MaxBoots; --i) {
        // Every entry visited counts, usable or not, and the scan stops after the newest MaxBoots
        // entries.
        ++scanned;
        const QJsonObject boot = boots.at(i).toObject();
        const QString id = normalizedBootId(boot.value(QLatin1String("boot_id")).toString());
        const QJsonValue index = boot.value(QLatin1String("index"));
        const QJsonValue first = boot.value(QLatin1String("first_entry"));
        // Entries without an id or a numeric first_entry are skipped but still count toward
        // scanned.
        if (id.isEmpty() || !first.isDouble())
            continue;
        const double firstUs = first.toDouble();
        // first_entry is in microseconds; values that are not finite, not positive or above 9.2e15
        // are skipped before the qint64 cast.
        if (!std::isfinite(firstUs) || firstUs <= 0 || firstUs > 9.2e15)
            continue;
        // Microseconds to milliseconds: 5,123,456 µs becomes 5,123 ms.
        const QString firstAt = QDateTime::fromMSecsSinceEpoch(qint64(firstUs / 1000), Qt::UTC).toString(Qt::ISODateWithMs);
        // The current boot only supplies boot_at and is never taken as the previous boot, whatever
        // its index.
        if (id == current) {
            found.insert(QStringLiteral("boot_at"), firstAt);
            continue;
        }
        if (!index.isDouble())
            continue;
        const double indexValue = index.toDouble();
        // The previous boot is the largest index below 0; out-of-range numbers are ignored.
        if (!std::isfinite(indexValue) || indexValue >= 0 || indexValue < -1e6)
            continue;
        // Keeps the largest negative index seen: -1 replaces -3, but -3 after -1 is skipped, so
        // the nearest earlier boot wins in any order.
        if (havePrevious && qint64(indexValue) <= previousIndex)
            continue;
        havePrevious = true;
        previousIndex = qint64(indexValue);
        found.insert(QStringLiteral("previous_boot_record"), id);
        found.insert(QStringLiteral("previous_boot_at"), firstAt);
    }
    // An empty array gives an empty object, which collectWith treats as no journal data.
    if (scanned == 0)
        return {};
    // Overwrites collectWith's events_scanned of 0 when the fields are merged.
    found.insert(QStringLiteral("events_scanned"), scanned);
    return found;
}

namespace {

// "System shutdown initiated" and "The journal has been stopped": a boot that logged either
// ended in order.
const char *const OrderlyShutdownIds[] = {"98268866d1d54a499c4e98921d93bc40", "d93fb3c9c24d451a97cea615ce59c00b"};

// Each line is one JSON entry; blank or malformed lines parse to an empty object and match
// nothing. One line with either listed id is enough.
bool orderlyShutdownListed(const QByteArray &lines)
{
    for (const QByteArray &line : lines.split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QString id = entry.value(QLatin1String("MESSAGE_ID")).toString();
        for (const char *orderly : OrderlyShutdownIds) {
            if (id == QLatin1String(orderly))
                return true;
        }
    }
    return false;
}

// One journalctl run within what is left of the budget; its whole output when it ended in time
// with exit code 0.
std::optional<QByteArray> runJournal(const QString &program, const QStringList &arguments, const QElapsedTimer &budget)
{
    // The timer is shared by every query from one Journal, so later queries get only the time
    // earlier ones left.
    const qint64 left = WindowsSystemEvidence::JournalBudgetMs - budget.elapsed();
    if (left <= 0)
        return std::nullopt;
    QProcess journal;
    journal.setProgram(program);
    journal.setArguments(arguments);
    journal.setStandardErrorFile(QProcess::nullDevice());
    journal.start(QIODevice::ReadOnly);
    // Each run waits for the smaller of the remaining budget and JournalLimitMs.
    const int limit = int(std::min<qint64>(left, WindowsSystemEvidence::JournalLimitMs));
    if (!journal.waitForFinished(limit)) {
        // A timed-out process is killed and given KillGraceMs to end; a failed start also lands
        // here, with nothing left to kill.
        if (journal.state() != QProcess::NotRunning) {
            journal.kill();
            journal.waitForFinished(WindowsSystemEvidence::KillGraceMs);
        }
        return std::nullopt;
    }
    if (journal.exitStatus() != QProcess::NormalExit || journal.exitCode() != 0)
        return std::nullopt;
    // Reading one byte past the cap separates output exactly at the cap from output over it, which
    // is refused whole.
    const QByteArray output = journal.read(WindowsSystemEvidence::MaxJournalBytes + 1);
    if (output.size() > WindowsSystemEvidence::MaxJournalBytes)
        return std::nullopt;
    return output;
}

} // namespace

WindowsSystemEvidence::Journal WindowsSystemEvidence::systemJournal()
{
    // Without journalctl on PATH the Journal's functions stay empty, and collectWith then reports
    // the previous boot as unavailable.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
    if (program.isEmpty())
        return {};
    // Shared so both lambdas, copied into the Journal, measure against the one timer started here.
    auto budget = std::make_shared<QElapsedTimer>();
    budget->start();
    Journal journal;
    journal.listBoots = [program, budget] {
        return runJournal(program, {QStringLiteral("--list-boots"), QStringLiteral("--no-pager"), QStringLiteral("-o"),
                                    QStringLiteral("json")},
                          *budget);
    };
    journal.shutdownEntries = [program, budget](const QString &bootId) {
        // journalctl ORs several matches on the same field, so this asks for at most one entry of
        // that boot carrying either shutdown id.
        QStringList arguments{QStringLiteral("-b"), bootId, QStringLiteral("-q"), QStringLiteral("--no-pager"),
                              QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-o"), QStringLiteral("json"),
                              QStringLiteral("--output-fields=MESSAGE_ID")};
        for (const char *id : OrderlyShutdownIds)
            arguments << QStringLiteral("MESSAGE_ID=") + QLatin1String(id);
        return runJournal(program, arguments, *budget);
    };
    return journal;
}

QJsonObject WindowsSystemEvidence::collectWith(const QString &currentBootId, qint64 nowMs, qint64 uptimeMs,
                                               const Journal &journal)
{
    // Starts as unavailable; status becomes ok only once the boot id has the right length.
    QJsonObject evidence{{QStringLiteral("schema"), 1},
                         {QStringLiteral("status"), QStringLiteral("unavailable")},
                         {QStringLiteral("checked_at"), QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                         {QStringLiteral("uptime_ms"), double(uptimeMs)}};
    const QString current = normalizedBootId(currentBootId);
    // The normalized id must be 32 characters; anything else, an empty read included, stops here
    // with native_error 2.
    if (current.size() != 32) {
        evidence.insert(QStringLiteral("native_error"), 2);
        return evidence;
    }
    // Without the journal: whole seconds keep the boot time equal across collections in the same boot.
    const qint64 bootAt = ((nowMs - uptimeMs) / 1000) * 1000;
    evidence.insert(QStringLiteral("boot_record"), current);
    evidence.insert(QStringLiteral("boot_at"), QDateTime::fromMSecsSinceEpoch(bootAt, Qt::UTC).toString(Qt::ISODateWithMs));
    evidence.insert(QStringLiteral("status"), QStringLiteral("ok"));
    evidence.insert(QStringLiteral("events_scanned"), 0);

    QString previousStatus = QStringLiteral("unavailable");
    const std::optional<QByteArray> list = journal.listBoots ? journal.listBoots() : std::nullopt;
    const QJsonObject boots = list ? parseBootList(*list, current) : QJsonObject();
    // Merged journal fields replace the estimates: boot_at from the current boot's first entry and
    // events_scanned from the scan.
    if (!boots.isEmpty()) {
        for (auto it = boots.begin(); it != boots.end(); ++it)
            evidence.insert(it.key(), it.value());
        const QString previous = boots.value(QLatin1String("previous_boot_record")).toString();
        // none means the journal was read but listed no earlier boot; unavailable means it could
        // not be read or parsed.
        previousStatus = previous.isEmpty() ? QStringLiteral("none") : QStringLiteral("ok");
        // The journal holds the previous boot but not its orderly end: it ended unexpectedly,
        // which this boot is the first to know, as of its own start.
        if (!previous.isEmpty() && boots.contains(QLatin1String("boot_at")) && journal.shutdownEntries) {
            // A failed or timed-out query yields no value, so unexpected_at is left out rather
            // than set on missing data.
            const std::optional<QByteArray> shutdown = journal.shutdownEntries(previous);
            if (shutdown && !orderlyShutdownListed(*shutdown))
                evidence.insert(QStringLiteral("unexpected_at"), evidence.value(QLatin1String("boot_at")));
        }
    }
    evidence.insert(QStringLiteral("previous_boot_status"), previousStatus);
    return evidence;
}

QJsonObject WindowsSystemEvidence::collectNative()
{
    // CLOCK_BOOTTIME also counts time spent suspended, so now minus uptime gives the boot moment
    // even after sleep.
    timespec boot {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // For example, 12 s and 345,678,901 ns give 12,345 ms.
    const qint64 uptimeMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    QByteArray bootId;
    if (!notifier_files::readBoundedBytes(QStringLiteral("/proc/sys/kernel/random/boot_id"), 128, &bootId)) {
        // procfs files report size 0 but are regular; fall back to a plain bounded read.
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (file.open(QIODevice::ReadOnly))
            bootId = file.read(128);
    }
    // bootId may still be empty here; collectWith then reports native_error.
    return collectWith(QString::fromLatin1(bootId), nowMs, uptimeMs, systemJournal());
}

QJsonObject WindowsSystemEvidence::collectBounded()
{
    const QString program = selfExecutable();
    // An unreadable or overlong path to this executable fails before any process starts.
    if (program.isEmpty() || program.size() > 32767)
        return failed("query_failed");
    return collectBoundedWith(program, {QStringLiteral("--system-evidence")}, ChildLimits());
}

QJsonObject WindowsSystemEvidence::collectBoundedWith(const QString &program, const QStringList &arguments,
                                                      ChildLimits limits)
{
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    // Only stdout is read; stderr is discarded so it cannot mix into the JSON.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QIODevice::ReadOnly);
    QByteArray output;
    auto drain = [&] {
        // Keeps at most one byte past MaxOutputBytes in total, enough to detect overflow without
        // buffering more.
        output += child.read(MaxOutputBytes + 1 - output.size());
    };
    // The start wait is separate from finishMs; the finish timer starts only once the child is
    // running.
    if (!child.waitForStarted(limits.startMs)) {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(KillGraceMs);
        }
        return failed("query_timeout");
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (child.state() != QProcess::NotRunning) {
        const qint64 left = limits.finishMs - elapsed.elapsed();
        if (left <= 0) {
            child.kill();
            child.waitForFinished(KillGraceMs);
            return failed("query_timeout");
        }
        // Waits in slices of at most 50 ms so stdout is drained while the child runs and the size
        // cap is enforced early.
        child.waitForFinished(int(std::min<qint64>(left, 50)));
        drain();
        if (output.size() > MaxOutputBytes) {
            child.kill();
            child.waitForFinished(KillGraceMs);
            return failed("query_failed");
        }
    }
    // The final drain picks up output that arrived after the last slice and before exit.
    drain();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || output.size() > MaxOutputBytes)
        return failed("query_failed");
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return failed("query_failed");
    const QJsonValue schema = document.object().value(QLatin1String("schema"));
    // A well-formed object with another schema, or with none, is refused like unparseable output.
    if (!schema.isDouble() || schema.toDouble() != 1)
        return failed("query_failed");
    return document.object();
}
