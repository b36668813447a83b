/*
 * Decides, for each run directory, whether a crash notice should be shown, and records the outcome
 * in the run's files. runCrashNotice accepts three modes: --manual opens one run on request,
 * --recover walks the pending runs of a diagnostics directory, and --watch waits for a process to
 * exit and then checks its run. Every mode holds the run's notifier.lock and goes through
 * presentRun. presentRun requires the run's program to be gone, classifies the exit, and shows the
 * window only when the classification is automatic or the user asked. repeatedStartupFailure
 * upgrades an unknown exit when this run and the two before it all failed to start under the same
 * boot.
 */
#include <notifier/CrashNoticeRun.h>

#include <notifier/CrashExitPolicy.h>
#include <notifier/CrashNoticeStore.h>
#include <notifier/NotifierFiles.h>
#include <notifier/WindowsSystemEvidence.h>

#include <foundation/ProcessLockFile.h>
#include <platform/CrashNotifier.h>
#include <platform/CrashReportDatabase.h>
#include <platform/ProcessExitMonitor.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>

using namespace notifier_files;

namespace crash_notice {

namespace {

// Uses the injected collector when one is given; otherwise it falls back to the bounded platform
// collector.
QJsonObject evidenceOf(const CollectEvidence &collect)
{
    return collect ? collect() : WindowsSystemEvidence::collectBounded();
}

bool tryRunLock(ProcessLockFile &lock)
{
    return lock.tryLock();
}

} // namespace

// First requires this run's boot evidence to be ok, with a boot record and a parseable time. Then
// it walks runs from this one downward. Each must be a non-symlink run with a record that never
// reached ui_ready, wasn't ending with the system session, had a reliable clock, stayed alive 0 to
// 120000 ms, and shares the boot record and time. Any mismatch before the third consecutive match
// returns false.
bool repeatedStartupFailure(const QString &runDirectory)
{
    const QJsonObject boot = readBoundedJson(runDirectory + QStringLiteral("/boot-evidence.json"));
    const QString bootRecord = boot.value(QLatin1String("boot_record")).toString();
    const QString bootAt = boot.value(QLatin1String("boot_at")).toString();
    if (bootRecord.isEmpty() || boot.value(QLatin1String("status")).toString() != QLatin1String("ok")
        || isoStamp(bootAt) == 0)
        return false;
    const QFileInfo run(runDirectory);
    QDir diagnostics(run.absolutePath());
    // Reversed name order lists the runs from the highest name down.
    const QStringList names = diagnostics.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                                    QDir::Name | QDir::Reversed);
    int counted = 0;
    for (const QString &name : names) {
        // Runs named above this one are skipped, so the first run counted is this run itself.
        if (name > run.fileName())
            continue;
        const QString path = diagnostics.absoluteFilePath(name);
        if (isSymLink(path) || !CrashNoticeStore::hasRecord(path))
            return false;
        const QJsonObject session = readBoundedJson(path + QStringLiteral("/session.json"));
        const QJsonObject alive = readBoundedJson(path + QStringLiteral("/last-alive.json"));
        const QJsonObject evidence = readBoundedJson(path + QStringLiteral("/boot-evidence.json"));
        // A session without a ui_ready key ends the check, the same as one that reached ready.
        if (!session.contains(QLatin1String("ui_ready")) || session.value(QLatin1String("ui_ready")) == QJsonValue(true)
            || session.value(QLatin1String("system_session_ending")) == QJsonValue(true)
            || alive.value(QLatin1String("clock_reliable")) != QJsonValue(true))
            return false;
        const qint64 started = isoStamp(session.value(QLatin1String("started_at")).toString());
        const qint64 observed = isoStamp(alive.value(QLatin1String("observed_at")).toString());
        if (started == 0 || observed == 0 || observed - started < 0 || observed - started > 120000)
            return false;
        if (evidence.value(QLatin1String("status")).toString() != QLatin1String("ok")
            || evidence.value(QLatin1String("boot_record")).toString() != bootRecord
            || evidence.value(QLatin1String("boot_at")).toString() != bootAt)
            return false;
        if (++counted == 3)
            return true;
    }
    return false;
}

// Returns nullopt when the run isn't eligible now, otherwise a process result code. Lock order:
// active.lock proves the program exited, and the crash retention lock covers classification. The
// retention lock is released before notice-ui.lock is taken.
std::optional<int> presentRun(const QString &runDirectory, bool retrospective, const ShowNotice &showNotice,
                              bool manual, const QJsonObject &systemEvidence)
{
    const QString &run = runDirectory;
    ProcessLockFile active(run + QStringLiteral("/active.lock"));
    if (!active.tryLock())
        return std::nullopt; // the run's program is still alive

    // A manual open needs only a failure record. An automatic one also needs the notice to be
    // unacknowledged and, when watching live, neither a system-session end nor a notifier.defer
    // marker.
    if (manual) {
        if (!CrashNoticeStore::hasRecord(run))
            return std::nullopt;
    } else {
        if (!CrashNoticeStore::needsNotice(run))
            return std::nullopt;
        if (!retrospective
            && (CrashNoticeStore::systemSessionEnding(run) || entryExists(run + QStringLiteral("/notifier.defer"))))
            return std::nullopt;
    }

    const QString diagnostics = QFileInfo(run).absolutePath();
    // Without the retention lock, the run is left for a later attempt.
    std::unique_ptr<QLockFile> retention = pawsel::platform::tryCrashRetentionLock(diagnostics);
    if (!retention)
        return std::nullopt;

    // Evidence passed in by the caller is preferred over the file, and is written back to the file
    // after classification.
    const QJsonObject evidence =
        systemEvidence.isEmpty() ? readBoundedJson(run + QStringLiteral("/system-evidence.json")) : systemEvidence;
    const bool hasDump = !CrashNotifier::dumpForRun(diagnostics, run).isEmpty();
    const QJsonObject lastAlive = readBoundedJson(run + QStringLiteral("/last-alive.json"));
    const QJsonObject bootEvidence = readBoundedJson(run + QStringLiteral("/boot-evidence.json"));
    const QJsonObject observation = readBoundedJson(run + QStringLiteral("/exit-observation.json"));
    const QJsonObject session = readBoundedJson(run + QStringLiteral("/session.json"));

    QJsonObject classification = CrashExitPolicy::classify(session, observation, bootEvidence, lastAlive, evidence, hasDump);
    // Only an unknown kind is upgraded, and the upgrade also marks it automatic so that the notice
    // shows.
    if (classification.value(QLatin1String("kind")).toString() == QLatin1String("unknown") && repeatedStartupFailure(run)) {
        classification.insert(QStringLiteral("reason"), QStringLiteral("repeated_startup_failure"));
        classification.insert(QStringLiteral("automatic"), true);
    }
    classification.insert(QStringLiteral("checked_at"), utcNowIso());
    if (!writeBoundedJson(run, QStringLiteral("exit-classification.json"), classification))
        qWarning("event=exit_classification_write_failed");
    if (!systemEvidence.isEmpty() && !writeBoundedJson(run, QStringLiteral("system-evidence.json"), systemEvidence))
        qWarning("event=system_evidence_write_failed");

    // A non-manual run whose classification isn't automatic is skipped, but its classification
    // file has already been written.
    if (!manual && classification.value(QLatin1String("automatic")) != QJsonValue(true))
        return std::nullopt;
    retention.reset(); // never held while a window is open

    // notice-ui.lock sits in the diagnostics directory, so it is shared by every run there.
    ProcessLockFile noticeUi(diagnostics + QStringLiteral("/notice-ui.lock"));
    if (!noticeUi.tryLock())
        return std::nullopt;

    const QString statePath = run + QStringLiteral("/notice.json");
    // A symlinked state file is replaced rather than read. An existing exit_observed_at is kept. A
    // retrospective run writes 0, which makes the coordinator's dump wait start already expired.
    QJsonObject state = isSymLink(statePath) ? QJsonObject() : CrashNoticeStore::readState(statePath);
    if (!state.contains(QLatin1String("exit_observed_at")))
        state.insert(QStringLiteral("exit_observed_at"), retrospective ? 0.0 : double(QDateTime::currentMSecsSinceEpoch()));
    // acknowledged takes the manual flag, so an automatic notice stays due until it is
    // acknowledged below.
    state.insert(QStringLiteral("acknowledged"), manual);
    if (!save(statePath, QJsonDocument(state).toJson(QJsonDocument::Indented)))
        return StateNotSaved;

    const QString closedPath = run + QStringLiteral("/notice.closed");
    // A manual open clears a previous close marker so that a close during this window can be
    // detected afterwards.
    if (manual && entryExists(closedPath)) {
        if (isSymLink(closedPath) || !QFile::remove(closedPath))
            return StateNotSaved;
    }
    // showNotice returning false, or no showNotice at all, returns Done without acknowledging.
    if (!showNotice || !showNotice(run))
        return Done; // the session ended: the run stays due
    // A close marker written while the window was open counts as handled, and no acknowledgement
    // is written.
    if (entryExists(closedPath))
        return Done;
    return CrashNoticeStore::acknowledge(run) ? Done : StateNotSaved;
}

// Each mode requires an exact argument count; anything else returns NotAccepted.
int runCrashNotice(const QStringList &arguments, const ShowNotice &showNotice, const CollectEvidence &collectEvidence)
{
    if (arguments.isEmpty())
        return NotAccepted;
    const QString &mode = arguments.first();

    if (mode == QLatin1String("--manual") && arguments.size() == 2) {
        const QString run = arguments.at(1);
        ProcessLockFile lock(run + QStringLiteral("/notifier.lock"));
        // A symlinked run or a held notifier lock gives ManualNothing, as does a nullopt from
        // presentRun.
        if (isSymLink(run) || !tryRunLock(lock))
            return ManualNothing;
        return presentRun(run, true, showNotice, true, {}).value_or(ManualNothing);
    }

    if (mode == QLatin1String("--recover") && arguments.size() == 2) {
        // pendingRuns lists in ascending name order; reversing it tries the highest name first.
        // The first run that yields a code ends recovery. Evidence is collected once and shared by
        // every run.
        QStringList pending = CrashNoticeStore::pendingRuns(arguments.at(1));
        if (pending.isEmpty())
            return Done;
        const QJsonObject evidence = evidenceOf(collectEvidence);
        std::reverse(pending.begin(), pending.end());
        for (const QString &run : std::as_const(pending)) {
            ProcessLockFile lock(run + QStringLiteral("/notifier.lock"));
            if (!lock.tryLock())
                continue;
            if (const std::optional<int> result = presentRun(run, true, showNotice, false, evidence))
                return *result;
        }
        return Done;
    }

    if (mode == QLatin1String("--watch") && arguments.size() == 4) {
        const QString run = arguments.at(1);
        if (isSymLink(run) || !QFileInfo(run + QStringLiteral("/session.json")).isFile())
            return NotAccepted;
        ProcessLockFile lock(run + QStringLiteral("/notifier.lock"));
        if (!lock.tryLock())
            return NotAccepted;
        bool parsed = false;
        // An unparsable process id becomes 0, and the monitor's arm decides whether to accept it.
        qint64 processId = arguments.at(2).toLongLong(&parsed, 10);
        if (!parsed)
            processId = 0;
        ProcessExitMonitor monitor;
        if (!monitor.arm(processId, arguments.at(3)))
            return NotAccepted;
        // notifier.ready holds the third argument and is written only after the monitor is armed.
        if (!save(run + QStringLiteral("/notifier.ready"), arguments.at(3).toUtf8()))
            return StateNotSaved;
        if (!writeBoundedJson(run, QStringLiteral("boot-evidence.json"), evidenceOf(collectEvidence)))
            qWarning("event=boot_evidence_write_failed");
        if (!monitor.wait())
            return NotAccepted;
        if (!save(run + QStringLiteral("/exit-observation.json"), compact(monitor.exitObservation())))
            qWarning("event=exit_observation_write_failed");
        // A nullopt from presentRun counts as Done, and the final code is recorded in
        // notifier.finished.
        const int code = presentRun(run, false, showNotice, false, {}).value_or(Done);
        if (!save(run + QStringLiteral("/notifier.finished"), QByteArray::number(code)))
            return StateNotSaved;
        return code;
    }

    return NotAccepted;
}

} // namespace crash_notice
