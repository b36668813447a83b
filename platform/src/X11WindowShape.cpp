#include <platform/WindowShaping.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace pawsel::platform {

// What one cut Qt Quick window drew after its latest growing cut, told on the render thread: a
// frame synchronised after the cut (while the server's exposure of the part the cut added is due)
// and the frames rendered.
class CutFrameWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    std::atomic<bool> exposureDue{false};
    std::atomic<bool> syncedSince{false};
    std::atomic<quint64> rendersAtSync{0};
    std::atomic<quint64> renders{0};

public slots:
    void synchronizing()
    {
        if (exposureDue.load() && !syncedSince.load()) {
            rendersAtSync.store(renders.load());
            syncedSince.store(true);
        }
    }
    void rendering() { renders.fetch_add(1); }
};

namespace {

// A Qt Quick window draws its next frame whole (coalesced with one already due); any other window
// gets an update request.
void repaint(QWindow *window)
{
    if (window->metaObject()->indexOfMethod("update()") >= 0)
        QMetaObject::invokeMethod(window, "update", Qt::DirectConnection);
    else
        window->requestUpdate();
}

// How long a frame synchronised after a growing cut may take to begin rendering before the
// exposed part is asked for as a repaint of its own (a sync without changes renders nothing).
constexpr int CutFrameGraceMs = 100;

} // namespace

struct X11DesktopShapeLayer::Connection
{
    xcb_connection_t *xcb = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t managerSelection = XCB_NONE;
    uint8_t xfixesFirstEvent = 0;
    bool xfixes = false;
    bool shape = false;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection()
    {
        notifier.reset();
        if (xcb)
            xcb_disconnect(xcb);
    }
};

X11DesktopShapeLayer::X11DesktopShapeLayer(QObject *parent)
    : DesktopShapeLayer(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    int screenNumber = 0;
    xcb_connection_t *xcb = xcb_connect(nullptr, &screenNumber);
    if (!xcb || xcb_connection_has_error(xcb)) {
        if (xcb)
            xcb_disconnect(xcb);
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->xcb = xcb;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    connection->root = screens.data->root;

    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            xcb, xcb_intern_atom(xcb, 0, uint16_t(name.size()), name.constData()), nullptr)) {
        connection->managerSelection = reply->atom;
        free(reply);
    }

    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(xcb, &xcb_shape_id);
    connection->shape = shape && shape->present;
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(xcb, &xcb_xfixes_id);
    if (xfixes && xfixes->present && connection->managerSelection != XCB_NONE) {
        if (xcb_xfixes_query_version_reply_t *version = xcb_xfixes_query_version_reply(
                xcb, xcb_xfixes_query_version(xcb, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr)) {
            free(version);
            connection->xfixes = true;
            connection->xfixesFirstEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(xcb, connection->root, connection->managerSelection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    xcb_flush(xcb);
    connection->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(xcb), QSocketNotifier::Read);
    connect(connection->notifier.get(), &QSocketNotifier::activated, this, &X11DesktopShapeLayer::readEvents);
    m_connection = std::move(connection);
    refreshOwner();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11DesktopShapeLayer::~X11DesktopShapeLayer()
{
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11DesktopShapeLayer::refreshOwner()
{
    bool owned = true;
    if (m_connection && m_connection->managerSelection != XCB_NONE) {
        xcb_connection_t *xcb = m_connection->xcb;
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, m_connection->managerSelection), nullptr);
        owned = reply && reply->owner != XCB_NONE;
        free(reply);
    }
    if (owned == m_compositing)
        return;
    m_compositing = owned;
    emit compositingChanged();
}

void X11DesktopShapeLayer::readEvents()
{
    if (!m_connection)
        return;
    xcb_connection_t *xcb = m_connection->xcb;
    bool selectionChanged = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(xcb)) {
        if (m_connection->xfixes
            && (event->response_type & 0x7f) == m_connection->xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY)
            selectionChanged = true;
        free(event);
    }
    if (xcb_connection_has_error(xcb)) {
        // The display went away: nothing more to follow; windows stay as they are.
        m_connection.reset();
        return;
    }
    if (selectionChanged)
        refreshOwner();
}

bool X11DesktopShapeLayer::setShape(QWindow *window, const std::optional<QRegion> &region)
{
    if (!m_connection || !m_connection->shape || !window || !window->handle())
        return false;
    xcb_connection_t *xcb = m_connection->xcb;
    const auto id = xcb_window_t(window->winId());
    if (!region) {
        xcb_shape_mask(xcb, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
    } else {
        const qreal ratio = window->devicePixelRatio();
        std::vector<xcb_rectangle_t> rects;
        rects.reserve(size_t(region->rectCount()));
        for (const QRect &rect : *region) {
            const int left = int(std::floor(rect.left() * ratio));
            const int top = int(std::floor(rect.top() * ratio));
            const int right = int(std::ceil((rect.right() + 1) * ratio));
            const int bottom = int(std::ceil((rect.bottom() + 1) * ratio));
            rects.push_back({int16_t(left), int16_t(top), uint16_t(right - left), uint16_t(bottom - top)});
        }
        xcb_shape_rectangles(xcb, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             uint32_t(rects.size()), rects.data());
    }
    xcb_flush(xcb);
    if (region) {
        // Only a cut that adds to the one the window had makes the server expose anything (an
        // uncut window is whole).
        const bool grows = m_cut.contains(id) && !region->subtracted(m_cutRegions.value(id)).isEmpty();
        m_cut.insert(id, window);
        m_cutRegions.insert(id, *region);
        QPointer<CutFrameWatch> &watch = m_cutFrames[id];
        if (!watch && window->metaObject()->indexOfSignal("beforeSynchronizing()") >= 0
            && window->metaObject()->indexOfSignal("beforeRendering()") >= 0) {
            watch = new CutFrameWatch(window);
            connect(window, SIGNAL(beforeSynchronizing()), watch, SLOT(synchronizing()), Qt::DirectConnection);
            connect(window, SIGNAL(beforeRendering()), watch, SLOT(rendering()), Qt::DirectConnection);
        }
        if (watch && grows) {
            watch->syncedSince.store(false);
            watch->exposureDue.store(true);
        }
    } else {
        m_cut.remove(id);
        m_cutRegions.remove(id);
        delete m_cutFrames.take(id).data();
    }
    return !xcb_connection_has_error(xcb);
}

bool X11DesktopShapeLayer::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_cut.isEmpty() || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_EXPOSE)
        return false;
    const auto *expose = reinterpret_cast<const xcb_expose_event_t *>(event);
    const auto it = m_cut.constFind(expose->window);
    if (it == m_cut.constEnd())
        return false;
    QWindow *window = it.value();
    // A window that is not on screen yet learns here that it is.
    if (!window || !window->isExposed())
        return false;
    // The exposure of a growing cut (its last event has count 0) is drawn by a frame synchronised
    // after the cut: that frame is drawn whole, after the cut. Should the sync have found nothing
    // to draw, the exposed part is asked for shortly.
    if (CutFrameWatch *watch = m_cutFrames.value(expose->window)) {
        const bool synced = watch->exposureDue.load() && watch->syncedSince.load();
        const quint64 rendersAtSync = watch->rendersAtSync.load();
        if (expose->count == 0) {
            watch->exposureDue.store(false);
            watch->syncedSince.store(false);
        }
        if (synced) {
            if (watch->renders.load() == rendersAtSync) {
                QTimer::singleShot(CutFrameGraceMs, watch, [watch, rendersAtSync] {
                    if (watch->renders.load() == rendersAtSync)
                        repaint(static_cast<QWindow *>(watch->parent()));
                });
            }
            return true;
        }
    }
    repaint(window);
    return true;
}

} // namespace pawsel::platform

#include "X11WindowShape.moc"
