/*
 * Provides X11 readings for three things: idle time from the screen saver extension, the cursor
 * position, and whether a foreign window in front covers its whole monitor. On its first reading,
 * the cursor source opens its own xcb connection to the toolkit's display and selects XInput raw
 * motion on the root window. Readings, and a drain timer between them, consume that connection's
 * events, so motion invalidates the cached position. Queried positions are converted from native
 * pixels to the toolkit's logical coordinates. The full-screen probe instead uses the toolkit's
 * own connection and EWMH properties of the active window.
 */
#include <platform/SystemLayers.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// Xlib last: its macros clash with toolkit names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace pawsel::platform {

namespace {

// This is null without a QGuiApplication or when the application's native interface is not the X11
// one.
QNativeInterface::QX11Application *x11()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// only_if_exists is 1, so a name the server does not know yields XCB_ATOM_NONE rather than
// creating the atom; a failed request yields it too.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Reads the first 32-bit value of a property of the given type. It is false for an unknown atom, a
// missing property, another type or format, or an empty value, and then *value is left untouched.
bool readCardinal(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type, uint32_t *value)
{
    if (property == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr);
    bool ok = false;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        *value = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        ok = true;
    }
    free(reply);
    return ok;
}

// Whether a window's _NET_WM_WINDOW_TYPE list names the given type.
bool hasWindowType(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t type)
{
    const xcb_atom_t property = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
        return false;
    // long_length counts 32-bit units, so at most 32 window types are read.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 32), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The value length is in bytes; each atom takes four.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = types[i] == type;
    }
    free(reply);
    return found;
}

} // namespace

// Any failure (no display, no screen saver extension, a failed query) reads as 0, as if input had
// just happened.
qint64 X11IdleTimeSource::millisecondsSinceLastUserInput() const
{
    auto *native = x11();
    Display *display = native ? native->display() : nullptr;
    if (!display)
        return 0;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return 0;
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (!info)
        return 0;
    qint64 idle = 0;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        idle = static_cast<qint64>(info->idle);
    XFree(info);
    return idle;
}

X11CursorSource::X11CursorSource()
{
    m_drain.setInterval(DrainMilliseconds);
    // While readings stop, this timer empties the event queue. Motion seen there clears the cache,
    // so the next position() queries the server instead of returning a stale point.
    m_drain.callOnTimeout([this] {
        if (takeMotion())
            m_known = false; // the next reading asks
    });
}

X11CursorSource::~X11CursorSource()
{
    if (m_connection)
        xcb_disconnect(static_cast<xcb_connection_t *>(m_connection));
}

void X11CursorSource::open()
{
    // Set first, so a failed open is not retried at every reading.
    m_opened = true;
    // The display the toolkit itself talks to.
    auto *native = x11();
    Display *display = native ? native->display() : nullptr;
    // A separate connection, so the raw motion selected below queues here rather than among the
    // toolkit's events.
    xcb_connection_t *connection = display ? xcb_connect(DisplayString(display), nullptr) : nullptr;
    if (connection && xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
    if (!connection)
        return;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // With no screen the connection is dropped, and m_connection stays null, so ask() falls back
    // to QCursor::pos().
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = screens.data->root;

    const xcb_query_extension_reply_t *input = xcb_get_extension_data(connection, &xcb_input_id);
    // Without XInput, m_motionOpcode stays 0 and every position() reading queries the server.
    if (!input || !input->present)
        return;
    // From XInput 2.1 on, raw motion reaches every client that asks for it, also while another
    // client (or the toolkit, during a drag) holds the pointer grabbed; 2.0 sends it only to the
    // grabbing client.
    xcb_input_xi_query_version_reply_t *version =
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
    const bool grabFree = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
    free(version);
    if (!grabFree)
        return;
    // The select request expects the mask header immediately followed by its mask_len (here 1)
    // 32-bit words of bits.
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    // The checked request makes a refused selection leave m_motionOpcode at 0 and the drain
    // stopped.
    if (xcb_generic_error_t *error =
            xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, m_root, 1, &mask.head))) {
        free(error);
        return;
    }
    // A nonzero opcode marks raw motion as usable; takeMotion matches GenericEvents against it.
    m_motionOpcode = input->major_opcode;
    m_drain.start();
}

// Reads every event waiting on the connection; true when one was raw pointer motion (or when the
// connection broke, so that the caller asks and falls back).
bool X11CursorSource::takeMotion()
{
    auto *connection = static_cast<xcb_connection_t *>(m_connection);
    // With no connection, this reports motion, so the caller asks, and ask() answers with
    // QCursor::pos().
    if (!connection)
        return true;
    bool moved = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        // The high bit marks events sent by another client; it is masked off so those match as
        // well.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            // Once motion is found, later events are still read and freed, so the queue is always
            // emptied.
            moved = moved || (generic->extension == m_motionOpcode && generic->event_type == XCB_INPUT_RAW_MOTION);
        }
        free(event);
    }
    return moved || xcb_connection_has_error(connection);
}

void X11CursorSource::putOffDrain()
{
    // Readings drain the connection themselves: the drain stands in only once they stop. It is
    // put off at most every half interval rather than at each of 30 readings a second.
    if (m_motionOpcode && (!m_drainPutOff.isValid() || m_drainPutOff.elapsed() >= DrainMilliseconds / 2)) {
        m_drain.start();
        m_drainPutOff.start();
    }
}

QPoint X11CursorSource::position()
{
    if (!m_opened)
        open();
    // Without raw motion, every reading counts as moved and goes to the server.
    const bool moved = !m_motionOpcode || takeMotion();
    putOffDrain();
    // The cache answers only when it is known, no motion arrived since, and the last query is
    // younger than RefreshMilliseconds.
    if (m_known && !moved && m_askedAt.isValid() && m_askedAt.elapsed() < RefreshMilliseconds)
        return m_position;
    return ask();
}

QPoint X11CursorSource::exactPosition()
{
    if (!m_opened)
        open();
    if (m_motionOpcode)
        takeMotion(); // motion up to this question is answered by it
    putOffDrain();
    // Unlike position(), this queries the server even when the cache is fresh.
    return ask();
}

QPoint X11CursorSource::ask()
{
    auto *connection = static_cast<xcb_connection_t *>(m_connection);
    xcb_query_pointer_reply_t *reply =
        connection ? xcb_query_pointer_reply(connection, xcb_query_pointer(connection, m_root), nullptr) : nullptr;
    // On a failed query, the toolkit's own position is returned but not stored. m_known is
    // cleared, so the next reading asks again.
    if (!reply) {
        m_known = false;
        return QCursor::pos();
    }
    const QPoint native(reply->root_x, reply->root_y);
    free(reply);
    m_askedAt.start();
    m_known = true;
    m_position = native;
    // The toolkit keeps each screen's top-left corner in both kinds of pixels and scales the rest
    // of the screen by its ratio.
    const auto screens = QGuiApplication::screens();
    // A native point on no screen is kept unconverted in m_position.
    for (const QScreen *screen : screens) {
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        // A screen's native area is its logical top-left plus its logical size times the ratio.
        // For example, geometry (1920,0 1280x720) at ratio 2 covers (1920,0 2560x1440), and native
        // (3200,400) maps to 1920+1280/2 = 2560 and 400/2 = 200, giving (2560,200).
        if (QRect(logical.topLeft(), (QSizeF(logical.size()) * ratio).toSize()).contains(native)) {
            m_position = logical.topLeft() + (native - logical.topLeft()) / ratio;
            break;
        }
    }
    return m_position;
}

bool X11ForegroundProbe::foregroundApplicationIsFullscreen() const
{
    auto *native = x11();
    xcb_connection_t *connection = native ? native->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return false;
    const xcb_window_t root = screens.data->root;

    uint32_t active = 0;
    // If there is no active window, or the root itself is active, no application is in front.
    if (!readCardinal(connection, root, internAtom(connection, "_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, &active)
        || active == XCB_WINDOW_NONE || active == root) {
        return false;
    }
    // The desktop itself (the window holding the desktop icons) covers the screen but is no
    // full-screen application.
    if (hasWindowType(connection, active, internAtom(connection, "_NET_WM_WINDOW_TYPE_DESKTOP")))
        return false;
    const auto windows = QGuiApplication::allWindows();
    // Windows of this process never count. The handle check keeps winId() from creating a native
    // window just to compare it; _NET_WM_PID below catches own windows this loop misses.
    for (QWindow *own : windows) {
        if (own->handle() && own->winId() == active)
            return false;
    }
    uint32_t pid = 0;
    if (readCardinal(connection, active, internAtom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, &pid)
        && pid == static_cast<uint32_t>(::getpid())) {
        return false;
    }

    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, active), nullptr);
    if (!geometry)
        return false;
    // Geometry x and y are relative to the parent (such as a window manager's frame), so the
    // window's origin is translated to root coordinates.
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, active, root, 0, 0), nullptr);
    if (!origin) {
        free(geometry);
        return false;
    }
    const QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    free(origin);
    free(geometry);

    // The monitor nearest to the window: the one holding its centre, else the primary one.
    const QPoint centre = rect.center();
    QRect monitor;
    const auto allScreens = QGuiApplication::screens();
    for (QScreen *screen : allScreens) {
        const qreal ratio = screen->devicePixelRatio();
        const QRect logical = screen->geometry();
        // Here the whole logical rectangle, corner included, is multiplied by the ratio. For
        // example, (1280,0 1280x720) at 1.5 gives (1920,0 1920x1080).
        const QRect nativeRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                               QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
        if (nativeRect.contains(centre) || monitor.isNull())
            monitor = nativeRect;
        if (nativeRect.contains(centre))
            break;
    }
    // With no screens, nothing can be full screen.
    if (monitor.isNull())
        return false;
    // The window must cover the monitor entirely, and it may extend past it on any side.
    return rect.left() <= monitor.left() && rect.top() <= monitor.top()
        && rect.right() >= monitor.right() && rect.bottom() >= monitor.bottom();
}

} // namespace pawsel::platform
