#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What the system says about the current and the previous boot, as one small JSON object:
// "schema", "status", "checked_at", "uptime_ms", "events_scanned", "boot_record", "boot_at",
// "previous_boot_record", "previous_boot_at" and "previous_boot_status".
//
// Here the current boot is named by the kernel's boot id and its time is the wall clock minus
// CLOCK_BOOTTIME; earlier boots come from the journal ("journalctl --list-boots") where one
// exists. The query always runs in a child process of the notifier ("--system-evidence") so a
// hanging journal never holds up the caller.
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

    // Reads the output of "journalctl --list-boots -o json": the boot before currentBootId (its
    // id without dashes or with them) as "previous_boot_record" and "previous_boot_at", plus
    // "events_scanned" (boots listed, at most 64). An empty object when the text lists no boots
    // or is not the expected JSON.
    static QJsonObject parseBootList(const QByteArray &text, const QString &currentBootId);

    static constexpr int KillGraceMs = 250;
    static constexpr qint64 MaxOutputBytes = 65536;
    static constexpr int JournalLimitMs = 500;
};
