/*
 * Keeps one Xlib connection to $DISPLAY, opened by the constructor and closed by the destructor,
 * in a private Connection that every method reads; when the display cannot be opened, each method
 * returns an empty or false result instead of touching Xlib. The window lookups combine the root's
 * children with the window manager's stacking list and match them on _NET_WM_PID. The image and
 * shape queries read the server's current state directly. Pointer and key input goes through XTest
 * and is flushed at once. The catcher window exists only after openCatcher, is drained by
 * takeCaughtPresses and is destroyed with the connection.
 */
#include "X11Desktop.h"

#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

// Holds the Xlib state so that the header needs no Xlib types; catcher stays 0 until openCatcher
// creates it, and pidAtom is interned once for all pid lookups.
struct X11Desktop::Connection
{
    Display *display = nullptr;
    ::Window root = 0;
    ::Window catcher = 0;
    Atom pidAtom = 0;
};

namespace {

// Returning 0 discards every protocol error; Xlib's default handler would print the error and exit
// the test process, for example when a queried window was destroyed between two requests.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

// Without a display, for example when DISPLAY is unset, display stays null and isOpen is false.
X11Desktop::X11Desktop()
    : m_connection(std::make_unique<Connection>())
{
    m_connection->display = XOpenDisplay(nullptr);
    if (!m_connection->display)
        return;
    // Windows of the program under test may vanish between two requests.
    XSetErrorHandler(ignoreErrors);
    m_connection->root = DefaultRootWindow(m_connection->display);
    // False asks the server to create the atom if it is missing, so pidAtom is always a usable
    // atom for the property reads in windowsOfProcess.
    m_connection->pidAtom = XInternAtom(m_connection->display, "_NET_WM_PID", False);
}

// The catcher is destroyed before the connection closes; with no display there is nothing to free.
X11Desktop::~X11Desktop()
{
    if (!m_connection->display)
        return;
    if (m_connection->catcher)
        XDestroyWindow(m_connection->display, m_connection->catcher);
    XCloseDisplay(m_connection->display);
}

bool X11Desktop::isOpen() const
{
    return m_connection->display != nullptr;
}

QSize X11Desktop::screenSize() const
{
    if (!isOpen())
        return {};
    Display *d = m_connection->display;
    // Size of the default screen in pixels, which is also the root window's size used by
    // grabScreen and openCatcher.
    return QSize(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
}

// Result order follows the candidates: first the root's children as XQueryTree lists them (bottom
// to top), then any stacking-list clients that are not already among them.
QList<X11Desktop::Window> X11Desktop::windowsOfProcess(qint64 pid) const
{
    QList<Window> result;
    if (!isOpen())
        return result;
    Display *d = m_connection->display;
    // The windows on the root, and, under a window manager, the clients it has put into frames
    // (its stacking list).
    QList<::Window> candidates;
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, m_connection->root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            candidates.append(children[i]);
    }
    if (children)
        XFree(children);
    // True returns None when no one has interned the atom, which usually means no EWMH window
    // manager is running, and then the stacking list is skipped.
    const Atom stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // Asks for up to 4096 window ids; Xlib hands back format-32 data as an array of unsigned long,
    // hence the cast below.
    if (stacking != None
        && XGetWindowProperty(d, m_connection->root, stacking, 0, 4096, False, XA_WINDOW, &type, &format, &items,
                              &after, &data)
               == Success
        && data) {
        if (format == 32) {
            const auto *clients = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i < items; ++i) {
                // A client can appear both as a root child and in the stacking list; the check
                // keeps it from being listed twice.
                if (!candidates.contains(::Window(clients[i])))
                    candidates.append(::Window(clients[i]));
            }
        }
        XFree(data);
    }
    for (const ::Window candidate : std::as_const(candidates)) {
        // Reset on each pass, because after a failed read a stale pointer, already freed, would
        // otherwise pass the !data test.
        data = nullptr;
        if (XGetWindowProperty(d, candidate, m_connection->pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data)
                != Success
            || !data) {
            continue;
        }
        // -1 marks a property that is not a single 32-bit value.
        const qint64 owner = (format == 32 && items == 1) ? qint64(*reinterpret_cast<unsigned long *>(data)) : -1;
        XFree(data);
        if (owner != pid)
            continue;
        XWindowAttributes attributes{};
        // Skips windows that are unmapped or have an unmapped ancestor; geometry and grabs need a
        // viewable window.
        if (!XGetWindowAttributes(d, candidate, &attributes) || attributes.map_state != IsViewable)
            continue;
        Window window;
        window.id = candidate;
        window.geometry = geometryOf(candidate);
        window.depth = attributes.depth;
        window.viewable = true;
        result.append(window);
    }
    return result;
}

// XTranslateCoordinates maps the window's origin to the root, so a client inside a frame gets its
// on-screen position, not its offset within the frame. A window that is gone fails
// XGetWindowAttributes and yields an empty rectangle.
QRect X11Desktop::geometryOf(unsigned long window) const
{
    if (!isOpen())
        return {};
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_connection->display, window, &attributes))
        return {};
    ::Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(m_connection->display, window, m_connection->root, 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QImage X11Desktop::grab(unsigned long window) const
{
    if (!isOpen())
        return {};
    Display *d = m_connection->display;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    // Reads the whole window in ZPixmap layout; the window must be viewable, which is checked
    // above.
    XImage *image = XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result;
    // Only 32 bits per pixel are converted; any other layout yields a null image.
    if (image->bits_per_pixel == 32) {
        // Depth 32 means the window has an alpha channel, so the alpha byte is kept; otherwise it
        // is ignored as RGB32.
        const QImage::Format format = attributes.depth == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        // The QImage only wraps the XImage buffer, so it is copied before XDestroyImage frees that
        // buffer.
        result = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                        image->bytes_per_line, format)
                     .copy();
    }
    XDestroyImage(image);
    return result;
}

QImage X11Desktop::grabScreen(const QRect &area) const
{
    // The area is clipped to the screen first, e.g. (-10, -10, 100, 100) becomes (0, 0, 90, 90);
    // an area wholly off screen returns a null image.
    const QRect bounded = area & QRect(QPoint(0, 0), screenSize());
    if (!isOpen() || bounded.isEmpty())
        return {};
    Display *d = m_connection->display;
    XImage *image = XGetImage(d, m_connection->root, bounded.x(), bounded.y(), unsigned(bounded.width()),
                              unsigned(bounded.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result;
    if (image->bits_per_pixel == 32) {
        result = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                        image->bytes_per_line, QImage::Format_RGB32)
                     .copy();
    }
    XDestroyImage(image);
    return result;
}

// XShapeQueryExtents reports whether the bounding shape is set, along with its extents; extents is
// written whenever the query succeeds, cut or not.
bool X11Desktop::boundingShaped(unsigned long window, QRect *extents) const
{
    if (!isOpen())
        return false;
    Bool bounding = False;
    Bool clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned int width = 0, height = 0, cw = 0, ch = 0;
    if (!XShapeQueryExtents(m_connection->display, window, &bounding, &x, &y, &width, &height, &clip, &cx, &cy, &cw,
                            &ch))
        return false;
    if (extents)
        *extents = QRect(x, y, int(width), int(height));
    // False both for an uncut window and when the query fails.
    return bounding;
}

QRegion X11Desktop::boundingRegion(unsigned long window) const
{
    QRegion region;
    if (!isOpen())
        return region;
    int count = 0;
    int ordering = 0;
    // Returns the shape as rectangles in window coordinates; their union is the region, and a
    // count of 0 gives an empty region.
    XRectangle *rectangles = XShapeGetRectangles(m_connection->display, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i)
        region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    if (rectangles)
        XFree(rectangles);
    return region;
}

QString X11Desktop::title(unsigned long window) const
{
    if (!isOpen())
        return {};
    Display *d = m_connection->display;
    // Reads one property as 8-bit data, up to 1024 32-bit units (4096 bytes); a property that is
    // missing, of another type or not 8-bit gives empty bytes. An atom of 0 (not interned) is
    // skipped without a request.
    const auto read = [&](Atom property, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        QByteArray bytes;
        if (property && XGetWindowProperty(d, window, property, 0, 1024, False, type, &actual, &format, &items, &after,
                                           &data) == Success && data && format == 8)
            bytes = QByteArray(reinterpret_cast<const char *>(data), int(items));
        if (data)
            XFree(data);
        return bytes;
    };
    const QByteArray name = read(XInternAtom(d, "_NET_WM_NAME", True), XInternAtom(d, "UTF8_STRING", True));
    // _NET_WM_NAME is decoded as UTF-8; only when it is empty or absent does the legacy WM_NAME,
    // read as Latin-1, apply.
    return !name.isEmpty() ? QString::fromUtf8(name) : QString::fromLatin1(read(XA_WM_NAME, XA_STRING));
}

QList<unsigned long> X11Desktop::windowsTitled(const QString &wanted) const
{
    QList<unsigned long> found;
    if (!isOpen())
        return found;
    Display *d = m_connection->display;
    // A std::function, so that the lambda can call itself; the walk is depth-first, each child
    // checked before its own subtree.
    const std::function<void(::Window)> walk = [&](::Window window) {
        ::Window rootReturn = 0;
        ::Window parent = 0;
        ::Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, window, &rootReturn, &parent, &children, &count))
            return;
        // The children are copied and the Xlib buffer freed before recursing, so no buffer is held
        // across the nested queries.
        const QList<::Window> below(children, children + count);
        if (children)
            XFree(children);
        for (const ::Window child : below) {
            // One title lookup, two property reads, for every window in the tree, unmapped ones
            // and frames included.
            if (title(child) == wanted)
                found.append(child);
            walk(child);
        }
    };
    walk(m_connection->root);
    return found;
}

// The point is in window coordinates; it is first checked against the window's own rectangle, so
// e.g. (-1, 0) is always false.
bool X11Desktop::takesInputAt(unsigned long window, const QPoint &local) const
{
    if (!isOpen())
        return false;
    Display *d = m_connection->display;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable
        || !QRect(0, 0, attributes.width, attributes.height).contains(local))
        return false;
    // The server routes a press to the window only inside both its bounding shape (what it shows)
    // and its input shape; an unshaped window's shapes are its rectangle.
    const auto inShape = [&](int kind) {
        int count = 0;
        int ordering = 0;
        XRectangle *rectangles = XShapeGetRectangles(d, window, kind, &count, &ordering);
        bool inside = false;
        for (int i = 0; i < count && !inside; ++i)
            inside = QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height).contains(local);
        if (rectangles)
            XFree(rectangles);
        return inside;
    };
    // Both shapes are required; a window cut to its drawing but with a full input shape, or the
    // reverse, still refuses points outside the smaller one.
    return inShape(ShapeBounding) && inShape(ShapeInput);
}

void X11Desktop::movePointer(const QPoint &global)
{
    if (!isOpen())
        return;
    // Screen -1 means the screen the pointer is on; the coordinates are absolute root positions.
    // The flush sends the event now rather than at the next request.
    XTestFakeMotionEvent(m_connection->display, -1, global.x(), global.y(), CurrentTime);
    XFlush(m_connection->display);
}

void X11Desktop::pressButton(int button)
{
    if (!isOpen())
        return;
    // A press stays held until releaseButton is called with the same button.
    XTestFakeButtonEvent(m_connection->display, unsigned(button), True, CurrentTime);
    XFlush(m_connection->display);
}

void X11Desktop::releaseButton(int button)
{
    if (!isOpen())
        return;
    XTestFakeButtonEvent(m_connection->display, unsigned(button), False, CurrentTime);
    XFlush(m_connection->display);
}

// Uses button 1, the default, for both the press and the release.
void X11Desktop::click(const QPoint &global)
{
    movePointer(global);
    pressButton();
    releaseButton();
}

void X11Desktop::typeKeys(const QString &text)
{
    if (!isOpen())
        return;
    for (const QChar character : text) {
        // The character itself is used as the keysym name, which works for digits and Latin
        // letters; a character that names no keysym, or has no key on the current keymap, is
        // skipped.
        const KeySym symbol = XStringToKeysym(QString(character).toLatin1().constData());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(m_connection->display, symbol);
        if (code == 0)
            continue;
        XTestFakeKeyEvent(m_connection->display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_connection->display, code, False, CurrentTime);
        XFlush(m_connection->display);
    }
}

// Root coordinates of the pointer, read from the server at the time of the call.
QPoint X11Desktop::pointer() const
{
    if (!isOpen())
        return {};
    ::Window rootReturn = 0;
    ::Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    XQueryPointer(m_connection->display, m_connection->root, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
    return QPoint(x, y);
}

// Creates the window at most once. override_redirect keeps a window manager from framing or moving
// it, and ButtonPressMask makes the server report presses on it to this connection. XSync returns
// only after the map is done, so windows mapped later stack above it.
void X11Desktop::openCatcher()
{
    if (!isOpen() || m_connection->catcher)
        return;
    Display *d = m_connection->display;
    const QSize size = screenSize();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
    attributes.event_mask = ButtonPressMask;
    m_connection->catcher = XCreateWindow(d, m_connection->root, 0, 0, unsigned(size.width()), unsigned(size.height()),
                                          0, CopyFromParent, InputOutput, CopyFromParent,
                                          CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapWindow(d, m_connection->catcher);
    XSync(d, False);
}

// XSync first, so presses the server has already delivered are in the local queue.
// XCheckWindowEvent then drains only the catcher's press events without blocking, leaving other
// events queued; the points are root coordinates.
QList<QPoint> X11Desktop::takeCaughtPresses()
{
    QList<QPoint> presses;
    if (!isOpen() || !m_connection->catcher)
        return presses;
    Display *d = m_connection->display;
    XSync(d, False);
    XEvent event;
    while (XCheckWindowEvent(d, m_connection->catcher, ButtonPressMask, &event))
        presses.append(QPoint(event.xbutton.x_root, event.xbutton.y_root));
    return presses;
}
