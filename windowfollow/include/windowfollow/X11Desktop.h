#pragma once

#include <windowfollow/NativeDesktop.h>

#include <memory>

// The desktop of this machine read from the X server through xcb and the window manager's EWMH
// properties, reported in the port's terms:
// - the window walk is _NET_CLIENT_LIST_STACKING (top first), the foreground _NET_ACTIVE_WINDOW;
// - the owner is WM_TRANSIENT_FOR, the process _NET_WM_PID, the "thread" the X client that made
//   the window, the class the class part of WM_CLASS (desktop windows report "Progman", docks
//   and panels "Shell_TrayWnd");
// - style bits come from _NET_WM_WINDOW_TYPE, _NET_WM_STATE and the Motif decoration hints;
// - a window on another virtual desktop counts as cloaked; the frame adds _NET_FRAME_EXTENTS;
// - monitors are the toolkit's screens in device pixels;
// - processes are watched through process file descriptors, images read from /proc;
// - PropertyNotify, ConfigureNotify, MapNotify, UnmapNotify and DestroyNotify become the port's
//   change events, delivered on the thread that created the desktop.
// Without an X display every query answers "nothing".
namespace windowfollow {

class X11Desktop : public NativeDesktop
{
public:
    // display empty: $DISPLAY.
    explicit X11Desktop(const QByteArray &display = {});
    ~X11Desktop() override;

    bool connected() const;
    // Reads every event the server has sent so far and delivers it to the hooks now.
    void processEvents();
    // Events read so far (for cost measurements).
    quint64 eventsSeen() const;

    WindowId foregroundWindow() override;
    WindowId topWindow() override;
    WindowId nextWindow(WindowId window) override;
    WindowId previousWindow(WindowId window) override;
    WindowId ownerWindow(WindowId window) override;
    WindowId rootWindow(WindowId window) override;
    WindowId desktopWindow() override;
    WindowId shellWindow() override { return 0; }
    qint64 currentProcessId() override;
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
    QList<ToolkitScreen> screens() override;
    std::shared_ptr<NativeProcess> openProcess(qint64 processId, int *error) override;
    QString processImagePath(qint64 processId) override;
    QString systemDirectory() override { return {}; }
    quint64 installHook(quint32 eventMin, quint32 eventMax, qint64 processId,
                        std::function<void(const DesktopHookEvent &)> callback) override;
    void removeHook(quint64 hook) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace windowfollow
