#pragma once

#include <QString>
#include <QStringList>

// Retention of run directories under the diagnostics root.
namespace diagnostics_pruning {

struct Context
{
    QString root;        // absolute diagnostics root
    QString currentRun;  // absolute path of the recorder's own run directory
    QString currentPart; // absolute path of the part file just opened
    int maxRuns = 10;
    int retentionDays = 7;
};

// Whether a directory name is a run directory name ("run-<18 digits and T>-<uuid>").
bool isRunName(const QString &name);

// Deletes old runs and caps the part files; runs whose "active.lock" or "notifier.lock" is
// held by a live process are never touched. Symbolic links are skipped, never followed; a lock
// file that is a hard link is refused (its run is kept, as a live one) and the others go on.
// Returns the log lines of the refused files, for the caller to write: nothing is logged here.
QStringList prune(const Context &context);

} // namespace diagnostics_pruning
