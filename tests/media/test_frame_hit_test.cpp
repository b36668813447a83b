#include "MediaFixtures.h"

#include <media/DefaultPetDirectory.h>
#include <media/PetFrameHitTest.h>

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A side-by-side image whose alpha half is black except for one column value per x.
QImage mixedImage(int width, int height, const QList<int> &alphaColumns)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int x = 0; x < alphaColumns.size(); ++x)
        for (int y = 0; y < height; ++y)
            image.setPixelColor(width / 2 + x, y, QColor(alphaColumns[x], alphaColumns[x], alphaColumns[x]));
    return image;
}

// A mapped-and-filled video frame of a 4 x 2 side-by-side picture whose alpha half samples
// `value` (in the format's own sample size).
QVideoFrame syntheticFrame(QVideoFrameFormat::PixelFormat format, int value)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(4, 2), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int plane = 0; plane < frame.planeCount(); ++plane)
        std::memset(frame.bits(plane), 0, size_t(frame.mappedBytes(plane)));
    uchar *row = frame.bits(0);
    for (int y = 0; y < 2; ++y, row += frame.bytesPerLine(0)) {
        for (int x = 2; x < 4; ++x) {
            switch (format) {
            case QVideoFrameFormat::Format_UYVY: row[2 * x + 1] = uchar(value); break;
            case QVideoFrameFormat::Format_YUYV: row[2 * x] = uchar(value); break;
            case QVideoFrameFormat::Format_Y16:
            case QVideoFrameFormat::Format_P016: {
                const quint16 v = quint16(value);
                std::memcpy(row + 2 * x, &v, 2);
                break;
            }
            case QVideoFrameFormat::Format_RGBX8888:
            case QVideoFrameFormat::Format_BGRA8888: {
                // Packed RGB: write through an image view of the same layout.
                QImage view(frame.bits(0), 4, 2, frame.bytesPerLine(0),
                            QVideoFrameFormat::imageFormatFromPixelFormat(format));
                view.setPixelColor(x, y, QColor(value, 0, 0));
                break;
            }
            default: row[x] = uchar(value); break;
            }
        }
    }
    frame.unmap();
    return frame;
}

} // namespace

class FrameHitTestTest : public QObject
{
    Q_OBJECT

private slots:
    void boundedSample_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QPoint>("expected");
        const QRect half(QPoint(2, 0), QPoint(4, 9)); // alpha half of a 5 x 10 frame
        QTest::newRow("left edge") << QPointF(0, 0) << QSizeF(50, 100) << half << QPoint(2, 0);
        QTest::newRow("far edge") << QPointF(50, 100) << QSizeF(50, 100) << half << QPoint(4, 9);
        QTest::newRow("negative") << QPointF(-5, -1) << QSizeF(50, 100) << half << QPoint(2, 0);
        QTest::newRow("beyond") << QPointF(500, 1000) << QSizeF(50, 100) << half << QPoint(4, 9);
        QTest::newRow("middle") << QPointF(25, 55) << QSizeF(50, 100) << half << QPoint(3, 5);
        QTest::newRow("nan point") << QPointF(std::nan(""), 50) << QSizeF(50, 100) << half << QPoint(2, 5);
        QTest::newRow("tiny size divides by one") << QPointF(0.5, 0.5) << QSizeF(0.5, 1) << half << QPoint(3, 5);
    }
    void boundedSample()
    {
        QFETCH(QPointF, point);
        QFETCH(QSizeF, size);
        QFETCH(QRect, rect);
        QFETCH(QPoint, expected);
        QCOMPARE(PetFrameHitTest::boundedSample(point, size, rect), expected);
    }

    void imageTests()
    {
        // Width 5: alpha half is columns 2..4; column 2 transparent (25), 3 opaque (26), 4 opaque.
        const QImage image = mixedImage(5, 4, {25, 26, 255});
        const QSizeF size(30, 4);
        QVERIFY(!PetFrameHitTest::mixedFrameOpaqueAt(image, QPointF(0, 1), size));
        QVERIFY(PetFrameHitTest::mixedFrameOpaqueAt(image, QPointF(15, 1), size));
        QVERIFY(PetFrameHitTest::mixedFrameOpaqueAt(image, QPointF(30, 4), size));
        QVERIFY(PetFrameHitTest::mixedFrameOpaqueAt(QImage(), QPointF(), size));
        QVERIFY(PetFrameHitTest::mixedFrameOpaqueAt(mixedImage(1, 4, {}), QPointF(), size));

        QImage matte(2, 1, QImage::Format_RGB32);
        matte.setPixelColor(0, 0, QColor(25, 25, 25));
        matte.setPixelColor(1, 0, QColor(26, 0, 0));
        QVERIFY(!PetFrameHitTest::alphaFrameOpaqueAt(matte, QPointF(0, 0), QSizeF(2, 1)));
        QVERIFY(PetFrameHitTest::alphaFrameOpaqueAt(matte, QPointF(1.5, 0), QSizeF(2, 1)));
        QVERIFY(PetFrameHitTest::alphaFrameOpaqueAt(QImage(), QPointF(), QSizeF()));
        QVERIFY(PetFrameHitTest::maskPixelOpaque(QColor(26, 0, 0)));
        QVERIFY(!PetFrameHitTest::maskPixelOpaque(QColor(25, 255, 255)));
    }

    void atlas_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("opaque");
        // 16 x 8 grid of 4 x 4 cells; only cell 127 (bottom right) and cell 0 (top left) have
        // one opaque pixel, at their own top-left corner.
        QTest::newRow("index 200 is cell 127") << 200 << QPointF(0, 0) << true;
        QTest::newRow("index -3 is cell 0") << -3 << QPointF(0, 0) << true;
        QTest::newRow("cell 0 elsewhere") << 0 << QPointF(3.9, 3.9) << false;
        QTest::newRow("empty cell") << 5 << QPointF(0, 0) << false;
    }
    void atlas()
    {
        QFETCH(int, index);
        QFETCH(QPointF, point);
        QFETCH(bool, opaque);
        QImage atlas(64, 32, QImage::Format_ARGB32);
        atlas.fill(Qt::transparent);
        atlas.setPixelColor(0, 0, QColor(0, 0, 0, 26));
        atlas.setPixelColor(60, 28, QColor(0, 0, 0, 255));
        atlas.setPixelColor(4, 0, QColor(255, 255, 255, 25)); // cell 1: alpha 25 is transparent
        QCOMPARE(PetFrameHitTest::atlasOpaqueAt(atlas, index, 16, 8, point, QSizeF(4, 4)), opaque);
        // The one-bit mask answers alike, also made from premultiplied and 16-bit pictures.
        for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                                      QImage::Format_RGBA64})
            QCOMPARE(AtlasAlphaMask(atlas.convertToFormat(format)).opaqueAt(index, 16, 8, point, QSizeF(4, 4)), opaque);
    }

    void atlasEdges()
    {
        // 100 x 100 atlas, 16 columns: cells 6 wide, the rightmost 4 columns belong to no cell.
        QImage atlas(100, 100, QImage::Format_ARGB32);
        atlas.fill(Qt::transparent);
        for (int y = 0; y < 100; ++y)
            for (int x = 96; x < 100; ++x)
                atlas.setPixelColor(x, y, Qt::black);
        for (int cell = 0; cell < 128; ++cell)
            QVERIFY(!PetFrameHitTest::atlasOpaqueAt(atlas, cell, 16, 8, QPointF(6, 12), QSizeF(6, 12)));
        QVERIFY(PetFrameHitTest::atlasOpaqueAt(QImage(), 0, 16, 8, QPointF(), QSizeF()));
        QVERIFY(PetFrameHitTest::atlasOpaqueAt(atlas, 0, 0, 8, QPointF(), QSizeF()));
        QVERIFY(PetFrameHitTest::atlasOpaqueAt(QImage(8, 4, QImage::Format_ARGB32), 0, 16, 8, QPointF(), QSizeF()));
        const AtlasAlphaMask mask(atlas);
        for (int cell = 0; cell < 128; ++cell)
            QVERIFY(!mask.opaqueAt(cell, 16, 8, QPointF(6, 12), QSizeF(6, 12)));
        QVERIFY(AtlasAlphaMask().opaqueAt(0, 16, 8, QPointF(), QSizeF()));
        QVERIFY(AtlasAlphaMask::fromFile(QStringLiteral("/nonexistent/atlas.png")).isNull());
        QVERIFY(mask.opaqueAt(0, 0, 8, QPointF(), QSizeF()));
        QVERIFY(AtlasAlphaMask(QImage(8, 4, QImage::Format_ARGB32)).opaqueAt(0, 16, 8, QPointF(), QSizeF()));
    }

    // The demo pet's atlas: its mask, read from the file, gives the decoded picture's answer at
    // every sampled point of every cell, shown at the pet's smallest, usual and largest sizes
    // and at an odd one, in one bit per pixel.
    void demoAtlasMask()
    {
        const QString dir = pawsel::defaultPetDirectory(QString(), pawsel::builtInResourceRoot(), true);
        const QString file = dir + QStringLiteral("/mouse_follow_atlas/mouse_follow_atlas.png");
        const QImage atlas(file);
        QVERIFY(!atlas.isNull());
        const AtlasAlphaMask mask = AtlasAlphaMask::fromFile(file);
        QCOMPARE(mask.size(), atlas.size());
        QVERIFY(mask.byteCount() <= qsizetype(atlas.width() + 7) / 8 * atlas.height());
        int opaque = 0;
        int checked = 0;
        for (const qreal extent : {128.0, 256.0, 333.0, 512.0}) {
            const QSizeF size(extent, extent);
            for (int cell = 0; cell < 128; cell += 3) {
                for (qreal y = 0; y < extent; y += extent / 23) {
                    for (qreal x = 0; x < extent; x += extent / 29) {
                        const bool expected = PetFrameHitTest::atlasOpaqueAt(atlas, cell, 16, 8, QPointF(x, y), size);
                        if (mask.opaqueAt(cell, 16, 8, QPointF(x, y), size) != expected)
                            QFAIL(qPrintable(QStringLiteral("cell %1 at %2,%3 of %4").arg(cell).arg(x).arg(y).arg(extent)));
                        opaque += expected ? 1 : 0;
                        ++checked;
                    }
                }
            }
        }
        // Both answers occur: the pet is drawn in the cells, with transparency around it.
        QVERIFY2(opaque > checked / 20 && opaque < checked - checked / 20, qPrintable(QString::number(opaque)));
    }

    void videoFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("opaque");
        using F = QVideoFrameFormat;
        QTest::newRow("yuv420p 25") << int(F::Format_YUV420P) << 25 << false;
        QTest::newRow("yuv420p 26") << int(F::Format_YUV420P) << 26 << true;
        QTest::newRow("nv12 26") << int(F::Format_NV12) << 26 << true;
        QTest::newRow("y8 25") << int(F::Format_Y8) << 25 << false;
        QTest::newRow("uyvy 26") << int(F::Format_UYVY) << 26 << true;
        QTest::newRow("uyvy 25") << int(F::Format_UYVY) << 25 << false;
        QTest::newRow("yuyv 26") << int(F::Format_YUYV) << 26 << true;
        QTest::newRow("y16 6681") << int(F::Format_Y16) << 6681 << false;
        QTest::newRow("y16 6682") << int(F::Format_Y16) << 6682 << true;
        QTest::newRow("p016 6682") << int(F::Format_P016) << 6682 << true;
        QTest::newRow("rgbx red 26") << int(F::Format_RGBX8888) << 26 << true;
        QTest::newRow("rgbx red 25") << int(F::Format_RGBX8888) << 25 << false;
        QTest::newRow("bgra red 26") << int(F::Format_BGRA8888) << 26 << true;
    }
    void videoFormats()
    {
        QFETCH(int, format);
        QFETCH(int, value);
        QFETCH(bool, opaque);
        QVideoFrame frame = syntheticFrame(QVideoFrameFormat::PixelFormat(format), value);
        QVERIFY(frame.isValid());
        // Point in the right part of a 4 x 2 item: samples column 3 of the frame.
        QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, QPointF(3, 1), QSizeF(4, 2), false, false), opaque);
        QVERIFY(!frame.isMapped());
        QVERIFY(frame.map(QVideoFrame::ReadOnly));
        QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, QPointF(3, 1), QSizeF(4, 2), false, false), opaque);
        QVERIFY(frame.isMapped()); // a frame that arrived mapped stays mapped
        frame.unmap();
        // The window's cut and its mask read the samples alike, mirrored or not.
        QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueRegion(frame, QSize(4, 2), false),
                 std::optional<QRegion>(opaque ? QRegion(0, 0, 4, 2) : QRegion()));
        for (const bool mirrored : {false, true})
            QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueMask(frame, QSize(4, 2), mirrored),
                     std::optional<QByteArray>(QByteArray(8, opaque ? 1 : 0)));
    }

    void fallback()
    {
        const QSizeF size(100, 200);
        QVERIFY(PetFrameHitTest::mixedVideoFrameOpaqueAt(QVideoFrame(), QPointF(50, 104), size, false, true));
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueAt(QVideoFrame(), QPointF(2, 2), size, false, true));
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueAt(QVideoFrame(), QPointF(50, 104), size, false, false));
        // Jpeg frames have no image format: no sample, so the fallback answers.
        QVideoFrame jpeg = syntheticFrame(QVideoFrameFormat::Format_Jpeg, 255);
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueAt(jpeg, QPointF(3, 1), QSizeF(4, 2), false, false));
    }

    // A real frame decoded by the FFmpeg backend: the opaque block sits in the top-left quarter
    // of the 160 x 160 picture (x 16..63, y 24..71), so the centre is transparent.
    void decodedFrame_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<bool>("opaque");
        QTest::newRow("inside the block") << QPointF(40, 48) << false << true;
        QTest::newRow("block edge inside") << QPointF(18, 26) << false << true;
        QTest::newRow("just right of the block") << QPointF(70, 48) << false << false;
        QTest::newRow("centre is transparent") << QPointF(80, 83) << false << false;
        QTest::newRow("mirrored point misses") << QPointF(40, 48) << true << false;
        QTest::newRow("mirrored point hits") << QPointF(120, 48) << true << true;
        QTest::newRow("below the block") << QPointF(40, 100) << false << false;
    }
    void decodedFrame()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, mirrored);
        QFETCH(bool, opaque);
        static const QVideoFrame frame = firstDecodedFrame(fixtureClip("offcentre.mp4"));
        QVERIFY(frame.isValid());
        QCOMPARE(frame.size(), QSize(320, 160));
        QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, point, QSizeF(160, 160), mirrored, true), opaque);
    }

    // The region a window is cut to holds exactly the points the hit test finds opaque, at any
    // window size and mirrored or not.
    void opaqueRegion_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("decoded, own size") << QString() << QSize(160, 160) << false;
        QTest::newRow("decoded, mirrored") << QString() << QSize(160, 160) << true;
        QTest::newRow("decoded, stretched") << QString() << QSize(97, 203) << false;
        QTest::newRow("demo pet standing") << QStringLiteral("Standby_2") << QSize(256, 256) << false;
        QTest::newRow("demo pet walking, mirrored") << QStringLiteral("Base_2_R") << QSize(300, 300) << true;
    }
    void opaqueRegion()
    {
        QFETCH(QString, clip);
        QFETCH(QSize, size);
        QFETCH(bool, mirrored);
        const QString path = clip.isEmpty() ? fixtureClip("offcentre.mp4")
                                            : pawsel::defaultPetDirectory(QString(), pawsel::builtInResourceRoot(), true)
                                                  + "/mixed/" + clip + ".mp4";
        const QVideoFrame frame = firstDecodedFrame(path);
        QVERIFY(frame.isValid());
        const std::optional<QRegion> region = PetFrameHitTest::mixedVideoFrameOpaqueRegion(frame, size, mirrored);
        QVERIFY(region.has_value());
        QVERIFY(!region->isEmpty());
        QVERIFY(QRect(QPoint(0, 0), size).contains(region->boundingRect()));
        int mismatches = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                mismatches += region->contains(QPoint(x, y))
                              != PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, QPointF(x, y), QSizeF(size), mirrored,
                                                                         false);
        QCOMPARE(mismatches, 0);
    }

    // The mask holds the hit test's answer at every point, at the picture's own size (one sample
    // per point, read as a run of bytes) and stretched, mirrored or not; equal masks are equal
    // cuts.
    void opaqueMask_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("own size") << QSize(160, 160) << false;
        QTest::newRow("own size, mirrored") << QSize(160, 160) << true;
        QTest::newRow("stretched") << QSize(97, 203) << false;
        QTest::newRow("stretched, mirrored") << QSize(331, 120) << true;
    }
    void opaqueMask()
    {
        QFETCH(QSize, size);
        QFETCH(bool, mirrored);
        const QVideoFrame frame = firstDecodedFrame(fixtureClip("offcentre.mp4"));
        QVERIFY(frame.isValid());
        const std::optional<QByteArray> mask = PetFrameHitTest::mixedVideoFrameOpaqueMask(frame, size, mirrored);
        QVERIFY(mask.has_value());
        QByteArray expected;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                expected.append(
                    PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, QPointF(x, y), QSizeF(size), mirrored, false) ? 1 : 0);
        QCOMPARE(*mask, expected);
        QVERIFY(mask->contains(char(1)) && mask->contains(char(0)));
        // Read into a buffer that holds another view's verdicts and shares them with a copy: the
        // same verdicts, the copy untouched; then again into the buffer's own bytes.
        QByteArray buffer = PetFrameHitTest::mixedVideoFrameOpaqueMask(frame, QSize(7, 5), !mirrored).value();
        const QByteArray shared = buffer;
        QVERIFY(PetFrameHitTest::mixedVideoFrameOpaqueMask(frame, size, mirrored, buffer));
        QCOMPARE(buffer, expected);
        QCOMPARE(shared, PetFrameHitTest::mixedVideoFrameOpaqueMask(frame, QSize(7, 5), !mirrored).value());
        QVERIFY(shared != buffer);
        QVERIFY(PetFrameHitTest::mixedVideoFrameOpaqueMask(frame, size, mirrored, buffer));
        QCOMPARE(buffer, expected);
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueMask(QVideoFrame(), size, mirrored, buffer));
        QCOMPARE(std::optional<QRegion>(PetFrameHitTest::opaqueMaskRegion(*mask, size)),
                 PetFrameHitTest::mixedVideoFrameOpaqueRegion(frame, size, mirrored));
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueMask(QVideoFrame(), size, mirrored).has_value());
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueMask(syntheticFrame(QVideoFrameFormat::Format_Jpeg, 255),
                                                            QSize(4, 2), mirrored)
                     .has_value());
    }

    // Runs and bands of a small mask, and a mask that does not fit its size.
    void opaqueMaskRegion()
    {
        const QByteArray mask("\1\1\0\1"
                              "\1\1\0\1"
                              "\0\0\0\0"
                              "\0\1\1\1",
                              16);
        QRegion expected;
        expected += QRect(0, 0, 2, 2);
        expected += QRect(3, 0, 1, 2);
        expected += QRect(1, 3, 3, 1);
        QCOMPARE(PetFrameHitTest::opaqueMaskRegion(mask, QSize(4, 4)), expected);
        QCOMPARE(PetFrameHitTest::opaqueMaskRegion(mask, QSize(4, 3)), QRegion());
        QCOMPARE(PetFrameHitTest::opaqueMaskRegion(QByteArray(6, 1), QSize(3, 2)), QRegion(0, 0, 3, 2));
    }

    void opaqueRegionEdges()
    {
        // Nothing to read: no region, so the window keeps the cut it has.
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueRegion(QVideoFrame(), QSize(8, 8), false).has_value());
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueRegion(syntheticFrame(QVideoFrameFormat::Format_Jpeg, 255),
                                                              QSize(4, 2), false)
                     .has_value());
        QVERIFY(!PetFrameHitTest::atlasOpaqueRegion(AtlasAlphaMask(), 0, 16, 8, QSize(4, 4)).has_value());
        // A transparent frame is an empty region; an opaque one covers the window.
        QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueRegion(syntheticFrame(QVideoFrameFormat::Format_Y8, 0),
                                                              QSize(4, 2), false),
                 std::optional<QRegion>(QRegion()));
        QCOMPARE(PetFrameHitTest::mixedVideoFrameOpaqueRegion(syntheticFrame(QVideoFrameFormat::Format_Y8, 200),
                                                              QSize(40, 20), true),
                 std::optional<QRegion>(QRegion(0, 0, 40, 20)));

        // The atlas cell 0 with an opaque 2 x 1 block at (1, 2) of its 4 x 4 pixels, shown at 8 x 8.
        QImage atlas(64, 32, QImage::Format_ARGB32);
        atlas.fill(Qt::transparent);
        atlas.setPixelColor(1, 2, Qt::black);
        atlas.setPixelColor(2, 2, Qt::black);
        const auto cell = PetFrameHitTest::atlasOpaqueRegion(AtlasAlphaMask(atlas), 0, 16, 8, QSize(8, 8));
        QVERIFY(cell.has_value());
        QCOMPARE(*cell, QRegion(2, 4, 4, 2));
        QCOMPARE(PetFrameHitTest::atlasOpaqueRegion(AtlasAlphaMask(atlas), 1, 16, 8, QSize(8, 8)), std::optional<QRegion>(QRegion()));
    }

    // The demo pet takes clicks where it is drawn and lets them through beside it.
    void demoPetFrame_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QPointF>("body");
        QTest::addColumn<QPointF>("beside");
        QTest::newRow("standing") << "Standby_2" << QPointF(128, 158) << QPointF(20, 40);
        QTest::newRow("lying") << "Standby_3" << QPointF(120, 205) << QPointF(128, 60);
        QTest::newRow("walking") << "Base_2_R" << QPointF(128, 158) << QPointF(240, 240);
    }
    void demoPetFrame()
    {
        QFETCH(QString, clip);
        QFETCH(QPointF, body);
        QFETCH(QPointF, beside);
        const QString dir = pawsel::defaultPetDirectory(QString(), pawsel::builtInResourceRoot(), true);
        QVERIFY(!dir.isEmpty());
        const QVideoFrame frame = firstDecodedFrame(dir + "/mixed/" + clip + ".mp4");
        QVERIFY(frame.isValid());
        QCOMPARE(frame.size(), QSize(512, 256));
        const QSizeF window(256, 256);
        QVERIFY(PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, body, window, false, false));
        QVERIFY(!PetFrameHitTest::mixedVideoFrameOpaqueAt(frame, beside, window, false, false));
    }
};

QTEST_MAIN(FrameHitTestTest)
#include "test_frame_hit_test.moc"
