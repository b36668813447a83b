#pragma once

#include <QJsonObject>
#include <QString>

// The main program's side of the crash notifier: launching it detached in its three modes, the
// readiness handshake of the watch mode, and finding or removing a run's crash reports.
class CrashNotifier
{
public:
    CrashNotifier() = delete;

    struct DumpLookup
    {
        QString dumpPath;
        QString reportId;
        QJsonObject diagnostics;
    };

    static constexpr int ReadyTimeoutMs = 2000;
    static constexpr int ReadyPollMs = 10;

    // Starts "<notifier> --watch <run dir> <pid> <identity>" and waits up to 2000 ms for
    // "notifier.ready" in the run directory to hold exactly this process's identity.
    static bool start(const QString &runDirectory, const QString &notifierOverride);
    static bool recover(const QString &diagnosticsDirectory);
    static bool openRecords(const QString &diagnosticsDirectory);

    // The notifier program beside this executable; empty when the directory cannot be read.
    static QString executableDirectory();
    static QString helperPath();

    static DumpLookup inspectDumpForRun(const QString &diagnosticsDirectory, const QString &runDirectory);
    static QString dumpForRun(const QString &diagnosticsDirectory, const QString &runDirectory);
    static QString reportForRun(const QString &diagnosticsDirectory, const QString &runDirectory);
    // Deletes the run's reports once its "send-state.json" records a submitted feedback.
    static bool removeSentDumpForRun(const QString &diagnosticsDirectory, const QString &runDirectory);
};
