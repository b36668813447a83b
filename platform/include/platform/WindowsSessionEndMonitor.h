#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <platform/SystemLayers.h>

// Tells a callback whether the user's session is ending (true) or a shutdown that was announced
// did not happen (false), so that the run's diagnostics can tell an end caused by the system from
// a crash. Sources: the login manager's shutdown announcement and the desktop session manager's
// request to save before the session ends. The first value is always reported, later ones only
// when they change. The monitor never delays or answers the session end.
class WindowsSessionEndMonitor
{
public:
    using Callback = std::function<void(bool)>;

    // Watches the login manager (when a system bus answers) and the desktop session manager.
    explicit WindowsSessionEndMonitor(Callback callback);
    // Watches the given source only (tests, or a source shared with the platform service).
    WindowsSessionEndMonitor(Callback callback, std::unique_ptr<pawsel::platform::SessionStateSource> source);
    ~WindowsSessionEndMonitor();

    WindowsSessionEndMonitor(const WindowsSessionEndMonitor &) = delete;
    WindowsSessionEndMonitor &operator=(const WindowsSessionEndMonitor &) = delete;

    // One session-end notification: true when the session is really ending.
    void sessionEnding(bool ending);
    // Whether a login manager answers; without one only the desktop session manager reports.
    bool loginManagerAvailable() const;

private:
    Callback m_callback;
    bool m_lastValue = false;
    bool m_reported = false;
    std::unique_ptr<pawsel::platform::SessionStateSource> m_source;
    QObject m_context;
};
