/*
 * Implements the LocalDiagnostics recorder, which keeps one run directory per process under the
 * diagnostics folder of the data root. open fills the default clock hooks and clamps the limits,
 * then creates the root and a 0700 run directory and takes the run's active lock. It then opens
 * the first part file, saves session.json with outcome running, installs the Qt message handler
 * and starts the writer thread; any failure leaves the recorder unavailable. The public methods
 * take RecorderLock, update runRecord and rewrite session.json, and the lifecycle methods also
 * write a log line. The destructor removes the handler before stopping and joining the writer.
 */
#include "LocalDiagnosticsImpl.h"

#include <foundation/DataRootPaths.h>

#include "DiagnosticsFiles.h"

#include <foundation/DiagnosticLog.h>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <system_error>

using namespace diagnostics_files;
using local_diagnostics::lifecycleCategory;
using local_diagnostics::RecorderLock;

// Guards active and the installed handler; the check in open allows at most one active Impl at a
// time.
std::mutex LocalDiagnostics::Impl::handlerMutex;
LocalDiagnostics::Impl *LocalDiagnostics::Impl::active = nullptr;

bool &local_diagnostics::handlingFlag()
{
    // The variable is a function-local thread_local, so each thread has its own flag, which starts
    // false.
    static thread_local bool handling = false;
    return handling;
}

void LocalDiagnostics::Impl::failure()
{
    // The message is printed once. Later failures stay silent, and writeFailed also stops further
    // saveRunRecord calls.
    if (writeFailed)
        return;
    writeFailed = true;
    std::fputs("Local diagnostics write failed; application continues.\n", stderr);
    std::fflush(stderr);
}

void LocalDiagnostics::Impl::saveRunRecord()
{
    if (writeFailed)
        return;
    // session.json is rewritten whole each time through the atomic helper rather than edited in
    // place.
    if (!writeAtomically(runDirectory, QStringLiteral("session.json"),
                         QJsonDocument(runRecord).toJson(QJsonDocument::Compact)))
        failure();
}

void LocalDiagnostics::Impl::open(const QString &dataRoot, const QJsonObject &runInformation)
{
    if (!hooks.uptimeMs)
        hooks.uptimeMs = &bootTimeMs;
    if (!hooks.wallClockMs)
        hooks.wallClockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!hooks.monotonicNs)
        hooks.monotonicNs = &bootTimeNs;
    // A zero or negative interval becomes 1.
    hooks.writerIntervalMs = std::max(1, hooks.writerIntervalMs);

    startTickMs = hooks.uptimeMs();
    startWallMs = hooks.wallClockMs();
    const QDateTime started = QDateTime::currentDateTimeUtc();

    qSetMessagePattern(
        QStringLiteral("[%{time yyyy-MM-dd HH:mm:ss.zzz}] %{if-category}%{category}: %{endif}%{message}"));

    // Limits are clamped to their floors: parts of at least 1024 bytes, and at least one run, one
    // day, one queued message and a 1 ms repeat window.
    limits.maxPartBytes = std::max<qint64>(limits.maxPartBytes, 1024);
    limits.maxRuns = std::max(limits.maxRuns, 1);
    limits.retentionDays = std::max(limits.retentionDays, 1);
    limits.queueLimit = std::max(limits.queueLimit, 1);
    limits.repeatWindowMs = std::max(limits.repeatWindowMs, 1);

    root = QDir::cleanPath(QDir(dataRoot).absoluteFilePath(QStringLiteral("diagnostics")));
    // A root that is a symbolic link is refused, and after creation the root must still be a real
    // directory.
    if (isSymLink(root) || !pawsel::makeDataFolder(root) || kindOf(root) != Kind::Directory) {
        failure();
        return;
    }

    // The run id matches isRunName: the stamp gives 8 digits, T and 9 digits, and lowercasing
    // matters because the pattern accepts only a-f.
    const QString newRunId = started.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")) + u'-'
                          + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    runDirectory = root + QStringLiteral("/run-") + newRunId;
    const QByteArray nativeRun = QFile::encodeName(runDirectory);
    // chmod sets exactly 0700 after mkdir, whose mode is reduced by the umask. mkdir fails if the
    // directory already exists.
    if (::mkdir(nativeRun.constData(), 0700) != 0 || ::chmod(nativeRun.constData(), 0700) != 0) {
        failure();
        return;
    }

    runLock = std::make_unique<ProcessLockFile>(runDirectory + QStringLiteral("/active.lock"));
    // Holding active.lock marks the run as live, so prune in any process leaves it alone.
    if (!runLock->tryLock()) {
        failure();
        return;
    }
    if (!openPart())
        return;

    // String values are sanitized before they are stored; other JSON values are stored as they
    // are.
    for (auto it = runInformation.constBegin(); it != runInformation.constEnd(); ++it)
        runRecord.insert(it.key(), it->isString() ? QJsonValue(DiagnosticLog::sanitize(it->toString())) : *it);
    // runId is set only after the part file has opened, so it stays empty when open fails earlier.
    runId = newRunId;
    runRecord.insert(QStringLiteral("run_id"), newRunId);
    runRecord.insert(QStringLiteral("started_at"), started.toString(Qt::ISODateWithMs));
    runRecord.insert(QStringLiteral("outcome"), QStringLiteral("running"));
    runRecord.insert(QStringLiteral("ui_ready"), false);
    saveRunRecord();

    {
        std::lock_guard handlerLock(handlerMutex);
        // A second recorder in the same process fails here rather than replacing the first one's
        // handler.
        if (active) {
            failure();
            return;
        }
        active = this;
        // The previous handler is kept so that the destructor or the thread-failure path can
        // reinstall it.
        previousHandler = qInstallMessageHandler(&Impl::messageHandler);
    }
    isAvailable = true;

    // If the thread cannot start, the handler is restored under the mutex and the recorder is
    // marked unavailable, so later public calls return early.
    try {
        writer = std::thread([this] { writerLoop(); });
    } catch (const std::system_error &) {
        isAvailable = false;
        {
            std::lock_guard handlerLock(handlerMutex);
            qInstallMessageHandler(previousHandler);
            active = nullptr;
        }
        failure();
    }
}

LocalDiagnostics::LocalDiagnostics(const QString &dataRoot, const QJsonObject &runInformation)
    : LocalDiagnostics(dataRoot, runInformation, Limits{}, Hooks{})
{
}

LocalDiagnostics::LocalDiagnostics(const QString &dataRoot, const QJsonObject &runInformation, Limits limits)
    : LocalDiagnostics(dataRoot, runInformation, limits, Hooks{})
{
}

LocalDiagnostics::LocalDiagnostics(const QString &dataRoot, const QJsonObject &runInformation, Limits limits,
                                   Hooks hooks)
    : d(std::make_unique<Impl>())
{
    d->limits = limits;
    d->hooks = std::move(hooks);
    // Nothing can reach the recorder yet; the flag keeps any message logged meanwhile from
    // waiting for the recorder.
    local_diagnostics::HandlingScope scope;
    d->open(dataRoot, runInformation);
}

LocalDiagnostics::~LocalDiagnostics()
{
    {
        // The handler is removed first, so no new message is routed to this recorder while it
        // shuts down.
        std::lock_guard handlerLock(Impl::handlerMutex);
        if (Impl::active == d.get()) {
            qInstallMessageHandler(d->previousHandler);
            Impl::active = nullptr;
        }
    }
    std::thread writer;
    {
        // The stop flag, the final drain and the evidence refresh run under the recorder lock. The
        // thread object is moved out so it can be notified and joined after the lock is released.
        RecorderLock lock(*d);
        d->stopRequested = true;
        d->drain(true);
        d->refreshEvidence(true);
        writer = std::move(d->writer);
    }
    d->wake.notify_all();
    if (writer.joinable())
        writer.join();
    // The run lock is released only after the writer has stopped, and the part file is closed
    // last.
    d->runLock.reset();
    d->part.close();
}

bool LocalDiagnostics::available() const
{
    return d->isAvailable;
}

QString LocalDiagnostics::directory() const
{
    return d->runDirectory;
}

void LocalDiagnostics::stage(const QString &name)
{
    RecorderLock lock(*d);
    if (!d->isAvailable)
        return;
    d->drain(false);
    const QString clean = DiagnosticLog::sanitize(name);
    d->runRecord.insert(QStringLiteral("stage"), clean);
    // The raw name is compared, not the sanitized one, and only event_loop_entered sets ui_ready.
    if (name == QLatin1StringView("event_loop_entered"))
        d->runRecord.insert(QStringLiteral("ui_ready"), true);
    // The event text is cut to 120 characters.
    d->rememberEvent(QJsonObject{{QStringLiteral("event"), clean.left(120)}});
    d->refreshEvidence(true);
    d->runRecord.insert(QStringLiteral("updated_at"), utcNow());
    if (d->observer)
        d->observer(QtInfoMsg, lifecycleCategory, clean);
    d->write(d->record(QtInfoMsg, lifecycleCategory, clean));
    d->flushPart();
    d->saveRunRecord();
}

void LocalDiagnostics::finish(const QString &exitStage, int exitCode)
{
    RecorderLock lock(*d);
    if (!d->isAvailable)
        return;
    d->drain(true);
    const QString clean = DiagnosticLog::sanitize(exitStage);
    // The sanitized exit stage replaces "running" as the outcome, which isUnfinished in pruning
    // reads to tell that the run has finished.
    d->runRecord.insert(QStringLiteral("outcome"), clean);
    d->runRecord.insert(QStringLiteral("exit_code"), exitCode);
    d->runRecord.insert(QStringLiteral("ended_at"), utcNow());
    d->write(d->record(QtInfoMsg, lifecycleCategory, clean));
    d->flushPart();
    d->saveRunRecord();
}

void LocalDiagnostics::setSignedIn(bool signedIn)
{
    RecorderLock lock(*d);
    if (!d->isAvailable)
        return;
    d->runRecord.insert(QStringLiteral("signed_in"), signedIn);
    d->saveRunRecord();
}

void LocalDiagnostics::setSystemSessionEnding(bool ending)
{
    RecorderLock lock(*d);
    if (!d->isAvailable)
        return;
    const QString label =
        ending ? QStringLiteral("system_session_ending") : QStringLiteral("system_session_end_cancelled");
    d->runRecord.insert(QStringLiteral("system_session_ending"), ending);
    d->runRecord.insert(QStringLiteral("stage"), label);
    d->runRecord.insert(QStringLiteral("updated_at"), utcNow());
    // Unlike stage, session.json is saved before the log line is written.
    d->saveRunRecord();
    if (d->observer)
        d->observer(QtInfoMsg, lifecycleCategory, label);
    d->write(d->record(QtInfoMsg, lifecycleCategory, label));
    d->flushPart();
}

void LocalDiagnostics::setLogObserver(LogObserver observer)
{
    RecorderLock lock(*d);
    d->observer = std::move(observer);
}

void LocalDiagnostics::setCaptureHealthProbe(CaptureHealthProbe probe)
{
    RecorderLock lock(*d);
    d->probe = std::move(probe);
    d->sampleDueNs = 0;
    // When the recorder is available and a probe is set, capture status is written at once.
    if (d->isAvailable && d->probe)
        d->writeCaptureStatus();
}

void LocalDiagnostics::flush()
{
    RecorderLock lock(*d);
    d->drain(true);
    d->refreshEvidence(true);
}
