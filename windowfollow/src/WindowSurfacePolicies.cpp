/*
 * Filters native window surfaces by class, ownership, style bits and geometry.
 * WindowsMainWindowPolicy judges whether a window may be a main window. The owned-title-bar and
 * frame policies recognise the separate title-bar and shadow windows that the program in
 * WeComProgram keeps around its main window, so they can be excluded. The frame policy keeps state
 * across calls so it keeps excluding those surfaces while the window moves and their frames lag
 * behind. WindowsDragSurfacePolicy applies the same remembered-while-moving idea to a full-width
 * strip surface owned by the process in explorerProcessId.
 */
#include <windowfollow/WindowSurfacePolicies.h>

#include <windowfollow/FuzzyGeometry.h>
#include <windowfollow/ProgramNames.h>

#include <cmath>

namespace {

const QString WeComProgram = QStringLiteral("WXWork.exe");
const QString WeComMainClass = QStringLiteral("WeWorkWindow");
const QString WeComTitleBarClass = QStringLiteral("TitleBarWindow");
const QString WeComShadowClass = QStringLiteral("PerryShadowWnd");

// Exact values the title-bar and shadow windows must carry; compared for equality, not as masks.
constexpr quint32 TitleBarStyle = 0x96000000;
constexpr quint32 TitleBarExStyle = 0x08080080;
constexpr quint32 ShadowStyle = 0x968E0000;
constexpr quint32 ShadowExStyle = 0x08080180;

double right(const QRectF &r) { return r.x() + r.width(); }
double bottom(const QRectF &r) { return r.y() + r.height(); }

bool within(double value, double lo, double hi) { return value >= lo && value <= hi; }

} // namespace

bool WindowsMainWindowPolicy::accepts(const Window &window)
{
    // Empty class names and two fixed class names never count as main windows.
    if (window.className.isEmpty() || window.className == QLatin1String("#32768")
        || window.className == QLatin1String("#32770")) {
        return false;
    }
    if (!window.root || window.owned || window.menuMode)
        return false;
    if (window.style & (WindowStyle::Child | WindowStyle::Disabled))
        return false;
    if (window.exStyle & (WindowExStyle::ToolWindow | WindowExStyle::NoActivate))
        return false;
    // A non-popup window that passed the checks above is accepted; a popup must also have the
    // thick frame, minimize and maximize bits.
    if (!(window.style & WindowStyle::Popup))
        return true;
    constexpr quint32 boxes = WindowStyle::ThickFrame | WindowStyle::MinimizeBox | WindowStyle::MaximizeBox;
    if ((window.style & boxes) != boxes)
        return false;
    // Such a popup qualifies with the full Caption bits, or with a system menu and neither the
    // Border nor the DialogFrame bit, the form X11Desktop::styles gives undecorated normal
    // windows.
    if ((window.style & WindowStyle::Caption) == WindowStyle::Caption)
        return true;
    return (window.style & WindowStyle::SystemMenu) && !(window.style & WindowStyle::Border)
        && !(window.style & WindowStyle::DialogFrame);
}

bool WindowsOwnedTitleBarPolicy::excludes(const Surface &candidate, const Surface &owner, const QString &application,
                                          double scale)
{
    // Requires two distinct nonzero windows and a positive owner process id; below, the candidate
    // must be owned by the owner in the same process, and the owner must itself be unowned.
    if (owner.window == 0 || owner.processId <= 0 || candidate.window == 0 || candidate.window == owner.window)
        return false;
    if (candidate.processId != owner.processId || candidate.owner != owner.window || !candidate.root || !owner.root
        || owner.owner != 0) {
        return false;
    }
    if (!windowfollow::isProgram(application, WeComProgram) || owner.className != WeComMainClass
        || candidate.className != WeComTitleBarClass) {
        return false;
    }
    if (candidate.style != TitleBarStyle || candidate.exStyle != TitleBarExStyle || !std::isfinite(scale) || scale <= 0)
        return false;
    if (!windowfollow::validFrame(candidate.frame) || !windowfollow::validFrame(owner.frame))
        return false;
    const QRectF &c = candidate.frame;
    const QRectF &o = owner.frame;
    // Edges must align within 2 × scale and the bar must be short: at scale 1.5 the tolerance is 3
    // and the height limit 60, and never more than a quarter of the owner's height.
    return std::abs(c.left() - o.left()) <= 2 * scale && std::abs(right(c) - right(o)) <= 2 * scale
        && std::abs(c.top() - o.top()) <= 2 * scale && c.height() <= 40 * scale && c.height() <= 0.25 * o.height();
}

bool WindowsWeComFramePolicy::valid(const QRectF &rect)
{
    return windowfollow::validFrame(rect);
}

bool WindowsWeComFramePolicy::sameIdentity(const Surface &a, const Surface &b)
{
    // Identity compares everything but the frame, so a remembered surface stays the same one while
    // it moves or resizes.
    return a.window == b.window && a.processId == b.processId && a.threadId == b.threadId
        && a.className == b.className && a.owner == b.owner && a.style == b.style && a.exStyle == b.exStyle
        && a.root == b.root;
}

void WindowsWeComFramePolicy::reset()
{
    m_mainFrame = Surface();
    m_titleBar = Remembered();
    m_shadow = Remembered();
    m_lastNow = -1;
}

void WindowsWeComFramePolicy::forget(quint64 window)
{
    if (window == 0)
        return;
    if (m_titleBar.surface.window == window)
        m_titleBar = Remembered();
    if (m_shadow.surface.window == window)
        m_shadow = Remembered();
}

bool WindowsWeComFramePolicy::excludes(const Surface &candidate, const Context &context)
{
    const Surface &target = context.target;
    // The remembered state belongs to one target window; a different window, process or thread
    // starts afresh.
    if (m_mainFrame.window != target.window || m_mainFrame.processId != target.processId
        || m_mainFrame.threadId != target.threadId) {
        reset();
    }
    // A negative or backward timestamp clears the state and excludes nothing, so movedAt
    // comparisons always run forward in time.
    if (context.now < 0 || (m_lastNow >= 0 && context.now < m_lastNow)) {
        reset();
        return false;
    }
    // Recorded before validation, so the next call compares against this target even if it is
    // rejected below.
    m_mainFrame = target;
    m_lastNow = context.now;

    if (target.window == 0 || target.processId < 1 || target.threadId == 0 || !target.root || target.owner != 0
        || target.className != WeComMainClass
        || !windowfollow::isProgram(context.application, WeComProgram) || !std::isfinite(context.scale)
        || context.scale <= 0 || !valid(target.frame)) {
        reset();
        return false;
    }

    const bool titleBar = candidate.className == WeComTitleBarClass;
    const bool shadow = candidate.className == WeComShadowClass;
    // Any other candidate clears whatever was remembered under its window id, so a reused id
    // cannot inherit an earlier match.
    if (candidate.window == 0 || candidate.window == target.window || candidate.processId != target.processId
        || candidate.threadId != target.threadId || candidate.owner != target.window || !candidate.root
        || !valid(candidate.frame) || (!titleBar && !shadow)) {
        forget(candidate.window);
        return false;
    }

    const double scale = context.scale;
    bool matches = false;
    Remembered *slot = nullptr;
    if (titleBar) {
        if (candidate.style != TitleBarStyle || candidate.exStyle != TitleBarExStyle) {
            forget(candidate.window);
            return false;
        }
        // Title bars use the same geometric test as WindowsOwnedTitleBarPolicy.
        matches = WindowsOwnedTitleBarPolicy::excludes(candidate, target, context.application, scale);
        slot = &m_titleBar;
    } else {
        if (candidate.style != ShadowStyle || candidate.exStyle != ShadowExStyle) {
            forget(candidate.window);
            return false;
        }
        const QRectF &s = candidate.frame;
        const QRectF &t = target.frame;
        const double lo = 4 * scale;
        const double hi = 32 * scale;
        // A shadow must extend past every edge of the target by 4 to 32 × scale; at scale 1, a
        // target at left 100 accepts a shadow left edge from 68 to 96.
        matches = within(t.left() - s.left(), lo, hi) && within(t.top() - s.top(), lo, hi)
            && within(right(s) - right(t), lo, hi) && within(bottom(s) - bottom(t), lo, hi);
        slot = &m_shadow;
    }

    // A geometric match remembers this surface, resets movedAt if it is a new one, and stamps the
    // time while moving.
    if (matches) {
        if (!sameIdentity(slot->surface, candidate)) {
            slot->surface = candidate;
            slot->movedAt = -1;
        }
        if (context.moving)
            slot->movedAt = context.now;
        return true;
    }

    // Without a match, only the remembered surface can still be excluded, and only while moving or
    // within 250 units of context.now after the last recorded move.
    if (!sameIdentity(slot->surface, candidate))
        return false;
    const bool recentMove = slot->movedAt >= 0 && context.now - slot->movedAt <= 250;
    if (!context.moving && !recentMove)
        return false;
    const QRectF &t = target.frame;
    const QRectF &s = candidate.frame;
    // Loose size checks for that grace period: width within half to double the target's, shadow
    // height likewise, title bar no taller than 40 × scale.
    if (s.width() < 0.5 * t.width() || s.width() > 2 * t.width())
        return false;
    if (shadow && (s.height() < 0.5 * t.height() || s.height() > 2 * t.height()))
        return false;
    if (titleBar && s.height() > 40 * scale)
        return false;
    if (context.moving)
        slot->movedAt = context.now;
    return true;
}

bool WindowsDragSurfacePolicy::excludes(const Surface &surface, const Context &context)
{
    // Remembered surfaces belong to one target window and one process id; a change drops them all.
    if (context.window != m_window || context.explorerProcessId != m_explorerProcessId) {
        m_seen.clear();
        m_window = context.window;
        m_explorerProcessId = context.explorerProcessId;
    }
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        // Entries older than 250 units of now, or stamped in the future, are pruned before every
        // check.
        if (it.value() > context.now || context.now - it.value() > 250)
            it = m_seen.erase(it);
        else
            ++it;
    }
    // Applies only with a complete baseline and the target in the foreground; the surface must be
    // another window of the process in explorerProcessId.
    if (context.now < 0 || !context.baselineComplete || context.window == 0 || context.window != context.foreground
        || context.explorerProcessId < 1 || surface.window == 0 || surface.window == context.window
        || surface.processId != context.explorerProcessId) {
        return false;
    }
    // Windows already in the baseline are never excluded.
    if (context.baseline.contains(surface.window))
        return false;
    if (surface.className != QLatin1String("XamlExplorerHostIslandWindow"))
        return false;
    // Masked style and extended-style values must equal fixed patterns.
    if ((surface.style & 0xDCC00000ULL) != 0x94000000ULL || (surface.exStyle & 0x002800A8ULL) != 0x002800A8ULL)
        return false;
    if (!windowfollow::validRect(surface.frame) || !windowfollow::validRect(context.monitor))
        return false;
    // Must span the monitor's full width from its top-left corner and cover at most half its
    // height.
    if (surface.frame.width() != context.monitor.width()
        || !windowfollow::fuzzyEqual(surface.frame.topLeft(), context.monitor.topLeft())
        || surface.frame.height() > 0.5 * context.monitor.height()) {
        return false;
    }
    // When not moving, only a surface recorded during a recent move is excluded.
    if (!context.moving)
        return m_seen.contains(surface.window);
    // When full, the entry at begin() is dropped to make room for a new window.
    if (!m_seen.contains(surface.window) && m_seen.size() >= MaxRemembered)
        m_seen.erase(m_seen.begin());
    m_seen.insert(surface.window, context.now);
    return true;
}
