/*
 * Decides how a run ended from the JSON evidence it left, as a verdict object of kind, reason and
 * whether the verdict is automatic. Helpers read keys leniently, so a missing or mistyped key
 * becomes empty text, a fallback number or a zero time rather than an error. classify runs ordered
 * tests over session, exit, boot and system evidence, using stamp and consistentBoot for the time
 * checks, and ends in an unknown verdict.
 */
#include <notifier/CrashExitPolicy.h>

#include <notifier/NotifierFiles.h>

#include <QJsonValue>

#include <array>
#include <cmath>

namespace {

QJsonObject result(const char *kind, const char *reason, bool automatic)
{
    // Only the two application_crash verdicts pass automatic as true.
    return QJsonObject{{QStringLiteral("schema"), 1},
                       {QStringLiteral("kind"), QLatin1String(kind)},
                       {QStringLiteral("reason"), QLatin1String(reason)},
                       {QStringLiteral("automatic"), automatic}};
}

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A JSON number read as a double, the fallback for anything else.
double number(const QJsonObject &object, const char *key, double fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A number stored as a string, such as "5", is not a double and yields the fallback.
    return value.isDouble() ? value.toDouble() : fallback;
}

// The widest gap allowed between the last sign of life and the new boot, and between the new boot
// and unexpected_at.
constexpr qint64 LifeToBootMs = 120000;

} // namespace

bool CrashExitPolicy::isCrashExitCode(quint32 code)
{
    // Exit codes counted as crashes; a code is a crash only on an exact match.
    static constexpr std::array<quint32, 9> Codes{0xC0000005u, 0xC000001Du, 0xC0000094u, 0xC0000096u, 0xC00000FDu,
                                                  0xC0000374u, 0xC0000409u, 0x40000015u, 0xE06D7363u};
    for (quint32 crash : Codes) {
        if (crash == code)
            return true;
    }
    return false;
}

qint64 CrashExitPolicy::stamp(const QJsonObject &object, const QString &key)
{
    // A missing or non-string key gives empty text, which isoStamp turns into 0.
    return notifier_files::isoStamp(object.value(key).toString());
}

bool CrashExitPolicy::consistentBoot(const QJsonObject &evidence)
{
    const double uptime = number(evidence, "uptime_ms", -1);
    const qint64 checked = stamp(evidence, QStringLiteral("checked_at"));
    // A missing uptime falls back to -1 and is rejected, as is any uptime not below the check
    // time.
    if (!std::isfinite(uptime) || uptime < 0 || uptime > 3.15576e12 || uptime >= double(checked))
        return false;
    // Example: checked_at 1000000000, uptime 400000.7 gives 999600000, so boot_at must lie within
    // 999595000..999605000.
    const qint64 derived = checked - qint64(std::trunc(uptime));
    const qint64 boot = stamp(evidence, QStringLiteral("boot_at"));
    // A time of 0 means absent or unparsable, never a real boot.
    if (derived <= 0 || boot <= 0)
        return false;
    return std::llabs(derived - boot) <= 5000;
}

// Returns at the first matching test, so an explicit normal outcome outranks a dump and a dump
// outranks an observed exit code.
QJsonObject CrashExitPolicy::classify(const QJsonObject &session, const QJsonObject &exitObservation,
                                      const QJsonObject &bootEvidence, const QJsonObject &lastAlive,
                                      const QJsonObject &systemEvidence, bool hasDump)
{
    // 1. An explicit normal end.
    const QString outcome = text(session, "outcome");
    const double sessionExit = number(session, "exit_code", -1);
    // An update handoff counts as normal only with exit code 0; a missing code reads as -1.
    if (outcome == QLatin1String("normal_exit") || outcome == QLatin1String("existing_instance")
        || outcome == QLatin1String("install_location_guard")
        || (outcome.endsWith(QLatin1String("update_handoff")) && sessionExit == 0))
        return result("normal_exit", "explicit_normal_exit", false);

    // 2. The crash handler left a report for the run.
    if (hasDump)
        return result("application_crash", "matching_dump", true);

    // 3. The watch saw the process die with a crash exit code.
    const QString source = text(exitObservation, "source");
    if (source == QLatin1String("os_process_wait")) {
        const double code = number(exitObservation, "exit_code", -1);
        // The code must be a whole number within 32 bits before the cast, so 3.5 or -1 never wraps
        // into a listed code.
        if (std::isfinite(code) && code >= 0 && code <= 4294967295.0 && std::trunc(code) == code
            && isCrashExitCode(quint32(qint64(code))))
            return result("application_crash", "observed_exception_code", true);
    }

    // 4. The desktop session ended under the run.
    if (session.value(QLatin1String("system_session_ending")).toBool())
        return result("session_end", "system_session_ending", false);

    // 5. An observed exit that is no crash code is never attributed to the system.
    if (!source.isEmpty())
        return result("unknown", "insufficient_evidence", false);

    // 6. The machine booted again shortly after the run's last sign of life.
    const QString bootRecord = text(bootEvidence, "boot_record");
    const QString systemBoot = text(systemEvidence, "boot_record");
    const qint64 previousBootAt = stamp(systemEvidence, QStringLiteral("previous_boot_at"));
    const qint64 watchBootAt = stamp(bootEvidence, QStringLiteral("boot_at"));
    const qint64 startedAt = stamp(session, QStringLiteral("started_at"));
    const qint64 aliveAt = stamp(lastAlive, QStringLiteral("observed_at"));
    const qint64 newBootAt = stamp(systemEvidence, QStringLiteral("boot_at"));
    const qint64 unexpectedAt = stamp(systemEvidence, QStringLiteral("unexpected_at"));
    // All must hold: both statuses ok, the system's previous boot is the run's boot at the same
    // time (within 1 ms), both boots consistent, a reliable clock, boot ≤ start ≤ alive < new
    // boot, and the new boot and unexpected_at each within 120000 ms. Alive at T with a new boot
    // at T+90000 passes; at T+130000 it fails.
    const bool interrupted = text(systemEvidence, "status") == QLatin1String("ok") && !bootRecord.isEmpty()
        && !systemBoot.isEmpty() && systemBoot != bootRecord
        && text(systemEvidence, "previous_boot_record") == bootRecord && previousBootAt > 0 && watchBootAt > 0
        && std::llabs(previousBootAt - watchBootAt) <= 1 && text(bootEvidence, "status") == QLatin1String("ok")
        && lastAlive.value(QLatin1String("clock_reliable")).toBool() && consistentBoot(bootEvidence)
        && consistentBoot(systemEvidence) && watchBootAt <= startedAt && startedAt <= aliveAt && aliveAt < newBootAt
        && newBootAt - aliveAt <= LifeToBootMs && newBootAt > 0 && unexpectedAt > 0 && unexpectedAt >= newBootAt
        && unexpectedAt - newBootAt <= LifeToBootMs;
    if (interrupted)
        return result("system_interrupted", "correlated_unclean_boot", false);

    // Evidence that meets no test, partial boot evidence included, ends here.
    return result("unknown", "insufficient_evidence", false);
}
