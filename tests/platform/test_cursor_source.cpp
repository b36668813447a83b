#include <platform/SystemLayers.h>
#include <platform/WindowsPlatformService.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>
// Xlib last: its macros clash with toolkit names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pawsel::platform;

namespace {

// Moves the pointer to a point of the X screen (native pixels) as a mouse does, and waits until
// the server has it.
void movePointer(const QPoint &native)
{
    Display *display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    XTestFakeMotionEvent(display, -1, native.x(), native.y(), CurrentTime);
    XSync(display, False);
}

// Puts the pointer at a point of the X screen (native pixels) the way a program does: no motion is
// reported. Waits until the server has it.
void warpPointer(const QPoint &native)
{
    xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, int16_t(native.x()), int16_t(native.y()));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip: the warp is done
}

} // namespace

// The desktop windows read the cursor 30 times a second through the platform's own X connection;
// what it reads must be what the toolkit's QCursor::pos gives, in logical pixels, at any scale.
class CursorSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheToolkitReads_data()
    {
        QTest::addColumn<QPoint>("native");
        QTest::newRow("origin") << QPoint(0, 0);
        QTest::newRow("inside") << QPoint(1001, 599);
        QTest::newRow("far corner") << QPoint(1919, 1079);
    }

    void readsWhatTheToolkitReads()
    {
        QFETCH(QPoint, native);
        const QRect nativeScreen(QGuiApplication::primaryScreen()->geometry().topLeft(),
                                 QGuiApplication::primaryScreen()->geometry().size()
                                     * QGuiApplication::primaryScreen()->devicePixelRatio());
        if (!nativeScreen.contains(native))
            QSKIP("the test's X screen is smaller");
        X11CursorSource source;
        movePointer(native);
        const QPoint toolkit = QCursor::pos();
        QCOMPARE(source.position(), toolkit);
        QCOMPARE(WindowsPlatformService(WindowsPlatformService::Layers::system(), nullptr).cursorPosition(), toolkit);
        // The pointer moves on: the next reading has it, well before the refresh time.
        movePointer(native + QPoint(native.x() ? -7 : 7, native.y() ? -5 : 5));
        QTRY_COMPARE_WITH_TIMEOUT(source.position(), QCursor::pos(), X11CursorSource::RefreshMilliseconds / 3);
        QVERIFY(source.position() != toolkit);
    }

    // A pointer that reported no motion is not asked for again until the refresh time has passed:
    // a warp (which reports none) shows only then. Motion after it shows at once again.
    void asksAgainOnlyAfterMotionOrRefresh()
    {
        X11CursorSource source;
        movePointer(QPoint(300, 200));
        const QPoint before = source.position();
        QCOMPARE(before, QCursor::pos());
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        warpPointer(QPoint(500, 400));
        const QPoint warped = QCursor::pos();
        QVERIFY(warped != before);
        const QPoint kept = source.position();
        if (sinceAsked.elapsed() < X11CursorSource::RefreshMilliseconds)
            QCOMPARE(kept, before);
        QTRY_COMPARE_WITH_TIMEOUT(source.position(), warped, 4 * X11CursorSource::RefreshMilliseconds);
        QVERIFY(sinceAsked.elapsed() >= X11CursorSource::RefreshMilliseconds);

        movePointer(QPoint(510, 410));
        QTRY_COMPARE_WITH_TIMEOUT(source.position(), QCursor::pos(), X11CursorSource::RefreshMilliseconds / 3);
    }

    // An exact reading always asks: the toolkit may deliver a pointer event before the motion
    // report behind it reaches the source's own connection (shown here with a warp, which reports
    // no motion at all). A dragged pet reads the cursor so; the plain reading keeps its saving.
    void exactReadingAlwaysAsks()
    {
        X11CursorSource source;
        movePointer(QPoint(300, 200));
        QCOMPARE(source.position(), QCursor::pos());
        warpPointer(QPoint(520, 380));
        const QPoint warped = QCursor::pos();
        QCOMPARE(source.exactPosition(), warped);
        QCOMPARE(source.position(), warped);

        WindowsPlatformService service(WindowsPlatformService::Layers::system(), nullptr);
        movePointer(QPoint(400, 300));
        QTRY_COMPARE_WITH_TIMEOUT(service.cursorPosition(), QCursor::pos(), X11CursorSource::RefreshMilliseconds / 3);
        warpPointer(QPoint(610, 450));
        QCOMPARE(service.exactCursorPosition(), QCursor::pos());
    }

    // While a client holds the pointer grabbed (the toolkit does during every drag), motion still
    // shows at once.
    void motionDuringAGrabShowsAtOnce()
    {
        xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        X11CursorSource source;
        movePointer(QPoint(200, 200));
        QCOMPARE(source.position(), QCursor::pos());
        xcb_grab_pointer_reply_t *grab = xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_POINTER_MOTION, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        QVERIFY(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
        free(grab);
        for (const QPoint &to : {QPoint(260, 230), QPoint(330, 270)}) {
            movePointer(to);
            QTRY_COMPARE_WITH_TIMEOUT(source.position(), QCursor::pos(), X11CursorSource::RefreshMilliseconds / 3);
        }
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }

    // The same readings with the toolkit scaling the screen by 1.5 (a fresh process: the scale is
    // read at start-up).
    void readsWhatTheToolkitReadsWhenScaled()
    {
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QSKIP("this run is the scaled one");
        QProcess scaled;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        scaled.setProcessEnvironment(environment);
        scaled.setProcessChannelMode(QProcess::MergedChannels);
        scaled.start(QCoreApplication::applicationFilePath(), {QStringLiteral("readsWhatTheToolkitReads")});
        QVERIFY(scaled.waitForFinished(60000));
        const QByteArray output = scaled.readAll();
        QVERIFY2(scaled.exitStatus() == QProcess::NormalExit && scaled.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("Totals: 5 passed, 0 failed, 0 skipped"), output.constData());
    }
};

QTEST_MAIN(CursorSourceTest)
#include "test_cursor_source.moc"
