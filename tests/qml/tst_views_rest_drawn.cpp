// The views at rest under Xvfb: an animated view stops when its window hides or is minimised and
// draws nothing there, on a CPU rasterizer the ambient glow is the fixed gradient without a
// shader and without an animation, a drop shadow is not even created and the room's furniture is
// copied from cached pictures of the boxes it paints (drawn as without them), and the breath fog
// draws once per visible step of its fade.
#include <media/FrisbeeAlphaHitMask.h>
#include <qml/RenderingEnvironment.h>
#include <qml/WindowExposure.h>

#include <FrameSettle.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

int shaderEffects(const QQuickItem *root)
{
    int count = 0;
    for (const QQuickItem *item : root->findChildren<QQuickItem *>()) {
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickShaderEffect"))
            ++count;
    }
    return count;
}

} // namespace

class ViewsRestDrawnTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_glow = nullptr;

    // A view of the module filling a shown window, created with the given OpenGL renderer name.
    void showView(const QString &view, const QString &renderer, const QSize &size = QSize(480, 320))
    {
        RenderingEnvironment::setOpenGlRenderer(renderer);
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(size);
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/%1.qml").arg(view)));
        m_glow = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(m_glow, qPrintable(component.errorString()));
        m_glow->setParentItem(m_window->contentItem());
        m_glow->setSize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // An ambient glow filling a shown window, created with the given OpenGL renderer name.
    void showGlow(const QString &renderer) { showView(QStringLiteral("AmbientGlowBackground"), renderer); }

    qreal phase() const { return m_glow->property("ambientGlowPhase").toReal(); }

    // True when the phase moves within the given time.
    bool phaseMoves(int withinMs)
    {
        const qreal start = phase();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < withinMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!qFuzzyCompare(1 + phase(), 1 + start))
                return true;
        }
        return false;
    }

private slots:
    void cleanup()
    {
        delete m_glow;
        m_glow = nullptr;
        m_window.reset();
        m_engine.reset();
        RenderingEnvironment::setOpenGlRenderer(QString());
    }

    void rasterizerNames_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QStringLiteral("softpipe") << true;
        QTest::newRow("upper case") << QStringLiteral("LLVMPIPE") << true;
        QTest::newRow("hardware") << QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("virtual GPU") << QStringLiteral("virgl (AMD Radeon RX 6600)") << false;
        QTest::newRow("unknown") << QString() << false;
    }

    void rasterizerNames()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(RenderingEnvironment::isSoftwareRasterizer(renderer), software);
        RenderingEnvironment::setOpenGlRenderer(renderer);
        QCOMPARE(RenderingEnvironment().softwareRasterizer(), software);

        // Only a CPU rasterizer draws without a depth and a stencil buffer, and the user's own
        // choice of each stays.
        for (const char *name : {"QSG_NO_DEPTH_BUFFER", "QSG_NO_STENCIL_BUFFER"}) {
            qunsetenv("QSG_NO_DEPTH_BUFFER");
            qunsetenv("QSG_NO_STENCIL_BUFFER");
            RenderingEnvironment::dropDepthBufferOnSoftwareRasterizer(renderer);
            QCOMPARE(qEnvironmentVariableIsSet(name), software);
            qunsetenv("QSG_NO_DEPTH_BUFFER");
            qunsetenv("QSG_NO_STENCIL_BUFFER");
            qputenv(name, "");
            RenderingEnvironment::dropDepthBufferOnSoftwareRasterizer(renderer);
            QCOMPARE(qgetenv(name), QByteArray());
        }
        qunsetenv("QSG_NO_DEPTH_BUFFER");
        qunsetenv("QSG_NO_STENCIL_BUFFER");
    }

    // The rasterizer's thread count is set for the program where the user set none (none is a
    // count too); a negative count sets nothing.
    void rasterizerThreads()
    {
        const QByteArray saved = qgetenv("LP_NUM_THREADS");
        const bool wasSet = qEnvironmentVariableIsSet("LP_NUM_THREADS");
        qunsetenv("LP_NUM_THREADS");
        RenderingEnvironment::limitSoftwareRasterizerThreads(-1);
        QVERIFY(!qEnvironmentVariableIsSet("LP_NUM_THREADS"));
        RenderingEnvironment::limitSoftwareRasterizerThreads(RenderingEnvironment::ProgramRasterizerThreads);
        QCOMPARE(qgetenv("LP_NUM_THREADS"), QByteArray::number(RenderingEnvironment::ProgramRasterizerThreads));
        qputenv("LP_NUM_THREADS", "3");
        RenderingEnvironment::limitSoftwareRasterizerThreads(0);
        QCOMPARE(qgetenv("LP_NUM_THREADS"), QByteArray("3"));
        if (wasSet)
            qputenv("LP_NUM_THREADS", saved);
        else
            qunsetenv("LP_NUM_THREADS");
    }

    // The probe reads the driver this machine's X server offers (Mesa's, here).
    void probeNamesTheDriver()
    {
        const QString renderer = RenderingEnvironment::probeOpenGlRenderer();
        if (renderer.isEmpty())
            QSKIP("no OpenGL context on this display");
        QVERIFY2(RenderingEnvironment::isSoftwareRasterizer(renderer), qPrintable(renderer));
    }

    // The attached exposure follows the window: shown, minimised, restored, hidden; an item moved
    // to another window follows it.
    void exposureFollowsTheWindow()
    {
        QQuickWindow window;
        window.resize(100, 100);
        QQuickItem item(window.contentItem());
        auto *exposure = WindowExposure::qmlAttachedProperties(&item);
        QVERIFY(!exposure->shown());
        QSignalSpy changes(exposure, &WindowExposure::shownChanged);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(exposure->shown());
        window.showMinimized();
        QTRY_VERIFY(!exposure->shown());
        window.showNormal();
        QTRY_VERIFY(exposure->shown());
        window.hide();
        QTRY_VERIFY(!exposure->shown());
        QCOMPARE(changes.count(), 4);

        QQuickWindow other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        item.setParentItem(other.contentItem());
        QTRY_VERIFY(exposure->shown());
        item.setParentItem(nullptr);
        QTRY_VERIFY(!exposure->shown());
    }

    // With a GPU the glow breathes while its window is on screen, and neither animates nor draws
    // while the window is minimised or hidden.
    void glowRestsWithItsWindow()
    {
        showGlow(QStringLiteral("Mesa Intel(R) UHD Graphics 620"));
        QCOMPARE(shaderEffects(m_glow), 1);
        QVERIFY(phaseMoves(3000));

        FrameCounter frames(m_window.get());
        m_window->showMinimized();
        QTRY_VERIFY(!WindowExposure::shownFor(m_window.get()));
        settleFrames(frames);
        QVERIFY(!phaseMoves(600));
        QCOMPARE(frames.count(), 0);

        m_window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(phaseMoves(3000));

        m_window->hide();
        settleFrames(frames);
        QVERIFY(!phaseMoves(600));
        QCOMPARE(frames.count(), 0);
    }

    // On a CPU rasterizer the glow is the fixed gradient: no shader, no animation, no new frames.
    void glowIsAFixedGradientOnACpuRasterizer()
    {
        showGlow(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"));
        QCOMPARE(shaderEffects(m_glow), 0);
        FrameCounter frames(m_window.get());
        settleFrames(frames);
        QVERIFY(!phaseMoves(800));
        QCOMPARE(frames.count(), 0);
        const QImage picture = m_window->grabWindow();
        // The gradient's pink left edge and blue right edge over the base colour.
        const QColor left = picture.pixelColor(2, picture.height() / 2);
        const QColor right = picture.pixelColor(picture.width() - 3, picture.height() / 2);
        QVERIFY2(left.red() > left.blue() && right.blue() > right.red(),
                 qPrintable(QStringLiteral("%1 %2").arg(left.name(), right.name())));
    }

    // On a CPU rasterizer each piece of the room's furniture is drawn once into a picture of the
    // box its shadow and artwork paint, copied pixel for pixel at each render, and wall and floor
    // are plain fills: the room looks as drawn directly (a level of rounding at most), at the
    // panel's size and at a size whose scale puts the furniture between pixels (the room's
    // origin on a pixel, as a cover of these sizes has it).
    void roomFurnitureFromCachedPicturesDrawsAsDirectly_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("panel") << QSize(960, 640);
        QTest::newRow("between pixels") << QSize(800, 600);
    }
    void roomFurnitureFromCachedPicturesDrawsAsDirectly()
    {
        QFETCH(QSize, size);
        qmlRegisterType<FrisbeeAlphaHitMask>("Pawsel.Application", 1, 0, "FrisbeeAlphaHitMask");
        const auto roomPicture = [&](const QString &renderer) {
            showView(QStringLiteral("PetRoomScene"), renderer, size);
            int layers = 0;
            for (const QQuickItem *item : m_glow->findChildren<QQuickItem *>()) {
                if (item->property("layer").value<QObject *>()
                    && item->property("layer").value<QObject *>()->property("enabled").toBool())
                    ++layers;
            }
            FrameCounter frames(m_window.get());
            settleFrames(frames);
            return std::pair(m_window->grabWindow(), layers);
        };
        const auto [cached, cachedLayers] = roomPicture(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"));
        const auto [direct, directLayers] = roomPicture(QStringLiteral("Mesa Intel(R) UHD Graphics 620"));
        QCOMPARE(cachedLayers, 2); // the bed and the bowl
        QCOMPARE(directLayers, 0);
        QCOMPARE(cached.size(), direct.size());
        int worst = 0;
        QPoint where;
        for (int y = 0; y < cached.height(); ++y) {
            for (int x = 0; x < cached.width(); ++x) {
                const QRgb a = cached.pixel(x, y);
                const QRgb b = direct.pixel(x, y);
                const int difference = std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)),
                                                 qAbs(qBlue(a) - qBlue(b))});
                if (difference > worst) {
                    worst = difference;
                    where = QPoint(x, y);
                }
            }
        }
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("%1 at (%2, %3)").arg(worst).arg(where.x()).arg(where.y())));
        // The furniture is there: the bowl's blue below the middle of the left half.
        bool blue = false;
        for (int y = cached.height() / 2; y < cached.height() && !blue; ++y) {
            const QColor c = cached.pixelColor(cached.width() / 5, y);
            blue = c.blue() > c.red() + 40;
        }
        QVERIFY(blue);
    }

    // The breath fog's window, once the approach clip has shown it in full, draws nothing while
    // the fog holds and one frame per step of opacity while it fades (ten steps here), not one at
    // every display refresh; it hides when the fog is spent.
    void fogDrawsOncePerVisibleStep()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/ScreenApproachFogWindow.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("contextKey"), QStringLiteral("user:pet")},
             {QStringLiteral("playbackId"), 4},
             {QStringLiteral("durationMs"), 4000},
             {QStringLiteral("sourceGeometry"), QRectF(120, 140, 200, 200)}}));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY2(window, qPrintable(component.errorString()));
        QObject *fog = window->property("effect").value<QObject *>();
        QVERIFY(fog);
        fog->setProperty("opacityStep", 0.1);
        fog->setProperty("holdDurationMs", 8000);
        fog->setProperty("fadeDurationMs", 1500);

        FrameCounter frames(window);
        window->setProperty("effectActive", true);
        window->setProperty("positionMs", 2400); // past the full-opacity point: the fog holds
        QCOMPARE(fog->property("phase").toString(), QStringLiteral("holding"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The fog's picture is read in the background: its arrival is drawn too.
        const auto pictures = window->findChildren<QQuickItem *>();
        const auto picture = std::find_if(pictures.begin(), pictures.end(),
                                          [](QQuickItem *item) { return item->inherits("QQuickImage"); });
        QVERIFY(picture != pictures.end());
        QTRY_COMPARE_WITH_TIMEOUT((*picture)->property("status").toInt(), 1, 10000); // Image.Ready
        // Decoded at the size it is drawn, and drawn.
        QCOMPARE((*picture)->implicitWidth(), 200.0);
        QCOMPARE((*picture)->property("paintedWidth").toReal(), 200.0);
        const QImage shown = window->grabWindow();
        QVERIFY(qAlpha(shown.pixel(shown.width() / 2, shown.height() / 2)) > 20);
        QTRY_VERIFY(!frames.isEmpty());
        settleFrames(frames, 1000);
        QCOMPARE(fog->property("phase").toString(), QStringLiteral("holding"));

        // Each frame counted with the phase it was shown in.
        QHash<QString, int> framesIn;
        connect(window, &QQuickWindow::frameSwapped, this, [&] { ++framesIn[fog->property("phase").toString()]; });
        QTRY_COMPARE_WITH_TIMEOUT(fog->property("phase").toString(), QStringLiteral("spent"), 20000);
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(framesIn.value(QStringLiteral("holding")), 0);
        const int fading = framesIn.value(QStringLiteral("fading")) + framesIn.value(QStringLiteral("spent"));
        QVERIFY2(fading >= 3 && fading <= 11, qPrintable(QString::number(fading)));
    }

    // On a CPU rasterizer, views that hold shader effects are compiled and created without the
    // effects' module and its run-time shader compiler ever being loaded. (Before any test here
    // draws such an effect with a GPU.)
    void effectsModuleStaysUnloadedOnACpuRasterizer()
    {
        const auto shaderCompilerLoaded = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6ShaderTools");
        };
        QVERIFY(!shaderCompilerLoaded());
        for (const QString &view : {QStringLiteral("CircularShadow"), QStringLiteral("GenerationRoundedPhoto")}) {
            showView(view, QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"), QSize(120, 120));
            QCOMPARE(shaderEffects(m_glow), 0);
            cleanup();
        }
        QVERIFY(!shaderCompilerLoaded());
    }

    // A drop shadow builds and compiles its shaders while it is created: with a GPU the circle is
    // drawn by its shadow effect; on a CPU rasterizer, where the plain white disc shows instead,
    // no effect is created at all.
    void shadowIsCreatedOnlyWhereDrawn_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("effect");
        QTest::newRow("GPU") << QStringLiteral("Mesa Intel(R) UHD Graphics 620") << true;
        QTest::newRow("llvmpipe") << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << false;
    }

    void shadowIsCreatedOnlyWhereDrawn()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, effect);
        showView(QStringLiteral("CircularShadow"), renderer, QSize(120, 120));
        QCOMPARE(shaderEffects(m_glow) > 0, effect);
        // The white circle shows either way, on a grey window: white in the middle, grey in a corner.
        m_window->setColor(QColor(0x80, 0x80, 0x80));
        const QImage picture = m_window->grabWindow();
        QCOMPARE(picture.pixelColor(60, 60), QColor(Qt::white));
        QCOMPARE(picture.pixelColor(3, 3), QColor(0x80, 0x80, 0x80));
        const auto children = m_glow->childItems();
        const bool discShown = std::any_of(children.begin(), children.end(), [](const QQuickItem *item) {
            return QByteArray(item->metaObject()->className()).startsWith("QQuickRectangle") && item->isVisible();
        });
        QCOMPARE(discShown, !effect);
    }

    // A layer's effect loaded by its address: with a GPU the rounded photo's layer is masked by
    // the opacity mask, which takes the layer's picture and the rounded shape; on a CPU rasterizer
    // the photo is clipped without any effect.
    void layerEffectLoadedOnlyWhereDrawn_data() { shadowIsCreatedOnlyWhereDrawn_data(); }

    void layerEffectLoadedOnlyWhereDrawn()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, effect);
        showView(QStringLiteral("GenerationRoundedPhoto"), renderer, QSize(120, 120));
        // A layer's effect is a child item of the layered item's parent, not a child object.
        const auto findMask = [](QQuickItem *root) {
            QList<QQuickItem *> items{root};
            for (int i = 0; i < items.size(); ++i) {
                if (QByteArray(items[i]->metaObject()->className()).startsWith("OpacityMaskEffect"))
                    return items[i];
                items += items[i]->childItems();
            }
            return static_cast<QQuickItem *>(nullptr);
        };
        QTRY_COMPARE(findMask(m_glow) != nullptr, effect);
        if (!effect)
            return;
        QQuickItem *mask = findMask(m_glow);
        QVERIFY(mask->property("source").value<QObject *>());
        QVERIFY(mask->property("maskSource").value<QObject *>());
        QCOMPARE(mask->size(), QSizeF(120, 120));
    }
};

QTEST_MAIN(ViewsRestDrawnTest)
#include "tst_views_rest_drawn.moc"
