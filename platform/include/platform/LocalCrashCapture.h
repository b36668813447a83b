#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

// Crash capture of the running program. start() opens the report database "crashes" in the
// diagnostics directory, prunes it under the crash-retention lock and arms an in-process,
// async-signal-safe crash handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT on an alternate
// stack). Each crash leaves one report with the annotations, the run's identifier and the run
// directory's "session.json", and the process then dies of the original signal.
//
// Status record keys: "schema", "startup_status", "checked_at" and, once the handler is armed,
// "wer_registration" (whether the alternate signal stack is set up, which lets the handler run
// on a stack overflow). health() adds "handler_observation" ("unavailable" before the handler is
// armed, "initial_handler_alive" while it is still the installed handler,
// "initial_handler_exited" once something else replaced it, "observation_failed") and
// "restart_enabled" (true).
class LocalCrashCapture
{
public:
    LocalCrashCapture();
    ~LocalCrashCapture();
    LocalCrashCapture(const LocalCrashCapture &) = delete;
    LocalCrashCapture &operator=(const LocalCrashCapture &) = delete;

    // handlerOverride is accepted for callers of the out-of-process form; the handler here runs
    // inside the process, so it names nothing to start and is ignored.
    bool start(const QString &diagnosticsDirectory, const QString &runDirectory,
               const QJsonObject &annotations, const QString &handlerOverride);

    // Cheap, lock-free and allocation-light: safe as the recorder's probe on its writer thread.
    QJsonObject health() const;

    // The annotation text of one value: its variant text, cut to 64 UTF-16 code units.
    static QByteArray annotationText(const QJsonObject &annotations, const QString &key);
    // The run identifier of a run directory: its file name without the first four characters.
    static QString runIdentifier(const QString &runDirectory);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
