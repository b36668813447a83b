#pragma once

#include <QList>
#include <QMap>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The desktop of other applications as the perch engine reads it: the window walk, each window's
// facts (owner, class, style bits, frame in physical pixels, monitor), the foreground window,
// processes and change events. The capture, the observation and the overlay rules are written
// once over this port; this machine's implementation reads X11 and reports its facts in the same
// terms (style bits, classes, owners), and tests script a desktop of their own.
namespace windowfollow {

using WindowId = quint64;

namespace DesktopEvent {
constexpr quint32 SystemForeground = 0x0003;
constexpr quint32 SystemMinimizeStart = 0x0016;
constexpr quint32 ObjectDestroy = 0x8001;
constexpr quint32 ObjectShow = 0x8002;
constexpr quint32 ObjectHide = 0x8003;
constexpr quint32 ObjectLocationChange = 0x800B;
constexpr quint32 ObjectFirst = 0x8000;
constexpr quint32 ObjectLast = 0x80FF;
} // namespace DesktopEvent

struct ThreadProcess
{
    quint64 thread = 0;
    qint64 process = 0;
};

struct GuiThreadInfo
{
    bool menuMode = false;
    bool inMoveSize = false;
    WindowId moveSizeWindow = 0;
};

// A monitor in physical pixels, named like the toolkit screen that shows it.
struct Monitor
{
    QString deviceName;
    QRect rect;
};

// A toolkit screen: its name, logical geometry, available area and device pixel ratio.
struct ToolkitScreen
{
    QString name;
    QRect geometry;
    QRectF available;
    double devicePixelRatio = 1;
};

struct DesktopHookEvent
{
    quint32 event = 0;
    WindowId window = 0;
    qint32 objectId = 0;
    qint32 childId = 0;
};

class NativeProcess
{
public:
    enum class Wait { Timeout, Signalled, Failed };
    virtual ~NativeProcess() = default;
    // Zero-time wait: Signalled once the process has ended.
    virtual Wait wait() = 0;
};

// The hooks of one desktop: which callbacks want which events of which process.
class DesktopHookTable
{
public:
    quint64 install(quint32 eventMin, quint32 eventMax, qint64 processId,
                    std::function<void(const DesktopHookEvent &)> callback);
    void remove(quint64 hook);
    int size() const { return static_cast<int>(m_hooks.size()); }
    // Calls every matching hook; hooks may install or remove hooks meanwhile.
    void deliver(const DesktopHookEvent &event, qint64 processId);

private:
    struct Hook
    {
        quint32 eventMin = 0;
        quint32 eventMax = 0;
        qint64 processId = 0;
        std::function<void(const DesktopHookEvent &)> callback;
    };
    QMap<quint64, Hook> m_hooks;
    quint64 m_next = 1;
};

class NativeDesktop
{
public:
    static constexpr int AccessDenied = 5;

    virtual ~NativeDesktop() = default;

    // This machine's desktop (X11 through xcb); lives until the process exits.
    static NativeDesktop &system();

    virtual WindowId foregroundWindow() = 0;
    // The window walk: the topmost top-level window, the one below / above a window; 0 at the end.
    virtual WindowId topWindow() = 0;
    virtual WindowId nextWindow(WindowId window) = 0;
    virtual WindowId previousWindow(WindowId window) = 0;
    virtual WindowId ownerWindow(WindowId window) = 0;
    virtual WindowId rootWindow(WindowId window) = 0;
    virtual WindowId desktopWindow() = 0;
    virtual WindowId shellWindow() = 0;
    virtual qint64 currentProcessId() = 0;

    virtual bool isWindow(WindowId window) = 0;
    virtual bool isVisible(WindowId window) = 0;
    virtual bool isMinimized(WindowId window) = 0;
    virtual bool isMaximized(WindowId window) = 0;
    virtual ThreadProcess threadProcess(WindowId window) = 0;
    virtual quint32 style(WindowId window) = 0;
    virtual quint32 exStyle(WindowId window) = 0;
    virtual std::optional<QString> className(WindowId window) = 0;
    virtual std::optional<GuiThreadInfo> guiThreadInfo(quint64 thread) = 0;
    // Nothing when the query fails.
    virtual std::optional<bool> cloaked(WindowId window) = 0;
    // The visible frame without shadows (physical pixels).
    virtual std::optional<QRect> frameBounds(WindowId window) = 0;
    // The window rectangle including any invisible border (physical pixels).
    virtual std::optional<QRect> windowRect(WindowId window) = 0;
    virtual std::optional<Monitor> monitorOf(WindowId window) = 0;
    virtual std::optional<QList<QRect>> monitors() = 0;
    virtual int dpi(WindowId window) = 0;
    virtual QList<ToolkitScreen> screens() = 0;

    // Null with *error set (AccessDenied or another code) when the process cannot be opened.
    virtual std::shared_ptr<NativeProcess> openProcess(qint64 processId, int *error) = 0;
    // The process's image path with "/" separators; empty when it cannot be read.
    virtual QString processImagePath(qint64 processId) = 0;
    // The system folder holding the verified shell program; empty when there is none.
    virtual QString systemDirectory() = 0;
    virtual QString shellProgramName() { return QStringLiteral("explorer.exe"); }

    // Change events between the two event numbers, for one process (0: all); 0 when refused.
    // Events are delivered on the thread that installed the hook.
    virtual quint64 installHook(quint32 eventMin, quint32 eventMax, qint64 processId,
                                std::function<void(const DesktopHookEvent &)> callback) = 0;
    virtual void removeHook(quint64 hook) = 0;
};

} // namespace windowfollow
