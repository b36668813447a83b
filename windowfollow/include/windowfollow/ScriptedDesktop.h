#pragma once

#include <windowfollow/NativeDesktop.h>

#include <QHash>
#include <QList>
#include <QMap>

// A desktop scripted by tests and benchmarks: windows in z-order, the foreground, styles, classes,
// owners, processes and their liveness, frames, monitors and screens. Changes made through the
// helpers raise the same events the system would; events reach hooks synchronously.
namespace windowfollow {

class ScriptedDesktop : public NativeDesktop
{
public:
    struct Window
    {
        WindowId id = 0;
        qint64 processId = 0;
        quint64 threadId = 1;
        QString className = QStringLiteral("MainWindow");
        quint32 style = 0x16CF0000; // visible overlapped window with caption and boxes
        quint32 exStyle = 0x00000100;
        QRect frame;
        // The window rectangle; the frame when empty.
        QRect windowRect;
        WindowId owner = 0;
        bool root = true;
        bool visible = true;
        bool minimized = false;
        bool maximized = false;
        std::optional<bool> cloaked = false;
        bool frameFails = false;
        bool windowRectFails = false;
        bool menuMode = false;
        bool inMoveSize = false;
        WindowId moveSizeWindow = 0;
        int dpi = 96;
    };

    struct Process
    {
        QString imagePath;
        bool alive = true;
        int openError = 0;
    };

    ScriptedDesktop();

    // Desktop layout: monitors (physical) and their toolkit screens.
    void addMonitor(const QString &name, const QRect &physical, const QRectF &available, double ratio = 1,
                    const QRect &logical = QRect());
    // Unplugs a monitor: its toolkit screen goes with it.
    void removeMonitor(const QString &name);
    void setScreenName(int index, const QString &name) { m_screens[index].name = name; }
    void setMonitorsFail(bool fail) { m_monitorsFail = fail; }
    void setSelfProcessId(qint64 pid) { m_self = pid; }
    void setProcess(qint64 pid, const Process &process) { m_processes.insert(pid, process); }
    void setSystemDirectory(const QString &directory) { m_systemDirectory = directory; }
    void setShellWindow(WindowId window) { m_shell = window; }
    void setHooksRefused(bool refused) { m_hooksRefused = refused; }

    // Adds a window on top of the z-order (or below another one).
    WindowId addWindow(Window window);
    WindowId addWindowBelow(WindowId above, Window window);
    Window *window(WindowId id);
    void raise(WindowId id);
    void setForeground(WindowId id);
    void moveWindow(WindowId id, const QRect &frame);
    void hideWindow(WindowId id);
    void showWindow(WindowId id);
    void minimizeWindow(WindowId id);
    void destroyWindow(WindowId id);
    void exitProcess(qint64 pid);
    // Reuses a window id for another process or thread (as a handle reused by the system).
    void reassign(WindowId id, qint64 pid, quint64 thread);
    void raiseEvent(quint32 event, WindowId window, qint32 objectId = 0, qint32 childId = 0);
    int hookCount() const { return m_hooks.size(); }
    QList<WindowId> zOrder() const { return m_order; }

    // NativeDesktop
    WindowId foregroundWindow() override { return m_foreground; }
    WindowId topWindow() override;
    WindowId nextWindow(WindowId window) override;
    WindowId previousWindow(WindowId window) override;
    WindowId ownerWindow(WindowId window) override;
    WindowId rootWindow(WindowId window) override;
    WindowId desktopWindow() override { return DesktopId; }
    WindowId shellWindow() override { return m_shell; }
    qint64 currentProcessId() override { return m_self; }
    bool isWindow(WindowId window) override;
    bool isVisible(WindowId window) override;
    bool isMinimized(WindowId window) override;
    bool isMaximized(WindowId window) override;
    ThreadProcess threadProcess(WindowId window) override;
    quint32 style(WindowId window) override;
    quint32 exStyle(WindowId window) override;
    std::optional<QString> className(WindowId window) override;
    std::optional<GuiThreadInfo> guiThreadInfo(quint64 thread) override;
    std::optional<bool> cloaked(WindowId window) override;
    std::optional<QRect> frameBounds(WindowId window) override;
    std::optional<QRect> windowRect(WindowId window) override;
    std::optional<Monitor> monitorOf(WindowId window) override;
    std::optional<QList<QRect>> monitors() override;
    int dpi(WindowId window) override;
    QList<ToolkitScreen> screens() override { return m_screens; }
    std::shared_ptr<NativeProcess> openProcess(qint64 processId, int *error) override;
    QString processImagePath(qint64 processId) override;
    QString systemDirectory() override { return m_systemDirectory; }
    quint64 installHook(quint32 eventMin, quint32 eventMax, qint64 processId,
                        std::function<void(const DesktopHookEvent &)> callback) override;
    void removeHook(quint64 hook) override;

    static constexpr WindowId DesktopId = 1;

private:
    void deliver(quint32 event, WindowId window, qint64 processId, qint32 objectId, qint32 childId);

    QHash<WindowId, Window> m_windows;
    QList<WindowId> m_order; // topmost first
    QHash<qint64, Process> m_processes;
    QList<Monitor> m_monitors;
    QList<ToolkitScreen> m_screens;
    DesktopHookTable m_hooks;
    WindowId m_nextWindow = 0x100;
    WindowId m_foreground = 0;
    WindowId m_shell = 0;
    qint64 m_self = 1000;
    QString m_systemDirectory;
    bool m_monitorsFail = false;
    bool m_hooksRefused = false;
};

} // namespace windowfollow
