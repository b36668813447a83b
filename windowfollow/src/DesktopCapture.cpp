/*
 * Turns the desktop port's answers about one window into a WindowPlacement::Target: its frame in
 * logical toolkit coordinates, its screen's available area, and the windows stacked above it that
 * count as occluders. captureWindow checks the window kind, matches its monitor to a toolkit
 * screen, walks upward through the stacking order, and lets the proxy and drag-surface policies
 * drop windows that are no real obstacle. captureForegroundWindow does this once and attaches a
 * DesktopWindowObservation, which hooks desktop events and, on each sample(), rechecks process
 * liveness, window identity, screenshot overlays and focus before capturing again with its own
 * long-lived policies.
 */
#include "DesktopCapture.h"

#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/ProgramNames.h>
#include <windowfollow/WindowObservation.h>

#include <QElapsedTimer>
#include <QMap>

#include <cmath>
#include <optional>

namespace windowfollow {

namespace {

// Class name of the main window whose owned proxy windows may be dropped from the occluder list.
const QString WeComMainClass = QStringLiteral("WeWorkWindow");
const QString QqProgram = QStringLiteral("QQ.exe");

bool isQq(const QString &name)
{
    return isProgram(name, QqProgram);
}

// Copies the integer rectangle into a QRectF without scaling, so the result stays in physical
// pixels.
QRectF physicalRect(const QRect &rect)
{
    return QRectF(rect.x(), rect.y(), rect.width(), rect.height());
}

// The physical-to-logical conversion of one monitor and its toolkit screen.
struct Conversion
{
    QRect monitor;
    QRect geometry;
    // Device pixel ratio of the matched screen; captureWindow only builds a Conversion once this
    // is positive and finite.
    double ratio = 1;

    // Offsets from the monitor origin, divides by the ratio, then adds the screen origin. Example:
    // monitor at x 1920, screen at x 1280, ratio 1.5; physical x 2220 gives (2220 - 1920) / 1.5 +
    // 1280 = 1480, and a width of 600 gives 400.
    QRectF toLogical(const QRect &physical) const
    {
        return QRectF((physical.x() - monitor.x()) / ratio + geometry.x(),
                      (physical.y() - monitor.y()) / ratio + geometry.y(), physical.width() / ratio,
                      physical.height() / ratio);
    }
};

// Returns a target whose only non-default field is its kind.
WindowPlacement::Target withKind(WindowPlacement::TargetKind kind)
{
    WindowPlacement::Target target;
    target.kind = kind;
    return target;
}

WindowPlacement::Target unavailable()
{
    return withKind(WindowPlacement::TargetKind::Unavailable);
}

// Memoizes applicationName per process for one capture or snapshot. Empty results are stored too,
// so a failed lookup is not repeated for the same process.
class NameCache
{
public:
    explicit NameCache(NativeDesktop &desktop) : m_desktop(desktop) {}
    QString name(qint64 pid)
    {
        const auto it = m_names.constFind(pid);
        if (it != m_names.constEnd())
            return it.value();
        const QString name = applicationName(m_desktop, pid);
        m_names.insert(pid, name);
        return name;
    }
    // Reads the cache without querying the desktop, letting callers act only on names an earlier
    // name() call already resolved.
    std::optional<QString> cached(qint64 pid) const
    {
        const auto it = m_names.constFind(pid);
        if (it == m_names.constEnd())
            return std::nullopt;
        return it.value();
    }

private:
    NativeDesktop &m_desktop;
    QHash<qint64, QString> m_names;
};

// Gathers a window's facts for the frame policies; root is true when the window is its own root,
// and the frame stays in physical pixels.
WindowsOwnedTitleBarPolicy::Surface surfaceOf(NativeDesktop &desktop, WindowId window, const QRect &frame,
                                              const ThreadProcess &identity, const QString &className)
{
    WindowsOwnedTitleBarPolicy::Surface surface;
    surface.window = window;
    surface.processId = identity.process;
    surface.className = className;
    surface.style = desktop.style(window);
    surface.exStyle = desktop.exStyle(window);
    surface.frame = physicalRect(frame);
    surface.owner = desktop.ownerWindow(window);
    surface.root = desktop.rootWindow(window) == window;
    surface.threadId = identity.thread;
    return surface;
}

} // namespace

// Returns the last '/'-separated part of the process image path, so "/usr/bin/app" gives "app". A
// process id of 0 or below, or an empty path, gives an empty name without further work.
QString applicationName(NativeDesktop &desktop, qint64 processId)
{
    if (processId <= 0)
        return {};
    const QString path = desktop.processImagePath(processId);
    if (path.isEmpty())
        return {};
    return path.section(QLatin1Char('/'), -1);
}

// Returns facts only for a visible, non-minimized window whose thread, process, non-empty class,
// cloak state and frame are all known and that is not cloaked. Any unknown answer gives nullopt,
// so an uncertain window is never treated as a proxy.
std::optional<WindowsOwnedTitleBarPolicy::Surface> weComFrameMetadata(NativeDesktop &desktop, WindowId window)
{
    if (window == 0 || !desktop.isVisible(window) || desktop.isMinimized(window))
        return std::nullopt;
    const ThreadProcess identity = desktop.threadProcess(window);
    if (identity.thread == 0 || identity.process == 0)
        return std::nullopt;
    const std::optional<QString> className = desktop.className(window);
    if (!className || className->isEmpty())
        return std::nullopt;
    const std::optional<bool> cloaked = desktop.cloaked(window);
    if (!cloaked || *cloaked)
        return std::nullopt;
    const std::optional<QRect> frame = desktop.frameBounds(window);
    if (!frame)
        return std::nullopt;
    return surfaceOf(desktop, window, *frame, identity, *className);
}

// True when candidate is directly owned by owner, has the shadow class "PerryShadowWnd" while
// owner has the main class, and the stateful frame policy then excludes it. Because the policy
// remembers earlier surfaces and times, the same windows can be answered differently on later
// calls.
bool weComResizeProxy(NativeDesktop &desktop, WindowId candidate, WindowId owner, WindowsWeComFramePolicy &policy,
                      qint64 now)
{
    if (candidate == 0 || candidate == owner || desktop.ownerWindow(candidate) != owner)
        return false;
    const auto candidateSurface = weComFrameMetadata(desktop, candidate);
    if (!candidateSurface || candidateSurface->className != QLatin1String("PerryShadowWnd"))
        return false;
    const auto ownerSurface = weComFrameMetadata(desktop, owner);
    if (!ownerSurface || ownerSurface->className != WeComMainClass)
        return false;
    const auto info = desktop.guiThreadInfo(ownerSurface->threadId);
    if (!info)
        return false;
    WindowsWeComFramePolicy::Context context;
    context.target = *ownerSurface;
    context.application = applicationName(desktop, ownerSurface->processId);
    // Scale is DPI / 96; a 144 DPI owner gives 1.5.
    context.scale = desktop.dpi(owner) / 96.0;
    // Moving counts only when the owner's thread is in a move or size loop on the owner itself or
    // on this candidate.
    context.moving = info->inMoveSize && (info->moveSizeWindow == owner || info->moveSizeWindow == candidate);
    context.now = now;
    return policy.excludes(*candidateSurface, context);
}

// Classifies the window in a fixed order: unavailable, own process, desktop, shell, popup, then a
// full Window target. context is taken by value and filled in here before it reaches the drag
// policy. When no frame policy is passed, a fresh local one is used, so one-shot captures start
// with no memory.
WindowPlacement::Target captureWindow(NativeDesktop &desktop, WindowId window, bool collectNames,
                                      const QSet<quint64> &ignored, WindowsDragSurfacePolicy *dragPolicy,
                                      WindowsDragSurfacePolicy::Context context, WindowsWeComFramePolicy *weComPolicy)
{
    using Kind = WindowPlacement::TargetKind;
    WindowsWeComFramePolicy ownPolicy;
    WindowsWeComFramePolicy &wecom = weComPolicy ? *weComPolicy : ownPolicy;

    if (window == 0 || !desktop.isVisible(window) || desktop.isMinimized(window))
        return unavailable();
    const ThreadProcess identity = desktop.threadProcess(window);
    const qint64 self = desktop.currentProcessId();
    // The caller's own windows are reported before any class or style check.
    if (identity.process == self)
        return withKind(Kind::OwnWindow);
    const QString className = desktop.className(window).value_or(QString());
    const WindowId shell = desktop.shellWindow();
    if (window == desktop.desktopWindow() || (shell != 0 && window == shell) || className == QLatin1String("Progman")
        || className == QLatin1String("WorkerW")) {
        return withKind(Kind::Desktop);
    }
    if (className == QLatin1String("Shell_TrayWnd") || className == QLatin1String("Shell_SecondaryTrayWnd"))
        return withKind(Kind::Shell);

    const quint32 style = desktop.style(window);
    const quint32 exStyle = desktop.exStyle(window);
    // Without a GUI thread there is no menu-mode or move-size state to judge with.
    if (identity.thread == 0)
        return unavailable();
    const std::optional<GuiThreadInfo> threadInfo = desktop.guiThreadInfo(identity.thread);
    if (!threadInfo)
        return unavailable();
    WindowsMainWindowPolicy::Window facts;
    facts.className = className;
    facts.style = style;
    facts.exStyle = exStyle;
    facts.root = desktop.rootWindow(window) == window;
    facts.owned = desktop.ownerWindow(window) != 0;
    facts.menuMode = threadInfo->menuMode;
    // Anything the main-window policy rejects is reported as a popup rather than unavailable.
    if (!WindowsMainWindowPolicy::accepts(facts))
        return withKind(Kind::Popup);

    const std::optional<bool> cloaked = desktop.cloaked(window);
    // Here an unknown cloak state makes the target unavailable; in the walk below an unknown state
    // is treated as not cloaked.
    if (!cloaked || *cloaked)
        return unavailable();
    const std::optional<QRect> bounds = desktop.frameBounds(window);
    if (!bounds)
        return unavailable();
    const std::optional<Monitor> monitor = desktop.monitorOf(window);
    if (!monitor)
        return unavailable();
    std::optional<ToolkitScreen> screen;
    const QList<ToolkitScreen> screens = desktop.screens();
    // The monitor is matched to a toolkit screen by device name, ignoring case; the first match
    // wins.
    for (const ToolkitScreen &candidate : screens) {
        if (candidate.name.compare(monitor->deviceName, Qt::CaseInsensitive) == 0) {
            screen = candidate;
            break;
        }
    }
    if (!screen)
        return unavailable();
    const double ratio = screen->devicePixelRatio;
    if (!(ratio > 0) || !std::isfinite(ratio))
        return unavailable();
    const QRect &m = monitor->rect;
    // The screen's logical size times the ratio must match the monitor within 2 physical pixels.
    // Example: width 1280 × 1.5 = 1920 against 1921 differs by 1 and passes; against 1924 it
    // differs by 4 and the target is unavailable.
    if (std::abs(screen->geometry.width() * ratio - m.width()) > 2
        || std::abs(screen->geometry.height() * ratio - m.height()) > 2) {
        return unavailable();
    }
    const Conversion conversion{m, screen->geometry, ratio};

    WindowPlacement::Target target;
    target.frame = conversion.toLogical(*bounds);
    target.available = screen->available;
    target.maximized = desktop.isMaximized(window);
    // Fullscreen means the frame covers the whole monitor rectangle, edges included.
    target.fullscreen = bounds->x() <= m.x() && bounds->y() <= m.y()
        && bounds->x() + bounds->width() >= m.x() + m.width() && bounds->y() + bounds->height() >= m.y() + m.height();

    // A negative time from the caller is clamped to 0 before reaching the frame policy.
    const qint64 now = context.now < 0 ? 0 : context.now;
    const WindowId foreground = desktop.foregroundWindow();
    WindowId effectiveForeground = foreground;
    // A foreground window other than the target is acceptable only when it is 0, ignored, or a
    // resize proxy of the target; a proxy counts as the target being in front.
    if (foreground != window) {
        if (foreground != 0 && !ignored.contains(foreground)) {
            if (!weComResizeProxy(desktop, foreground, window, wecom, now))
                return unavailable();
            effectiveForeground = window;
        }
    }
    context.window = window;
    context.foreground = effectiveForeground;
    context.monitor = physicalRect(m);
    // The target is moving when its thread's move-size window is the target or a resize proxy of
    // it.
    if (threadInfo->inMoveSize) {
        context.moving = threadInfo->moveSizeWindow == window
            || weComResizeProxy(desktop, threadInfo->moveSizeWindow, window, wecom, now);
    } else {
        context.moving = false;
    }

    target.kind = Kind::Window;
    target.window = window;
    target.processId = static_cast<quint64>(identity.process);
    NameCache names(desktop);
    if (collectNames)
        target.applicationName = names.name(identity.process);

    // Windows stacked above the target, nearest first.
    int examined = 0;
    std::optional<WindowsOwnedTitleBarPolicy::Surface> targetSurface;
    // Walks upward with previousWindow, so occluders are appended nearest first. Every window met
    // counts toward MaximumWalk, including skipped ones, and an over-long walk makes the whole
    // target unavailable instead of returning a partial list.
    for (WindowId above = desktop.previousWindow(window); above != 0; above = desktop.previousWindow(above)) {
        if (++examined > MaximumWalk)
            return unavailable();
        const ThreadProcess aboveIdentity = desktop.threadProcess(above);
        if (aboveIdentity.process == self || ignored.contains(above) || !desktop.isVisible(above)
            || desktop.isMinimized(above)) {
            continue;
        }
        const std::optional<bool> aboveCloaked = desktop.cloaked(above);
        if (aboveCloaked && *aboveCloaked)
            continue;
        // Falls back to the plain window rectangle; when neither is known the occlusion cannot be
        // judged and the capture fails.
        std::optional<QRect> frame = desktop.frameBounds(above);
        if (!frame)
            frame = desktop.windowRect(above);
        if (!frame)
            return unavailable();
        if (frame->width() <= 0 || frame->height() <= 0)
            continue;
        // Proxy exclusion is tried only for a target with the main class and for windows of the
        // same process owned directly by it; the target's own surface is built once, on first
        // need.
        if (className == WeComMainClass && aboveIdentity.process == identity.process
            && desktop.ownerWindow(above) == window) {
            if (const auto proxy = weComFrameMetadata(desktop, above)) {
                if (!targetSurface)
                    targetSurface = surfaceOf(desktop, window, *bounds, identity, className);
                WindowsWeComFramePolicy::Context wecomContext;
                wecomContext.target = *targetSurface;
                wecomContext.application = names.name(identity.process);
                wecomContext.scale = desktop.dpi(window) / 96.0;
                wecomContext.moving = context.moving;
                wecomContext.now = now;
                if (wecom.excludes(*proxy, wecomContext))
                    continue;
            }
        }
        // The drag policy sees only windows of the verified shell process.
        if (dragPolicy && aboveIdentity.process == context.explorerProcessId) {
            WindowsDragSurfacePolicy::Surface surface;
            surface.window = above;
            surface.processId = aboveIdentity.process;
            surface.className = desktop.className(above).value_or(QString());
            surface.style = desktop.style(above);
            surface.exStyle = desktop.exStyle(above);
            surface.frame = physicalRect(*frame);
            if (dragPolicy->excludes(surface, context))
                continue;
        }
        WindowPlacement::Occluder occluder;
        occluder.frame = conversion.toLogical(*frame);
        occluder.window = above;
        occluder.processId = static_cast<quint64>(aboveIdentity.process);
        if (collectNames)
            occluder.applicationName = names.name(aboveIdentity.process);
        target.occluders.append(occluder);
    }

    // Foreground is read again after the walk; if focus moved meanwhile to a window that is
    // neither the target, ignored, nor its proxy, the collected occluders are discarded.
    const WindowId finalForeground = desktop.foregroundWindow();
    if (finalForeground == 0 || finalForeground == window || ignored.contains(finalForeground)
        || weComResizeProxy(desktop, finalForeground, window, wecom, now)) {
        return target;
    }
    return unavailable();
}

// Collects facts for the screenshot capture policy; the executable name is filled only when the
// window belongs to processId, so an owner from another process carries an empty name.
std::optional<WindowsQqCapturePolicy::Surface> qqCaptureMetadata(NativeDesktop &desktop, WindowId window,
                                                                 qint64 processId, const QString &name)
{
    if (window == 0 || !desktop.isWindow(window))
        return std::nullopt;
    const ThreadProcess identity = desktop.threadProcess(window);
    if (identity.thread == 0)
        return std::nullopt;
    const std::optional<QString> className = desktop.className(window);
    if (!className)
        return std::nullopt;
    const std::optional<QRect> rect = desktop.windowRect(window);
    if (!rect)
        return std::nullopt;
    WindowsQqCapturePolicy::Surface surface;
    surface.window = window;
    surface.processId = identity.process;
    surface.executable = identity.process == processId ? name : QString();
    surface.className = *className;
    surface.style = desktop.style(window);
    surface.exStyle = desktop.exStyle(window);
    surface.frame = physicalRect(*rect);
    surface.owner = desktop.ownerWindow(window);
    surface.threadId = identity.thread;
    return surface;
}

// Walks the stacking order top down. Every visible, non-minimized window with a thread goes into
// windows, including those below the target, but only windows above the target and outside this
// process become surfaces. An unknown monitor list, or an unknown cloak state or rectangle for a
// window above the target, gives an empty snapshot.
ScreenshotSnapshot screenshotSnapshot(NativeDesktop &desktop, WindowId target)
{
    ScreenshotSnapshot snapshot;
    const std::optional<QList<QRect>> monitors = desktop.monitors();
    if (!monitors)
        return {};
    for (const QRect &monitor : *monitors)
        snapshot.displays.append(physicalRect(monitor));

    const qint64 self = desktop.currentProcessId();
    NameCache names(desktop);
    bool met = false;
    int examined = 0;
    WindowId window = desktop.topWindow();
    for (; window != 0; window = desktop.nextWindow(window)) {
        if (++examined > MaximumWalk)
            break;
        // met is set before the visibility test, so the target still ends the surface collection
        // while hidden.
        if (window == target)
            met = true;
        if (!desktop.isVisible(window) || desktop.isMinimized(window))
            continue;
        const ThreadProcess identity = desktop.threadProcess(window);
        if (identity.thread == 0)
            continue;
        snapshot.windows.insert(window);
        const quint32 style = desktop.style(window);
        const quint32 exStyle = desktop.exStyle(window);
        const bool signatureC = ScreenshotOverlayPolicy::signatureC(style, exStyle);
        // Windows from the target down, and this process's own windows, are recorded in windows
        // but produce no surface.
        if (met || identity.process == self)
            continue;
        const std::optional<bool> cloaked = desktop.cloaked(window);
        if (!cloaked)
            return {};
        if (*cloaked)
            continue;
        const std::optional<QRect> rect = desktop.windowRect(window);
        if (!rect)
            return {};

        auto qqCheck = [&](const QString &name) {
            const auto metadata = qqCaptureMetadata(desktop, window, identity.process, name);
            if (!metadata)
                return false;
            std::optional<WindowsQqCapturePolicy::Surface> owner;
            if (metadata->owner != 0) {
                owner = qqCaptureMetadata(desktop, metadata->owner, identity.process, name);
                if (!owner)
                    return false;
            }
            return WindowsQqCapturePolicy::accepts(*metadata, owner);
        };

        // With a signature match the process name is looked up: a program matched by isQq must
        // pass qqCheck, others are candidates only for signature C. Without a match, only
        // processes already cached as isQq are checked, which avoids a name lookup for every
        // window.
        bool candidate = false;
        QString name;
        if (ScreenshotOverlayPolicy::signatureA(style, exStyle) || ScreenshotOverlayPolicy::signatureB(style, exStyle)
            || signatureC) {
            name = names.name(identity.process);
            candidate = isQq(name) ? qqCheck(name) : signatureC;
        } else if (const auto cached = names.cached(identity.process); cached && isQq(*cached)) {
            name = *cached;
            candidate = qqCheck(name);
        }
        ScreenshotOverlayPolicy::Surface surface;
        surface.window = window;
        surface.processId = identity.process;
        surface.application = candidate ? name : QString();
        surface.frame = physicalRect(*rect);
        surface.overlayCandidate = candidate;
        snapshot.surfaces.append(surface);
    }
    // A walk cut short by MaximumWalk keeps its partial contents but is marked incomplete.
    if (window != 0 && examined > MaximumWalk) {
        snapshot.complete = false;
        return snapshot;
    }
    // The snapshot is complete only if the walk reached the target.
    snapshot.complete = met;
    // Extra facts are gathered only for surfaces whose process name was already cached and matched
    // by isQq.
    if (met) {
        for (const ScreenshotOverlayPolicy::Surface &surface : std::as_const(snapshot.surfaces)) {
            const auto cached = names.cached(surface.processId);
            if (!cached || !isQq(*cached))
                continue;
            if (const auto metadata = qqCaptureMetadata(desktop, surface.window, surface.processId, *cached))
                snapshot.qqSurfaces.append(*metadata);
        }
    }
    return snapshot;
}

namespace {

// The one observation of a captured window, over the desktop port.
class DesktopWindowObservation : public WindowObservation
{
public:
    DesktopWindowObservation(NativeDesktop &desktop, WindowId window, qint64 processId);
    ~DesktopWindowObservation() override;

    Sample sample() override;
    void subscribe(QObject *context, std::function<void(bool)> callback) override;
    void stop() override;

private:
    bool addHook(quint32 eventMin, quint32 eventMax, qint64 processId);
    void changed(const DesktopHookEvent &event);
    void notify(bool ended);
    std::shared_ptr<NativeProcess> openVerifiedShell(qint64 *processId);

    NativeDesktop &m_desktop;
    WindowId m_window = 0;
    qint64 m_processId = 0;
    // Process handle used to detect exit; null when it could not be opened.
    std::shared_ptr<NativeProcess> m_process;
    // Error code from opening the process, reset to 0 when the open succeeded.
    int m_openError = 0;
    // Thread of the target when the observation began, or 0 when the window no longer belonged to
    // the process by then.
    quint64 m_threadId = 0;
    // True once a process-wide destroy-to-hide hook is installed, which lets sample() trust
    // liveness when the process handle was denied.
    bool m_processHooked = false;
    std::shared_ptr<NativeProcess> m_explorer;
    qint64 m_explorerProcessId = 0;
    QElapsedTimer m_clock;
    WindowsDragSurfacePolicy m_dragSurfacePolicy;
    WindowsWeComFramePolicy m_weComFramePolicy;
    WindowsScreenshotHandoffPolicy m_handoffPolicy;
    WindowsQqCapturePolicy::Startup m_qqStartup;
    WindowsQqCaptureClosingPolicy m_qqClosingPolicy;
    // True when the desktop-wide destroy hook is installed, so frame and closing policies are told
    // about destroyed windows.
    bool m_destroyHooked = false;
    QList<quint64> m_hooks;
    std::function<void(bool)> m_callback;
    // Reason reported when the target is hidden or the observation was stopped; hook events
    // overwrite it.
    QString m_endReason = QStringLiteral("window_disappeared");
    bool m_gone = false;
    bool m_stopped = false;
    bool m_subscribed = false;
    QSet<quint64> m_baseline;
    bool m_baselineComplete = false;
};

// Opens the process and, only when that is denied, installs the process hook at once so liveness
// can rest on it. The thread id is kept only if the window still belongs to processId; otherwise
// it stays 0 and every sample ends with "process_monitor_unavailable". The baseline snapshot is
// taken here, before any sample.
DesktopWindowObservation::DesktopWindowObservation(NativeDesktop &desktop, WindowId window, qint64 processId)
    : m_desktop(desktop)
    , m_window(window)
    , m_processId(processId)
{
    m_process = m_desktop.openProcess(processId, &m_openError);
    if (m_process)
        m_openError = 0;
    const ThreadProcess identity = m_desktop.threadProcess(window);
    if (identity.process == processId) {
        m_threadId = identity.thread;
        if (!m_process && m_openError == NativeDesktop::AccessDenied && identity.thread != 0)
            m_processHooked = addHook(DesktopEvent::ObjectDestroy, DesktopEvent::ObjectHide, processId);
    } else {
        m_threadId = 0;
    }
    m_explorer = openVerifiedShell(&m_explorerProcessId);
    m_clock.start();
    const ScreenshotSnapshot baseline = screenshotSnapshot(m_desktop, window);
    m_baseline = baseline.windows;
    m_baselineComplete = baseline.complete;
}

DesktopWindowObservation::~DesktopWindowObservation()
{
    stop();
}

// Accepts the shell's process only when its image path, with backslashes turned into slashes,
// equals systemDirectory + '/' + shellProgramName, ignoring case. Every failure returns nullptr
// with processId left at 0.
std::shared_ptr<NativeProcess> DesktopWindowObservation::openVerifiedShell(qint64 *processId)
{
    *processId = 0;
    const WindowId shell = m_desktop.shellWindow();
    if (shell == 0)
        return nullptr;
    const qint64 pid = m_desktop.threadProcess(shell).process;
    if (pid <= 0)
        return nullptr;
    int error = 0;
    std::shared_ptr<NativeProcess> process = m_desktop.openProcess(pid, &error);
    if (!process)
        return nullptr;
    const QString directory = m_desktop.systemDirectory();
    // An empty directory rejects the shell, as does one longer than 32767 characters.
    if (directory.isEmpty() || directory.size() > 32767)
        return nullptr;
    QString expected = directory;
    expected.replace(QLatin1Char('\\'), QLatin1Char('/'));
    expected += QLatin1Char('/') + m_desktop.shellProgramName();
    QString image = m_desktop.processImagePath(pid);
    image.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (image.compare(expected, Qt::CaseInsensitive) != 0)
        return nullptr;
    *processId = pid;
    return process;
}

// The callback captures this; stop(), also run by the destructor, removes every recorded hook. A
// hook id of 0 from the port means failure and is not recorded.
bool DesktopWindowObservation::addHook(quint32 eventMin, quint32 eventMax, qint64 processId)
{
    const quint64 hook = m_desktop.installHook(eventMin, eventMax, processId,
                                               [this](const DesktopHookEvent &event) { changed(event); });
    if (hook == 0)
        return false;
    m_hooks.append(hook);
    return true;
}

// A later call only replaces the callback; hooks are installed on the first call. After stop() the
// call does nothing.
void DesktopWindowObservation::subscribe(QObject *context, std::function<void(bool)> callback)
{
    Q_UNUSED(context);
    if (m_stopped)
        return;
    m_callback = std::move(callback);
    if (m_subscribed)
        return;
    m_subscribed = true;
    addHook(DesktopEvent::SystemForeground, DesktopEvent::SystemForeground, 0);
    m_destroyHooked = addHook(DesktopEvent::ObjectDestroy, DesktopEvent::ObjectDestroy, 0);
    addHook(DesktopEvent::SystemMinimizeStart, DesktopEvent::SystemMinimizeStart, m_processId);
    // The constructor may already have installed the process destroy-to-hide hook; installing it
    // twice would deliver those events twice.
    if (!m_processHooked)
        m_processHooked = addHook(DesktopEvent::ObjectDestroy, DesktopEvent::ObjectHide, m_processId);
    addHook(DesktopEvent::ObjectLocationChange, DesktopEvent::ObjectLocationChange, m_processId);
}

void DesktopWindowObservation::notify(bool ended)
{
    if (!m_callback)
        return;
    // The subscriber may stop this observation from inside its callback.
    const std::function<void(bool)> callback = m_callback;
    callback(ended);
}

// Destroy events arrive from the desktop-wide hook for every window, so each window's destruction
// is passed to the closing and frame policies, and only the target's ends the observation.
void DesktopWindowObservation::changed(const DesktopHookEvent &event)
{
    if (m_stopped)
        return;
    if (event.event == DesktopEvent::ObjectDestroy && event.objectId == 0) {
        // A non-zero child id marks a child object, not the window itself.
        if (event.childId != 0)
            return;
        if (!m_qqClosingPolicy.tracked().isEmpty())
            m_qqClosingPolicy.windowDestroyed(event.window);
        m_weComFramePolicy.forget(event.window);
        if (event.window == m_window) {
            m_gone = true;
            m_endReason = QStringLiteral("window_closed");
            notify(true);
        }
        return;
    }
    // Any foreground change triggers a resample, whichever window gained focus.
    if (event.event == DesktopEvent::SystemForeground) {
        notify(false);
        return;
    }
    if (event.window != m_window)
        return;
    // Inside the object event range only whole-window events count; hide ends the observation and
    // location or other changes request a resample.
    if (event.event >= DesktopEvent::ObjectFirst && event.event <= DesktopEvent::ObjectLast) {
        if (event.objectId != 0 || event.childId != 0)
            return;
        if (event.event == DesktopEvent::ObjectHide) {
            m_gone = true;
            m_endReason = QStringLiteral("window_disappeared");
            notify(true);
            return;
        }
        notify(false);
        return;
    }
    if (event.event == DesktopEvent::SystemMinimizeStart) {
        m_gone = true;
        m_endReason = QStringLiteral("window_minimized");
        notify(true);
        return;
    }
    notify(false);
}

// Idempotent. The callback is cleared first so nothing is reported while the policies and hooks
// are torn down; the hook list is swapped out before removal.
void DesktopWindowObservation::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_callback = nullptr;
    m_handoffPolicy.reset();
    m_qqStartup.reset();
    m_qqClosingPolicy.reset();
    m_weComFramePolicy.reset();
    m_destroyHooked = false;
    const QList<quint64> hooks = std::exchange(m_hooks, {});
    for (quint64 hook : hooks)
        m_desktop.removeHook(hook);
    m_processHooked = false;
    m_process.reset();
    m_explorer.reset();
}

// Checks run in order: process exit, target gone, identity and liveness, screenshot overlays, the
// closing-policy decision, handoff, startup wait, focus, then a fresh capture. The first failure
// ends the sample with its reason, and Pending holds the follower without ending it.
WindowObservation::Sample DesktopWindowObservation::sample()
{
    Sample sample;
    // Returns the sample with only its reason set, which marks it as ended.
    auto ended = [&sample](const QString &reason) {
        sample.reason = reason;
        return sample;
    };

    NativeProcess::Wait wait = NativeProcess::Wait::Failed;
    if (m_process) {
        wait = m_process->wait();
        if (wait == NativeProcess::Wait::Signalled)
            return ended(QStringLiteral("process_exited"));
    }
    // Why the target is no longer there to sit on, or nothing when it still is.
    const auto targetGone = [this]() -> std::optional<QString> {
        if (!m_desktop.isWindow(m_window))
            return QStringLiteral("window_closed");
        if (m_desktop.isMinimized(m_window))
            return QStringLiteral("window_minimized");
        if (m_stopped || m_gone || !m_desktop.isVisible(m_window))
            return m_endReason;
        return std::nullopt;
    };
    if (const std::optional<QString> reason = targetGone())
        return ended(*reason);

    const ThreadProcess identity = m_desktop.threadProcess(m_window);
    // Liveness 0 means the process handle is open and its wait timed out, so the process still
    // runs; 2 means the handle was denied; 3 means anything else, such as a failed wait. Only 0,
    // or 2 together with the process hook, lets sampling go on.
    int liveness = 3;
    if (m_process)
        liveness = wait == NativeProcess::Wait::Timeout ? 0 : 3;
    else
        liveness = m_openError == NativeDesktop::AccessDenied ? 2 : 3;
    if (m_threadId == 0 || m_processId == 0 || identity.process == 0 || identity.thread == 0)
        return ended(QStringLiteral("process_monitor_unavailable"));
    if (identity.process != m_processId || identity.thread != m_threadId)
        return ended(QStringLiteral("window_identity_changed"));
    if (liveness != 0 && !(liveness == 2 && m_processHooked))
        return ended(QStringLiteral("process_monitor_unavailable"));

    const ScreenshotSnapshot snapshot = screenshotSnapshot(m_desktop, m_window);
    const WindowId foreground = m_desktop.foregroundWindow();
    const qint64 foregroundProcess = foreground ? m_desktop.threadProcess(foreground).process : 0;
    // Overlay detection needs both the current and the baseline snapshot to be complete.
    const bool enabled = snapshot.complete && m_baselineComplete;
    ScreenshotOverlayPolicy::Capture capture;
    if (enabled) {
        capture = ScreenshotOverlayPolicy::detect(ScreenshotOverlayPolicy::Platform::Windows, snapshot.surfaces,
                                                  snapshot.displays, m_baseline, foregroundProcess, foreground);
    }
    // When the target itself has focus, each surface's process is tried in turn as if it owned the
    // focus, and the first non-empty capture is kept.
    if (foreground == m_window && enabled) {
        for (const ScreenshotOverlayPolicy::Surface &surface : snapshot.surfaces) {
            capture = ScreenshotOverlayPolicy::detect(ScreenshotOverlayPolicy::Platform::Windows, snapshot.surfaces,
                                                      snapshot.displays, m_baseline, surface.processId, 0);
            if (!capture.empty())
                break;
        }
    }
    const qint64 now = m_clock.elapsed();
    // Without the desktop-wide destroy hook the frame policy cannot learn of destroyed windows, so
    // its memory is dropped on every sample.
    if (!m_destroyHooked)
        m_weComFramePolicy.reset();

    std::optional<WindowsQqCapturePolicy::Surface> metadata;
    // The foreground window's facts are fetched only while the closing policy tracks windows.
    if (!m_qqClosingPolicy.tracked().isEmpty())
        metadata = qqCaptureMetadata(m_desktop, foreground, foregroundProcess,
                                     applicationName(m_desktop, foregroundProcess));
    const auto decision = m_qqClosingPolicy.resolve(capture, snapshot.qqSurfaces, metadata,
                                                    m_desktop.isVisible(foreground), now, enabled && m_destroyHooked);
    using Decision = WindowsQqCaptureClosingPolicy::Decision;
    if (decision == Decision::Hold) {
        sample.state = State::Pending;
        return sample;
    }
    // A closed capture clears the handoff state; otherwise the handoff policy may adjust the
    // capture using the current foreground window.
    if (decision == Decision::Closed) {
        m_handoffPolicy.reset();
    } else {
        capture = m_handoffPolicy.resolve(capture,
                                          {foreground, foregroundProcess, m_desktop.isWindow(foreground),
                                           m_desktop.isVisible(foreground)},
                                          now, enabled);
    }

    // A capture or the target's own focus ends any startup wait; otherwise a startup that is still
    // pending keeps the sample Pending.
    if (!capture.empty() || foreground == m_window) {
        m_qqStartup.reset();
    } else if (foreground != 0) {
        if (m_qqStartup.pending(snapshot.qqSurfaces, snapshot.displays, m_baseline, foreground, foregroundProcess,
                                now, enabled)) {
            sample.state = State::Pending;
            return sample;
        }
        // Focus held by anything other than a resize proxy of the target ends the observation,
        // unless the closing policy just reported a capture tool closing.
        if (decision != Decision::Closed
            && !weComResizeProxy(m_desktop, foreground, m_window, m_weComFramePolicy, now)) {
            // A window that closes or minimises hands the focus on as it goes: when the target
            // went after it was first looked at, its going is the reason, not the new focus.
            return ended(targetGone().value_or(QStringLiteral("focus_lost")));
        }
    }

    WindowsDragSurfacePolicy::Context context;
    // The shell's process is trusted for drag surfaces only while it still owns the shell window
    // and is still running.
    if (m_explorer && m_desktop.threadProcess(m_desktop.shellWindow()).process == m_explorerProcessId
        && m_explorer->wait() == NativeProcess::Wait::Timeout) {
        context.explorerProcessId = m_explorerProcessId;
    }
    context.baselineComplete = m_baselineComplete;
    context.baseline = m_baseline;
    context.now = now;
    // Capture-tool windows, and after a close the foreground window, are left out of both the
    // foreground test and the occluder list.
    QSet<quint64> ignored = capture.windows;
    if (decision == Decision::Closed)
        ignored.insert(foreground);
    sample.target = captureWindow(m_desktop, m_window, false, ignored, &m_dragSurfacePolicy, context,
                                  &m_weComFramePolicy);
    if (sample.target.kind != WindowPlacement::TargetKind::Window)
        return ended(QStringLiteral("window_unavailable"));
    sample.captureTool = capture.provider;
    // With no foreground window the sample stays Pending.
    sample.state = foreground == 0 ? State::Pending : State::Ready;
    return sample;
}

} // namespace

// When the foreground window is a resize proxy of its owner, the owner is captured instead, judged
// with a fresh policy at time 0. An observation is attached only to a Window target.
WindowPlacement::Target captureForegroundWindow(NativeDesktop &desktop)
{
    WindowId window = desktop.foregroundWindow();
    const WindowId owner = desktop.ownerWindow(window);
    if (owner != 0) {
        WindowsWeComFramePolicy fresh;
        if (weComResizeProxy(desktop, window, owner, fresh, 0))
            window = owner;
    }
    WindowPlacement::Target target =
        captureWindow(desktop, window, true, {}, nullptr, WindowsDragSurfacePolicy::Context(), nullptr);
    if (target.kind == WindowPlacement::TargetKind::Window) {
        target.observation =
            std::make_shared<DesktopWindowObservation>(desktop, window, static_cast<qint64>(target.processId));
    }
    return target;
}

} // namespace windowfollow

// extent is not used; capture depends only on the given desktop.
WindowPlacement::Target WindowPlacement::captureForegroundWindow(double extent, windowfollow::NativeDesktop &desktop)
{
    Q_UNUSED(extent);
    return windowfollow::captureForegroundWindow(desktop);
}

WindowPlacement::Target WindowPlacement::captureForegroundWindow(double extent)
{
    // Uses the desktop port of the running system.
    return captureForegroundWindow(extent, windowfollow::NativeDesktop::system());
}
