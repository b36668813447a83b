// Cutting desktop windows to what they draw while no compositing manager runs: the bookkeeping
// over a scripted layer, and the X11 layer on the test's own Xvfb server, with a real compositing
// manager (xcompmgr) started and stopped beside it.
#include <platform/WindowShaping.h>
#include <platform/WindowsPlatformService.h>

#include <FrameSettle.h>

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <xcb/shape.h>
#include <xcb/xcb.h>

using namespace pawsel::platform;

namespace {

class ScriptedShapeLayer : public DesktopShapeLayer
{
public:
    bool composited = true;
    QList<std::optional<QRegion>> sent;

    bool compositing() const override { return composited; }
    bool setShape(QWindow *, const std::optional<QRegion> &region) override
    {
        sent.append(region);
        return true;
    }
    void setCompositing(bool on)
    {
        composited = on;
        emit compositingChanged();
    }
    QList<std::optional<QRegion>> take() { return std::exchange(sent, {}); }
};

using Sent = QList<std::optional<QRegion>>;

struct BoundingShape
{
    bool shaped = false;
    QRect extents;
    int rectangles = 0;
};

BoundingShape boundingShape(QWindow &window)
{
    xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto id = xcb_window_t(window.winId());
    BoundingShape shape;
    if (auto *reply = xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, id), nullptr)) {
        shape.shaped = reply->bounding_shaped;
        shape.extents = QRect(reply->bounding_shape_extents_x, reply->bounding_shape_extents_y,
                              reply->bounding_shape_extents_width, reply->bounding_shape_extents_height);
        free(reply);
    }
    if (auto *reply = xcb_shape_get_rectangles_reply(
            c, xcb_shape_get_rectangles(c, id, XCB_SHAPE_SK_BOUNDING), nullptr)) {
        shape.rectangles = reply->rectangles_len;
        free(reply);
    }
    return shape;
}

// The colour the screen shows at a point of the root window.
QColor screenColour(const QPoint &point)
{
    xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    QColor colour;
    if (auto *reply = xcb_get_image_reply(c,
                                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(point.x()),
                                                        int16_t(point.y()), 1, 1, ~0u),
                                          nullptr)) {
        if (xcb_get_image_data_length(reply) >= 4) {
            const uint8_t *pixel = xcb_get_image_data(reply);
            colour = QColor(pixel[2], pixel[1], pixel[0]);
        }
        free(reply);
    }
    return colour;
}

// Counts how the window is asked to draw: by the window system (an expose, or the paint event
// the toolkit makes of one) or by an update request of the program.
class CountingWindow : public QRasterWindow
{
public:
    int windowSystemDraws = 0;
    int updateRequests = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Expose || (event->type() == QEvent::Paint && event->spontaneous()))
            ++windowSystemDraws;
        else if (event->type() == QEvent::UpdateRequest)
            ++updateRequests;
        return QRasterWindow::event(event);
    }
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

class WindowShapesTest : public QObject
{
    Q_OBJECT

private slots:
    // A cut goes out only while nothing composites and only when it changed (or the window was
    // created anew); a compositing manager that appears gets every window whole, and when it goes
    // the latest cuts come back.
    void shaperFollowsCompositing()
    {
        ScriptedShapeLayer layer;
        DesktopWindowShaper shaper(&layer);
        QSignalSpy changed(&shaper, &DesktopWindowShaper::shapingChanged);
        QWindow window;
        window.resize(64, 64);
        window.create();
        const QRegion a(0, 0, 10, 10);
        const QRegion b = a + QRegion(20, 20, 4, 4);

        shaper.setShape(&window, a);
        QVERIFY(!shaper.shaping());
        QCOMPARE(layer.take(), Sent());

        layer.setCompositing(false);
        QVERIFY(shaper.shaping());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(layer.take(), Sent{a});
        shaper.setShape(&window, a);
        QCOMPARE(layer.take(), Sent());
        shaper.setShape(&window, b);
        shaper.setShape(&window, QRegion());
        QCOMPARE(layer.take(), (Sent{b, QRegion()}));

        window.destroy();
        shaper.setShape(&window, b); // no native window: kept for later
        QCOMPARE(layer.take(), Sent());
        window.create();
        shaper.setShape(&window, b);
        QCOMPARE(layer.take(), Sent{b});

        layer.setCompositing(true);
        QCOMPARE(layer.take(), Sent{std::nullopt});
        shaper.setShape(&window, a);
        QCOMPARE(layer.take(), Sent());
        layer.setCompositing(false);
        QCOMPARE(layer.take(), Sent{a});
        QCOMPARE(changed.count(), 3);

        // A window that is gone is forgotten.
        {
            QWindow other;
            other.create();
            shaper.setShape(&other, b);
        }
        QCOMPARE(layer.take(), Sent{b});
        layer.setCompositing(true);
        QCOMPARE(layer.take(), Sent{std::nullopt});
    }

    // The program's service: whole windows and no shaping without a layer; with one it answers
    // through it.
    void serviceShapesThroughItsLayer()
    {
        WindowsPlatformService::Layers layers;
        auto scripted = std::make_unique<ScriptedShapeLayer>();
        ScriptedShapeLayer *layer = scripted.get();
        layers.shape = std::move(scripted);
        WindowsPlatformService service(std::move(layers), nullptr);
        QSignalSpy changed(&service, &PlatformService::windowShapingNeededChanged);
        QWindow window;
        window.create();
        QVERIFY(!service.windowShapingNeeded());
        layer->setCompositing(false);
        QVERIFY(service.windowShapingNeeded());
        QCOMPARE(changed.count(), 1);
        service.setWindowShape(&window, QRegion(1, 2, 3, 4));
        QCOMPARE(layer->take(), Sent{QRegion(1, 2, 3, 4)});

        WindowsPlatformService bare(WindowsPlatformService::Layers(), nullptr);
        QVERIFY(!bare.windowShapingNeeded());
        bare.setWindowShape(&window, QRegion(1, 2, 3, 4));
    }

    // On the X server: no compositing manager at first, so cuts reach the window's bounding shape;
    // xcompmgr taking the manager selection is noticed, and so is its end.
    void x11LayerFollowsTheCompositingManager()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        X11DesktopShapeLayer layer;
        QSignalSpy changed(&layer, &DesktopShapeLayer::compositingChanged);
        QRasterWindow window;
        window.setGeometry(100, 100, 64, 48);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!layer.compositing());
        QVERIFY(!boundingShape(window).shaped);

        // The layer talks to the server on a connection of its own: the cut is read once it arrived.
        QVERIFY(layer.setShape(&window, QRegion(0, 0, 10, 10) + QRegion(20, 30, 5, 5)));
        QTRY_VERIFY_WITH_TIMEOUT(boundingShape(window).shaped, 10000);
        BoundingShape shape = boundingShape(window);
        QCOMPARE(shape.extents, QRect(0, 0, 25, 35));
        QCOMPARE(shape.rectangles, 2);
        QVERIFY(layer.setShape(&window, QRegion()));
        QTRY_COMPARE_WITH_TIMEOUT(boundingShape(window).rectangles, 0, 10000);
        QVERIFY(boundingShape(window).shaped);

        const QString program = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        QVERIFY2(!program.isEmpty(), "xcompmgr is not installed (scripts/setup installs it)");
        QProcess manager;
        manager.start(program, {});
        QVERIFY(manager.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(layer.compositing(), 30000);
        QCOMPARE(changed.count(), 1);
        QVERIFY(layer.setShape(&window, std::nullopt));
        QTRY_VERIFY_WITH_TIMEOUT(!boundingShape(window).shaped, 10000);

        manager.terminate();
        QVERIFY(manager.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!layer.compositing(), 30000);
        QCOMPARE(changed.count(), 2);
    }

    // The part a growing cut adds to a window on screen is drawn as a repaint, never through the
    // toolkit's expose handling (which draws a frame at once and waits for it); a window
    // without a cut is exposed as usual.
    void growingCutRepaintsTheWindow()
    {
        X11DesktopShapeLayer layer;
        CountingWindow window;
        window.setGeometry(100, 100, 64, 48);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(layer.setShape(&window, QRegion(0, 0, 8, 8)));
        QTRY_COMPARE_WITH_TIMEOUT(boundingShape(window).extents, QRect(0, 0, 8, 8), 10000);
        QCoreApplication::processEvents();
        window.windowSystemDraws = 0;
        window.updateRequests = 0;

        QVERIFY(layer.setShape(&window, QRegion(0, 0, 64, 48)));
        QTRY_VERIFY_WITH_TIMEOUT(window.updateRequests + window.windowSystemDraws > 0, 10000);
        QCOMPARE(window.windowSystemDraws, 0);
        QVERIFY(window.updateRequests > 0);

        // Uncut, the window is exposed by the server as any other.
        QVERIFY(layer.setShape(&window, std::nullopt));
        window.hide();
        window.windowSystemDraws = 0;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.windowSystemDraws > 0, 10000);
    }

    // A Qt Quick window draws each frame whole: when its cut grows just before a frame of its own
    // (the pet's cut follows its frames), that one frame also draws the part the cut adds; a cut
    // that grows without a frame of its own still gets one.
    void growingCutIsDrawnByTheNextFrame()
    {
        X11DesktopShapeLayer layer;
        QQuickWindow window;
        window.setColor(Qt::red);
        window.setFlag(Qt::FramelessWindowHint);
        window.setGeometry(300, 200, 64, 48);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(layer.setShape(&window, QRegion(0, 0, 8, 8)));
        QTRY_COMPARE_WITH_TIMEOUT(boundingShape(window).extents, QRect(0, 0, 8, 8), 10000);
        FrameCounter frames(&window);
        settleFrames(frames);

        for (const bool ownFrame : {true, false}) {
            const QRegion cut = ownFrame ? QRegion(0, 0, 32, 48) : QRegion(0, 0, 64, 48);
            QVERIFY(layer.setShape(&window, cut));
            if (ownFrame)
                window.update();
            QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
            QTest::qWait(500); // time for the exposure to arrive and ask for another frame
            QCOMPARE(frames.count(), 1);
            const QPoint added(window.x() + cut.boundingRect().right() - 2, window.y() + 40);
            QTRY_COMPARE_WITH_TIMEOUT(screenColour(added), QColor(Qt::red), 5000);
            settleFrames(frames);
        }
    }
};

QTEST_MAIN(WindowShapesTest)
#include "test_window_shapes.moc"
