// The pet window's video compositor on screen under Xvfb, fed with frames made here in each pixel
// layout a decoder hands over: the colour half's colour, the matte half's alpha (opaque where the
// matte is white, clear where it is black), mirroring, a picture scaled to another size, a clip
// without a matte, and a frame of another layout drawn by the same item afterwards.
#include <qml/MixedVideoCompositor.h>

#include <FrameCounter.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

#include <array>
#include <cstring>
#include <memory>

namespace {

struct Yuv
{
    int y, cb, cr;
};

// BT.601, video range: what the compositor takes for a standard-definition frame that names no
// colour space.
Yuv toYuv(QColor c)
{
    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    return {qRound(16 + 65.481 * r + 128.553 * g + 24.966 * b), qRound(128 - 37.797 * r - 74.203 * g + 112.0 * b),
            qRound(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

// A frame of the given layout: the colour in the left half (or all of it without a matte; a second
// colour, if given, in the lower right quarter of that), and in the right half a matte that is white over the given part of the half (by default its left
// half) and black elsewhere.
QVideoFrame makeFrame(QVideoFrameFormat::PixelFormat format, QSize size, QColor colour, bool matte,
                      QRegion white = QRegion(), QColor lowerRight = QColor())
{
    QVideoFrame frame(QVideoFrameFormat(size, format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const int colourWidth = matte ? size.width() / 2 : size.width();
    if (white.isEmpty())
        white = QRect(0, 0, colourWidth / 2, size.height());
    int y = 0;
    const auto matteWhite = [&](int x) { return white.contains(QPoint(x - colourWidth, y)); };
    if (format == QVideoFrameFormat::Format_RGBA8888) {
        for (y = 0; y < size.height(); ++y) {
            uchar *row = frame.bits(0) + y * frame.bytesPerLine(0);
            for (int x = 0; x < size.width(); ++x) {
                const QColor c = x < colourWidth ? colour : (matteWhite(x) ? QColor(Qt::white) : QColor(Qt::black));
                const uchar px[4] = {uchar(c.red()), uchar(c.green()), uchar(c.blue()), 255};
                std::memcpy(row + 4 * x, px, 4);
            }
        }
        frame.unmap();
        return frame;
    }
    const Yuv yuv = toYuv(colour);
    const Yuv second = toYuv(lowerRight.isValid() ? lowerRight : colour);
    // Which colour a point of the colour half has (in luma texels).
    const auto colourAt = [&](int x, int row) {
        return 2 * x >= colourWidth && 2 * row >= size.height() ? second : yuv;
    };
    for (y = 0; y < size.height(); ++y) {
        uchar *row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < size.width(); ++x)
            row[x] = uchar(x < colourWidth ? colourAt(x, y).y : (matteWhite(x) ? 235 : 16));
    }
    // The matte's chroma is neutral; the colour half's is the colour's.
    const auto chromaAt = [&](int x, bool cr) {
        return uchar(2 * x < colourWidth ? (cr ? colourAt(2 * x, 2 * y).cr : colourAt(2 * x, 2 * y).cb) : 128);
    };
    const int chromaWidth = (size.width() + 1) / 2;
    const int chromaHeight = (size.height() + 1) / 2;
    const bool planar = format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_YV12;
    for (y = 0; y < chromaHeight; ++y) {
        if (planar) {
            const bool crFirst = format == QVideoFrameFormat::Format_YV12;
            uchar *first = frame.bits(1) + y * frame.bytesPerLine(1);
            uchar *second = frame.bits(2) + y * frame.bytesPerLine(2);
            for (int x = 0; x < chromaWidth; ++x) {
                first[x] = chromaAt(x, crFirst);
                second[x] = chromaAt(x, !crFirst);
            }
        } else {
            const bool crFirst = format == QVideoFrameFormat::Format_NV21;
            uchar *row = frame.bits(1) + y * frame.bytesPerLine(1);
            for (int x = 0; x < chromaWidth; ++x) {
                row[2 * x] = chromaAt(x, crFirst);
                row[2 * x + 1] = chromaAt(x, !crFirst);
            }
        }
    }
    frame.unmap();
    return frame;
}

bool near(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

bool softwareRenderer()
{
    return qgetenv("QT_QUICK_BACKEND") == "software";
}

// Each case is drawn as the shader composes the picture and as the item composes it; on the
// software renderer, which has no shaders, the item always composes it.
struct Way
{
    const char *name;
    int composition;
};

QList<Way> ways()
{
    if (softwareRenderer())
        return {Way{"software: ", int(MixedVideoCompositor::Composition::Automatic)}};
    return {Way{"shader: ", int(MixedVideoCompositor::Composition::Shader)},
            Way{"item: ", int(MixedVideoCompositor::Composition::Item)}};
}

QString describe(QColor c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

class MixedVideoCompositorDrawnTest : public QObject
{
    Q_OBJECT

private:
    // Shows the frame in a fresh window with the compositor filling an item of the given size.
    bool show(const QVideoFrame &frame, QSize itemSize, bool sideBySide, bool mirrored)
    {
        m_window = std::make_unique<QQuickWindow>();
        m_window->setColor(Qt::transparent);
        m_window->resize(itemSize);
        m_sink = std::make_unique<QVideoSink>();
        m_compositor = new MixedVideoCompositor(m_window->contentItem());
        m_compositor->setSize(itemSize);
        m_compositor->setSideBySide(sideBySide);
        m_compositor->setMirrored(mirrored);
        m_compositor->setVideoSink(m_sink.get());
        m_compositor->setLive(true);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return false;
        return present(frame);
    }

    bool present(const QVideoFrame &frame)
    {
        const int taken = m_compositor->takenFrames();
        FrameCounter swapped(m_window.get());
        m_sink->setVideoFrame(frame);
        return QTest::qWaitFor([&] { return m_compositor->takenFrames() > taken; }, 5000) && swapped.wait(5000);
    }

    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QVideoSink> m_sink;
    MixedVideoCompositor *m_compositor = nullptr;

private slots:
    void initTestCase()
    {
        if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
            QSKIP("needs the OpenGL scene graph or the software renderer");
    }

    void cleanup()
    {
        MixedVideoCompositor::setComposition(MixedVideoCompositor::Composition::Automatic);
        m_window.reset();
        m_sink.reset();
        m_compositor = nullptr;
    }

    void drawsEveryLayout_data()
    {
        QTest::addColumn<int>("composition");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<QSize>("itemSize");
        QTest::addColumn<bool>("sideBySide");
        QTest::addColumn<bool>("mirrored");
        using F = QVideoFrameFormat;
        const QSize mixed(32, 16);
        const QSize plain(16, 16);
        for (const Way &way : ways()) {
            const int c = way.composition;
            // Side by side, a 32 x 16 frame drawn one to one into 16 x 16 (each pixel its own texel).
            QTest::addRow("%sthree planes", way.name) << c << int(F::Format_YUV420P) << mixed << QSize(16, 16) << true << false;
            QTest::addRow("%sthree planes, Cr first", way.name) << c << int(F::Format_YV12) << mixed << QSize(16, 16) << true << false;
            QTest::addRow("%sinterleaved chroma", way.name) << c << int(F::Format_NV12) << mixed << QSize(16, 16) << true << false;
            QTest::addRow("%sinterleaved chroma, Cr first", way.name) << c << int(F::Format_NV21) << mixed << QSize(16, 16) << true << false;
            QTest::addRow("%sRGBA", way.name) << c << int(F::Format_RGBA8888) << mixed << QSize(16, 16) << true << false;
            QTest::addRow("%smirrored", way.name) << c << int(F::Format_NV12) << mixed << QSize(16, 16) << true << true;
            // Scaled up: filtered, and still never blending the matte into the colour.
            QTest::addRow("%sscaled", way.name) << c << int(F::Format_YUV420P) << mixed << QSize(40, 40) << true << false;
            QTest::addRow("%sscaled RGBA, mirrored", way.name) << c << int(F::Format_RGBA8888) << mixed << QSize(40, 40) << true << true;
            // A clip without a matte is opaque throughout.
            QTest::addRow("%sno matte", way.name) << c << int(F::Format_YUV420P) << plain << QSize(16, 16) << false << false;
            QTest::addRow("%sno matte, interleaved", way.name) << c << int(F::Format_NV21) << plain << QSize(16, 16) << false << false;
            // Rows longer than the picture (40 pixels in rows of 48 bytes), read in place.
            QTest::addRow("%spadded rows", way.name) << c << int(F::Format_YUV420P) << QSize(40, 16) << QSize(20, 16) << true << false;
            QTest::addRow("%spadded rows, interleaved, mirrored", way.name)
                << c << int(F::Format_NV12) << QSize(40, 16) << QSize(20, 16) << true << true;
        }
    }
    void drawsEveryLayout()
    {
        QFETCH(int, composition);
        MixedVideoCompositor::setComposition(MixedVideoCompositor::Composition(composition));
        QFETCH(int, format);
        QFETCH(QSize, frameSize);
        QFETCH(QSize, itemSize);
        QFETCH(bool, sideBySide);
        QFETCH(bool, mirrored);
        const QColor colour(200, 60, 40);
        const auto pixelFormat = QVideoFrameFormat::PixelFormat(format);
        const QVideoFrame frame = makeFrame(pixelFormat, frameSize, colour, sideBySide);
        QVERIFY(frame.isValid());
        QVERIFY(show(frame, itemSize, sideBySide, mirrored));

        const QImage grab = m_window->grabWindow();
        QCOMPARE(grab.size(), itemSize * m_window->effectiveDevicePixelRatio());
        const int w = grab.width();
        const int h = grab.height();
        // The matte is white over the first half of the picture as the frame has it.
        const int opaqueX = mirrored ? w - 1 - w / 8 : w / 8;
        const int clearX = mirrored ? w / 8 : w - 1 - w / 8;
        for (int y : {0, h / 2, h - 1}) {
            const QColor drawn = grab.pixelColor(opaqueX, y);
            QVERIFY2(drawn.alpha() >= 250 && near(drawn, colour, 8), qPrintable(describe(drawn)));
            const QColor other = grab.pixelColor(clearX, y);
            if (sideBySide)
                QVERIFY2(other.alpha() <= 3, qPrintable(describe(other)));
            else
                QVERIFY2(other.alpha() >= 250 && near(other, colour, 8), qPrintable(describe(other)));
        }
        // Along the middle of the picture, no pixel of the opaque part takes anything of the
        // matte or of the frame's edges.
        const int opaqueFrom = mirrored || !sideBySide ? (sideBySide ? w / 2 + 2 : 0) : 0;
        const int opaqueTo = mirrored || !sideBySide ? w : w / 2 - 2;
        for (int x = opaqueFrom; x < opaqueTo; ++x) {
            const QColor drawn = grab.pixelColor(x, h / 2);
            QVERIFY2(drawn.alpha() >= 250 && near(drawn, colour, 8), qPrintable(QString::number(x) + describe(drawn)));
        }

        // The same item then takes a frame of another layout.
        const QColor next(40, 170, 90);
        const auto nextFormat = pixelFormat == QVideoFrameFormat::Format_YUV420P ? QVideoFrameFormat::Format_NV12
                                                                                  : QVideoFrameFormat::Format_YUV420P;
        QVERIFY(present(makeFrame(nextFormat, frameSize, next, sideBySide)));
        const QColor drawn = m_window->grabWindow().pixelColor(opaqueX, h / 2);
        QVERIFY2(drawn.alpha() >= 250 && near(drawn, next, 8), qPrintable(describe(drawn)));
    }

    // A matte that shows only a shape off the centre: the shape is drawn where the frame has it
    // (mirrored too) in the frame's colour, and all around it stays clear; a clear frame draws
    // nothing. The shader draws each band of rows only as wide as its part of the shape.
    void drawsTheMattesBlockInPlace_data()
    {
        QTest::addColumn<int>("composition");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("itemSize");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QRegion>("white");
        using F = QVideoFrameFormat;
        // A block over x 8..19 and y 20..27 of the 32 x 32 half; two blocks on rows of their own
        // and a disc.
        const QRegion block(8, 20, 12, 8);
        const QRegion blocks = QRegion(4, 2, 6, 12) + QRegion(18, 14, 10, 14);
        const QRegion disc(QRect(6, 5, 21, 21), QRegion::Ellipse);
        for (const Way &way : ways()) {
            const int c = way.composition;
            QTest::addRow("%sone to one", way.name) << c << int(F::Format_YUV420P) << QSize(32, 32) << false << block;
            QTest::addRow("%sone to one, mirrored", way.name) << c << int(F::Format_NV12) << QSize(32, 32) << true << block;
            QTest::addRow("%sscaled, mirrored", way.name) << c << int(F::Format_YUV420P) << QSize(80, 80) << true << block;
            QTest::addRow("%sscaled down RGBA", way.name) << c << int(F::Format_RGBA8888) << QSize(24, 24) << false << block;
            QTest::addRow("%stwo blocks", way.name) << c << int(F::Format_YUV420P) << QSize(32, 32) << false << blocks;
            QTest::addRow("%stwo blocks, scaled, mirrored", way.name)
                << c << int(F::Format_NV12) << QSize(72, 72) << true << blocks;
            QTest::addRow("%sdisc, scaled", way.name) << c << int(F::Format_YUV420P) << QSize(80, 80) << false << disc;
            QTest::addRow("%sdisc RGBA, mirrored", way.name) << c << int(F::Format_RGBA8888) << QSize(32, 32) << true << disc;
            // Drawn smaller than the frame has it (the item composes it at the size drawn).
            QTest::addRow("%stwo blocks, scaled down", way.name) << c << int(F::Format_YUV420P) << QSize(24, 24) << false << blocks;
            QTest::addRow("%sdisc, scaled down, mirrored", way.name) << c << int(F::Format_NV12) << QSize(20, 20) << true << disc;
        }
    }
    void drawsTheMattesBlockInPlace()
    {
        QFETCH(int, composition);
        MixedVideoCompositor::setComposition(MixedVideoCompositor::Composition(composition));
        QFETCH(int, format);
        QFETCH(QSize, itemSize);
        QFETCH(bool, mirrored);
        QFETCH(QRegion, white);
        const QColor colour(60, 90, 210);
        const auto pixelFormat = QVideoFrameFormat::PixelFormat(format);
        QVERIFY(show(makeFrame(pixelFormat, QSize(64, 32), colour, true, white), itemSize, true, mirrored));
        const QImage grab = m_window->grabWindow();
        const double scale = grab.width() / 32.0;
        int checked = 0;
        for (int y = 0; y < grab.height(); ++y) {
            for (int x = 0; x < grab.width(); ++x) {
                // Where this pixel stands in the frame's half (mirrored back), and the matte's
                // samples within one of it.
                const double fx = (mirrored ? grab.width() - 1 - x + 0.5 : x + 0.5) / scale;
                const double fy = (y + 0.5) / scale;
                const QRect around(int(std::floor(fx - 1)), int(std::floor(fy - 1)), 3, 3);
                const QColor drawn = grab.pixelColor(x, y);
                if (white.intersected(around) == QRegion(around)) {
                    QVERIFY2(drawn.alpha() >= 250 && near(drawn, colour, 8),
                             qPrintable(QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(describe(drawn))));
                    ++checked;
                } else if (!white.intersects(around)) {
                    QVERIFY2(drawn.alpha() <= 3, qPrintable(QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(describe(drawn))));
                    ++checked;
                }
            }
        }
        QVERIFY(checked > grab.width() * grab.height() / 2);

        QVERIFY(present(makeFrame(pixelFormat, QSize(64, 32), colour, true, QRect(-8, -8, 1, 1))));
        const QImage clear = m_window->grabWindow();
        for (int y = 0; y < clear.height(); y += 3) {
            for (int x = 0; x < clear.width(); x += 3)
                QVERIFY2(qAlpha(clear.pixel(x, y)) <= 3, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
    }

    // A looping preview on the software renderer: the pictures of one whole play-through are kept
    // and, once the clip starts over, drawn again at their times (unpaced by the item's own clock,
    // paced when asked), while the sink's frames wait; forgotten, the sink's frames are drawn again.
    void keptPlayThroughIsDrawnAgain()
    {
        if (!softwareRenderer())
            QSKIP("play-throughs are kept where the item composes its pictures, on the software renderer");
        const QColor colours[3] = {QColor(220, 40, 40), QColor(40, 200, 60), QColor(40, 60, 220)};
        const auto frameAt = [&](int index, qint64 startUs) {
            QVideoFrame frame = makeFrame(QVideoFrameFormat::Format_YUV420P, QSize(64, 32), colours[index % 3], true);
            frame.setStartTime(startUs);
            frame.setEndTime(startUs + 40000);
            return frame;
        };
        // Drawn smaller than the frame has it: a preview.
        m_window = std::make_unique<QQuickWindow>();
        m_window->setColor(Qt::transparent);
        m_window->resize(20, 20);
        m_sink = std::make_unique<QVideoSink>();
        m_compositor = new MixedVideoCompositor(m_window->contentItem());
        m_compositor->setSize(QSizeF(20, 20));
        m_compositor->setReplaysLoop(true);
        m_compositor->setVideoSink(m_sink.get());
        m_compositor->setLive(true);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QSignalSpy recorded(m_compositor, &MixedVideoCompositor::loopRecorded);
        QVERIFY(!m_compositor->replayLoop()); // nothing kept yet
        for (int i = 0; i < 3; ++i)
            QVERIFY(present(frameAt(i, i * 40000)));
        QCOMPARE(recorded.count(), 0);
        QVERIFY(present(frameAt(0, 0))); // the clip starts over
        QTRY_COMPARE(recorded.count(), 1);

        const auto drawn = [&] { return m_window->grabWindow().pixelColor(3, 10); };
        const auto which = [&](QColor c) {
            for (int i = 0; i < 3; ++i) {
                if (c.alpha() >= 250 && near(c, colours[i], 8))
                    return i;
            }
            return -1;
        };
        QVERIFY(m_compositor->replayLoop());
        QVERIFY(m_compositor->replaying());
        // A frame of the sink waits while the kept pictures are drawn over and over.
        QVideoFrame other = makeFrame(QVideoFrameFormat::Format_YUV420P, QSize(64, 32), QColor(250, 250, 250), true);
        other.setStartTime(40000);
        m_sink->setVideoFrame(other);
        QSet<int> seen;
        QElapsedTimer watching;
        watching.start();
        while (watching.elapsed() < 600) {
            const int shown = which(drawn());
            QVERIFY2(shown >= 0, qPrintable(describe(drawn())));
            seen.insert(shown);
            QTest::qWait(10);
        }
        QCOMPARE(seen.size(), 3);

        // Paced, a kept picture is taken only when asked.
        m_compositor->setPaced(true);
        const int taken = m_compositor->takenFrames();
        QTest::qWait(200);
        QCOMPARE(m_compositor->takenFrames(), taken);
        for (int i = 0; i < 20 && m_compositor->takenFrames() == taken; ++i) {
            QTest::qWait(15);
            m_compositor->takeLatest();
        }
        QCOMPARE(m_compositor->takenFrames(), taken + 1);
        m_compositor->setPaced(false);

        // Forgotten, the sink's frames are drawn again.
        QSignalSpy replaying(m_compositor, &MixedVideoCompositor::replayingChanged);
        m_compositor->forgetLoop();
        QVERIFY(!m_compositor->replaying());
        QCOMPARE(replaying.count(), 1);
        QVERIFY(present(makeFrame(QVideoFrameFormat::Format_YUV420P, QSize(64, 32), QColor(250, 250, 250), true)));
        QTRY_VERIFY(near(drawn(), QColor(250, 250, 250), 8));
    }

    // Drawn smaller than the frame has it, the picture the item composes at the size drawn is the
    // shader's picture: each pixel the same within a step or two of rounding, the matte's edges and
    // the edges between two colours included.
    void scaledDownPictureIsTheShaders_data()
    {
        QTest::addColumn<QSize>("itemSize");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("a third") << QSize(21, 21) << false;
        QTest::newRow("two thirds, mirrored") << QSize(43, 43) << true;
        QTest::newRow("uneven") << QSize(30, 17) << false;
    }
    void scaledDownPictureIsTheShaders()
    {
        if (softwareRenderer())
            QSKIP("the software renderer has no shaders");
        QFETCH(QSize, itemSize);
        QFETCH(bool, mirrored);
        // A disc and a block in the 64 x 64 half of a frame.
        const QRegion white = QRegion(QRect(6, 5, 33, 33), QRegion::Ellipse) + QRegion(40, 44, 18, 14);
        const auto frame = [&] {
            return makeFrame(QVideoFrameFormat::Format_YUV420P, QSize(128, 64), QColor(220, 120, 30), true, white,
                             QColor(40, 90, 230));
        };
        QImage pictures[2];
        for (int way = 0; way < 2; ++way) {
            MixedVideoCompositor::setComposition(way == 0 ? MixedVideoCompositor::Composition::Shader
                                                          : MixedVideoCompositor::Composition::Item);
            QVERIFY(show(frame(), itemSize, true, mirrored));
            pictures[way] = m_window->grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        QCOMPARE(pictures[1].size(), pictures[0].size());
        int edges = 0;
        for (int y = 0; y < pictures[0].height(); ++y) {
            for (int x = 0; x < pictures[0].width(); ++x) {
                const QRgb shader = pictures[0].pixel(x, y);
                const QRgb item = pictures[1].pixel(x, y);
                const int alpha = qAlpha(shader);
                if (alpha > 10 && alpha < 245)
                    ++edges;
                QVERIFY2(qAbs(qRed(shader) - qRed(item)) <= 3 && qAbs(qGreen(shader) - qGreen(item)) <= 3
                             && qAbs(qBlue(shader) - qBlue(item)) <= 3 && qAbs(alpha - qAlpha(item)) <= 3,
                         qPrintable(QStringLiteral("(%1, %2) shader %3 item %4").arg(x).arg(y)
                                        .arg(describe(QColor::fromRgba(shader)), describe(QColor::fromRgba(item)))));
            }
        }
        QVERIFY(edges > 0);
    }
};

int main(int argc, char **argv)
{
    QQuickWindow::setDefaultAlphaBuffer(true);
    QGuiApplication app(argc, argv);
    MixedVideoCompositorDrawnTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mixed_video_compositor_drawn.moc"
