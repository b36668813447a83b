#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// What the system says about the current and the previous boot, as one small JSON object:
// "schema", "status", "checked_at", "uptime_ms", "events_scanned", "boot_record", "boot_at",
// "previous_boot_record", "previous_boot_at", "unexpected_at" and "previous_boot_status".
//
// Here a boot is named by the kernel's boot id. Where the journal lists boots, both boot times
// are the first journal entry of their boot ("journalctl --list-boots"), so the time one
// collection gives for the current boot is the very time a later one gives for it as the
// previous boot; without the journal the current boot's time is the wall clock minus
// CLOCK_BOOTTIME and no earlier boot is known. "unexpected_at" is set, to the current boot's
// time, only when the journal holds the previous boot but no orderly shutdown in it (neither
// "shutdown initiated" nor "journal stopped"). The query always runs in a child process of the
// notifier ("--system-evidence") so a hanging journal never holds up the caller.
class WindowsSystemEvidence
{
public:
    WindowsSystemEvidence() = delete;

    // Queries in the calling process; only the "--system-evidence" mode calls it.
    static QJsonObject collectNative();
    // Runs this executable with "--system-evidence" under fixed time limits; never blocks for
    // much longer than 1.75 s and never fails (the "status" tells).
    static QJsonObject collectBounded();
    struct ChildLimits
    {
        int startMs = 250;
        int finishMs = 1250;
    };
    // The same with another program and limits (tests run a stand-in child).
    static QJsonObject collectBoundedWith(const QString &program, const QStringList &arguments,
                                          ChildLimits limits);

    // Where the boots are read from: the system's journalctl, or a script in tests. A missing
    // function or an empty answer means the journal cannot tell.
    struct Journal
    {
        // The output of "journalctl --list-boots -o json".
        std::function<std::optional<QByteArray>()> listBoots;
        // The JSON lines of the boot's orderly-shutdown entries (empty text: there are none).
        std::function<std::optional<QByteArray>(const QString &bootId)> shutdownEntries;
    };
    // The journal of this machine through journalctl (no functions when it is not installed).
    static Journal systemJournal();

    // The evidence object for the current boot id (32 hex digits) at the given wall-clock time and
    // CLOCK_BOOTTIME uptime, with the journal's boots.
    static QJsonObject collectWith(const QString &currentBootId, qint64 nowMs, qint64 uptimeMs,
                                   const Journal &journal);

    // Reads the output of "journalctl --list-boots -o json", newest boots first: the current
    // boot's first entry as "boot_at" (when listed), the boot before currentBootId (its id without
    // dashes or with them) as "previous_boot_record" and "previous_boot_at", plus "events_scanned"
    // (boots looked at, the newest 64 at most). An empty object when the text lists no boots or
    // is not the expected JSON.
    static QJsonObject parseBootList(const QByteArray &text, const QString &currentBootId);

    static constexpr int KillGraceMs = 250;
    static constexpr qint64 MaxOutputBytes = 65536;
    static constexpr int JournalLimitMs = 500;
    // Both journal queries together.
    static constexpr int JournalBudgetMs = 900;
    static constexpr qint64 MaxJournalBytes = 4194304;
    static constexpr int MaxBoots = 64;
};
