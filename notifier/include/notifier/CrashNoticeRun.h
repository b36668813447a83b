#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The watch, manual and recover modes of the notifier: the per-run lock, the process watch with
// its readiness handshake, the exit observation, and the presentation of one run (classified,
// stored, shown once).
namespace crash_notice {

using ShowNotice = std::function<bool(const QString &runDirectory)>;
using CollectEvidence = std::function<QJsonObject()>;

// Exit codes of the process.
enum ExitCode { Done = 0, NotAccepted = 1, StateNotSaved = 2, ManualNothing = 3 };

int runCrashNotice(const QStringList &arguments, const ShowNotice &showNotice, const CollectEvidence &collectEvidence);

// Nothing when nothing was presented; 0 when a notice was shown and its state kept; 2 when a
// notice state file could not be written.
std::optional<int> presentRun(const QString &runDirectory, bool retrospective, const ShowNotice &showNotice,
                              bool manual, const QJsonObject &systemEvidence);

// The run and the two runs just before it all died early in the same boot.
bool repeatedStartupFailure(const QString &runDirectory);

} // namespace crash_notice
