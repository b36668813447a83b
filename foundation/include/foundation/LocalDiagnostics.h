#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// The per-run diagnostics recorder. Opening it for a data root creates
// "<data root>/diagnostics/run-<yyyyMMddTHHmmsszzz>-<uuid>" (owner-only) holding "active.lock",
// the run record "session.json", the log parts "part-NNNNNN.log" and the evidence files
// "recent-events.json", "last-alive.json", "resources.json" and "capture-status.json".
// While available it owns the process message handler: every log message is written to the
// run's log (info and debug by the writer thread every 200 ms, warnings and above at once),
// shown to the log observer and forwarded, sanitised, to the handler it replaced.
//
// Only one recorder per process can be available; a second one stays unavailable. No operation
// throws; a file-system failure leaves the recorder unavailable (or stops further log writes)
// and prints one line on standard error.
//
// The log observer and the capture health probe are called with the recorder's lock held
// (from stage(), setSystemSessionEnding(), setCaptureHealthProbe() and the writer thread).
// They must not call the recorder; messages they log are dropped.
class LocalDiagnostics
{
public:
    struct Limits
    {
        qint64 maxPartBytes = 5242880; // at least 1024: a longer log continues in a new part
        int maxRuns = 10;              // run directories kept, and part files kept across them
        int retentionDays = 7;         // age after which a run directory is deleted
        int queueLimit = 1000;         // info/debug lines waiting for the writer, then dropped
        int repeatWindowMs = 10000;    // repeat-suppression window of warnings and criticals
    };

    // Clocks and counters the recorder reads; an empty member uses the real source. Tests
    // replace them to drive time and resource use.
    struct Hooks
    {
        std::function<qint64()> uptimeMs;      // milliseconds since system start, counting suspend
        std::function<qint64()> wallClockMs;   // milliseconds since the epoch
        std::function<qint64()> monotonicNs;   // due times, repeat windows and event saves
        std::function<QJsonObject()> resourceSample; // ProcessResourceSnapshot::collect
        int writerIntervalMs = 200;            // writer thread pass interval
    };

    // level, category name, sanitised message text
    using LogObserver = std::function<void(QtMsgType, const QString &, const QString &)>;
    using CaptureHealthProbe = std::function<QJsonObject()>;

    LocalDiagnostics(const QString &dataRoot, const QJsonObject &runInformation);
    LocalDiagnostics(const QString &dataRoot, const QJsonObject &runInformation, Limits limits);
    LocalDiagnostics(const QString &dataRoot, const QJsonObject &runInformation, Limits limits, Hooks hooks);
    ~LocalDiagnostics();

    LocalDiagnostics(const LocalDiagnostics &) = delete;
    LocalDiagnostics &operator=(const LocalDiagnostics &) = delete;

    bool available() const;
    QString directory() const;

    // Start-up and shut-down stages ("main_entered", ..., "event_loop_entered" sets "ui_ready").
    void stage(const QString &name);
    // The exit stage and exit code; the last record of the run.
    void finish(const QString &exitStage, int exitCode);
    void setSignedIn(bool signedIn);
    void setSystemSessionEnding(bool ending);
    // An empty callable removes the observer / probe.
    void setLogObserver(LogObserver observer);
    void setCaptureHealthProbe(CaptureHealthProbe probe);
    // Writes out everything queued and refreshes the evidence files now.
    void flush();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
