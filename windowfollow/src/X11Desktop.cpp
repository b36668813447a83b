/*
 * Implements the NativeDesktop queries and desktop event hooks on an X11 server through XCB,
 * describing client windows in the Windows-style terms the rest of windowfollow uses. Stacking
 * comes from the root's _NET_CLIENT_LIST_STACKING, reversed to topmost-first. Each listed window
 * is subscribed to structure and property events, and its attributes, geometry and properties are
 * cached in WindowFacts until a matching event invalidates them. pump reads pending events,
 * translates them into DesktopEvent records tagged with the window's pid, and schedules dispatch
 * on the next event-loop turn, where the hook table delivers them. Process handles use Linux
 * pidfds, and screens come from QGuiApplication.
 */
#include <windowfollow/X11Desktop.h>

#include <windowfollow/WindowSurfacePolicies.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QScreen>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace windowfollow {

namespace {

template<typename T>
struct FreeDeleter
{
    // XCB replies and events are allocated with malloc and must be released with free.
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

class PidfdProcess : public NativeProcess
{
public:
    explicit PidfdProcess(int fd) : m_fd(fd) {}
    ~PidfdProcess() override { ::close(m_fd); }
    // Polls the pidfd with a zero timeout, so it never blocks: readable means the process has
    // exited (Signalled), otherwise Timeout, and a poll error gives Failed.
    Wait wait() override
    {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0)
            return Wait::Failed;
        return r > 0 && (p.revents & POLLIN) ? Wait::Signalled : Wait::Timeout;
    }

private:
    int m_fd;
};

// Coarse window role from _NET_WM_WINDOW_TYPE; styles and className map it to style bits and class
// names.
enum class Type { Normal, Dialog, Utility, Splash, Menu, Dock, Desktop };

// One property as the server answered it (absent: no such property or a failed request).
struct PropertyValue
{
    quint8 format = 0;
    QByteArray value;
};

// What is known of one watched client window. Every fact is read once and kept until the event
// that changes it arrives: PropertyNotify drops that property, ConfigureNotify the geometry,
// MapNotify and UnmapNotify the attributes, DestroyNotify the whole entry.
struct WindowFacts
{
    bool attributesKnown = false;
    bool exists = false;
    bool viewable = false;
    bool geometryKnown = false;
    std::optional<QRect> geometry;
    // Type and length are part of the key, so the same property asked for with another type or
    // length is fetched and cached separately; forgetProperty drops all of them by atom.
    struct PropertyKey
    {
        xcb_atom_t atom;
        xcb_atom_t type;
        uint32_t length;
        bool operator==(const PropertyKey &o) const { return atom == o.atom && type == o.type && length == o.length; }
    };
    QList<std::pair<PropertyKey, std::optional<PropertyValue>>> properties;
};

} // namespace

struct X11Desktop::Private
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    quint32 resourceMask = 0;
    QHash<QByteArray, xcb_atom_t> atoms;
    QList<xcb_window_t> stacking; // topmost first
    // Set when the stacking list may have changed; refreshStacking refetches only then.
    bool stackingDirty = true;
    QSet<xcb_window_t> selected;
    // Last known _NET_WM_PID per window, used to tag queued events.
    QHash<xcb_window_t, qint64> pids;
    QHash<xcb_window_t, WindowFacts> facts;
    struct Queued
    {
        DesktopHookEvent event;
        qint64 processId = 0;
    };
    QList<Queued> queue;
    DesktopHookTable hooks;
    quint64 eventsSeen = 0;
    // Owns the socket notifier and receives scheduled dispatches; it is destroyed first in
    // ~X11Desktop so neither fires after disconnect.
    std::unique_ptr<QObject> context;
    QSocketNotifier *notifier = nullptr;
    bool dispatchScheduled = false;
    // Guards pump against re-entry while translate reads properties.
    bool pumping = false;

    xcb_atom_t atom(const char *name)
    {
        const QByteArray key(name);
        const auto it = atoms.constFind(key);
        if (it != atoms.constEnd())
            return it.value();
        // A round trip to the server on first use; a failed lookup is cached as XCB_ATOM_NONE and
        // not retried, and property then returns nothing for it.
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(key.size()), name), nullptr));
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        atoms.insert(key, value);
        return value;
    }

    // The facts of a window whose changes this connection hears about (a listed client window);
    // null for any other window, which is always asked afresh. Events read so far are applied
    // first, so a cached fact is never older than the last change the server reported.
    WindowFacts *watchedFacts(xcb_window_t window)
    {
        if (!connection || window == 0 || window == root || !selected.contains(window))
            return nullptr;
        pump();
        return storedFacts(window);
    }

    WindowFacts *storedFacts(xcb_window_t window)
    {
        // facts[window] creates an empty entry on first use, so every selected window has one.
        return selected.contains(window) ? &facts[window] : nullptr;
    }

    std::optional<PropertyValue> fetchProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                               uint32_t length)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, length), nullptr));
        if (!reply)
            return std::nullopt;
        PropertyValue value;
        value.format = reply->format;
        value.value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                 xcb_get_property_value_length(reply.get()));
        return value;
    }

    std::optional<PropertyValue> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                          uint32_t length)
    {
        if (!connection || property == XCB_ATOM_NONE)
            return std::nullopt;
        WindowFacts *known = watchedFacts(window);
        if (!known)
            return fetchProperty(window, property, type, length);
        const WindowFacts::PropertyKey key{property, type, length};
        // A cached nullopt counts as an answer: a missing property is not asked for again until a
        // PropertyNotify for it arrives.
        for (const auto &entry : std::as_const(known->properties)) {
            if (entry.first == key)
                return entry.second;
        }
        std::optional<PropertyValue> value = fetchProperty(window, property, type, length);
        // The window may have gone meanwhile (its entry with it).
        // Kept without reading further events: a change after this request is still to come.
        if (WindowFacts *still = storedFacts(window))
            still->properties.append({key, value});
        return value;
    }

    // The protocol counts length in 32-bit units, so the default 1024 asks for up to 4096 bytes;
    // only format-32 data is decoded, and anything else gives an empty list.
    QList<quint32> cardinals(xcb_window_t window, const char *name, xcb_atom_t type, uint32_t length = 1024)
    {
        QList<quint32> values;
        const auto reply = property(window, atom(name), type, length);
        if (reply && reply->format == 32) {
            const auto *data = reinterpret_cast<const quint32 *>(reply->value.constData());
            const qsizetype count = reply->value.size() / 4;
            for (qsizetype i = 0; i < count; ++i)
                values.append(data[i]);
        }
        return values;
    }

    std::optional<quint32> cardinal(xcb_window_t window, const char *name, xcb_atom_t type)
    {
        const QList<quint32> values = cardinals(window, name, type, 1);
        if (values.isEmpty())
            return std::nullopt;
        return values.first();
    }

    // Whether the window exists and is viewable, from one attributes request.
    std::pair<bool, bool> attributes(xcb_window_t window)
    {
        if (!connection || window == 0)
            return {false, false};
        WindowFacts *known = watchedFacts(window);
        // Cached only for watched windows; MapNotify and UnmapNotify clear attributesKnown.
        if (known && known->attributesKnown)
            return {known->exists, known->viewable};
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
        // A failed request, such as for a destroyed window, reads as neither existing nor
        // viewable.
        const bool exists = reply != nullptr;
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        if (WindowFacts *still = storedFacts(window)) {
            still->attributesKnown = true;
            still->exists = exists;
            still->viewable = viewable;
        }
        return {exists, viewable};
    }

    bool exists(xcb_window_t window) { return attributes(window).first; }

    qint64 pidOf(xcb_window_t window)
    {
        const auto pid = cardinal(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        // A zero or absent pid is not stored and reads as 0.
        if (pid && *pid > 0) {
            pids.insert(window, *pid);
            return *pid;
        }
        return 0;
    }

    bool hasState(xcb_window_t window, const char *state)
    {
        const xcb_atom_t wanted = atom(state);
        return cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM).contains(wanted);
    }

    bool iconic(xcb_window_t window)
    {
        const auto wmState = cardinal(window, "WM_STATE", atom("WM_STATE"));
        // Iconic when WM_STATE holds 3 or the EWMH hidden state is set.
        return (wmState && *wmState == 3) || hasState(window, "_NET_WM_STATE_HIDDEN");
    }

    Type type(xcb_window_t window)
    {
        const QList<quint32> types = cardinals(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
        // The first recognized atom in the list decides; unrecognized atoms are skipped.
        for (quint32 t : types) {
            if (t == atom("_NET_WM_WINDOW_TYPE_NORMAL"))
                return Type::Normal;
            if (t == atom("_NET_WM_WINDOW_TYPE_DIALOG"))
                return Type::Dialog;
            if (t == atom("_NET_WM_WINDOW_TYPE_UTILITY") || t == atom("_NET_WM_WINDOW_TYPE_TOOLBAR"))
                return Type::Utility;
            if (t == atom("_NET_WM_WINDOW_TYPE_SPLASH"))
                return Type::Splash;
            if (t == atom("_NET_WM_WINDOW_TYPE_DOCK"))
                return Type::Dock;
            if (t == atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
                return Type::Desktop;
            if (t == atom("_NET_WM_WINDOW_TYPE_MENU") || t == atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")
                || t == atom("_NET_WM_WINDOW_TYPE_POPUP_MENU") || t == atom("_NET_WM_WINDOW_TYPE_TOOLTIP")
                || t == atom("_NET_WM_WINDOW_TYPE_NOTIFICATION") || t == atom("_NET_WM_WINDOW_TYPE_COMBO")
                || t == atom("_NET_WM_WINDOW_TYPE_DND")) {
                return Type::Menu;
            }
        }
        // Without a type, a transient window is a dialog (EWMH).
        return owner(window) != 0 ? Type::Dialog : Type::Normal;
    }

    xcb_window_t owner(xcb_window_t window)
    {
        const auto value = cardinal(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        // A transient-for that names the root counts as no owner.
        return value && *value != root ? *value : 0;
    }

    bool viewable(xcb_window_t window) { return attributes(window).second; }

    // The window's rectangle in root coordinates, without the frame extents.
    std::optional<QRect> geometry(xcb_window_t window)
    {
        WindowFacts *known = watchedFacts(window);
        if (known && known->geometryKnown)
            return known->geometry;
        std::optional<QRect> rect;
        // GetGeometry supplies the size, and translating (0, 0) to the root gives the origin,
        // because GetGeometry's position is relative to the parent; if either request fails the
        // empty result is cached too.
        Reply<xcb_get_geometry_reply_t> size(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        if (size) {
            Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
            if (origin)
                rect = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
        }
        if (WindowFacts *still = storedFacts(window)) {
            still->geometryKnown = true;
            still->geometry = rect;
        }
        return rect;
    }

    void forgetProperty(xcb_window_t window, xcb_atom_t property)
    {
        const auto it = facts.find(window);
        if (it == facts.end())
            return;
        it->properties.removeIf([property](const auto &entry) { return entry.first.atom == property; });
    }

    // Style and extended style bits in the port's terms.
    std::pair<quint32, quint32> styles(xcb_window_t window)
    {
        using namespace WindowStyle;
        // Every window starts with ClipSiblings; the type then adds its bits.
        quint32 style = ClipSiblings;
        quint32 ex = 0;
        switch (type(window)) {
        case Type::Normal: {
            style |= Caption | SystemMenu | ThickFrame | MinimizeBox | MaximizeBox;
            ex |= WindowExStyle::WindowEdge;
            const QList<quint32> motif = cardinals(window, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), 5);
            // Flag value 2 in the first field with a zero third field gives a popup with system
            // menu and sizing boxes but no caption, a form WindowsMainWindowPolicy still accepts.
            if (motif.size() >= 3 && (motif.at(0) & 2) && motif.at(2) == 0) {
                // No decorations: a frameless main window that draws its own caption.
                style = Popup | ClipSiblings | SystemMenu | ThickFrame | MinimizeBox | MaximizeBox;
            }
            break;
        }
        case Type::Dialog:
            style |= Popup | Caption | SystemMenu;
            break;
        case Type::Utility:
            style |= Caption | SystemMenu;
            ex |= WindowExStyle::ToolWindow;
            break;
        case Type::Splash:
            style |= Popup;
            break;
        case Type::Menu:
            style |= Popup;
            ex |= WindowExStyle::ToolWindow | WindowExStyle::NoActivate | WindowExStyle::Topmost;
            break;
        case Type::Dock:
            style |= Popup;
            ex |= WindowExStyle::ToolWindow | WindowExStyle::Topmost;
            break;
        case Type::Desktop:
            style |= Popup;
            ex |= WindowExStyle::NoActivate;
            break;
        }
        // Visibility and the state-derived bits are added for every type.
        if (viewable(window))
            style |= Visible;
        const QList<quint32> states = cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
        // Maximize needs both the vertical and the horizontal maximized state.
        if (states.contains(atom("_NET_WM_STATE_MAXIMIZED_VERT")) && states.contains(atom("_NET_WM_STATE_MAXIMIZED_HORZ")))
            style |= Maximize;
        if (states.contains(atom("_NET_WM_STATE_HIDDEN")))
            style |= Minimize;
        if (states.contains(atom("_NET_WM_STATE_ABOVE")))
            ex |= WindowExStyle::Topmost;
        return {style, ex};
    }

    void select(xcb_window_t window)
    {
        // Subscribes once per window to structure and property events, which keep its WindowFacts
        // current, and records its pid.
        if (selected.contains(window))
            return;
        selected.insert(window);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
        pidOf(window);
    }

    void refreshStacking()
    {
        // Reading events first lets a pending stacking or destroy notification mark the list dirty
        // before it is reused.
        pump();
        if (!stackingDirty)
            return;
        stackingDirty = false;
        const QList<quint32> bottomFirst = cardinals(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, 65536);
        stacking.clear();
        stacking.reserve(bottomFirst.size());
        // The property lists bottom-most first; reversing gives the topmost-first order that
        // nextWindow and previousWindow rely on.
        for (auto it = bottomFirst.crbegin(); it != bottomFirst.crend(); ++it) {
            stacking.append(*it);
            select(*it);
        }
        // Sends the event-mask changes made by select.
        xcb_flush(connection);
    }

    void enqueue(quint32 event, xcb_window_t window)
    {
        Queued queued;
        queued.event.event = event;
        queued.event.window = window;
        // The pid is read now, so ObjectDestroy below still carries it after the window's entries
        // are removed.
        queued.processId = pids.value(window);
        queue.append(queued);
    }

    void translate(xcb_generic_event_t *event)
    {
        ++eventsSeen;
        // Masking off the high bit treats events sent by other clients like server-generated ones.
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY: {
            auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
            // Any property change drops that property's cached values for the window before the
            // event is classified.
            forgetProperty(e->window, e->atom);
            if (e->window == root) {
                if (e->atom == atom("_NET_CLIENT_LIST_STACKING")) {
                    stackingDirty = true;
                } else if (e->atom == atom("_NET_ACTIVE_WINDOW")) {
                    // Reads the new active window at once; this property read during translation
                    // is why pump must not re-enter.
                    const auto active = cardinal(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
                    enqueue(DesktopEvent::SystemForeground, active.value_or(0));
                }
            } else if (e->atom == atom("_NET_WM_STATE") || e->atom == atom("WM_STATE")) {
                // A state change reports minimizing when the window is now iconic, otherwise a
                // location change.
                enqueue(iconic(e->window) ? DesktopEvent::SystemMinimizeStart : DesktopEvent::ObjectLocationChange,
                        e->window);
            } else if (e->atom == atom("_NET_WM_DESKTOP") || e->atom == atom("_NET_FRAME_EXTENTS")) {
                enqueue(DesktopEvent::ObjectLocationChange, e->window);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto *e = reinterpret_cast<xcb_configure_notify_event_t *>(event);
            if (const auto it = facts.find(e->window); it != facts.end())
                it->geometryKnown = false;
            enqueue(DesktopEvent::ObjectLocationChange, e->window);
            break;
        }
        case XCB_MAP_NOTIFY: {
            auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (const auto it = facts.find(e->window); it != facts.end())
                it->attributesKnown = false;
            enqueue(DesktopEvent::ObjectShow, e->window);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            auto *e = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
            if (const auto it = facts.find(e->window); it != facts.end())
                it->attributesKnown = false;
            // An unmap of an iconic window is reported as minimizing, otherwise as hiding.
            enqueue(iconic(e->window) ? DesktopEvent::SystemMinimizeStart : DesktopEvent::ObjectHide, e->window);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto *e = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
            enqueue(DesktopEvent::ObjectDestroy, e->window);
            // The window leaves every cache, and the stacking list is refetched on next use.
            selected.remove(e->window);
            pids.remove(e->window);
            facts.remove(e->window);
            stackingDirty = true;
            break;
        }
        default:
            break;
        }
    }

    // Reads what the server has sent; delivery follows on the next event-loop turn.
    void pump()
    {
        // Translating an event may read a property, which must not read events in between.
        if (!connection || pumping)
            return;
        pumping = true;
        // xcb_poll_for_event does not block, so this drains only what has already arrived.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            translate(event);
            std::free(event);
        }
        pumping = false;
        // At most one dispatch is scheduled at a time; without a context, queued events wait for
        // processEvents.
        if (!queue.isEmpty() && context && !dispatchScheduled) {
            dispatchScheduled = true;
            QTimer::singleShot(0, context.get(), [this] { dispatch(); });
        }
    }

    void dispatch()
    {
        dispatchScheduled = false;
        // The queue is swapped out first, so events queued while hooks run wait for the next
        // dispatch.
        const QList<Queued> events = std::exchange(queue, {});
        for (const Queued &queued : events)
            hooks.deliver(queued.event, queued.processId);
    }

    QList<ToolkitScreen> toolkitScreens()
    {
        QList<ToolkitScreen> result;
        // Outside a QGuiApplication there are no screens and the list is empty.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return result;
        const auto screens = QGuiApplication::screens();
        for (QScreen *screen : screens)
            result.append({screen->name(), screen->geometry(), QRectF(screen->availableGeometry()), screen->devicePixelRatio()});
        return result;
    }

    QList<Monitor> monitorList()
    {
        QList<Monitor> result;
        for (const ToolkitScreen &screen : toolkitScreens()) {
            const QRect g = screen.geometry;
            // Keeps the logical top-left but scales the size by the device pixel ratio: 1920 ×
            // 1080 at ratio 1.5 becomes 2880 × 1620.
            result.append({screen.name, QRect(g.topLeft(), QSize(qRound(g.width() * screen.devicePixelRatio),
                                                                 qRound(g.height() * screen.devicePixelRatio)))});
        }
        return result;
    }
};

X11Desktop::X11Desktop(const QByteArray &display)
    : d(std::make_unique<Private>())
{
    int screenNumber = 0;
    // An empty display name lets XCB use the default display; screenNumber receives the preferred
    // screen.
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return;
    }
    const xcb_setup_t *setup = xcb_get_setup(connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Walks the roots to the chosen screen; a number past the last screen leaves the object
    // unconnected.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return;
    }
    d->connection = connection;
    d->root = it.data->root;
    // The resource mask later separates a window id's client part in threadProcess.
    d->resourceMask = setup->resource_id_mask;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Root property changes announce stacking and active-window updates.
    xcb_change_window_attributes(connection, d->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    // Notification and dispatch need an application object; without one, installHook refuses and
    // events are read only when a query pumps.
    if (QCoreApplication::instance()) {
        d->context = std::make_unique<QObject>();
        d->notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, d->context.get());
        QObject::connect(d->notifier, &QSocketNotifier::activated, d->context.get(), [this] { processEvents(); });
    }
}

X11Desktop::~X11Desktop()
{
    // The context goes first, so its notifier and any queued dispatch cannot use the connection
    // after it closes.
    d->context.reset();
    if (d->connection)
        xcb_disconnect(d->connection);
}

bool X11Desktop::connected() const
{
    return d->connection != nullptr;
}

void X11Desktop::processEvents()
{
    // Reads and delivers at once instead of waiting for the scheduled dispatch.
    d->pump();
    d->dispatch();
}

quint64 X11Desktop::eventsSeen() const
{
    return d->eventsSeen;
}

WindowId X11Desktop::foregroundWindow()
{
    if (!d->connection)
        return 0;
    // A missing property, or one naming the root, gives 0.
    const auto active = d->cardinal(d->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return active && *active != d->root ? *active : 0;
}

WindowId X11Desktop::topWindow()
{
    if (!d->connection)
        return 0;
    d->refreshStacking();
    return d->stacking.isEmpty() ? 0 : d->stacking.first();
}

WindowId X11Desktop::nextWindow(WindowId window)
{
    if (!d->connection)
        return 0;
    d->refreshStacking();
    const qsizetype index = d->stacking.indexOf(static_cast<xcb_window_t>(window));
    // Topmost-first order, so index + 1 is the window directly below; unknown or bottom-most
    // windows give 0.
    return index < 0 || index + 1 >= d->stacking.size() ? 0 : d->stacking.at(index + 1);
}

WindowId X11Desktop::previousWindow(WindowId window)
{
    if (!d->connection)
        return 0;
    d->refreshStacking();
    const qsizetype index = d->stacking.indexOf(static_cast<xcb_window_t>(window));
    // index - 1 is the window directly above; the topmost or an unknown window gives 0.
    return index <= 0 ? 0 : d->stacking.at(index - 1);
}

WindowId X11Desktop::ownerWindow(WindowId window)
{
    return d->connection && window ? d->owner(static_cast<xcb_window_t>(window)) : 0;
}

WindowId X11Desktop::rootWindow(WindowId window)
{
    // Client windows are top-level windows: each is its own root.
    return d->exists(static_cast<xcb_window_t>(window)) ? window : 0;
}

WindowId X11Desktop::desktopWindow()
{
    // The root window stands for the desktop; 0 when unconnected.
    return d->root;
}

qint64 X11Desktop::currentProcessId()
{
    return ::getpid();
}

bool X11Desktop::isWindow(WindowId window)
{
    return d->exists(static_cast<xcb_window_t>(window));
}

bool X11Desktop::isVisible(WindowId window)
{
    return d->viewable(static_cast<xcb_window_t>(window));
}

bool X11Desktop::isMinimized(WindowId window)
{
    return d->connection && window && d->iconic(static_cast<xcb_window_t>(window));
}

bool X11Desktop::isMaximized(WindowId window)
{
    return d->connection && window && d->hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT")
        && d->hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

ThreadProcess X11Desktop::threadProcess(WindowId window)
{
    const auto w = static_cast<xcb_window_t>(window);
    if (!d->exists(w))
        return {};
    // The bits outside the resource mask identify the client connection that created the window; 0
    // is reported as 1, so the thread id is never zero, which the frame policies require.
    const quint64 client = w & ~d->resourceMask;
    return {client ? client : 1, d->pidOf(w)};
}

quint32 X11Desktop::style(WindowId window)
{
    return d->exists(window) ? d->styles(static_cast<xcb_window_t>(window)).first : 0;
}

quint32 X11Desktop::exStyle(WindowId window)
{
    return d->exists(window) ? d->styles(static_cast<xcb_window_t>(window)).second : 0;
}

std::optional<QString> X11Desktop::className(WindowId window)
{
    const auto w = static_cast<xcb_window_t>(window);
    if (!d->exists(w))
        return std::nullopt;
    const Type type = d->type(w);
    // Desktop and dock windows get fixed class names instead of their WM_CLASS.
    if (type == Type::Desktop)
        return QStringLiteral("Progman");
    if (type == Type::Dock)
        return QStringLiteral("Shell_TrayWnd");
    const auto reply = d->property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
    if (!reply || reply->format != 8)
        return QString();
    const QList<QByteArray> parts = reply->value.split('\0');
    // WM_CLASS holds instance and class as NUL-separated strings; the class is preferred, the only
    // part used otherwise, and the result is capped at 255 characters.
    return QString::fromLocal8Bit(parts.size() > 1 ? parts.at(1) : parts.value(0)).left(255);
}

std::optional<GuiThreadInfo> X11Desktop::guiThreadInfo(quint64 thread)
{
    // X11 says nothing about menu loops or interactive moves of other clients.
    if (!d->connection || thread == 0)
        return std::nullopt;
    // An empty info for any nonzero thread.
    return GuiThreadInfo{};
}

std::optional<bool> X11Desktop::cloaked(WindowId window)
{
    const auto w = static_cast<xcb_window_t>(window);
    if (!d->exists(w))
        return std::nullopt;
    const auto desktop = d->cardinal(w, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
    const auto current = d->cardinal(d->root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    // Cloaked only when both desktop numbers are known, the window's value is not 0xFFFFFFFF, and
    // it differs from the current desktop.
    return desktop && current && *desktop != 0xFFFFFFFFu && *desktop != *current;
}

std::optional<QRect> X11Desktop::frameBounds(WindowId window)
{
    const auto w = static_cast<xcb_window_t>(window);
    if (!d->connection || w == 0)
        return std::nullopt;
    const std::optional<QRect> geometry = d->geometry(w);
    if (!geometry)
        return std::nullopt;
    QRect rect = *geometry;
    const QList<quint32> extents = d->cardinals(w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4);
    // Extents come as left, right, top, bottom and are applied only if each is under 4096:
    // geometry (100, 50, 800, 600) with extents 2, 2, 30, 2 becomes (98, 20, 804, 632).
    if (extents.size() == 4 && extents.at(0) < 4096 && extents.at(1) < 4096 && extents.at(2) < 4096
        && extents.at(3) < 4096) {
        rect.adjust(-int(extents.at(0)), -int(extents.at(2)), int(extents.at(1)), int(extents.at(3)));
    }
    return rect;
}

std::optional<QRect> X11Desktop::windowRect(WindowId window)
{
    return frameBounds(window);
}

std::optional<Monitor> X11Desktop::monitorOf(WindowId window)
{
    const std::optional<QRect> frame = frameBounds(window);
    if (!frame)
        return std::nullopt;
    std::optional<Monitor> best;
    qint64 bestArea = 0;
    // Picks the monitor with the largest overlap; ties keep the first, and no overlap at all gives
    // nullopt.
    for (const Monitor &monitor : d->monitorList()) {
        const QRect overlap = monitor.rect & *frame;
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = monitor;
        }
    }
    return best;
}

std::optional<QList<QRect>> X11Desktop::monitors()
{
    const QList<Monitor> list = d->monitorList();
    if (list.isEmpty())
        return std::nullopt;
    QList<QRect> rects;
    for (const Monitor &monitor : list)
        rects.append(monitor.rect);
    return rects;
}

int X11Desktop::dpi(WindowId window)
{
    Q_UNUSED(window);
    return 96;
}

QList<ToolkitScreen> X11Desktop::screens()
{
    return d->toolkitScreens();
}

std::shared_ptr<NativeProcess> X11Desktop::openProcess(qint64 processId, int *error)
{
    // Out-of-range ids fail without a system call; error codes are written only when error is
    // non-null.
    if (processId <= 0 || processId > 4194304) {
        if (error)
            *error = 87;
        return nullptr;
    }
    // The descriptor from pidfd_open is owned and closed by PidfdProcess.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (fd < 0) {
        if (error)
            *error = errno == EPERM || errno == EACCES ? AccessDenied : 87;
        return nullptr;
    }
    if (error)
        *error = 0;
    return std::make_shared<PidfdProcess>(fd);
}

QString X11Desktop::processImagePath(qint64 processId)
{
    if (processId <= 0)
        return {};
    // Target of the /proc exe link; empty when it cannot be read.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(processId)).symLinkTarget();
}

quint64 X11Desktop::installHook(quint32 eventMin, quint32 eventMax, qint64 processId,
                                std::function<void(const DesktopHookEvent &)> callback)
{
    // Hooks need the event-loop context; without it 0 is returned.
    if (!d->connection || !d->context)
        return 0;
    const quint64 id = d->hooks.install(eventMin, eventMax, processId, std::move(callback));
    // Refreshing the stacking selects every listed window, so their events start arriving for the
    // new hook.
    d->refreshStacking();
    return id;
}

void X11Desktop::removeHook(quint64 hook)
{
    d->hooks.remove(hook);
}

NativeDesktop &NativeDesktop::system()
{
    // Created on first use by the GUI thread; deliberately never destroyed (it outlives every
    // observation, including those released during static destruction).
    static X11Desktop *desktop = new X11Desktop();
    return *desktop;
}

} // namespace windowfollow
