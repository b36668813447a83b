#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Refuses normal starts while the update monitor installs an update. The monitor holds an
// exclusive lock on byte 0 of "<application dir's parent>/<application dir name>.update-lock"
// for the whole installation; from offset 1 the file holds line 1, the health token of the
// monitor's own check launch (at most 129 bytes), and line 2, the monitor's path in UTF-8 (at
// most 4096 bytes). Lines end with a line feed; the end of the file may end line 2.
class UpdateLaunchGuard
{
public:
    UpdateLaunchGuard() = delete;

    static constexpr char MonitorProgramName[] = "PawselUpdateMonitor";
    static constexpr char HealthOption[] = "--update-health=";
    static constexpr int MaxTokenBytes = 128;
    static constexpr int MaxLine1Bytes = 129;
    static constexpr int MaxLine2Bytes = 4096;
    static constexpr int BuildId = 277;

    // What a refusal may do besides logging; tests replace both.
    struct Actions
    {
        // Starts the monitor detached; false when it could not be started.
        std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
        // Tells the user that the update state could not be checked (waits for the answer).
        std::function<void()> showUnverifiable;
    };

    static QString lockFilePath(const QString &applicationDirectory);

    // True when the start may go on. On refusal the monitor was told (it is started in notify
    // mode when the lock file names a monitor that passes validation) or the user was told that
    // the state could not be checked; interactive says whether a message box may be shown.
    static bool allowLaunch(const QString &applicationDirectory, const QStringList &arguments,
                            const QString &dataRoot, bool interactive);
    static bool allowLaunch(const QString &applicationDirectory, const QStringList &arguments,
                            const QString &dataRoot, bool interactive, const Actions &actions);

    // The monitor path must be absolute and clean, name the monitor program, be a regular file
    // (not a symbolic link), and sit beside the application or in the data root's
    // "updates/<build id>" folder.
    static bool monitorPathAcceptable(const QString &monitorPath, const QString &applicationDirectory,
                                      const QString &dataRoot);
};

// After a start with "--update-health=<token>" came up: writes "healthy" (the token) into
// "<data root>/updates/277" when "health-token" there holds exactly the token.
void acknowledgeLegacyUpdateInstallation(const QString &dataRoot, const QStringList &arguments);
