/*
 * Checks, against a live X server, what WindowsPlatformService does to real windows: the
 * window-manager properties it sets on pet and overlay windows, switching click-through on and
 * off, deciding whether the active window is fullscreen, handing border resizes to the window
 * manager, and the idle clock. The helpers in the anonymous namespace read and write X properties
 * over Qt's own XCB connection and send pointer input through XTest. The tests therefore see the
 * same server state a window manager would see. Each test builds its own service through
 * makeService, whose autostart directory is a temporary directory that lives as long as the test
 * object.
 */
#include <platform/SystemLayers.h>
#include <platform/WindowsPlatformService.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <xcb/xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pawsel::platform;

namespace {

// Paints itself in one solid colour so that it gets exposed and is visible on screen, and counts
// mouse presses so a test can tell which window an XTest click reached.
class ClickWindow : public QRasterWindow
{
public:
    // Incremented once per press delivered to this window; tests compare it before and after each
    // synthetic click.
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Qt's X11 native interface, which is null when the application does not run on the xcb platform;
// initTestCase checks it before any other test relies on it.
QNativeInterface::QX11Application *x11()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
}

// Interns the name on Qt's connection and creates the atom if it does not exist, because
// only_if_exists is 0. The reply is awaited, so the atom can be used at once. XCB_ATOM_NONE is
// returned when no reply comes back.
xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = x11()->connection();
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// Returns an empty list when the property is absent, has another type or is not of format 32. The
// length argument counts 32-bit units, so at most 64 values come back. The value length is in
// bytes, hence the division by 4: nine WM_HINTS fields give 36 bytes and nine entries.
QList<quint32> readX(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    xcb_connection_t *c = x11()->connection();
    auto *reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 64), nullptr);
    QList<quint32> values;
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            values.append(data[i]);
    }
    free(reply);
    return values;
}

// Replaces the property with a single 32-bit value and flushes at once, so the next blocking read,
// or another client, sees it without waiting for Qt's event loop.
void writeX(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, quint32 value)
{
    xcb_change_property(x11()->connection(), XCB_PROP_MODE_REPLACE, window, name, type, 32, 1, &value);
    xcb_flush(x11()->connection());
}

// The root window of the first screen in the connection setup.
xcb_window_t root()
{
    return xcb_setup_roots_iterator(xcb_get_setup(x11()->connection())).data->root;
}

// Moves the real pointer to a global position, then presses and releases button 1 there. The X
// server routes the click to whichever window is topmost at that point, as it would for a user. A
// screen of -1 means the current screen.
void click(const QPoint &at)
{
    Display *display = x11()->display();
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}

} // namespace

class TestWindowStyles : public QObject
{
    Q_OBJECT

    std::unique_ptr<WindowsPlatformService> makeService()
    {
        // X11 sources for idle time and the foreground window; autostart files go into the test's
        // temporary directory.
        WindowsPlatformService::Layers layers;
        layers.idle = std::make_unique<X11IdleTimeSource>();
        layers.foreground = std::make_unique<X11ForegroundProbe>();
        layers.autostartDirectory = m_autostart.path();
        return std::make_unique<WindowsPlatformService>(std::move(layers), nullptr);
    }

    // Shared by every service that makeService creates, and removed together with the test object.
    QTemporaryDir m_autostart;

private slots:
    void initTestCase()
    {
        // Every later slot uses x11() without checking it, so one failure here replaces null
        // dereferences further on.
        QVERIFY(x11() && x11()->display());
    }

    void stylesReachTheXWindows()
    {
        auto service = makeService();
        ClickWindow pet;
        pet.setGeometry(50, 50, 120, 120);
        // Configured before show, so the styles are set as the native window is created; lastError
        // stays empty when all of them applied.
        service->configurePetWindow(&pet);
        QVERIFY(service->lastError().isEmpty());
        ClickWindow overlay;
        overlay.setGeometry(60, 60, 80, 80);
        // The overlay gets the pet as its transient parent, which the WM_TRANSIENT_FOR check below
        // reads back from the server.
        service->configurePetOverlayWindow(&overlay, &pet);
        QVERIFY(service->lastError().isEmpty());
        pet.show();
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pet));
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));

        // Field 0 of WM_HINTS is the flags word, whose bit 0 marks the input field as present;
        // field 1 is the input field itself.
        const QList<quint32> hints = readX(pet.winId(), XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
        QVERIFY(hints.size() >= 2);
        QVERIFY(hints.at(0) & 1); // the input hint is present ...
        QCOMPARE(hints.at(1), 0u); // ... and says: never give it the keyboard focus
        QVERIFY(readX(pet.winId(), atom("_NET_WM_STATE"), XCB_ATOM_ATOM).contains(atom("_NET_WM_STATE_ABOVE")));
        // The third field of _MOTIF_WM_HINTS carries the decorations.
        const QList<quint32> motif = readX(pet.winId(), atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"));
        QVERIFY(motif.size() >= 3);
        QCOMPARE(motif.at(2), 0u); // no decorations
        QCOMPARE(readX(overlay.winId(), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW),
                 QList<quint32>{quint32(pet.winId())});
        // Input passes through the overlay, so clicks on it reach the pet beneath.
        QVERIFY(overlay.flags().testFlag(Qt::WindowTransparentForInput));

        // The pet window's native surface goes: the overlay is released from it first.
        pet.destroy();
        QVERIFY(overlay.transientParent() == nullptr);
        pet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pet));
        // QTRY, because linking the overlay to the pet's new native window may land only after the
        // expose.
        QTRY_COMPARE(overlay.transientParent(), &pet);
    }

    void clickThroughSwitchesOnAVisibleWindow()
    {
        auto service = makeService();
        ClickWindow below;
        below.setFlag(Qt::FramelessWindowHint, true);
        below.setGeometry(300, 300, 400, 400);
        below.show();
        QVERIFY(QTest::qWaitForWindowExposed(&below));
        ClickWindow pet;
        pet.setGeometry(400, 400, 200, 200);
        service->configurePetWindow(&pet);
        pet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pet));
        QTest::qWait(100);
        // Both windows cover this point (below spans 300 to 700, pet 400 to 600), so where the
        // click lands depends only on click-through.
        const QPoint spot(500, 500);

        click(spot);
        QTRY_COMPARE(pet.presses, 1);
        QCOMPARE(below.presses, 0);

        // Switched on the shown window without hiding it, as the isVisible check confirms.
        QVERIFY(service->setWindowClickThrough(&pet, true)); // the spot is transparent
        QVERIFY(pet.isVisible());
        QTest::qWait(100);
        click(spot);
        QTRY_COMPARE(below.presses, 1);
        QCOMPARE(pet.presses, 1);

        QVERIFY(service->setWindowClickThrough(&pet, false));
        QTest::qWait(100);
        click(spot);
        QTRY_COMPARE(pet.presses, 2);
        QCOMPARE(below.presses, 1);
        QVERIFY(pet.flags().testFlag(Qt::WindowDoesNotAcceptFocus)); // other flags untouched
        QVERIFY(pet.flags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void foregroundFullScreen()
    {
        auto service = makeService();
        xcb_connection_t *c = x11()->connection();
        const xcb_window_t rootWindow = root();
        const auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // Creates unmapped top-level windows of the given size at 0,0 on Qt's connection, each
        // carrying a _NET_WM_PID of 1.
        const auto makeForeign = [&](int width, int height) {
            const xcb_window_t window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, rootWindow, 0, 0, uint16_t(width),
                              uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            writeX(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
            return window;
        };
        const xcb_window_t full = makeForeign(screen->width_in_pixels, screen->height_in_pixels);
        // Only the height separates it from full; on a 1024x768 screen it is 1024x728.
        const xcb_window_t partial = makeForeign(screen->width_in_pixels, screen->height_in_pixels - 40);
        const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");

        QVERIFY(!service->foregroundApplicationIsFullscreen()); // nothing active
        // The service's answer changes as soon as this root property is written, so no window
        // manager is needed to switch the foreground.
        writeX(rootWindow, active, XCB_ATOM_WINDOW, full);
        QVERIFY(service->foregroundApplicationIsFullscreen());
        writeX(rootWindow, active, XCB_ATOM_WINDOW, partial); // the taskbar stays visible
        QVERIFY(!service->foregroundApplicationIsFullscreen());
        const xcb_window_t desktop = makeForeign(screen->width_in_pixels, screen->height_in_pixels);
        writeX(desktop, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
        writeX(rootWindow, active, XCB_ATOM_WINDOW, desktop); // the desktop itself never counts
        QVERIFY(!service->foregroundApplicationIsFullscreen());

        ClickWindow own;
        own.setGeometry(QGuiApplication::primaryScreen()->geometry());
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        writeX(rootWindow, active, XCB_ATOM_WINDOW, own.winId()); // our own never counts
        QVERIFY(!service->foregroundApplicationIsFullscreen());
        // Leaves no active window on the root and destroys the windows made here, so later tests
        // start with nothing active.
        xcb_delete_property(c, rootWindow, active);
        xcb_destroy_window(c, full);
        xcb_destroy_window(c, partial);
        xcb_destroy_window(c, desktop);
        xcb_flush(c);
    }

    void panelBorderHandsTheResizeToTheWindowManager()
    {
        auto service = makeService();
        // A window manager that offers _NET_WM_MOVERESIZE, and an ear for its requests.
        const xcb_atom_t supported = atom("_NET_SUPPORTED");
        const xcb_atom_t moveResize = atom("_NET_WM_MOVERESIZE");
        // Advertises _NET_WM_MOVERESIZE on the root; this replaces _NET_SUPPORTED with this single
        // atom.
        writeX(root(), supported, XCB_ATOM_ATOM, moveResize);
        // A second client connection, so this test reads the resize messages itself instead of
        // competing with Qt's event handling.
        xcb_connection_t *listener = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(listener));
        // SubstructureNotify on the root lets this connection receive client messages that are
        // sent to the root with that mask.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(listener, root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(listener);
        QTest::qWait(100);

        ClickWindow panel;
        panel.setGeometry(200, 200, 400, 300);
        service->configurePanelWindow(&panel);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTest::qWait(100);
        // The direction of the resize request a click at a point sends, or -1 for none.
        const auto resizeRequest = [&](const QPoint &at) {
            click(at);
            QElapsedTimer timer;
            timer.start();
            int direction = -1;
            // Polls for up to 500 ms in 10 ms steps, so the event loop runs and the service can
            // handle the press.
            while (direction < 0 && timer.elapsed() < 500) {
                QTest::qWait(10);
                while (xcb_generic_event_t *event = xcb_poll_for_event(listener)) {
                    const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                    // 11 cancels a resize when the button goes up without a window manager.
                    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == moveResize
                        && message->window == panel.winId() && message->data.data32[2] != 11)
                        direction = int(message->data.data32[2]);
                    free(event);
                }
            }
            return direction;
        };
        // Each point lies within three pixels of the panel's edges at 200 to 600 by 200 to 500:
        // the top-left corner, the right edge and the bottom edge.
        QCOMPARE(resizeRequest(QPoint(202, 203)), 0); // top-left
        QCOMPARE(resizeRequest(QPoint(597, 350)), 3); // right
        QCOMPARE(resizeRequest(QPoint(400, 498)), 5); // bottom
        QCOMPARE(panel.presses, 0); // border presses belong to the frame
        // The centre sends no request and reaches the window as an ordinary press.
        QCOMPARE(resizeRequest(QPoint(400, 350)), -1);
        QTRY_COMPARE(panel.presses, 1);

        // Withdraws the advertised atom so that later tests see no window manager that supports
        // it.
        xcb_delete_property(x11()->connection(), root(), supported);
        xcb_flush(x11()->connection());
        xcb_disconnect(listener);
        QTest::qWait(100);
    }

    void idleTimeFollowsInput()
    {
        auto service = makeService();
        // Synthetic motion counts as user input, so the idle clock restarts here.
        XTestFakeMotionEvent(x11()->display(), -1, 10, 10, 0);
        XFlush(x11()->display());
        QTest::qWait(50);
        const qint64 fresh = service->millisecondsSinceLastUserInput();
        // 2000 ms allows for a slow server; the next check then needs at least 300 of the 400 ms
        // waited.
        QVERIFY2(fresh < 2000, QByteArray::number(fresh));
        QTest::qWait(400);
        QVERIFY(service->millisecondsSinceLastUserInput() >= fresh + 300);
    }
};

QTEST_MAIN(TestWindowStyles)
#include "test_window_styles.moc"
