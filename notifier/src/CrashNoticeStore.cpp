/*
 * Reads the per-run files that say whether a run ended badly and whether its notice is still due.
 * A directory counts only if its name matches the run pattern, it is not a symlink, and its
 * session.json carries the matching run_id. hasRecord builds on that check, needsNotice adds the
 * close marker and the acknowledged flag, and acknowledge sets that flag. records and pendingRuns
 * scan a diagnostics directory, skipping runs whose program still holds active.lock.
 */
#include <notifier/CrashNoticeStore.h>

#include <notifier/NotifierFiles.h>

#include <foundation/ProcessLockFile.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace notifier_files;

namespace {

const QRegularExpression &runPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^run-[0-9]{8}T[0-9]{9}-[0-9a-f-]{36}$"));
    return pattern;
}

// The run's session record, when it belongs to this run directory.
QJsonObject ownSession(const QString &runDirectory, bool *own)
{
    *own = false;
    const QFileInfo info(runDirectory);
    if (isSymLink(runDirectory) || !CrashNoticeStore::isRunDirectoryName(info.fileName()))
        return {};
    const QJsonObject session = readBoundedJson(runDirectory + QStringLiteral("/session.json"));
    // run_id must equal the name after its four-character prefix; for example, run-ABC requires
    // run_id ABC.
    if (session.value(QLatin1String("run_id")).toString() != info.fileName().mid(4))
        return {};
    *own = true;
    return session;
}

enum class Walk { Records, Pending };

// Records mode lists runs from the highest name down and stops at MaxRecords. Pending mode lists
// every due run in ascending name order.
QStringList walk(const QString &diagnosticsDirectory, Walk mode)
{
    QDir directory(diagnosticsDirectory);
    const QStringList names = directory.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                                  mode == Walk::Records ? QDir::Name | QDir::Reversed : QDir::Name);
    QStringList result;
    for (const QString &name : names) {
        const QString path = directory.absoluteFilePath(name);
        if (isSymLink(path))
            continue;
        {
            // The lock is released at the end of the block; it only tests that no live program
            // holds it.
            ProcessLockFile active(path + QStringLiteral("/active.lock"));
            if (!active.tryLock())
                continue; // the run's program is still alive
        }
        const bool keep = mode == Walk::Records ? CrashNoticeStore::hasRecord(path) : CrashNoticeStore::needsNotice(path);
        if (!keep)
            continue;
        result.append(path);
        if (mode == Walk::Records && result.size() >= CrashNoticeStore::MaxRecords)
            break;
    }
    return result;
}

} // namespace

bool CrashNoticeStore::isRunDirectoryName(const QString &name)
{
    return runPattern().match(name).hasMatch();
}

bool CrashNoticeStore::hasRecord(const QString &runDirectory)
{
    bool own = false;
    const QJsonObject session = ownSession(runDirectory, &own);
    if (!own)
        return false;
    const QString outcome = session.value(QLatin1String("outcome")).toString();
    // Empty or clean outcomes never count. A run still marked running counts, as does any other
    // outcome with a nonzero exit_code. A missing exit_code reads as 0.
    if (outcome.isEmpty() || outcome == QLatin1String("normal_exit") || outcome == QLatin1String("existing_instance")
        || outcome == QLatin1String("install_location_guard"))
        return false;
    return outcome == QLatin1String("running") || session.value(QLatin1String("exit_code")).toDouble(0) != 0;
}

bool CrashNoticeStore::needsNotice(const QString &runDirectory)
{
    if (!hasRecord(runDirectory) || entryExists(runDirectory + QStringLiteral("/notice.closed")))
        return false;
    // Only an explicit true counts as acknowledged; a missing or unreadable state leaves the
    // notice due.
    return readState(runDirectory + QStringLiteral("/notice.json")).value(QLatin1String("acknowledged")) != QJsonValue(true);
}

bool CrashNoticeStore::systemSessionEnding(const QString &runDirectory)
{
    bool own = false;
    const QJsonObject session = ownSession(runDirectory, &own);
    return own && session.value(QLatin1String("system_session_ending")) == QJsonValue(true);
}

QStringList CrashNoticeStore::records(const QString &diagnosticsDirectory)
{
    return walk(diagnosticsDirectory, Walk::Records);
}

QStringList CrashNoticeStore::pendingRuns(const QString &diagnosticsDirectory)
{
    return walk(diagnosticsDirectory, Walk::Pending);
}

QJsonObject CrashNoticeStore::readState(const QString &path)
{
    // Reads at most MaxNoticeStateBytes of the file.
    return readPrefixJson(path, MaxNoticeStateBytes);
}

// An existing close marker already counts as acknowledged. A symlinked state file or run directory
// refuses the write.
bool CrashNoticeStore::acknowledge(const QString &runDirectory)
{
    if (!hasRecord(runDirectory))
        return false;
    if (entryExists(runDirectory + QStringLiteral("/notice.closed")))
        return true;
    const QString path = runDirectory + QStringLiteral("/notice.json");
    if (isSymLink(path) || isSymLink(runDirectory))
        return false;
    QJsonObject state = readState(path);
    state.insert(QStringLiteral("acknowledged"), true);
    return save(path, QJsonDocument(state).toJson(QJsonDocument::Indented), "notice_acknowledge_failed");
}
