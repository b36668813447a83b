/*
 * Declares the rule objects that capture code feeds with plain window facts (class name, style
 * bits, owner, process, frame) to decide whether a window is a main window to follow and which
 * windows stacked above it to ignore. WindowsMainWindowPolicy and WindowsOwnedTitleBarPolicy are
 * static checks. WindowsWeComFramePolicy and WindowsDragSurfacePolicy keep memory between calls,
 * so a caller keeps one instance per followed window and passes a time in now. The WindowStyle and
 * WindowExStyle constants are bit masks tested against the style and exStyle fields.
 */
#pragma once

#include <QHash>
#include <QRectF>
#include <QSet>
#include <QString>

// Rules that tell a foreign application's main window apart from its menus, dialogs and proxy
// windows, and which windows above the target are no real obstacle. Sizes are physical pixels;
// scale is the target's DPI / 96. Class names compare exactly, executable names ignoring case.
namespace WindowStyle {
constexpr quint32 Popup = 0x80000000;
constexpr quint32 Child = 0x40000000;
constexpr quint32 Minimize = 0x20000000;
constexpr quint32 Visible = 0x10000000;
constexpr quint32 Disabled = 0x08000000;
constexpr quint32 ClipSiblings = 0x04000000;
constexpr quint32 ClipChildren = 0x02000000;
constexpr quint32 Maximize = 0x01000000;
constexpr quint32 Caption = 0x00C00000;
constexpr quint32 Border = 0x00800000;
constexpr quint32 DialogFrame = 0x00400000;
constexpr quint32 SystemMenu = 0x00080000;
constexpr quint32 ThickFrame = 0x00040000;
constexpr quint32 MinimizeBox = 0x00020000;
constexpr quint32 MaximizeBox = 0x00010000;
} // namespace WindowStyle

namespace WindowExStyle {
constexpr quint32 Topmost = 0x00000008;
constexpr quint32 Transparent = 0x00000020;
constexpr quint32 ToolWindow = 0x00000080;
constexpr quint32 WindowEdge = 0x00000100;
constexpr quint32 Layered = 0x00080000;
constexpr quint32 NoRedirectionBitmap = 0x00200000;
constexpr quint32 NoActivate = 0x08000000;
} // namespace WindowExStyle

class WindowsMainWindowPolicy
{
public:
    struct Window
    {
        QString className;
        quint32 style = 0;
        quint32 exStyle = 0;
        // True when the window is its own root; the capture code sets it from rootWindow(window)
        // == window.
        bool root = false;
        // True when the desktop reports any owner window, that is, when ownerWindow is not 0.
        bool owned = false;
        // Whether the window's GUI thread reports that it is in menu mode.
        bool menuMode = false;
    };

    static bool accepts(const Window &window);
};

class WindowsOwnedTitleBarPolicy
{
public:
    struct Surface
    {
        quint64 window = 0;
        qint64 processId = 0;
        QString className;
        quint32 style = 0;
        quint32 exStyle = 0;
        QRectF frame;
        quint64 owner = 0;
        bool root = false;
        quint64 threadId = 0;
    };

    static bool excludes(const Surface &candidate, const Surface &owner, const QString &application, double scale);
};

class WindowsWeComFramePolicy
{
public:
    using Surface = WindowsOwnedTitleBarPolicy::Surface;

    struct Context
    {
        Surface target;
        QString application;
        // Target DPI divided by 96, so 144 DPI gives 1.5.
        double scale = 1;
        bool moving = false;
        // Time from the caller's clock; a negative value means none was given, and the capture
        // code turns it into 0.
        qint64 now = -1;
    };

    struct Remembered
    {
        Surface surface;
        qint64 movedAt = -1;
    };

    bool excludes(const Surface &candidate, const Context &context);
    void reset();
    // Clears a remembered title bar or shadow of this window (it was destroyed).
    void forget(quint64 window);

    static bool valid(const QRectF &rect);
    static bool sameIdentity(const Surface &a, const Surface &b);

    const Remembered &titleBar() const { return m_titleBar; }
    const Remembered &shadow() const { return m_shadow; }

private:
    Surface m_mainFrame;
    Remembered m_titleBar;
    Remembered m_shadow;
    qint64 m_lastNow = -1;
};

class WindowsDragSurfacePolicy
{
public:
    struct Surface
    {
        quint64 window = 0;
        qint64 processId = 0;
        QString className;
        quint64 style = 0;
        quint64 exStyle = 0;
        QRectF frame;
    };

    struct Context
    {
        quint64 window = 0;
        quint64 foreground = 0;
        // Process of the verified shell, or 0 when there is none; only windows of this process are
        // offered to the drag policy.
        qint64 explorerProcessId = 0;
        bool moving = false;
        bool baselineComplete = false;
        QRectF monitor;
        // Window ids from the snapshot taken when observation of the target began, compared
        // against later snapshots.
        QSet<quint64> baseline;
        qint64 now = -1;
    };

    static constexpr int MaxRemembered = 16;

    bool excludes(const Surface &surface, const Context &context);
    int remembered() const { return static_cast<int>(m_seen.size()); }

private:
    quint64 m_window = 0;
    qint64 m_explorerProcessId = 0;
    QHash<quint64, qint64> m_seen;
};
