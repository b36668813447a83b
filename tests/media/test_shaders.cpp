/*
 * Checks that baked shader packs load as valid QShader objects with the expected stage, the
 * expected target languages and the scene graph's matrix and opacity at the head of their first
 * uniform block. It then loads QML probe scenes into transparent QQuickViews and reads pixels from
 * window grabs to check clip compositing, outlines, several effects and mesh bending. Input
 * pictures are drawn in code and saved to temporary directories. The video clip path comes from
 * fixtureClip. initTestCase must run before any view exists, so that every window gets an alpha
 * channel and clear pixels read back with zero alpha.
 */
#include "MediaFixtures.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QtTest>
#include <QtGui/private/qshader_p.h>

class ShadersTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the test functions, so every QQuickView created later
    // inherits an 8-bit alpha buffer; without it the transparent window colour could read back
    // opaque and every alpha check would fail.
    void initTestCase()
    {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setAlphaBufferSize(8);
        QSurfaceFormat::setDefaultFormat(format);
    }

    // Builds 14 rows: six effect fragment shaders, the wand vertex shader, six video fragment
    // variants and the video vertex shader; the stage is stored as an int so it can be compared
    // directly with the loaded shader's stage.
    void packsAreBaked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stage");
        for (const char *name : {"mixed_alpha.frag", "alpha_outline.frag", "cat_wand_elastic.frag", "bubble_merge.frag",
                                 "skill_menu_edge.frag", "account_ambient.frag"})
            QTest::newRow(name) << QString::fromLatin1(name) << int(QShader::FragmentStage);
        QTest::newRow("cat_wand_elastic.vert") << QStringLiteral("cat_wand_elastic.vert") << int(QShader::VertexStage);
        // The video compositor's fragment stage for each plane layout, with and without the matte.
        for (int planes = 1; planes <= 3; ++planes) {
            for (int matte = 0; matte <= 1; ++matte) {
                // For example, planes 2 with matte 1 gives "mixed_video_2_1.frag"; the nested
                // loops cover plane counts 1 to 3, each with and without the matte.
                const QString name = QStringLiteral("mixed_video_%1_%2.frag").arg(planes).arg(matte);
                QTest::newRow(qPrintable(name)) << name << int(QShader::FragmentStage);
            }
        }
        QTest::newRow("mixed_video.vert") << QStringLiteral("mixed_video.vert") << int(QShader::VertexStage);
    }
    void packsAreBaked()
    {
        QFETCH(QString, name);
        QFETCH(int, stage);
        // Each pack is read from the resource path ":/shaders/<name>.qsb", so a missing pack makes
        // open() fail before deserialization.
        QFile file(":/shaders/" + name + ".qsb");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QShader shader = QShader::fromSerialized(file.readAll());
        QVERIFY(shader.isValid());
        QCOMPARE(int(shader.stage()), stage);
        // The pack must carry all six targets: SPIR-V 100, GLSL ES 100, GLSL 120 and 150, HLSL 5.0
        // and MSL 1.2. The failure message names the first key that is absent.
        for (const QShaderKey &key : {QShaderKey(QShader::SpirvShader, QShaderVersion(100)),
                                      QShaderKey(QShader::GlslShader, QShaderVersion(100, QShaderVersion::GlslEs)),
                                      QShaderKey(QShader::GlslShader, QShaderVersion(120)),
                                      QShaderKey(QShader::GlslShader, QShaderVersion(150)),
                                      QShaderKey(QShader::HlslShader, QShaderVersion(50)),
                                      QShaderKey(QShader::MslShader, QShaderVersion(12))})
            QVERIFY2(shader.availableShaders().contains(key), qPrintable(QDebug::toString(key)));
        // Every uniform block starts with the scene graph's matrix and opacity.
        const QShaderDescription desc = shader.description();
        // The block list is checked first because first() needs a non-empty list; the two at()
        // calls also need at least two members in that block.
        QVERIFY(!desc.uniformBlocks().isEmpty());
        const auto members = desc.uniformBlocks().first().members;
        QCOMPARE(members.at(0).name, QByteArray("qt_Matrix"));
        QCOMPARE(members.at(1).name, QByteArray("qt_Opacity"));
    }

    // The clip's opaque block lies in the top-left quarter (x 16..63, y 24..71 of 160 x 160).
    void mixedAlphaComposesTheClip_data()
    {
        QTest::addColumn<double>("mirror");
        QTest::addColumn<QPoint>("inside");
        QTest::addColumn<QPoint>("outside");
        // Mirroring swaps which side of the 160 px window holds the block, so the inside and
        // outside points trade places: 40 maps to 160 − 40 = 120.
        QTest::newRow("as is") << 0.0 << QPoint(40, 48) << QPoint(120, 48);
        QTest::newRow("mirrored") << 1.0 << QPoint(120, 48) << QPoint(40, 48);
    }
    void mixedAlphaComposesTheClip()
    {
        QFETCH(double, mirror);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, outside);
        QQuickView view;
        view.setColor(Qt::transparent);
        view.setInitialProperties({{"clip", QUrl::fromLocalFile(fixtureClip("offcentre.mp4"))}, {"mirror", mirror}});
        view.setSource(QUrl("qrc:/media-test/MixedAlphaProbe.qml"));
        QCOMPARE(view.status(), QQuickView::Ready);
        // Accepts either the window's own format or the default format set in initTestCase as
        // proof that alpha was requested.
        QVERIFY(view.format().alphaBufferSize() >= 8 || QSurfaceFormat::defaultFormat().alphaBufferSize() == 8);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QImage grab;
        QElapsedTimer timer;
        timer.start();
        // Decoding is asynchronous, so the window is grabbed every 30 ms for up to 15 s and
        // polling stops at the first frame whose inside pixel is mostly opaque; a timeout leaves
        // the last grab for the checks below.
        while (timer.elapsed() < 15000) {
            grab = view.grabWindow();
            if (!grab.isNull() && qAlpha(grab.pixel(inside)) > 200)
                break;
            QTest::qWait(30);
        }
        QVERIFY(!grab.isNull());
        const QRgb in = grab.pixel(inside);
        QVERIFY2(qAlpha(in) > 200, qPrintable(QString::number(in, 16)));
        // The block must come out opaque and mostly red; the failure message prints the pixel as
        // hex ARGB.
        QVERIFY2(qRed(in) > 150 && qGreen(in) < 110 && qBlue(in) < 110, qPrintable(QString::number(in, 16)));
        // Video decoding rounds black to within a step or two of zero.
        QVERIFY2(qAlpha(grab.pixel(outside)) <= 3, qPrintable(QString::number(grab.pixel(outside), 16)));
        // These samples lie outside the block: the window centre and three corners must all be
        // transparent within the decoding tolerance.
        for (const QPoint p : {QPoint(80, 83), QPoint(5, 150), QPoint(155, 5), QPoint(150, 150)})
            QVERIFY2(qAlpha(grab.pixel(p)) <= 3, qPrintable(QDebug::toString(p)));
    }

    // A 40 x 40 picture with an opaque square at 10..29, outlined 6 px wide inside 9 px of
    // padding: the square covers window pixels 19..38.
    void outlineAroundTheShape_data()
    {
        QTest::addColumn<double>("exteriorOnly");
        QTest::addColumn<int>("insideAlpha");
        QTest::newRow("silhouette") << 0.0 << 255;
        QTest::newRow("exterior only") << 1.0 << 0;
    }
    void outlineAroundTheShape()
    {
        QFETCH(double, exteriorOnly);
        QFETCH(int, insideAlpha);
        QTemporaryDir dir;
        // The square spans picture pixels 10..29, and the 9 px padding shifts them to window
        // pixels 19..38.
        QImage picture(40, 40, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 30; ++x)
                picture.setPixelColor(x, y, QColor(30, 90, 200));
        QVERIFY(picture.save(dir.filePath("square.png")));

        QQuickView view;
        view.setColor(Qt::transparent);
        view.setInitialProperties({{"picture", QUrl::fromLocalFile(dir.filePath("square.png"))},
                                   {"exteriorOnly", exteriorOnly}});
        view.setSource(QUrl("qrc:/media-test/OutlineProbe.qml"));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QImage grab;
        // The comma expression grabs a new frame on every retry, so grab holds the frame that
        // passed, or the last one tried after 5 s.
        QTRY_VERIFY_WITH_TIMEOUT((grab = view.grabWindow(), qAlpha(grab.pixel(41, 28)) > 200), 5000);
        const QRgb rim = grab.pixel(41, 28); // 2.5 px outside the square's right edge
        QVERIFY2(qRed(rim) > 200 && qGreen(rim) > 200 && qBlue(rim) > 200, qPrintable(QString::number(rim, 16)));
        // Pixel (28, 28) lies inside the square: it is opaque for the silhouette row and clear
        // when only the exterior is outlined, within 3 steps.
        QVERIFY(qAbs(qAlpha(grab.pixel(28, 28)) - insideAlpha) <= 3);
        QCOMPARE(qAlpha(grab.pixel(2, 2)), 0);   // far from the shape
        // The square's right edge is at x = 39 and the rim ends 6 px further at 45, so x = 55 must
        // stay clear.
        QCOMPARE(qAlpha(grab.pixel(55, 28)), 0); // beyond the outline width
    }

    void effects_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QPoint>("point");
        // Values other than those handled by name in effects() fall to the final branch, which
        // checks for blue.
        QTest::addColumn<QString>("expected"); // "clear", "opaque-blue", "visible", "pink", "blue"
        // The wand picture: its left half opaque blue, its right half transparent.
        QTest::newRow("wand unbent keeps the picture") << "wand" << 0.0 << QPoint(30, 40) << "opaque-blue";
        QTest::newRow("wand unbent, clear half") << "wand" << 0.0 << QPoint(90, 40) << "clear";
        QTest::newRow("bubble centre") << "bubble" << 0.0 << QPoint(60, 40) << "visible";
        QTest::newRow("bubble corner") << "bubble" << 0.0 << QPoint(2, 2) << "clear";
        // The same point is clear for amount 0.01 and drawn for amount 10, so the droplet's
        // appearance depends on amount.
        QTest::newRow("tiny droplet not drawn") << "bubble" << 0.01 << QPoint(104, 40) << "clear";
        QTest::newRow("droplet drawn") << "bubble" << 10.0 << QPoint(104, 40) << "visible";
        // Capsule 80 x 40 inside 24 px of padding; (64, 71) lies 7.5 px below its lower edge.
        QTest::newRow("menu capsule body") << "menu" << 0.0 << QPoint(64, 44) << "visible";
        QTest::newRow("menu without glow") << "menu" << 0.0 << QPoint(64, 71) << "clear";
        QTest::newRow("menu with glow") << "menu" << 1.0 << QPoint(64, 71) << "glow";
        QTest::newRow("ambient pink top left") << "ambient" << 0.0 << QPoint(8, 6) << "pink";
        QTest::newRow("ambient blue bottom right") << "ambient" << 0.0 << QPoint(112, 74) << "blue";
    }
    void effects()
    {
        QFETCH(QString, mode);
        QFETCH(double, amount);
        QFETCH(QPoint, point);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // Only columns 0..59 are filled, which makes the wand picture's left half opaque blue and
        // its right half transparent.
        QImage picture(120, 80, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 60; ++x)
                picture.setPixelColor(x, y, QColor(20, 40, 220));
        QVERIFY(picture.save(dir.filePath("wand.png")));

        QQuickView view;
        view.setColor(Qt::transparent);
        view.setInitialProperties({{"mode", mode}, {"amount", amount},
                                   {"picture", QUrl::fromLocalFile(dir.filePath("wand.png"))}});
        view.setSource(QUrl("qrc:/media-test/EffectProbe.qml"));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The scene is read after a fixed 100 ms wait with a single grab; effects() does not poll
        // as the video test does.
        QTest::qWait(100);
        const QRgb px = view.grabWindow().pixel(point);
        const QString text = QString::number(px, 16);
        if (expected == "clear")
            QVERIFY2(qAlpha(px) == 0, qPrintable(text));
        else if (expected == "opaque-blue")
            QVERIFY2(qAlpha(px) > 250 && qBlue(px) > 200 && qRed(px) < 40, qPrintable(text));
        else if (expected == "visible")
            QVERIFY2(qAlpha(px) > 30, qPrintable(text));
        else if (expected == "glow")
            QVERIFY2(qAlpha(px) >= 8 && qAlpha(px) < 60 && qRed(px) == qBlue(px), qPrintable(text));
        else if (expected == "pink")
            QVERIFY2(qAlpha(px) > 60 && qRed(px) > qBlue(px), qPrintable(text));
        else
            QVERIFY2(qAlpha(px) > 60 && qBlue(px) > qRed(px), qPrintable(text));
    }

    void wandBends()
    {
        QTemporaryDir dir;
        QImage picture(120, 80, QImage::Format_ARGB32);
        // Here the whole picture is opaque, so any transparent pixel in a grab can only come from
        // the mesh moving.
        picture.fill(QColor(20, 40, 220));
        QVERIFY(picture.save(dir.filePath("wand.png")));
        QImage grabs[2];
        for (int i = 0; i < 2; ++i) {
            // Each view is destroyed at the end of its iteration, so the two renders run one after
            // the other, with amount 0 and then 0.15.
            QQuickView view;
            view.setColor(Qt::transparent);
            view.setInitialProperties({{"mode", "wand"}, {"amount", i == 0 ? 0.0 : 0.15},
                                       {"picture", QUrl::fromLocalFile(dir.filePath("wand.png"))}});
            view.setSource(QUrl("qrc:/media-test/EffectProbe.qml"));
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QTest::qWait(100);
            grabs[i] = view.grabWindow();
        }
        // Unbent, the picture fills the window; bent, the mesh moves and uncovers some pixels.
        int uncovered[2] = {0, 0};
        // Counts fully transparent pixels over the 120 × 80 area; the bool comparison adds 1 for
        // each such pixel.
        for (int i = 0; i < 2; ++i)
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 120; ++x)
                    uncovered[i] += qAlpha(grabs[i].pixel(x, y)) == 0;
        QCOMPARE(uncovered[0], 0);
        // At least 51 of the 9600 pixels must be uncovered once the mesh bends.
        QVERIFY(uncovered[1] > 50);
    }
};

// Supplies main(), which creates the application and runs every private slot in order. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ShadersTest)
#include "test_shaders.moc"
