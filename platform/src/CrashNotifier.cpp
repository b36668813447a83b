/*
 * Starts and queries a separate crash-notifier helper that sits beside the executable, and finds
 * the crash reports that belong to one run. start launches the helper in watch mode with this
 * process's id and an identity from ProcessExitMonitor, then waits until the helper writes that
 * identity into the run folder. recover and openRecords launch the same helper in their own modes
 * and do not wait for it. The lookups search the database under "<diagnostics>/crashes" for
 * reports whose run_id annotation equals the run's identifier. removeSentDumpForRun deletes a
 * run's reports only after the run's send state says they were submitted, and only while it holds
 * the retention lock.
 */
#include <platform/CrashNotifier.h>
#include <platform/CrashReportDatabase.h>
#include <platform/LocalCrashCapture.h>
#include <platform/ProcessExitMonitor.h>

#include <foundation/SafeFiles.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <unistd.h>

using namespace pawsel::platform;

namespace {

// An empty path is refused outright; any other path must name an existing file with an execute
// permission.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// The child's output and errors go to the null device. The QProcess object only carries the
// settings, because startDetached leaves the child running after the object is gone. Returns
// whether the launch succeeded.
bool launchDetached(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

// Run identifiers are compared as UTF-8 bytes because report annotations are held as bytes.
QByteArray runIdentifierBytes(const QString &runDirectory)
{
    return LocalCrashCapture::runIdentifier(runDirectory).toUtf8();
}

// Outcome of one search. status is enumeration_failed, no_report_yet, matched,
// unreadable_reports_present or no_matching_run; scanned counts every report looked at, and
// unreadable counts those readReport rejected.
struct FoundReports
{
    QString status;
    QList<CrashReport> matches;
    int scanned = 0;
    int unreadable = 0;
};

// Lists pending then completed reports and collects those of the run (all of them, or only the
// first when firstOnly).
FoundReports findReports(const CrashReportDatabase &database, const QString &runDirectory, bool firstOnly)
{
    FoundReports found;
    QList<CrashReport> reports;
    QList<CrashReport> completed;
    // Both lists must succeed. If either fails, matches stays empty and both counts stay zero.
    if (!database.listPending(&reports) || !database.listCompleted(&completed)) {
        found.status = QStringLiteral("enumeration_failed");
        return found;
    }
    reports += completed;
    if (reports.isEmpty()) {
        found.status = QStringLiteral("no_report_yet");
        return found;
    }
    const QByteArray runId = runIdentifierBytes(runDirectory);
    // Pending reports come before completed ones, and each list is in name order. With firstOnly,
    // the search stops at the first match, so scanned counts only the reports up to it.
    for (const CrashReport &report : std::as_const(reports)) {
        ++found.scanned;
        const auto contents = CrashReportDatabase::readReport(report.filePath);
        if (!contents) {
            ++found.unreadable;
            continue;
        }
        const auto runAnnotation = contents->annotations.constFind("run_id");
        // A report without a run_id annotation never matches.
        if (runAnnotation != contents->annotations.constEnd() && *runAnnotation == runId) {
            found.matches.append(report);
            if (firstOnly)
                break;
        }
    }
    // A match wins even when other reports were unreadable. Without a match, unreadable reports
    // give their own status, so a caller can tell a plain miss from a search that could not read
    // everything.
    found.status = !found.matches.isEmpty() ? QStringLiteral("matched")
        : found.unreadable > 0                ? QStringLiteral("unreadable_reports_present")
                                              : QStringLiteral("no_matching_run");
    return found;
}

bool isSymLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

// readlink does not terminate the string, so the returned length decides. Zero or less means
// failure, and a length that fills the 32768-byte buffer may be cut short; both give an empty
// result.
QString CrashNotifier::executableDirectory()
{
    QByteArray executable(32768, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length <= 0 || length >= executable.size())
        return {};
    executable.truncate(length);
    return QFileInfo(QFile::decodeName(executable)).absolutePath();
}

// Empty when the executable's folder is unknown, which then fails every isExecutableFile check.
QString CrashNotifier::helperPath()
{
    const QString directory = executableDirectory();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/PawselCrashNotifier");
}

// The toolkit's pid is used when an application object exists, otherwise the system call. No
// helper is launched without an identity, an executable program and an existing run folder. After
// a launch, false on timeout means the helper may still be running but never confirmed it watches
// this process.
bool CrashNotifier::start(const QString &runDirectory, const QString &notifierOverride)
{
    const QString program = notifierOverride.isEmpty() ? helperPath() : notifierOverride;
    const qint64 pid = QCoreApplication::instance() ? QCoreApplication::applicationPid() : ::getpid();
    const QString identity = ProcessExitMonitor::identity(pid);
    if (identity.isEmpty())
        return false;
    if (!isExecutableFile(program) || !QFileInfo(runDirectory).isDir())
        return false;
    if (!launchDetached(program, {QStringLiteral("--watch"), runDirectory, QString::number(pid), identity}))
        return false;

    const QByteArray expected = identity.toUtf8();
    const QString readyPath = runDirectory + QStringLiteral("/notifier.ready");
    QElapsedTimer elapsed;
    elapsed.start();
    // Each pass reads at most 128 bytes and compares them whole with the identity. A partly
    // written or foreign file fails the comparison, and the next pass retries after ReadyPollMs.
    // The wait gives up once ReadyTimeoutMs or more have passed.
    for (;;) {
        if (elapsed.elapsed() > ReadyTimeoutMs - 1)
            return false;
        // Never through a link, and never a blocking open: a FIFO planted here must not hang
        // the start past its bound.
        if (const auto ready = pawsel::readRegularFile(readyPath, 128); ready && *ready == expected)
            return true;
        QThread::msleep(ReadyPollMs);
    }
}

// True only means the helper was started, not that it recovered anything.
bool CrashNotifier::recover(const QString &diagnosticsDirectory)
{
    const QString program = helperPath();
    return isExecutableFile(program)
        && launchDetached(program, {QStringLiteral("--recover"), diagnosticsDirectory});
}

bool CrashNotifier::openRecords(const QString &diagnosticsDirectory)
{
    const QString program = helperPath();
    return isExecutableFile(program)
        && launchDetached(program, {QStringLiteral("--records"), diagnosticsDirectory});
}

// The database is opened without create, so a lookup never makes the crash folders. Only the first
// match is used. The diagnostics object records the status even on failure; scanned and unreadable
// stay zero when no search ran.
CrashNotifier::DumpLookup CrashNotifier::inspectDumpForRun(const QString &diagnosticsDirectory,
                                                           const QString &runDirectory)
{
    DumpLookup lookup;
    FoundReports found;
    const QString databasePath = diagnosticsDirectory + QStringLiteral("/crashes");
    if (!QFileInfo(databasePath).isDir()) {
        found.status = QStringLiteral("database_missing_or_inaccessible");
    } else if (auto database = CrashReportDatabase::open(databasePath, false)) {
        found = findReports(*database, runDirectory, true);
    } else {
        found.status = QStringLiteral("database_unavailable");
    }
    if (!found.matches.isEmpty()) {
        lookup.dumpPath = found.matches.first().filePath;
        lookup.reportId = found.matches.first().uuid;
    }
    lookup.diagnostics = QJsonObject{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("lookup_status"), found.status},
        {QStringLiteral("reports_scanned"), found.scanned},
        {QStringLiteral("reports_unreadable"), found.unreadable},
        {QStringLiteral("checked_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    return lookup;
}

QString CrashNotifier::dumpForRun(const QString &diagnosticsDirectory, const QString &runDirectory)
{
    return inspectDumpForRun(diagnosticsDirectory, runDirectory).dumpPath;
}

QString CrashNotifier::reportForRun(const QString &diagnosticsDirectory, const QString &runDirectory)
{
    return inspectDumpForRun(diagnosticsDirectory, runDirectory).reportId;
}

// Returns false if any of the three paths is a link, if the run folder is not named run-..., or if
// it does not sit directly in the diagnostics folder.
bool CrashNotifier::removeSentDumpForRun(const QString &diagnosticsDirectory, const QString &runDirectory)
{
    const QString databasePath = diagnosticsDirectory + QStringLiteral("/crashes");
    if (isSymLink(diagnosticsDirectory) || isSymLink(runDirectory) || isSymLink(databasePath))
        return false;
    const QFileInfo run(runDirectory);
    if (!run.isDir() || !run.fileName().startsWith(QLatin1String("run-")))
        return false;
    // The run lies in that diagnostics folder, both named in the one form of the data root the
    // caller works in (never resolved again here).
    if (QDir::cleanPath(QFileInfo(diagnosticsDirectory).absoluteFilePath()) != QDir::cleanPath(run.absolutePath()))
        return false;

    // The send state must be schema 1, at stage submitted, name this run folder and carry a
    // non-empty feedback_id string. Otherwise nothing is deleted.
    const QString sendStatePath = runDirectory + QStringLiteral("/send-state.json");
    const std::optional<QByteArray> sendState = pawsel::readRegularFile(sendStatePath, 65536);
    if (!sendState)
        return false;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(*sendState, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject state = document.object();
    const QJsonValue schema = state.value(QStringLiteral("schema"));
    if (!schema.isDouble() || schema.toDouble() != 1.0
        || state.value(QStringLiteral("stage")) != QJsonValue(QStringLiteral("submitted"))
        || state.value(QStringLiteral("run")) != QJsonValue(run.fileName())
        || !state.value(QStringLiteral("feedback_id")).isString()
        || state.value(QStringLiteral("feedback_id")).toString().isEmpty())
        return false;

    // With no database folder there is nothing to delete, and that counts as success.
    if (!QFileInfo::exists(databasePath))
        return true;
    // The retention lock is tried once without waiting. If another holder has it, the call fails
    // instead of waiting.
    const auto lock = tryCrashRetentionLock(diagnosticsDirectory);
    if (!lock)
        return false;
    auto database = CrashReportDatabase::open(QFileInfo(databasePath).absoluteFilePath(), false);
    if (!database)
        return false;
    // Every matching report is collected. Unreadable reports are skipped, so only a failed listing
    // aborts here.
    const FoundReports found = findReports(*database, runDirectory, false);
    if (found.status == QLatin1String("enumeration_failed"))
        return false;
    // The first failed delete returns false. Reports deleted before it stay deleted.
    for (const CrashReport &report : found.matches) {
        if (!database->deleteReport(report))
            return false;
    }
    return true;
}
