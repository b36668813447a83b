// What the bubble window, the wellness stage and the toy window put on screen under Xvfb: the
// invitation bubble drawn by its merge shader (a translucent glass disc with a lit rim around the
// picture, nothing outside it), a rest session's side-by-side frame composed with its alpha half on
// the stage, the toy and its context menu drawn whole beside the toy and taking the clicks on it,
// and a bubble of the pet's command menu at rest and hovered. The same checks run once more on Qt
// Quick's software renderer, which draws no shader: there the views take their plain forms.
#include "support/AppControllerStandIn.h"
#include "support/QmlTestRegistration.h"
#include "support/WindowSwaps.h"

#include <X11Desktop.h>
#include <runtime/FrisbeeMotionModel.h>
#include <runtime/PetRuntimeModel.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtMath>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

using pawsel::qmltest::waitForSwap;

// A side-by-side frame: the colour on the left, the alpha matte on the right (a white disc of the
// given radius in the middle of the half, black around it).
QVideoFrame sideBySideFrame(QSize half, QColor colour, int discRadius)
{
    QImage image(half.width() * 2, half.height(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, 0), half), colour);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(half.width() * 1.5, half.height() / 2.0), discRadius, discRadius);
    painter.end();

    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), image.width() * 4);
    frame.unmap();
    return frame;
}

void pressEscape()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    const KeyCode key = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
}

QString describe(QColor c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

bool softwareRenderer(QQuickWindow *window)
{
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

} // namespace

class DesktopViewsDrawnTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;
    pawsel::qmltest::Fixtures *m_fixtures = nullptr;
    AppControllerStandIn *m_controller = nullptr;
    PetRuntimeModel *m_runtime = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    QQuickWindow *create(const char *file, const QVariantMap &properties)
    {
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/") + file));
        QObject *object = component.createWithInitialProperties(properties);
        if (!object)
            qWarning() << component.errors();
        m_window.reset(qobject_cast<QQuickWindow *>(object));
        return m_window.get();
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
        m_fixtures = new pawsel::qmltest::Fixtures(m_engine.get());
        m_controller = pawsel::qmltest::appController(m_engine.get());
        QObject *settings = m_fixtures->createSettings();
        settings->setProperty("petVisible", true);
        m_runtime = qobject_cast<PetRuntimeModel *>(m_fixtures->createRuntime(settings));
        m_controller->setPetPresentationReady(true);
    }

    void cleanup()
    {
        m_window.reset();
        m_engine.reset();
    }

    // The rest invitation beside the pet's head: the picture inside a translucent glass bubble
    // whose rim catches the light from the top left; nothing is drawn outside the bubble.
    void invitationBubbleDrawnByTheMergeShader()
    {
        WellnessStandIn *wellness = m_controller->wellnessStandIn();
        QObject *settings = m_fixtures->createSettings();
        settings->setProperty("petVisible", true);
        QQuickWindow *window = create("BubbleWindow.qml",
                                      {{QStringLiteral("runtime"), QVariant::fromValue<QObject *>(m_runtime)},
                                       {QStringLiteral("bubble"), QVariant::fromValue(m_fixtures->createBubble())},
                                       {QStringLiteral("settings"), QVariant::fromValue(settings)},
                                       {QStringLiteral("controller"), QVariant::fromValue<QObject *>(m_controller)},
                                       {QStringLiteral("petSpecies"), QStringLiteral("cat")}});
        QVERIFY(window);
        wellness->setInvitation(true);
        QTRY_VERIFY(window->property("invitationShown").toBool());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(103, 93));
        QTRY_VERIFY_WITH_TIMEOUT(wellness->count(QStringLiteral("invitationPresented")) > 0, 5000);
        QVERIFY(waitForSwap(window));
        const QImage grab = window->grabWindow();
        QVERIFY(grab.hasAlphaChannel());
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            grab.save(QDir::temp().filePath(QStringLiteral("invitation-bubble.png")));

        // The large bubble: centre (98, 92) and radius 84 of the animation, scaled by 4/9.
        const qreal scale = 4.0 / 9.0;
        const QPointF centre(98 * scale, 92 * scale);
        const qreal radius = 84 * scale;
        const auto at = [&](qreal r, qreal degrees) {
            const qreal a = qDegreesToRadians(degrees);
            const QPoint p(qRound(centre.x() + r * qCos(a)), qRound(centre.y() + r * qSin(a)));
            return grab.rect().contains(p) ? grab.pixelColor(p) : QColor(0, 0, 0, 0);
        };
        // Outside the bubble (the window's corners): nothing.
        for (const QPoint corner : {QPoint(1, 1), QPoint(grab.width() - 2, 1), QPoint(1, grab.height() - 2)})
            QVERIFY2(grab.pixelColor(corner).alpha() < 8, qPrintable(describe(grab.pixelColor(corner))));
        // Left of the picture, well inside the bubble: the glass, black at a fifth of full opacity.
        const QColor glass = at(radius * 0.85, 180);
        QVERIFY2(glass.alpha() > 40 && glass.alpha() < 66 && glass.lightness() < 30, qPrintable(describe(glass)));
        // Towards the top (the key light comes from the top left) the rim is lit: a light ring,
        // more opaque than the glass, at the bubble's edge (the bubble is 0.88 times as high as
        // wide), and nothing beyond it. The scan starts above the picture.
        const int half = qRound(168 * 0.72 * scale / 2);
        int brightest = -1;
        QColor rim(0, 0, 0, 0);
        for (qreal r = half / qSin(qDegreesToRadians(70.0)) + 1; r <= radius * 1.1; r += 0.5) {
            const QColor c = at(r, 250);
            if (c.alpha() > rim.alpha()) {
                rim = c;
                brightest = qRound(r);
            }
        }
        QVERIFY2(rim.alpha() > glass.alpha() + 10 && rim.lightness() > 100, qPrintable(describe(rim)));
        QVERIFY2(brightest > radius * 0.8 && brightest < radius, qPrintable(QString::number(brightest)));
        QVERIFY2(at(radius * 1.1, 250).alpha() < 8, qPrintable(describe(at(radius * 1.1, 250))));
        // The picture is drawn over the glass in the middle.
        int opaque = 0;
        for (int y = qRound(centre.y()) - half; y < qRound(centre.y()) + half; ++y) {
            for (int x = qRound(centre.x()) - half; x < qRound(centre.x()) + half; ++x)
                opaque += grab.pixelColor(x, y).alpha() > 230 ? 1 : 0;
        }
        QVERIFY2(opaque > 200, qPrintable(QString::number(opaque)));

        // On the software renderer the rising bubbles move in steps of 40 ms: the window draws
        // about 25 times a second while they rise, not at every frame of the display.
        if (softwareRenderer(window)) {
            QObject *merge = window->findChild<QObject *>(QStringLiteral("bubbleMergeAnimation"));
            QVERIFY(merge);
            QTRY_VERIFY(merge->property("running").toBool());
            const qreal before = merge->property("mergeProgress").toReal();
            FrameCounter frames(window);
            QTest::qWait(1000);
            QVERIFY(merge->property("mergeProgress").toReal() != before);
            QVERIFY2(frames.count() >= 10 && frames.count() <= 30, qPrintable(QString::number(frames.count())));
        }
        wellness->setInvitation(false);
    }

    // A rest session's frame on the stage at the pet's own place and size: the colour half shown
    // where the alpha half is white, transparent where it is black and around the pet; a held
    // frame is not shown while the controller says the presentation is not visible.
    void stageComposesTheSessionFrame()
    {
        WellnessStandIn *wellness = m_controller->wellnessStandIn();
        m_runtime->setAvailableGeometry(QRectF(0, 0, 1000, 700));
        m_runtime->setPosition(QPointF(300, 200));
        QQuickWindow *window = create("WellnessStageWindow.qml",
                                      {{QStringLiteral("wellness"), QVariant::fromValue<QObject *>(wellness)},
                                       {QStringLiteral("runtime"), QVariant::fromValue<QObject *>(m_runtime)}});
        QVERIFY(window);
        auto *sink = qobject_cast<QVideoSink *>(wellness->sink());
        QVERIFY(sink);
        wellness->setReplacesDesktop(true);
        wellness->setSmallPet(true);
        wellness->setPresentationReady(true);
        wellness->setPresentationVisible(true);
        wellness->setPlaybackActive(true);
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(1000, 700));

        const QColor colour(200, 60, 40);
        const QVideoFrame frame = sideBySideFrame(QSize(128, 128), colour, 40);
        QVERIFY(frame.isValid());
        sink->setVideoFrame(frame);
        QObject *visual = window->findChild<QObject *>(QStringLiteral("wellnessPetVisual"));
        QVERIFY(visual);
        QTRY_COMPARE(visual->property("aspect").toReal(), 1.0);
        QVERIFY(waitForSwap(window));
        QVERIFY(waitForSwap(window));
        QImage grab = window->grabWindow();
        // The pet's box is 256 x 256 at (300, 200); the disc has a radius of 80 in it.
        const QPoint middle(300 + 128, 200 + 128);
        const QColor onPet = grab.pixelColor(middle);
        QVERIFY2(onPet.alpha() > 235 && qAbs(onPet.red() - colour.red()) < 24
                     && qAbs(onPet.green() - colour.green()) < 24 && qAbs(onPet.blue() - colour.blue()) < 24,
                 qPrintable(describe(onPet)));
        for (const QPoint p : {QPoint(300 + 10, 200 + 10), QPoint(300 + 245, 200 + 128), QPoint(100, 100),
                               QPoint(900, 600)})
            QVERIFY2(grab.pixelColor(p).alpha() < 8, qPrintable(describe(grab.pixelColor(p))));

        // Not visible: the held frame stays off screen while the decoder keeps running.
        wellness->setPresentationVisible(false);
        QVERIFY(waitForSwap(window));
        grab = window->grabWindow();
        QVERIFY2(grab.pixelColor(middle).alpha() < 8, qPrintable(describe(grab.pixelColor(middle))));
        wellness->setPlaybackActive(false);
        QVERIFY(!window->isVisible());
    }

    // The toy's context menu, opened by a right click on the middle of the toy, reaches past the
    // small toy window: it is drawn whole (in the menu's colours where the desktop shows through
    // the toy window otherwise), with its soft shadow below it, and every point of its item takes
    // the click, which puts the toy away. Escape and a press elsewhere close it and do nothing.
    void toyContextMenuDrawnWholeAndTakingInput()
    {
        X11Desktop desktop;
        QVERIFY(desktop.isOpen());
        desktop.openCatcher();
        QQmlComponent context(m_engine.get());
        context.setData("import QtQml\nimport Pawsel.Application\nQtObject { Component.onCompleted: "
                        "ToyEvents.setContext(\"pet-1\", \"dog\", \"frisbee\") }",
                        QUrl());
        std::unique_ptr<QObject> contextSetter(context.create());
        QVERIFY(contextSetter);
        auto *log = qobject_cast<pawsel::qmltest::ToyEventLog *>(m_fixtures->toyEventLog());
        QVERIFY(log);

        auto *model = new FrisbeeMotionModel(m_engine.get());
        QVERIFY(model->showForInvitation(QPointF(600, 300)));
        QQuickWindow *toy = create("FrisbeeWindow.qml",
                                   {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)},
                                    {QStringLiteral("panelWindow"), QVariant::fromValue<QObject *>(nullptr)},
                                    {QStringLiteral("toyKind"), QStringLiteral("frisbee")},
                                    {QStringLiteral("petRuntime"), QVariant::fromValue<QObject *>(m_runtime)}});
        QVERIFY(toy);
        auto *menu = qobject_cast<QQuickWindow *>(toy->property("contextMenuWindow").value<QObject *>());
        QVERIFY(menu);
        QObject *grab = menu->findChild<QObject *>(QStringLiteral("frisbeeContextMenuGrab"));
        QVERIFY(grab);

        // Shows the toy and opens its menu with a right click on the toy's middle.
        const auto openMenu = [&] {
            if (model->phase() == FrisbeeMotionModel::Docked && !model->showForInvitation(QPointF(600, 300)))
                return false;
            if (!QTest::qWaitForWindowExposed(toy) || !waitForSwap(toy))
                return false;
            // On a loaded machine the first right click on a toy just shown again is now and then
            // lost (the toy never sees the pointer arrive, nor does the window below): like a
            // person, the test clicks again. A missed click is no press of the menu's.
            for (int attempt = 0; attempt < 3; ++attempt) {
                desktop.movePointer(toy->position() + QPoint(toy->width() / 2, toy->height() / 2));
                desktop.pressButton(3);
                desktop.releaseButton(3);
                if (QTest::qWaitFor([&] { return menu->isVisible() && grab->property("grabbed").toBool(); }, 10000)) {
                    desktop.takeCaughtPresses();
                    return QTest::qWaitForWindowExposed(menu) && waitForSwap(menu);
                }
            }
            return false;
        };
        // The toy itself: its picture opaque across the window's middle, nothing in the corners.
        QVERIFY(QTest::qWaitForWindowExposed(toy) && waitForSwap(toy));
        const QImage toyPicture = toy->grabWindow();
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            toyPicture.save(QDir::temp().filePath(QStringLiteral("toy.png")));
        for (const int x : {40, 78, 116}) {
            const QColor c = toyPicture.pixelColor(x, toyPicture.height() / 2);
            QVERIFY2(c.alpha() > 230 && c.red() > 180 && c.red() > c.blue() + 60, qPrintable(describe(c)));
        }
        for (const QPoint corner : {QPoint(2, 2), QPoint(toyPicture.width() - 3, toyPicture.height() - 3)})
            QVERIFY2(toyPicture.pixelColor(corner).alpha() < 8, qPrintable(describe(toyPicture.pixelColor(corner))));

        QVERIFY(openMenu());
        QCOMPARE(toy->size(), QSize(156, 156));
        const QRect toyRect = toy->geometry();
        QTRY_COMPARE(menu->property("desktopMenuRect").toRectF().topLeft().toPoint(), toyRect.center() + QPoint(1, 1));
        const QRect menuRect = menu->property("desktopMenuRect").toRectF().toRect();
        QCOMPARE(menuRect.size(), QSize(96, 40));
        QCOMPARE(menuRect.right() - toyRect.right(), 18);

        // On the screen: the menu's colours where it reaches past the toy window (the catcher
        // below is white), the item highlighted under the pointer.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            screen.copy(toyRect.united(menuRect).adjusted(-40, -40, 40, 40))
                .save(QDir::temp().filePath(QStringLiteral("toy-menu.png")));
        for (int x = toyRect.right() + 2; x <= menuRect.right() - 4; x += 3) {
            for (int y = menuRect.top() + 4; y <= menuRect.bottom() - 4; y += 4) {
                const QColor c = screen.pixelColor(x, y);
                QVERIFY2(c.red() >= 236 && c.red() <= 252 && c.red() == c.green() && c.green() == c.blue(),
                         qPrintable(QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(describe(c))));
            }
        }
        // The shadow: faint black, 4 px lower than the menu, so more of it shows below than above
        // (the software renderer draws the menu without this decoration).
        const QImage drawn = menu->grabWindow();
        const QRect local = menu->property("menuRect").toRectF().toRect();
        const QColor below = drawn.pixelColor(local.center().x(), local.bottom() + 6);
        const QColor above = drawn.pixelColor(local.center().x(), local.top() - 6);
        if (!softwareRenderer(menu)) {
            QVERIFY2(below.alpha() >= 3 && below.alpha() <= 0x1A && below.lightness() < 20, qPrintable(describe(below)));
            QVERIFY2(below.alpha() > above.alpha(), qPrintable(describe(below) + QLatin1Char(' ') + describe(above)));
        }
        QVERIFY2(drawn.pixelColor(local.center().x(), drawn.height() - 1).alpha() < 3,
                 qPrintable(describe(drawn.pixelColor(local.center().x(), drawn.height() - 1))));

        // Every point of the item takes the click, inside the toy window and past it.
        desktop.takeCaughtPresses();
        for (int dy : {6, 20, 34}) {
            for (int dx : {6, 27, 48, 69, 90}) {
                const QString where = QStringLiteral("(%1, %2)").arg(dx).arg(dy);
                if (!menu->isVisible())
                    QVERIFY2(openMenu(), qPrintable(where));
                const int putAways = log->count(QStringLiteral("toy_put_away"));
                desktop.click(menu->property("desktopMenuRect").toRectF().topLeft().toPoint() + QPoint(dx, dy));
                QTRY_VERIFY2(log->count(QStringLiteral("toy_put_away")) == putAways + 1, qPrintable(where));
                QCOMPARE(model->phase(), FrisbeeMotionModel::Docked);
                QTRY_VERIFY(!menu->isVisible());
                QVERIFY2(desktop.takeCaughtPresses().isEmpty(), qPrintable(where));
            }
        }

        // Escape and a press elsewhere close the menu; the toy stays out.
        const int putAways = log->count(QStringLiteral("toy_put_away"));
        QVERIFY(openMenu());
        pressEscape();
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(openMenu());
        desktop.click(QPoint(20, 20));
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(log->count(QStringLiteral("toy_put_away")), putAways);
        QCOMPARE(model->phase(), FrisbeeMotionModel::Detached);
    }

    // The toy resting in the panel's room is drawn over the room: the wand's picture inside its
    // square, and around it the room unchanged and opaque (the picture's bent surface is laid over
    // what lies beneath, not written in place of it).
    void dockDrawnOverTheRoom()
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Pawsel.Client\nimport Pawsel.Application\n"
                          "Window {\n"
                          "  width: 960; height: 640; color: '#2E6FA8'\n"
                          "  property alias dock: dock\n"
                          "  FrisbeeMotionModel { id: toyModel; catWandMode: true }\n"
                          "  FrisbeeDock { id: dock; model: toyModel; toyKind: 'catWand' }\n"
                          "}\n",
                          QUrl());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        auto *dock = m_window->property("dock").value<QQuickItem *>();
        QVERIFY(dock && dock->isVisible());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()) && waitForSwap(m_window.get()));
        QTest::qWait(300); // the pictures' opacity settles
        QVERIFY(waitForSwap(m_window.get()));
        const QImage picture = m_window->grabWindow();
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            picture.save(QDir::temp().filePath(QStringLiteral("toy-dock.png")));
        const QRect square = dock->mapRectToScene(QRectF(0, 0, dock->width(), dock->height())).toAlignedRect();
        QVERIFY(QRect(QPoint(0, 0), picture.size()).contains(square));
        const QColor room(0x2E, 0x6F, 0xA8);
        int wand = 0;
        int roomPixels = 0;
        for (int y = square.top() - 20; y <= square.bottom() + 20; ++y) {
            for (int x = square.left() - 20; x <= square.right() + 20; ++x) {
                const QColor c = picture.pixelColor(x, y);
                QVERIFY2(c.alpha() == 255, qPrintable(QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(describe(c))));
                wand += c.red() > 200 && c.blue() < 110 && c.red() - c.blue() > 120 ? 1 : 0; // the ball
                roomPixels += c.rgba() == room.rgba() ? 1 : 0;
            }
        }
        QVERIFY2(wand > 40, qPrintable(QString::number(wand)));
        // The wand covers a small part of its square; the room shows around it (its top-left
        // corner, its bottom-right corner and the margin around the square).
        for (const QPoint corner : {square.topLeft() + QPoint(4, 4), square.bottomRight() - QPoint(4, 4)})
            QVERIFY2(picture.pixelColor(corner).rgba() == room.rgba(), qPrintable(describe(picture.pixelColor(corner))));
        QVERIFY2(roomPixels > (square.width() + 40) * (square.height() + 40) / 2, qPrintable(QString::number(roomPixels)));
    }

    // A bubble of the pet's command menu, landed: at rest a small dark translucent disc under its
    // icon, nothing far outside it; hovered, a white capsule that makes room for its label.
    void commandMenuBubbleAtRestAndHovered()
    {
        X11Desktop desktop;
        QVERIFY(desktop.isOpen());
        QQmlComponent component(m_engine.get());
        component.setData(R"(
            import QtQuick
            import Pawsel.Client
            Window {
                width: 240; height: 160; color: "transparent"; visible: true
                QtObject {
                    id: menu
                    readonly property var items: [{ id: "sit", label: "坐下", x: 0, y: 0, size: 56, edge: "right" }]
                    readonly property real entranceProgress: 1
                    readonly property int availabilityRevision: 0
                    readonly property string iconSet: "cat"
                    signal command(string skill)
                    function reveal(index, progress) { return 1 }
                    function flightPoint(index, reveal) { return Qt.point(100, 80) }
                    function bubbleUsable(skill) { return true }
                    function opensLeft(index) { return false }
                    function close() {}
                }
                SkillMenuBubble { objectName: "bubble"; menu: menu; index: 0 }
            })",
                          QUrl());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QQuickWindow *window = m_window.get();
        QObject *bubble = window->findChild<QObject *>(QStringLiteral("bubble"));
        QVERIFY(bubble);
        desktop.movePointer(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(window) && waitForSwap(window));

        // At rest: the disc of 56 around (100, 80), the icon over its middle third.
        QImage grab = window->grabWindow();
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            grab.save(QDir::temp().filePath(QStringLiteral("command-bubble.png")));
        for (const QPoint p : {QPoint(76, 80), QPoint(100, 56), QPoint(100, 104)}) {
            const QColor c = grab.pixelColor(p);
            QVERIFY2(c.alpha() > 50 && c.alpha() < 80 && c.lightness() < 30, qPrintable(describe(c)));
        }
        for (const QPoint p : {QPoint(60, 80), QPoint(100, 40), QPoint(145, 80)})
            QVERIFY2(grab.pixelColor(p).alpha() < 8, qPrintable(describe(grab.pixelColor(p))));

        // Hovered: 120 by 60 from the disc's left edge, white and opaque to its right end.
        desktop.movePointer(window->position() + QPoint(100, 80));
        QTRY_VERIFY(bubble->property("expanded").toBool());
        QTRY_COMPARE(bubble->property("width").toReal(), 120.0);
        QVERIFY(waitForSwap(window));
        grab = window->grabWindow();
        for (const QPoint p : {QPoint(76, 80), QPoint(150, 56), QPoint(177, 80)}) {
            const QColor c = grab.pixelColor(p);
            QVERIFY2(c.alpha() > 240 && c.lightness() > 240, qPrintable(describe(c)));
        }
        QVERIFY2(grab.pixelColor(225, 80).alpha() < 8, qPrintable(describe(grab.pixelColor(225, 80))));
    }
};

QTEST_MAIN(DesktopViewsDrawnTest)
#include "tst_desktop_views_drawn.moc"
