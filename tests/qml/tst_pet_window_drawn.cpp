// What the pet window puts on screen under Xvfb with the demo pet: the clip's colour with the
// alpha half's matte (transparent around the pet, opaque on it), the gaze atlas cell the runtime
// chose, and real pointer input (XTest) bracketed by the pointer capture.
#include "support/AppControllerStandIn.h"
#include "support/QmlTestRegistration.h"
#include "support/WindowSwaps.h"

#include <media/PetMediaController.h>
#include <qml/GazeAtlasImages.h>
#include <runtime/PetRuntimeModel.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QRegularExpression>
#include <QVideoFrame>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

using pawsel::qmltest::waitForSwap;
using pawsel::qmltest::swapsAtRest;

Display *x11Display()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

void fakeMove(QPoint global)
{
    Display *display = x11Display();
    XTestFakeMotionEvent(display, -1, global.x(), global.y(), 0);
    XFlush(display);
}

void fakeButton(bool press)
{
    Display *display = x11Display();
    XTestFakeButtonEvent(display, 1, press ? True : False, 0);
    XFlush(display);
}

// Pixels of a window grab that differ from atlas cell `cell` scaled to the window (nearest, as drawn).
int cellMismatches(const QImage &grab, const QImage &picture, int cell)
{
    const QImage atlas = picture.convertToFormat(QImage::Format_ARGB32);
    const int cellWidth = atlas.width() / 16;
    const int cellHeight = atlas.height() / 8;
    const QImage expected = atlas.copy((cell % 16) * cellWidth, (cell / 16) * cellHeight, cellWidth, cellHeight)
                                .scaled(grab.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    int bad = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            const QRgb e = expected.pixel(x, y);
            const QRgb g = grab.pixel(x, y);
            const bool opaque = qAlpha(e) > 200;
            if (qAbs(qAlpha(e) - qAlpha(g)) > 64
                || (opaque && (qAbs(qRed(e) - qRed(g)) > 40 || qAbs(qGreen(e) - qGreen(g)) > 40
                               || qAbs(qBlue(e) - qBlue(g)) > 40)))
                ++bad;
        }
    }
    return bad;
}

} // namespace

class PetWindowDrawnTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;
    pawsel::qmltest::Fixtures *m_fixtures = nullptr;
    AppControllerStandIn *m_controller = nullptr;
    PetRuntimeModel *m_runtime = nullptr;
    PetMediaController *m_media = nullptr;
    QObject *m_settings = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    QQuickWindow *createWindow(bool bindMedia)
    {
        m_fixtures = new pawsel::qmltest::Fixtures(m_engine.get());
        m_controller = pawsel::qmltest::appController(m_engine.get());
        m_settings = m_fixtures->createSettings();
        m_settings->setProperty("petVisible", true);
        m_runtime = qobject_cast<PetRuntimeModel *>(m_fixtures->createRuntime(m_settings));
        m_media = qobject_cast<PetMediaController *>(m_fixtures->createMedia());
        m_controller->registerActorMedia(QStringLiteral("primary"), m_media);
        if (bindMedia)
            m_fixtures->bindRuntimeToMedia(m_runtime, m_media);
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/PetWindow.qml")));
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("actorId"), QStringLiteral("primary")},
             {QStringLiteral("runtime"), QVariant::fromValue<QObject *>(m_runtime)},
             {QStringLiteral("media"), QVariant::fromValue<QObject *>(m_media)},
             {QStringLiteral("bubble"), QVariant::fromValue<QObject *>(m_fixtures->createBubble())},
             {QStringLiteral("settings"), QVariant::fromValue<QObject *>(m_settings)},
             {QStringLiteral("controller"), QVariant::fromValue<QObject *>(m_controller)}});
        if (!object)
            qWarning() << component.errors();
        m_window.reset(qobject_cast<QQuickWindow *>(object));
        return m_window.get();
    }

    // While the window is switching its media (a switch returns with a frame to draw).
    static std::function<bool()> switchPending(QQuickWindow *window)
    {
        return [window] { return window->property("mediaSwitchPending").toBool(); };
    }

    bool waitPresented()
    {
        return QTest::qWaitFor([this] { return m_window->property("presentationFrameReady").toBool(); }, 20000)
            && waitForSwap(m_window.get()) && waitForSwap(m_window.get());
    }

    // A point of the window where the latest decoded frame's matte is opaque (or transparent).
    QPoint windowPointWithMatte(bool opaque, QColor *colour = nullptr)
    {
        QImage frame = m_controller->latestFrame(QStringLiteral("primary")).toImage();
        if (frame.isNull())
            return {-1, -1};
        frame = frame.convertToFormat(QImage::Format_RGB32);
        const int half = frame.width() / 2;
        const int w = m_window->width();
        const int h = m_window->height();
        // Scan from the centre outwards on a coarse grid, away from the matte's soft edges.
        for (int step = 0; step < w / 2; step += 4) {
            for (int dy : {0, step, -step}) {
                for (int dx : {0, step, -step}) {
                    const int wx = w / 2 + dx;
                    const int wy = h / 2 + dy;
                    if (wx < 8 || wy < 8 || wx >= w - 8 || wy >= h - 8)
                        continue;
                    bool uniform = true;
                    for (int ny = -6; ny <= 6 && uniform; ny += 3) {
                        for (int nx = -6; nx <= 6 && uniform; nx += 3) {
                            const int fx = half + (wx + nx) * half / w;
                            const int fy = (wy + ny) * frame.height() / h;
                            const int a = qRed(frame.pixel(fx, fy));
                            uniform = opaque ? a > 235 : a < 20;
                        }
                    }
                    if (uniform) {
                        if (colour)
                            *colour = QColor(frame.pixel(wx * half / w, wy * frame.height() / h));
                        return {wx, wy};
                    }
                }
            }
        }
        return {-1, -1};
    }

private slots:
    void initTestCase()
    {
        QQuickWindow::setDefaultAlphaBuffer(true);
        pawsel::qmltest::registerTypes();
    }

    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        pawsel::qmltest::prepareEngine(m_engine.get());
    }

    void cleanup()
    {
        m_window.reset();
        m_engine.reset();
    }

    void alphaMatteAroundAndOnThePet()
    {
        QQuickWindow *window = createWindow(true);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(waitPresented());
        QColor frameColour;
        const QPoint onPet = windowPointWithMatte(true, &frameColour);
        const QPoint offPet = windowPointWithMatte(false);
        QVERIFY(onPet.x() >= 0);
        QVERIFY(offPet.x() >= 0);
        const QImage grab = window->grabWindow();
        QVERIFY(grab.hasAlphaChannel());
        // Around the pet nothing is drawn (the matte's compression noise stays below 8).
        QVERIFY2(grab.pixelColor(1, 1).alpha() < 8, qPrintable(QString::number(grab.pixelColor(1, 1).alpha())));
        QVERIFY2(grab.pixelColor(offPet).alpha() < 20, qPrintable(QString::number(grab.pixelColor(offPet).alpha())));
        const QColor drawn = grab.pixelColor(onPet);
        QVERIFY2(drawn.alpha() > 235, qPrintable(QString::number(drawn.alpha())));
        // The clip's own colour (decoded YUV, scaled): close, not exact.
        QVERIFY2(qAbs(drawn.red() - frameColour.red()) < 48 && qAbs(drawn.green() - frameColour.green()) < 48
                     && qAbs(drawn.blue() - frameColour.blue()) < 48,
                 qPrintable(QStringLiteral("drawn %1, frame %2").arg(drawn.name(), frameColour.name())));
    }

    void pointerPressDragDropAndClick()
    {
        QQuickWindow *window = createWindow(true);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(waitPresented());
        const QPoint onPet = windowPointWithMatte(true);
        QVERIFY(onPet.x() >= 0);
        QSignalSpy dropped(window, SIGNAL(petDropped(QPointF)));
        QSignalSpy clicked(m_runtime, &PetRuntimeModel::interactionIntent);
        m_controller->clearCalls();

        // Press, drag 40 px, drop.
        const QPoint start = window->mapToGlobal(onPet);
        fakeMove(start);
        QTest::qWait(50);
        fakeButton(true);
        QVERIFY(QTest::qWaitFor([this] { return m_controller->petPointerCaptured(); }, 5000));
        for (int i = 1; i <= 8; ++i) {
            fakeMove(start + QPoint(5 * i, 2 * i));
            QTest::qWait(20);
        }
        QVERIFY(QTest::qWaitFor([this] { return m_runtime->dragging(); }, 5000));
        fakeButton(false);
        QVERIFY(QTest::qWaitFor([this] { return !m_controller->petPointerCaptured(); }, 5000));
        QTRY_COMPARE(dropped.count(), 1);
        QVERIFY(!m_runtime->dragging());
        QStringList captures;
        for (const QVariant &args : m_controller->argsOf(QStringLiteral("setPetPointerCaptured")))
            captures << (args.toList().value(0).toBool() ? "true" : "false");
        // Bracketed: captured at the press, released at the drop, and nothing in between releases it.
        QVERIFY2(captures.size() >= 2 && captures.first() == "true" && captures.last() == "false"
                     && captures.indexOf("false") > captures.lastIndexOf("true"),
                 qPrintable(captures.join(',')));

        // A press and release in place is a click.
        QVERIFY(waitForSwap(window));
        QTest::qWait(200);
        m_controller->clearCalls();
        const int clicksBefore = clicked.count();
        const QPoint clickAt = window->mapToGlobal(onPet);
        fakeMove(clickAt);
        QTest::qWait(50);
        fakeButton(true);
        QTest::qWait(30);
        fakeButton(false);
        QTRY_COMPARE(m_controller->count(QStringLiteral("setPetPointerCaptured")), 2);
        QTRY_VERIFY(clicked.count() > clicksBefore);
        QCOMPARE(dropped.count(), 1);

        // The active sink with its generation went to the controller (once a switch has settled).
        QTRY_COMPARE(m_controller->attachedGeneration(), window->property("mediaSourceGeneration").toULongLong());
        QTRY_VERIFY(!window->property("mediaSwitchPending").toBool());
        QObject *pipeline = window->property("rgbPipeline").value<QObject *>();
        QObject *output = pipeline->property("output").value<QObject *>();
        QCOMPARE(m_controller->attachedSink(), output->property("videoSink").value<QObject *>());
        QCOMPARE(m_controller->attachedGeneration(), window->property("mediaSourceGeneration").toULongLong());
    }

    // The window draws each new frame of the clip once, straight from the decoded frame, and
    // nothing while the picture stands still: a suspended pet keeps its last frame on screen
    // without drawing again.
    void drawsOncePerNewFrameAndNotWhileHeld()
    {
        QQuickWindow *window = createWindow(true);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(waitPresented());
        QObject *compositor = window->findChild<QObject *>(QStringLiteral("petPresentedVideoFrame"));
        QVERIFY(compositor);
        FrameCounter swaps(window);
        const int takenBefore = compositor->property("takenFrames").toInt();
        QTest::qWait(3000);
        const int taken = compositor->property("takenFrames").toInt() - takenBefore;
        // A 25 fps clip: some 75 frames, fewer on a loaded machine; a few swaps come from elsewhere
        // (a swap in flight, a wrap of the loop), never one more per frame.
        QVERIFY2(taken >= 10, qPrintable(QString::number(taken)));
        QVERIFY2(swaps.count() <= taken + 3, qPrintable(QStringLiteral("%1 swaps for %2 frames").arg(swaps.count()).arg(taken)));

        m_controller->setSystemSuspended(true);
        QTRY_VERIFY(!compositor->property("live").toBool());
        QVERIFY(compositor->property("hasFrame").toBool());
        QCOMPARE(swapsAtRest({window}, [] { QTest::qWait(1500); }, switchPending(window)), 0);
        m_controller->setSystemSuspended(false);
        QTRY_VERIFY_WITH_TIMEOUT(compositor->property("live").toBool(), 20000);
    }

    // A walking pet moves its window along the desktop; while the window can follow the walk the
    // picture stays where it is inside it, so a move of the window draws nothing: the walk draws
    // each new frame of its clip once, and with the clip held, steps of the walk (not on whole
    // pixels) move the window without a single render.
    void walkingWindowMovesWithoutDrawing()
    {
        QQuickWindow *window = createWindow(true);
        QVERIFY(window);
        QVERIFY(m_fixtures->startWalk(m_runtime));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(waitPresented());
        QObject *walk = window->findChild<QObject *>(QStringLiteral("petRoamAnimation"));
        QVERIFY(walk);
        QTRY_VERIFY_WITH_TIMEOUT(walk->property("running").toBool() && !walk->property("paused").toBool(), 20000);
        QObject *compositor = window->findChild<QObject *>(QStringLiteral("petPresentedVideoFrame"));
        QVERIFY(compositor);
        FrameCounter swaps(window);
        int xBefore = window->x();
        const int takenBefore = compositor->property("takenFrames").toInt();
        QTest::qWait(3000);
        const int taken = compositor->property("takenFrames").toInt() - takenBefore;
        // From 800 at under 0.1 px/ms the window stays well inside the screen area.
        QVERIFY2(window->x() - xBefore >= 30, qPrintable(QStringLiteral("%1 -> %2").arg(xBefore).arg(window->x())));
        QVERIFY(window->x() + window->width() <= 1920);
        QVERIFY2(taken >= 10, qPrintable(QString::number(taken)));
        QVERIFY2(swaps.count() <= taken + 3, qPrintable(QStringLiteral("%1 swaps for %2 frames").arg(swaps.count()).arg(taken)));

        QMetaObject::invokeMethod(walk, "pause");
        m_controller->setSystemSuspended(true);
        const auto resume = qScopeGuard([this] { m_controller->setSystemSuspended(false); });
        QTRY_VERIFY(!compositor->property("live").toBool());
        xBefore = window->x();
        const int stepSwaps = swapsAtRest(
            {window},
            [window] {
                for (int i = 0; i < 30; ++i) {
                    window->setProperty("roamVisualX", window->property("roamVisualX").toReal() + 1.3);
                    QTest::qWait(33);
                }
            },
            switchPending(window));
        QVERIFY2(window->x() - xBefore >= 35, qPrintable(QStringLiteral("%1 -> %2").arg(xBefore).arg(window->x())));
        QCOMPARE(window->property("roamContentOffset").toReal(), 0.0);
        QCOMPARE(stepSwaps, 0);
        swaps.clear();

        // Past the area's right edge the window stops and the picture moves inside it, whole pixels.
        window->setProperty("roamVisualX", 1920 - window->width() + 40.4);
        QTRY_VERIFY(swaps.count() > 0);
        QCOMPARE(window->x(), 1920 - window->width());
        QCOMPARE(window->property("roamContentOffset").toReal(), 40.0);
    }

    // Bad input ends in a still window: a clip whose frames stall (given up on, retried and given
    // up on again), a clip without its alpha half and a package without its gaze atlas (refused
    // at load, nothing shown yet), and the screen that goes away under the breath fog. Afterwards
    // the pet window and its fog draw nothing and none of their repeating timers runs.
    void badInputLeavesNothingRunning_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("stalling clip") << QStringLiteral("stall");
        QTest::newRow("clip without an alpha half") << QStringLiteral("no alpha half");
        QTest::newRow("package without a gaze atlas") << QStringLiteral("no atlas");
        QTest::newRow("screen goes away") << QStringLiteral("screen");
    }

    void badInputLeavesNothingRunning()
    {
        QFETCH(QString, kind);
        QQuickWindow *window = createWindow(kind == QLatin1String("screen"));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickWindow *fog = window->findChild<QQuickWindow *>(QStringLiteral("screenApproachFogWindow"));
        QVERIFY(fog);
        if (kind == QLatin1String("stall")) {
            window->setProperty("playbackStallTimeoutMs", 1000);
            window->setProperty("mediaRetryIntervalMs", 50);
            const QString dir = m_fixtures->makeClipPackage(QStringLiteral("stalling"),
                                                            m_fixtures->testClip(QStringLiteral("stall.mp4")),
                                                            QStringLiteral("Base_1"));
            QSignalSpy failed(m_runtime, &PetRuntimeModel::playbackFailed);
            for (int retry = 0; retry < 3; ++retry)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("media_playback_failed")));
            QVERIFY(m_fixtures->loadClip(m_media, dir, QStringLiteral("Base_1")));
            // Given up on after its retries: the runtime hears of the failure.
            QVERIFY(failed.wait(60000));
            QVERIFY(window->property("playbackFailed").toBool());
        } else if (kind == QLatin1String("no alpha half")) {
            m_fixtures->writeFile(QStringLiteral("colour-only/videos.json"),
                                  QStringLiteral(R"({"videos": {"Base_3": {"rgb": "Base_3.mp4"}}})"));
            m_fixtures->writeFile(QStringLiteral("colour-only/rgb/Base_3.mp4"), QStringLiteral("colour only"));
            QVERIFY(!m_fixtures->loadClip(m_media, m_fixtures->temporaryPath() + QStringLiteral("/colour-only"),
                                          QStringLiteral("Base_3")));
        } else if (kind == QLatin1String("no atlas")) {
            const QString dir = m_fixtures->makeClipPackage(QStringLiteral("no-atlas"),
                                                            m_fixtures->testClip(QStringLiteral("stall.mp4")),
                                                            QStringLiteral("Base_1"));
            QVERIFY(!m_fixtures->loadClip(m_media, dir, QStringLiteral("mouse_follow")));
        } else {
            QVERIFY(m_fixtures->startScreenApproach(m_runtime));
            m_fixtures->bindRuntimeToMedia(m_runtime, m_media);
            QVERIFY(QTest::qWaitFor([fog] { return fog->isVisible(); }, 20000));
            m_runtime->setAvailableGeometry(QRectF(1920, 0, 1280, 1024));
            QVERIFY(QTest::qWaitFor([fog] { return !fog->isVisible(); }, 5000));
            // The pet itself plays on where the pet window is: hold it still.
            m_controller->setSystemSuspended(true);
        }
        const auto resume = qScopeGuard([this] { m_controller->setSystemSuspended(false); });
        const int swaps = swapsAtRest({window, fog}, [] { QTest::qWait(1000); }, switchPending(window));
        // Repeating timers still running in either window (QML timers and C++ ones).
        QStringList running;
        for (QQuickWindow *w : {window, fog}) {
            for (QObject *object : w->findChildren<QObject *>()) {
                const auto *timer = qobject_cast<QTimer *>(object);
                const bool repeating = timer ? timer->isActive() && !timer->isSingleShot()
                                             : object->metaObject()->indexOfProperty("interval") >= 0
                                                   && object->property("running").toBool()
                                                   && object->property("repeat").toBool();
                if (repeating)
                    running << object->objectName();
            }
        }
        QCOMPARE(swaps, 0);
        QVERIFY2(running.isEmpty(), qPrintable(running.join(QLatin1String(", "))));
    }

    void gazeAtlasCellOnScreen()
    {
        QQuickWindow *window = createWindow(false);
        QVERIFY(window);
        // The toy sits up and to the left: a cell other than the first.
        QVERIFY(m_runtime->trackToyAt(QPointF(300, 150)));
        const int cell = m_runtime->mouseAtlasFrame();
        QVERIFY(cell > 0);
        QVERIFY(m_media->loadPackage(pawsel::qmltest::demoPetDirectory(), QStringLiteral("mouse_follow")));
        QVERIFY(m_media->mouseAtlas());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QObject *image = window->findChild<QObject *>(QStringLiteral("petMouseAtlasImage"));
        QVERIFY(image);
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1, 10000);
        QVERIFY(waitForSwap(window));
        QVERIFY(waitForSwap(window));
        const QImage grab = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
        const QImage atlas(m_media->mouseAtlasSource().toLocalFile());
        QVERIFY(!atlas.isNull());
        const auto mismatches = [&](int c) { return cellMismatches(grab, atlas, c); };
        const int shown = mismatches(cell);
        const int neighbour = mismatches(cell == 0 ? 1 : cell - 1);
        const int samples = grab.width() * grab.height();
        QVERIFY2(shown * 50 < samples, qPrintable(QStringLiteral("cell %1: %2 of %3").arg(cell).arg(shown).arg(samples)));
        QVERIFY2(neighbour > shown, qPrintable(QStringLiteral("neighbour %1 vs %2").arg(neighbour).arg(shown)));
    }

    // A small pet's atlas is decoded at the size it is drawn (16 x 8 cells of the window), not at
    // the file's; while it decodes the last video frame stays on screen, and once the hand-off back
    // to video has presented the clip's first frame the picture is released.
    void gazeAtlasAtDrawnSizeReleasedAfterHandoff()
    {
        QQuickWindow *window = createWindow(false);
        QVERIFY(window);
        m_runtime->setPetExtent(128);
        QCOMPARE(window->width(), 128);
        const QString demo = pawsel::qmltest::demoPetDirectory();
        QVERIFY(m_media->loadPackage(demo, QStringLiteral("Standby_1")));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(waitPresented());
        QObject *image = window->findChild<QObject *>(QStringLiteral("petMouseAtlasImage"));
        QObject *presentation = window->property("presentation").value<QObject *>();
        QVERIFY(image && presentation);
        QCOMPARE(image->property("status").toInt(), 0); // nothing decoded before the gaze

        QVERIFY(m_runtime->trackToyAt(QPointF(300, 150)));
        const int cell = m_runtime->mouseAtlasFrame();
        QVERIFY(m_media->loadPackage(demo, QStringLiteral("mouse_follow")));
        QCOMPARE(image->property("status").toInt(), 2); // loading, off the GUI thread
        QVERIFY(!presentation->property("showMouseAtlas").toBool());
        QVERIFY(presentation->property("showHeldVideo").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1, 10000);
        QVERIFY(presentation->property("showMouseAtlas").toBool());
        const QImage file(m_media->mouseAtlasSource().toLocalFile());
        QCOMPARE(file.size(), QSize(4096, 2048));
        QCOMPARE(QSize(image->property("implicitWidth").toInt(), image->property("implicitHeight").toInt()),
                 QSize(2048, 1024));
        QVERIFY(waitForSwap(window));
        QVERIFY(waitForSwap(window));
        const QImage grab = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
        const QImage drawnAtlas = file.scaled(2048, 1024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int shown = cellMismatches(grab, drawnAtlas, cell);
        QVERIFY2(shown * 50 < grab.width() * grab.height(), qPrintable(QString::number(shown)));
        const int opposite = cellMismatches(grab, drawnAtlas, cell < 60 ? cell + 60 : cell - 60); // the other way
        QVERIFY2(opposite > shown, qPrintable(QStringLiteral("cell %1: %2, opposite %3").arg(cell).arg(shown).arg(opposite)));

        // On screen, the pixels live in the texture alone.
        QCOMPARE(GazeAtlasImages::heldPictures(), 0);

        // Back to video: the atlas cell stays until the clip's first frame is presented, then goes,
        // and the controller is told that memory was let go of.
        m_controller->clearCalls();
        QVERIFY(m_media->loadPackage(demo, QStringLiteral("Standby_1")));
        QVERIFY(presentation->property("showMouseAtlas").toBool());
        QCOMPARE(image->property("status").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(window->property("presentationFrameReady").toBool(), 20000);
        QVERIFY(presentation->property("showLiveVideo").toBool());
        QVERIFY(!presentation->property("showMouseAtlas").toBool());
        QCOMPARE(image->property("status").toInt(), 0);
        QCOMPARE(image->property("source").toUrl(), QUrl());
        QCOMPARE(m_controller->count(QStringLiteral("releaseFreedMemorySoon")), 1);
    }
};

QTEST_MAIN(PetWindowDrawnTest)
#include "tst_pet_window_drawn.moc"
