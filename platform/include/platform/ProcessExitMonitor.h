#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

// Names a process by its id and its identity (its start time since boot in clock ticks, read
// from /proc/<pid>/stat, in decimal), so that a later process with the same id is never taken
// for it; waits for a verified process through a process file descriptor.
class ProcessExitMonitor
{
public:
    ProcessExitMonitor();
    ~ProcessExitMonitor();
    ProcessExitMonitor(const ProcessExitMonitor &) = delete;
    ProcessExitMonitor &operator=(const ProcessExitMonitor &) = delete;

    // Empty for an id outside 1..2147483647 or a process that cannot be read.
    static QString identity(qint64 processId);

    // Opens the process for waiting only when it still has the expected identity.
    bool arm(qint64 processId, const QString &expectedIdentity);
    // Blocks until the armed process ends; false without an armed process or when waiting fails.
    bool wait();
    // {"schema", "source", "observed_at"} plus "exit_code"/"exit_code_hex" when the exit code can
    // be read (only for a child of this process here), else "status": "exit_code_unavailable".
    QJsonObject exitObservation() const;

private:
    struct Holder;
    std::unique_ptr<Holder> m_holder;
};
