// What the generation page puts on screen under Xvfb: the empty photo slots' dashed outline over
// their diagonal gradient, the recognizing view's dot pattern, the photo frame's shadow, the tips'
// preview pictures, and the failed view's photo with its rounded corners (blurred for a photo
// in which nothing was recognised) and the generating view's orb while its loading clip plays, on
// the OpenGL renderer and on the software renderer; the completed view's emoji in colour.
#include "PetViewRegistration.h"

#include <FrameCounter.h>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

QString describe(QColor c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// An item by object name among the visual children (delegates of repeaters included).
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

bool isWhite(QColor c)
{
    return c.red() >= 250 && c.green() >= 250 && c.blue() >= 250;
}

} // namespace

class GenerationViewsDrawnTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QObject *m_generation = nullptr;
    QQuickItem *m_page = nullptr;

    QObject *singleton(const char *name)
    {
        QQmlComponent component(m_engine.get());
        component.setData(QByteArray("import QtQml\nimport Pawsel.Application\nQtObject { property var it: ")
                              + name + " }",
                          QUrl());
        std::unique_ptr<QObject> holder(component.create());
        return holder ? holder->property("it").value<QObject *>() : nullptr;
    }

    // A picture file for the photo slots.
    QUrl picture(const QString &name, const std::function<void(QPainter &, QSize)> &draw)
    {
        QImage image(320, 427, QImage::Format_RGB32);
        QPainter painter(&image);
        draw(painter, image.size());
        painter.end();
        const QString path = m_dir.filePath(name);
        image.save(path);
        return QUrl::fromLocalFile(path);
    }

    QImage grabNow()
    {
        FrameCounter swapped(m_window.get());
        m_window->update();
        swapped.wait(5000);
        const QImage grab = m_window->grabWindow();
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            grab.save(QDir::temp().filePath(QStringLiteral("generation-%1-%2.png")
                                                .arg(m_generation->property("phase").toInt())
                                                .arg(QString::fromLatin1(QTest::currentDataTag()))));
        return grab;
    }

    // Whether every image of the page has finished loading.
    bool imagesReady() const
    {
        const QList<QQuickItem *> items = m_page->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            const QVariant status = item->property("status");
            if (item->isVisible() && status.isValid() && item->inherits("QQuickImageBase") && status.toInt() == 2)
                return false;
        }
        return true;
    }

    void showPhase(int phase, int failureKind = 0)
    {
        m_generation->setProperty("failureKind", failureKind);
        m_generation->setProperty("phase", phase);
        QTRY_VERIFY(imagesReady());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        registerPetViewStandIns();
    }

    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Pawsel.Client\n"
                          "Window { width: 960; height: 640; color: \"white\"; visible: true\n"
                          "  PetGenerationPage { objectName: \"page\"; anchors.fill: parent } }",
                          QUrl());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_page = m_window->findChild<QQuickItem *>(QStringLiteral("page"));
        QVERIFY(m_page);
        m_generation = singleton("Generation");
        QVERIFY(m_generation);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        if (m_generation)
            m_generation->setProperty("phase", 0);
        m_window.reset();
        m_engine.reset();
    }

    // An empty slot: dashes and gaps of 4 units along its edge, over a gradient from pink at the
    // top to light blue at the bottom; hovering it darkens the outline.
    void emptySlotsDrawDashesOverTheGradient_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("main") << QStringLiteral("mainSlot") << QRect(161, 153, 319, 213);
        QTest::newRow("reference") << QStringLiteral("referenceSlot0") << QRect(161, 431, 101, 150);
    }

    void emptySlotsDrawDashesOverTheGradient()
    {
        QFETCH(QString, slot);
        QFETCH(QRect, rect);
        showPhase(0);
        QImage grab = grabNow();
        // Along the top edge, between the rounded corners: runs of outline and of gradient.
        const auto dashes = [&](const QImage &image, int *darkest) {
            QList<int> runs;
            int run = 0;
            bool inDash = false;
            *darkest = 255;
            for (int x = rect.left() + 18; x < rect.right() - 18; ++x) {
                const QColor c = image.pixelColor(x, rect.top());
                const bool dash = c.lightness() < 228;
                *darkest = qMin(*darkest, c.lightness());
                if (dash != inDash && run > 0) {
                    // The first run may begin mid-dash: only whole dashes count.
                    if (inDash && x - run > rect.left() + 18)
                        runs.append(run);
                    run = 0;
                }
                inDash = dash;
                ++run;
            }
            return runs;
        };
        int darkest = 0;
        const QList<int> runs = dashes(grab, &darkest);
        const int span = rect.width() - 36;
        QVERIFY2(runs.size() >= span / 8 - 2 && runs.size() <= span / 8 + 2, qPrintable(QString::number(runs.size())));
        for (int length : runs)
            QVERIFY2(length >= 3 && length <= 5, qPrintable(QString::number(length)));
        // Pink near the top, light blue near the bottom, white between.
        const QColor top = grab.pixelColor(rect.left() + rect.width() / 3, rect.top() + 6);
        const QColor bottom = grab.pixelColor(rect.left() + rect.width() * 2 / 3, rect.bottom() - 6);
        QVERIFY2(top.red() > top.blue() + 6, qPrintable(describe(top)));
        QVERIFY2(bottom.blue() > bottom.red() + 6, qPrintable(describe(bottom)));

        // Hovered: the outline darkens (animated over 160 ms).
        QQuickItem *card = findItem(m_page, slot);
        QVERIFY(card);
        QTest::mouseMove(m_window.get(), card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        QTRY_VERIFY(card->property("hovered").toBool());
        QTest::qWait(300);
        int hoveredDarkest = 0;
        dashes(grabNow(), &hoveredDarkest);
        QVERIFY2(hoveredDarkest < darkest - 20, qPrintable(QStringLiteral("%1 %2").arg(hoveredDarkest).arg(darkest)));
    }

    // Over a dark photo, white dots that grow brighter towards the bottom; the frame's shadow
    // darkens the white page around the frame and fades out within 20 units.
    void recognizingDotsAndFrameShadow()
    {
        const QUrl dark = picture(QStringLiteral("dark.png"), [](QPainter &p, QSize s) {
            p.fillRect(QRect(QPoint(), s), QColor(30, 30, 60));
        });
        m_page->setProperty("selectedImage", dark);
        showPhase(1);
        const QImage grab = grabNow();
        const auto brightness = [&](int top, int bottom) {
            int bright = 0;
            qint64 sum = 0;
            for (int y = top; y < bottom; ++y) {
                for (int x = 150; x < 445; ++x) {
                    const int l = grab.pixelColor(x, y).lightness();
                    bright += l > 80 ? 1 : 0;
                    sum += l;
                }
            }
            return std::make_pair(bright, sum);
        };
        const auto upper = brightness(120, 180);
        const auto lower = brightness(460, 520);
        QVERIFY2(upper.first > 100, qPrintable(QString::number(upper.first)));
        QVERIFY2(lower.second > upper.second, qPrintable(QStringLiteral("%1 %2").arg(lower.second).arg(upper.second)));

        showPhase(3);
        const QImage recognized = grabNow();
        const QColor near = recognized.pixelColor(131, 320);
        const QColor far = recognized.pixelColor(110, 320);
        QVERIFY2(!isWhite(near) && near.lightness() > 200, qPrintable(describe(near)));
        QVERIFY2(isWhite(far), qPrintable(describe(far)));
        QVERIFY2(!isWhite(recognized.pixelColor(297, 540)), qPrintable(describe(recognized.pixelColor(297, 540))));
    }

    // Each tip shows its preview picture below its text.
    void tipsShowTheirPreviews()
    {
        showPhase(4);
        const QImage grab = grabNow();
        for (int tip = 0; tip < 3; ++tip) {
            const QRect preview(84 + 24 + tip * 252 + 14, 258 + 50 + 261 - 14 - 135, 212, 135);
            QSet<QRgb> colours;
            for (int y = preview.top() + 4; y < preview.bottom() - 4; y += 2) {
                for (int x = preview.left() + 4; x < preview.right() - 4; x += 2)
                    colours.insert(grab.pixel(x, y));
            }
            QVERIFY2(colours.size() > 40, qPrintable(QStringLiteral("tip %1: %2 colours").arg(tip).arg(colours.size())));
        }
    }

    // The failed view's photo: rounded corners on the white page, sharp for an unsupported
    // animal, blurred when nothing was recognised; the same on either renderer.
    void failedViewPhoto_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("blurred");
        QTest::newRow("unsupported") << 1 << false;
        QTest::newRow("unrecognised") << 2 << true;
    }

    void failedViewPhoto()
    {
        QFETCH(int, kind);
        QFETCH(bool, blurred);
        const QUrl checks = picture(QStringLiteral("checks.png"), [](QPainter &p, QSize s) {
            for (int y = 0; y < s.height(); y += 8) {
                for (int x = 0; x < s.width(); x += 8)
                    p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? Qt::black : QColor(200, 30, 30));
            }
        });
        m_page->setProperty("selectedImage", checks);
        showPhase(6, kind);
        if (qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software"))
            QVERIFY(m_page->property("softwareFailurePhotoFallback").toBool());
        QTest::qWait(100);
        const QImage grab = grabNow();
        // Corners of the 320 x 427 frame at (137.5, 106.5): white at the very corner, photo a
        // little further in (inside the radius-24 quarter circle).
        const QRectF frame(137.5, 106.5, 320, 427);
        const QList<QPointF> corners{frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft()};
        for (const QPointF corner : corners) {
            const QPointF inward((corner.x() < frame.center().x()) ? 1 : -1, (corner.y() < frame.center().y()) ? 1 : -1);
            const QColor outside = grab.pixelColor((corner + inward * 3).toPoint());
            const QColor inside = grab.pixelColor((corner + inward * 14).toPoint());
            // The very corner shows the page (or the frame's shadow on it), not the photo.
            QVERIFY2(outside.lightness() > 170, qPrintable(describe(outside)));
            QVERIFY2(inside.lightness() < 150, qPrintable(describe(inside)));
        }
        // Sharp checks keep their two colours; a blurred photo mixes them.
        int mixed = 0;
        int total = 0;
        for (int y = 200; y < 440; y += 3) {
            for (int x = 180; x < 420; x += 3) {
                const QColor c = grab.pixelColor(x, y);
                const bool red = c.red() > 170 && c.green() < 70;
                const bool black = c.red() < 40;
                mixed += (red || black) ? 0 : 1;
                ++total;
            }
        }
        if (blurred)
            QVERIFY2(mixed > total / 2, qPrintable(QStringLiteral("%1 of %2").arg(mixed).arg(total)));
        else
            QVERIFY2(mixed < total / 3, qPrintable(QStringLiteral("%1 of %2").arg(mixed).arg(total)));
    }

    // While the loading clip plays, the orb shows a picture: the clip, or the still picture where
    // the renderer draws neither the clip nor its mask.
    void generatingOrbShowsAPicture()
    {
        QObject *controller = singleton("AppController");
        QVERIFY(controller);
        controller->setProperty("generationLoadingVideoSource",
                                QUrl::fromLocalFile(QStringLiteral(HOVERKIN_QML_TEST_CLIP_DIR "/stall.mp4")));
        showPhase(4);
        QQuickItem *orb = findItem(m_page, QStringLiteral("stillOrb"));
        QVERIFY(orb);
        const QPoint middle = orb->mapToScene(QPointF(38, 38)).toPoint();
        QImage grab;
        QTRY_VERIFY2_WITH_TIMEOUT((grab = grabNow(), !isWhite(grab.pixelColor(middle))),
                                  qPrintable(describe(grab.pixelColor(middle))), 10000);
        controller->setProperty("generationLoadingVideoSource", QUrl());
    }

    // The completed view's emoji come from the colour emoji font through font fallback: the
    // heading's "🎉" and the stand-in "🐾" are drawn in colour where an empty box would show
    // only the text's own colour (black, grey). The skill panel's "👍" resolves the same way.
    void completedViewDrawsItsEmoji()
    {
        for (const QString &text : {QStringLiteral("🎉 宠物形象生成完成！"), QStringLiteral("🐾"), QStringLiteral("真棒！👍")}) {
            QTextLayout layout(text, QGuiApplication::font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            bool emoji = false;
            for (const QGlyphRun &run : layout.glyphRuns()) {
                QVERIFY2(!run.glyphIndexes().contains(0), qPrintable(text + u' ' + run.rawFont().familyName()));
                emoji = emoji || run.rawFont().familyName().contains(QLatin1String("Emoji"));
            }
            QVERIFY2(emoji, qPrintable(text));
        }

        showPhase(5);
        const QImage grab = grabNow();
        // Pixels of a solid strong colour in a box of the window: strongly coloured, and so is the
        // next pixel to the right, in about the same hue. The text's own edges may be drawn with
        // coloured fringes (subpixel smoothing), which change hue from one pixel to the next.
        const auto colourful = [&](const QRectF &box) {
            int count = 0;
            const QRect area = box.toAlignedRect().intersected(grab.rect().adjusted(0, 0, -1, 0));
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = grab.pixelColor(x, y);
                    const QColor next = grab.pixelColor(x + 1, y);
                    const bool strong = c.hsvSaturation() > 100 && c.value() > 80;
                    const bool nextStrong = next.hsvSaturation() > 100 && next.value() > 80;
                    const int hueGap = qAbs(c.hsvHue() - next.hsvHue());
                    count += strong && nextStrong && qMin(hueGap, 360 - hueGap) < 20 ? 1 : 0;
                }
            }
            return count;
        };
        QQuickItem *heading = nullptr;
        QQuickItem *paw = nullptr;
        const QList<QQuickItem *> items = m_page->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            const QString text = item->property("text").toString();
            heading = text.startsWith(QStringLiteral("🎉")) ? item : heading;
            paw = text == QStringLiteral("🐾") ? item : paw;
        }
        QVERIFY(heading && heading->isVisible() && paw && paw->isVisible());
        // The heading's first glyph (24 pixels high, about as wide) against the rest of its line.
        const QRectF line = heading->mapRectToScene(QRectF(0, 0, heading->width(), heading->height()));
        const int emoji = colourful(QRectF(line.left(), line.top(), 30, line.height()));
        QVERIFY2(emoji > 60, qPrintable(QString::number(emoji)));
        for (double x = line.left() + 32; x + 30 <= line.right(); x += 30) {
            const int text = colourful(QRectF(x, line.top(), 30, line.height()));
            QVERIFY2(text * 4 < emoji, qPrintable(QStringLiteral("%1 at %2, emoji %3").arg(text).arg(x).arg(emoji)));
        }
        const int pawPixels = colourful(paw->mapRectToScene(QRectF(0, 0, paw->width(), paw->height())));
        QVERIFY2(pawPixels > 200, qPrintable(QString::number(pawPixels)));
    }

    // The failed view and the orb as the software renderer draws them: run in a process of its own.
    void failedViewPhotoOnTheSoftwareRenderer() { runOnTheSoftwareRenderer("failedViewPhoto", "unrecognised"); }
    void generatingOrbOnTheSoftwareRenderer() { runOnTheSoftwareRenderer("generatingOrbShowsAPicture"); }

private:
    void runOnTheSoftwareRenderer(const char *function, const char *dataTag = nullptr)
    {
        if (qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software"))
            QSKIP("this process is the software renderer's run");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QByteArray pass = QByteArray("PASS   : GenerationViewsDrawnTest::") + function;
        if (dataTag)
            pass += QByteArray("(") + dataTag + ')';
        QVERIFY2(output.contains(pass), output.constData());
    }
};

QTEST_MAIN(GenerationViewsDrawnTest)
#include "tst_generation_views_drawn.moc"
