#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>

#include <memory>

// A test's own connection to the X display ($DISPLAY) for checking another process's windows from
// the outside: which top-level windows it has mapped and where, what they show, and real pointer
// input through XTest. Everything is synchronous; every call flushes its requests.
class X11Desktop
{
public:
    struct Window
    {
        unsigned long id = 0;
        QRect geometry;     // in root coordinates
        int depth = 0;      // 32 for windows with an alpha channel
        bool viewable = false;
    };

    X11Desktop();
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    bool isOpen() const;
    QSize screenSize() const;

    // The mapped top-level windows whose _NET_WM_PID is pid, bottom to top (those a window
    // manager put into frames after the others, in its stacking order).
    QList<Window> windowsOfProcess(qint64 pid) const;
    // The window's current geometry (root coordinates); an empty rectangle once it is gone.
    QRect geometryOf(unsigned long window) const;
    // The window's pixels as the X server holds them; ARGB32 for 32-bit windows (alpha kept),
    // RGB32 otherwise; a null image when the window cannot be read.
    QImage grab(unsigned long window) const;
    // The screen as it is shown, in root coordinates (RGB32): what a user sees of all windows.
    QImage grabScreen(const QRect &area) const;
    // Whether the window's bounding shape is cut (the shape extension), and the cut's extents.
    bool boundingShaped(unsigned long window, QRect *extents = nullptr) const;
    // The window's bounding shape in its own coordinates: its cut, or its rectangle when uncut.
    QRegion boundingRegion(unsigned long window) const;
    // The window's title (_NET_WM_NAME, else WM_NAME).
    QString title(unsigned long window) const;
    // Every window in the tree below the root, mapped or not and in any frame, whose title is
    // exactly the given one, in the order a depth-first walk of the tree meets them (as outside
    // tools that look a window up by its title do).
    QList<unsigned long> windowsTitled(const QString &title) const;
    // Whether the window takes pointer input at the point (window coordinates) as the X server
    // holds it now: the point lies in the window, in its bounding shape (a window cut to what it
    // draws) and in its input shape (the program may have made the window transparent to input).
    bool takesInputAt(unsigned long window, const QPoint &local) const;

    void movePointer(const QPoint &global);
    void pressButton(int button = 1);
    void releaseButton(int button = 1);
    // Moves to the point, then presses and releases the left button.
    void click(const QPoint &global);
    // Presses and releases the key of each character (digits and Latin letters, no modifiers),
    // for the window with the keyboard focus.
    void typeKeys(const QString &text);
    QPoint pointer() const;

    // A plain window over the whole screen, mapped now (so that windows mapped later lie above
    // it), that records the button presses it receives: a press it gets at a point covered by
    // one of the program's windows went through that window.
    void openCatcher();
    // Presses received by the catcher since the last call, in root coordinates.
    QList<QPoint> takeCaughtPresses();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
