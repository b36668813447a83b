/*
 * Recognizes screenshot overlays and QQ capture windows from lists of surfaces and tracks them
 * over time. Stateless checks map a program name to a provider id, match window style signatures
 * and find the windows of one process that cover whole displays. The three stateful policies take
 * a fresh snapshot on each call with a caller-supplied clock: Startup latches the first start
 * window it sees, the closing policy remembers the capture's surfaces so a small window left
 * behind can be held or reported closed, and the handoff policy keeps replaying a capture for a
 * short time after it vanishes. Each of them resets itself when disabled or when the clock goes
 * backwards.
 */
#include <windowfollow/ScreenshotOverlayPolicy.h>

#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/ProgramNames.h>
#include <windowfollow/WindowSurfacePolicies.h>

#include <utility>

namespace {

const QString QqProgram = QStringLiteral("QQ.exe");
const QString QqCaptureClass = QStringLiteral("QQScreenCapture Window Class");
const QString ChromeWidgetClass = QStringLiteral("Chrome_WidgetWin_1");
constexpr quint32 QqChildStyle = 0x14020000;
constexpr quint32 QqChildExStyle = 0x00200008;

bool isQq(const QString &executable)
{
    return windowfollow::isProgram(executable, QqProgram);
}

// Visible is masked out of style and Topmost out of exStyle before the exact comparison, so either
// bit may be set; requireVisible additionally demands Visible.
bool captureWindowShape(const WindowsQqCapturePolicy::Surface &s, bool requireVisible)
{
    if (requireVisible && !(s.style & WindowStyle::Visible))
        return false;
    return (s.style & ~WindowStyle::Visible) == 0x84000000 && (s.exStyle & ~WindowExStyle::Topmost) == 0x08000080;
}

// Returns on the first valid display whose rectangle fuzzily equals the frame, and writes it to
// matched only on success.
bool matchesDisplay(const QRectF &frame, const QList<QRectF> &displays, QRectF *matched = nullptr)
{
    for (const QRectF &display : displays) {
        if (windowfollow::validRect(display) && windowfollow::fuzzyEqual(frame, display)) {
            if (matched)
                *matched = display;
            return true;
        }
    }
    return false;
}

} // namespace

QString ScreenshotOverlayPolicy::provider(Platform platform, const QString &key)
{
    // Keyed by program name as windowfollow::programKey gives it, so that a Windows image
    // ("SnippingTool.exe") and a Linux executable ("qq") both match. The desktop's own capture tools
    // of Linux stand beside the Windows ones.
    static const QList<std::pair<QString, QString>> windowsTable = {
        {QStringLiteral("screenclippinghost"), QStringLiteral("system_screenshot")},
        {QStringLiteral("snippingtool"), QStringLiteral("system_screenshot")},
        {QStringLiteral("flameshot"), QStringLiteral("system_screenshot")},
        {QStringLiteral("spectacle"), QStringLiteral("system_screenshot")},
        {QStringLiteral("gnome-screenshot"), QStringLiteral("system_screenshot")},
        {QStringLiteral("ksnip"), QStringLiteral("system_screenshot")},
        {QStringLiteral("wechat"), QStringLiteral("wechat_screenshot")},
        {QStringLiteral("weixin"), QStringLiteral("wechat_screenshot")},
        {QStringLiteral("wxwork"), QStringLiteral("wecom_screenshot")},
        {QStringLiteral("feishu"), QStringLiteral("lark_screenshot")},
        {QStringLiteral("qq"), QStringLiteral("qq_screenshot")},
    };
    static const QList<std::pair<QString, QString>> macTable = {
        {QStringLiteral("com.apple.screencaptureui"), QStringLiteral("system_screenshot")},
        {QStringLiteral("com.tencent.xinWeChat"), QStringLiteral("wechat_screenshot")},
        {QStringLiteral("com.tencent.WeWorkMac"), QStringLiteral("wecom_screenshot")},
        {QStringLiteral("com.tencent.qq"), QStringLiteral("qq_screenshot")},
        {QStringLiteral("com.electron.lark.helper"), QStringLiteral("lark_screenshot")},
        {QStringLiteral("com.alibaba.DingTalkMac.ScreenShotTool"), QStringLiteral("dingtalk_screenshot")},
    };
    // On Windows "WeChat.exe" becomes "wechat" before lookup; any other platform uses the second
    // table with an exact, case-sensitive comparison.
    const QString lookup = platform == Platform::Windows ? windowfollow::programKey(key) : key;
    const auto &table = platform == Platform::Windows ? windowsTable : macTable;
    // The first matching row wins; an unknown key yields an empty string, which callers treat as
    // no provider.
    for (const auto &row : table) {
        if (row.first == lookup)
            return row.second;
    }
    return {};
}

bool ScreenshotOverlayPolicy::signatureA(quint32 style, quint32 exStyle)
{
    return exStyle == 0x00200008 && style == 0x14020000;
}

bool ScreenshotOverlayPolicy::signatureB(quint32 style, quint32 exStyle)
{
    // Style must match exactly, while the Topmost bit is ignored in exStyle.
    return style == 0x94000000 && (exStyle & ~WindowExStyle::Topmost) == 0x08000080;
}

bool ScreenshotOverlayPolicy::signatureC(quint32 style, quint32 exStyle)
{
    // The style bits under the mask must equal WindowStyle::Popup exactly, and Topmost must be
    // present.
    return (style & 0xC0C00000) == WindowStyle::Popup && (exStyle & WindowExStyle::Topmost);
}

// Works in two passes over surfaces in list order. The first finds the process's candidates that
// exactly cover a display and records those displays. The second adds any other candidate of the
// same process and provider lying inside a covered display. For example, a full-screen overlay on
// (0,0,1920,1080) is found first, and a toolbar at (100,100,300,40) is then added in the second
// pass.
ScreenshotOverlayPolicy::Capture ScreenshotOverlayPolicy::detect(Platform platform, const QList<Surface> &surfaces,
                                                                 const QList<QRectF> &displays,
                                                                 const QSet<quint64> &excluded, qint64 processId,
                                                                 quint64 foreground)
{
    Capture capture;
    if (processId <= 0)
        return {};
    QList<QRectF> covered;
    for (const Surface &surface : surfaces) {
        if (surface.processId != processId)
            continue;
        // A non-candidate surface of the process seen before any match aborts the whole detection;
        // after a match it is only skipped, so list order decides the result.
        if (!surface.overlayCandidate) {
            if (capture.provider.isEmpty())
                return {};
            continue;
        }
        if (surface.window == 0 || excluded.contains(surface.window) || !windowfollow::validRect(surface.frame))
            continue;
        const QString id = provider(platform, surface.application);
        if (id.isEmpty())
            continue;
        QRectF display;
        if (!matchesDisplay(surface.frame, displays, &display))
            continue;
        // A later full-display match overwrites provider, so the last one wins and the second pass
        // keeps only windows of that provider.
        capture.provider = id;
        capture.processId = processId;
        covered.append(display);
        capture.windows.insert(surface.window);
    }
    if (capture.provider.isEmpty())
        return {};
    for (const Surface &surface : surfaces) {
        if (surface.processId != capture.processId || surface.window == 0 || !surface.overlayCandidate
            || excluded.contains(surface.window) || !windowfollow::validRect(surface.frame)
            || provider(platform, surface.application) != capture.provider) {
            continue;
        }
        for (const QRectF &display : covered) {
            if (display.contains(surface.frame)) {
                capture.windows.insert(surface.window);
                break;
            }
        }
    }
    // When a foreground is given it must belong to the overlay, otherwise nothing is reported.
    if (foreground != 0 && !capture.windows.contains(foreground))
        return {};
    return capture;
}

// Needs a nonzero window, a positive process id, the QQ program key and a valid frame.
bool WindowsQqCapturePolicy::identified(const Surface &surface)
{
    return surface.window != 0 && surface.processId > 0 && isQq(surface.executable)
        && windowfollow::validRect(surface.frame);
}

// Accepts two shapes: an unowned capture-class window with the visible capture shape, or a
// child-styled Chrome widget owned by such a window in the same process, whose frame fuzzily
// equals the owner's and whose owner's shape is checked without requiring Visible.
bool WindowsQqCapturePolicy::accepts(const Surface &surface, const std::optional<Surface> &owner)
{
    if (!identified(surface))
        return false;
    if (surface.className == QqCaptureClass && surface.owner == 0 && captureWindowShape(surface, true))
        return true;
    if (surface.className == ChromeWidgetClass && surface.style == QqChildStyle && surface.exStyle == QqChildExStyle
        && surface.owner != 0 && owner && identified(*owner) && owner->window == surface.owner
        && owner->window != surface.window && owner->processId == surface.processId
        && owner->className == QqCaptureClass && owner->owner == 0 && captureWindowShape(*owner, false)
        && windowfollow::fuzzyEqual(owner->frame, surface.frame)) {
        return true;
    }
    return false;
}

// True while a new, unowned start window covering a display in the foreground process stays within
// GraceMilliseconds of its first sighting. With the latch set at 1000, a call at 1000 +
// GraceMilliseconds returns true and one a millisecond later returns false.
bool WindowsQqCapturePolicy::Startup::pending(const QList<Surface> &surfaces, const QList<QRectF> &displays,
                                              const QSet<quint64> &baseline, quint64 foreground,
                                              qint64 foregroundProcessId, qint64 now, bool enabled)
{
    if (!enabled || foreground == 0 || foregroundProcessId <= 0 || now < 0)
        return false;
    for (const Surface &s : surfaces) {
        if (s.processId != foregroundProcessId)
            continue;
        const bool startWindow = s.window != 0 && isQq(s.executable) && windowfollow::validRect(s.frame)
            && s.owner == 0 && !baseline.contains(s.window) && s.className == ChromeWidgetClass
            && s.style == QqChildStyle && s.exStyle == QqChildExStyle && matchesDisplay(s.frame, displays);
        if (!startWindow) {
            // Any other surface of the process that is not an accepted capture window, or that was
            // already in the baseline, ends the check at once.
            if (!accepts(s, std::nullopt) || baseline.contains(s.window))
                return false;
            continue;
        }
        // The start window itself may be foreground, or a new accepted capture window with the
        // same frame may be.
        bool matchesForeground = s.window == foreground;
        if (!matchesForeground) {
            for (const Surface &other : surfaces) {
                if (other.window == foreground && other.processId == foregroundProcessId
                    && accepts(other, std::nullopt) && !baseline.contains(other.window)
                    && windowfollow::fuzzyEqual(other.frame, s.frame)) {
                    matchesForeground = true;
                    break;
                }
            }
        }
        if (!matchesForeground)
            return false;
        // The first qualifying call latches window, process and time; nothing in this method
        // clears the latch, so a different window or an earlier time keeps returning false.
        if (m_since == -1) {
            m_window = s.window;
            m_processId = foregroundProcessId;
            m_since = now;
        } else if (m_window != s.window || m_processId != foregroundProcessId || m_since > now) {
            return false;
        }
        return now - m_since <= GraceMilliseconds;
    }
    return false;
}

void WindowsQqCaptureClosingPolicy::reset()
{
    m_tracked.clear();
    m_phase = 0;
    m_holdSince = -1;
    m_lastUpdate = -1;
}

void WindowsQqCaptureClosingPolicy::windowDestroyed(quint64 window)
{
    // Once the last tracked surface is gone, phase and timers are cleared as well.
    m_tracked.removeIf([window](const Surface &s) { return s.window == window; });
    if (m_tracked.isEmpty())
        reset();
}

// While a qq_screenshot capture is live, the tracked set is rebuilt from its windows and None is
// returned. Once the capture is gone, the foreground must match a tracked surface by identity and
// by a small frame at the same top-left. A hidden match gives Closed; a visible one gives Hold for
// up to GraceMilliseconds, after which the state resets.
WindowsQqCaptureClosingPolicy::Decision WindowsQqCaptureClosingPolicy::resolve(
    const ScreenshotOverlayPolicy::Capture &capture, const QList<Surface> &surfaces,
    const std::optional<Surface> &foreground, bool foregroundVisible, qint64 now, bool enabled)
{
    // A clock earlier than the last update resets everything, so a rewound clock never extends a
    // hold.
    if (!enabled || now < 0 || (m_lastUpdate >= 0 && m_lastUpdate > now)) {
        reset();
        return Decision::None;
    }
    if (!capture.provider.isEmpty()) {
        reset();
        if (capture.provider != QLatin1String("qq_screenshot") || capture.processId <= 0)
            return Decision::None;
        for (const Surface &s : surfaces) {
            // The size is checked before appending, so at most 16 surfaces are tracked.
            if (m_tracked.size() > 15)
                break;
            if (s.threadId == 0 || s.processId != capture.processId || !capture.windows.contains(s.window)
                || s.className != ChromeWidgetClass) {
                continue;
            }
            for (const Surface &o : surfaces) {
                // The owner is looked for among the capture's own windows; the surface converts to
                // the optional that accepts expects.
                if (capture.windows.contains(o.window) && WindowsQqCapturePolicy::accepts(s, o)) {
                    m_tracked.append(s);
                    break;
                }
            }
        }
        m_lastUpdate = now;
        return Decision::None;
    }
    if (!foreground) {
        reset();
        return Decision::None;
    }
    const Surface &m = *foreground;
    const Surface *match = nullptr;
    for (const Surface &t : m_tracked) {
        // The visibility bit is excluded from the style comparison because the left-behind window
        // may be hidden, and a zero owner is allowed.
        const bool identity = m.window == t.window && m.processId == t.processId && m.threadId != 0
            && m.threadId == t.threadId && windowfollow::programKey(m.executable) == windowfollow::programKey(t.executable)
            && m.className == t.className && m.exStyle == t.exStyle
            && (m.style & ~WindowStyle::Visible) == (t.style & ~WindowStyle::Visible)
            && (m.owner == 0 || m.owner == t.owner);
        // Only a window of positive size up to 128 by 128 pixels at the tracked top-left counts,
        // so a full-screen overlay reappearing does not match.
        const bool geometry = m.frame.width() > 0 && m.frame.height() > 0
            && windowfollow::fuzzyEqual(m.frame.topLeft(), t.frame.topLeft()) && m.frame.width() <= 128
            && m.frame.height() <= 128;
        if (identity && geometry) {
            match = &t;
            break;
        }
    }
    if (!match) {
        reset();
        return Decision::None;
    }
    // Phase 2 marks the state as already reported closed.
    if (!foregroundVisible && !(m.style & WindowStyle::Visible)) {
        m_lastUpdate = now;
        m_phase = 2;
        return Decision::Closed;
    }
    // A visible window after Closed means a new state, so tracking ends.
    if (m_phase == 2) {
        reset();
        return Decision::None;
    }
    if (m_holdSince == -1) {
        m_holdSince = now;
    } else if (now - m_holdSince > WindowsQqCapturePolicy::GraceMilliseconds) {
        reset();
        return Decision::None;
    }
    m_lastUpdate = now;
    m_phase = 1;
    return Decision::Hold;
}

void WindowsScreenshotHandoffPolicy::reset()
{
    m_capture = {};
    m_seenAt = -1;
}

// A live capture passes straight through, and lark_screenshot and qq_screenshot captures are also
// remembered. While no capture is reported, the remembered one keeps being returned for up to 250
// ms, but only while the foreground is one of its windows, hidden and in the matching process.
// Seen at 1000, a call at 1250 still returns it and one at 1251 resets.
ScreenshotOverlayPolicy::Capture WindowsScreenshotHandoffPolicy::resolve(const ScreenshotOverlayPolicy::Capture &capture,
                                                                         const Foreground &foreground, qint64 now,
                                                                         bool enabled)
{
    if (!enabled || now < 0) {
        reset();
        return {};
    }
    if (!capture.provider.isEmpty()) {
        reset();
        // A capture without a positive process id, with no windows, or containing window 0 is
        // dropped and not remembered; the state was already reset above.
        if (capture.processId <= 0 || capture.windows.isEmpty() || capture.windows.contains(0))
            return {};
        if (capture.provider == QLatin1String("lark_screenshot") || capture.provider == QLatin1String("qq_screenshot")) {
            m_capture = capture;
            m_seenAt = now;
        }
        return capture;
    }
    // A foreground that does not exist matches only when its process id is 0.
    const bool processMatches = foreground.exists ? foreground.processId == m_capture.processId
                                                  : foreground.processId == 0;
    if (!m_capture.provider.isEmpty() && foreground.window != 0 && m_capture.windows.contains(foreground.window)
        && !foreground.visible && processMatches && now >= m_seenAt && now - m_seenAt <= 250) {
        return m_capture;
    }
    reset();
    return {};
}
