#include <platform/SystemLayers.h>
#include <platform/WindowsPlatformService.h>

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

using namespace pawsel::platform;

namespace {

// Puts the pointer at a point of the X screen (native pixels) and waits until the server has it.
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
        warpPointer(native);
        const QPoint toolkit = QCursor::pos();
        QCOMPARE(source.position(), toolkit);
        QCOMPARE(WindowsPlatformService(WindowsPlatformService::Layers::system(), nullptr).cursorPosition(), toolkit);
        // The pointer moves on: a new reading each time, nothing kept.
        warpPointer(native + QPoint(native.x() ? -7 : 7, native.y() ? -5 : 5));
        QCOMPARE(source.position(), QCursor::pos());
        QVERIFY(source.position() != toolkit);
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
