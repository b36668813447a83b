/*
 * Enforces retention of run directories under the diagnostics root. prune lists the run
 * directories and finds the oldest other run whose session record still says running within the
 * retention window. It then walks the runs newest first: runs whose active or notifier lock cannot
 * be taken are skipped, expired or surplus runs lose their known files and are removed with rmdir,
 * and the part files of kept runs become candidates. A final pass deletes the oldest candidates
 * until at most maxRuns remain, sparing the current part and the preserved newest part of the
 * unfinished run. Refused lock files are gathered in Refusals and returned as log lines.
 */
#include "DiagnosticsPruning.h"

#include "DiagnosticsFiles.h"

#include <foundation/DataRootPaths.h>
#include <foundation/ProcessLockFile.h>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace diagnostics_pruning {

namespace {

using namespace diagnostics_files;

// This caps the bytes read from session.json. A record cut short by the cap fails to parse, and
// the run then does not count as unfinished.
constexpr qsizetype sessionReadLimit = 8192;

// Only these names, session.json and part-*.log files are deleted from a pruned run. Any other
// entry stays, so the later rmdir fails and the directory remains.
const QStringList &knownRunFiles()
{
    static const QStringList names{
        QStringLiteral("notice.json"),           QStringLiteral("notifier.ready"),
        QStringLiteral("notifier.finished"),     QStringLiteral("notifier.defer"),
        QStringLiteral("recent-events.json"),    QStringLiteral("resources.json"),
        QStringLiteral("capture-status.json"),   QStringLiteral("exit-observation.json"),
        QStringLiteral("dump-status.json"),      QStringLiteral("boot-evidence.json"),
        QStringLiteral("last-alive.json"),       QStringLiteral("exit-classification.json"),
        QStringLiteral("system-evidence.json")};
    return names;
}

// Entry names of a directory matching a wildcard, sorted ascending; symbolic links included
// (callers decide), "." and ".." not.
QStringList entries(const QString &directory, const QString &wildcard)
{
    QDir dir(directory);
    QStringList names = dir.entryList(QStringList{wildcard},
                                      QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    // std::sort gives plain code-unit order whatever QDir's flags do. prune relies on this order,
    // and the fixed-width stamp in run names makes it oldest first.
    std::sort(names.begin(), names.end());
    return names;
}

QStringList partFiles(const QString &run)
{
    QStringList paths;
    for (const QString &name : entries(run, QStringLiteral("part-*.log"))) {
        const QString path = run + u'/' + name;
        // Because kindOf uses lstat, linked part files never become candidates.
        if (kindOf(path) == Kind::Regular)
            paths << path;
    }
    return paths;
}

// The files refused on the way, one log line each, every file once.
class Refusals
{
public:
    // Takes the lock; a lock file refused itself (a hard link) is noted and counts as held.
    bool tryLock(ProcessLockFile &lock)
    {
        if (lock.tryLock())
            return true;
        const QString line = pawsel::describePathRefusal(lock.path(), lock.refusal());
        // A line is added only when the lock gives a refusal reason. A lock that is simply held by
        // another process returns false silently, and identical lines are stored once.
        if (!lock.refusal().isEmpty() && !m_lines.contains(line))
            m_lines << line;
        return false;
    }
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// The lock can be taken only when no live process holds it, so false means the run is live or its
// lock file was refused.
bool lockIsFree(const QString &run, Refusals &refusals)
{
    ProcessLockFile lock(run + QStringLiteral("/active.lock"));
    return refusals.tryLock(lock); // released (and its file removed) right away
}

bool isUnfinished(const QString &run, qint64 cutoffMs)
{
    const QString session = run + QStringLiteral("/session.json");
    if (kindOf(session) != Kind::Regular)
        return false;
    const auto modified = modifiedMs(session);
    // A record older than the cutoff counts as finished whatever its outcome says, so an abandoned
    // run past retention is not preserved.
    if (!modified || *modified < cutoffMs)
        return false;
    const auto head = readHead(session, sessionReadLimit);
    if (!head)
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*head, &error);
    // Only an exact outcome of "running" counts. An invalid, truncated or non-object document
    // counts as finished.
    return error.error == QJsonParseError::NoError && doc.isObject()
           && doc.object().value(QStringLiteral("outcome")) == QStringLiteral("running");
}

void deleteRunFiles(const QString &run)
{
    // The lock files are not in the deletion list; the caller unlocks them afterwards.
    for (const QString &part : partFiles(run))
        removeRegularFile(part);
    removeRegularFile(run + QStringLiteral("/session.json"));
    for (const QString &name : knownRunFiles())
        removeRegularFile(run + u'/' + name);
}

} // namespace

bool isRunName(const QString &name)
{
    // Eight digits, T and nine digits match the yyyyMMdd'T'HHmmsszzz stamp that Impl::open builds,
    // followed by a 36-character lowercase UUID. A name with uppercase hex is not recognized and
    // its directory is never touched.
    static const QRegularExpression pattern(QStringLiteral("^run-[0-9]{8}T[0-9]{9}-[0-9a-f-]{36}$"));
    return pattern.match(name).hasMatch();
}

QStringList prune(const Context &context)
{
    // The recorder writes what was refused into its run's log itself: it prunes under the
    // message handler's locks.
    const pawsel::QuietPathRefusals quiet;
    Refusals refusals;
    // Both limits are floored at 1, so zero or negative settings still keep one run and one day.
    const int maxRuns = std::max(1, context.maxRuns);
    const qint64 cutoffMs =
        QDateTime::currentDateTimeUtc().addDays(-std::max(1, context.retentionDays)).toMSecsSinceEpoch();

    QStringList runs;
    for (const QString &name : entries(context.root, QStringLiteral("run-*"))) {
        const QString path = context.root + u'/' + name;
        if (kindOf(path) == Kind::Directory && isRunName(name))
            runs << path;
    }

    // The oldest run that did not finish: kept beyond the count, with its newest part.
    QString previousUnfinished;
    QString preservedPart;
    for (const QString &run : runs) {
        // Runs are in ascending order, so the first match is the oldest unfinished run. The
        // current run and runs held by a live process are passed over.
        if (run == context.currentRun || !lockIsFree(run, refusals) || !isUnfinished(run, cutoffMs))
            continue;
        previousUnfinished = run;
        // With maxRuns of 1, no part of the unfinished run is shielded from the final cap.
        if (maxRuns > 1) {
            const QStringList parts = partFiles(run);
            if (!parts.isEmpty())
                preservedPart = parts.last();
        }
        break;
    }

    QStringList candidates;
    int counted = 0;
    // The walk goes newest first, so the count fills with the most recent runs and older runs
    // beyond it are removed.
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        const QString &run = *it;
        // The current run is never deleted or counted, but its parts are subject to the part cap.
        if (run == context.currentRun) {
            candidates << partFiles(run);
            continue;
        }
        auto active = std::make_unique<ProcessLockFile>(run + QStringLiteral("/active.lock"));
        if (!refusals.tryLock(*active))
            continue;
        auto notifier = std::make_unique<ProcessLockFile>(run + QStringLiteral("/notifier.lock"));
        if (!refusals.tryLock(*notifier))
            continue; // active's destructor releases it
        bool remove = false;
        // The unfinished run is kept whatever its age and does not use up a slot in maxRuns.
        if (run != previousUnfinished) {
            const QString session = run + QStringLiteral("/session.json");
            // A run with no session.json counts as expired and is removed.
            const auto modified = kindOf(session) == Kind::Missing ? std::nullopt : modifiedMs(session);
            if (!modified || *modified < cutoffMs)
                remove = true;
            else
                remove = ++counted > maxRuns;
        }
        if (remove) {
            deleteRunFiles(run);
            // Both locks are released before rmdir, which succeeds only on an empty directory.
            active->unlock();
            notifier->unlock();
            ::rmdir(QFile::encodeName(run).constData());
        } else {
            candidates << partFiles(run);
        }
    }

    // Full paths sort by run directory first and then by part name, so the front holds the oldest
    // runs' oldest parts.
    std::sort(candidates.begin(), candidates.end());
    auto protectedPart = [&](const QString &path) {
        return path == context.currentPart || (!preservedPart.isEmpty() && path == preservedPart);
    };
    // The part cap uses maxRuns as its limit on part files.
    while (candidates.size() > maxRuns) {
        if (protectedPart(candidates.first())) {
            // A protected first entry is rotated to the back and the first unprotected entry is
            // moved to the front. If every entry is protected, the loop stops.
            candidates.append(candidates.takeFirst());
            const auto next = std::find_if(candidates.begin(), candidates.end(),
                                           [&](const QString &path) { return !protectedPart(path); });
            if (next == candidates.end())
                break;
            candidates.move(std::distance(candidates.begin(), next), 0);
            continue;
        }
        const QString path = candidates.takeFirst();
        // The run directory is the path up to its last slash.
        const QString run = path.left(path.lastIndexOf(u'/'));
        if (run == context.currentRun) {
            removeRegularFile(path);
        } else {
            // A part outside the current run is removed only if its run's active lock can be taken
            // at this moment.
            ProcessLockFile lock(run + QStringLiteral("/active.lock"));
            if (refusals.tryLock(lock))
                removeRegularFile(path);
        }
    }
    return refusals.lines();
}

} // namespace diagnostics_pruning
