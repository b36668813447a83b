/*
 * Tests FrisbeeAlphaHitMask, which turns a picture's alpha channel into hit testing for an item
 * and into a window mask. initTestCase writes a half-opaque picture and a fully clear picture into
 * a temporary directory that all the tests share. The tests check how threshold, rotation and
 * padding are clamped or wrapped, and how a point maps into the picture once the picture is fitted
 * to the item and turned. They also check the opaque bounds in the unit square and the static
 * helpers that build, rotate and pad a QRegion before it is applied to a QWindow.
 */
#include <media/FrisbeeAlphaHitMask.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

namespace {

// A square picture: alpha 255 in its right half, 0 elsewhere; pixel (0, 0) has alpha 8 and
// pixel (1, 0) alpha 7.
QImage rightHalfPicture(int side = 20)
{
    // ARGB32 keeps the exact alpha values 8 and 7 written below, which the threshold rows rely on.
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // With the default side of 20, columns 10 to 19 are fully opaque.
    for (int y = 0; y < side; ++y)
        for (int x = side / 2; x < side; ++x)
            image.setPixelColor(x, y, QColor(255, 0, 0, 255));
    image.setPixelColor(0, 0, QColor(0, 0, 0, 8));
    image.setPixelColor(1, 0, QColor(0, 0, 0, 7));
    return image;
}

} // namespace

class AlphaHitMaskTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(rightHalfPicture().save(m_dir.filePath("half.png")));
        // A fully transparent picture, used to check the bounds when no pixel is opaque.
        QImage clear(10, 10, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        QVERIFY(clear.save(m_dir.filePath("clear.png")));
    }

    void propertyLimits()
    {
        FrisbeeAlphaHitMask mask;
        QSignalSpy rotation(&mask, &FrisbeeAlphaHitMask::maskRotationChanged);
        // The threshold is clamped to 0..255.
        mask.setAlphaThreshold(300);
        QCOMPARE(mask.alphaThreshold(), 255);
        mask.setAlphaThreshold(-5);
        QCOMPARE(mask.alphaThreshold(), 0);
        // Rotation is wrapped into 0..360, so -90 becomes 270.
        mask.setMaskRotation(-90);
        QCOMPARE(mask.maskRotation(), 270.0);
        // A value that differs from 270 only by rounding counts as no change: the spy still holds
        // just the signal from -90.
        mask.setMaskRotation(270.0000000000001);
        QCOMPARE(rotation.count(), 1);
        mask.setMaskRotation(720);
        QCOMPARE(mask.maskRotation(), 0.0);
        // NaN falls back to 0.
        mask.setMaskRotation(std::nan(""));
        QCOMPARE(mask.maskRotation(), 0.0);
        mask.setWindowMaskPadding(-3);
        QCOMPARE(mask.windowMaskPadding(), 0);
    }

    void containment_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("inside");
        // Pictures are fitted to the item keeping their aspect: 20 x 20 in 100 x 100 scales by 5,
        // so x = 75 lands on picture column 15, which is opaque, and x = 25 lands on column 5,
        // which is clear.
        QTest::newRow("right half") << QSizeF(100, 100) << 0.0 << 8 << QPointF(75, 50) << true;
        QTest::newRow("left half") << QSizeF(100, 100) << 0.0 << 8 << QPointF(25, 50) << false;
        // A 20 x 20 item maps one unit to one pixel. (0.5, 0.5) hits the alpha 8 pixel, which
        // threshold 8 accepts; alpha 7 at (1.5, 0.5) is below the threshold.
        QTest::newRow("alpha 8 takes input") << QSizeF(20, 20) << 0.0 << 8 << QPointF(0.5, 0.5) << true;
        QTest::newRow("alpha 7 does not") << QSizeF(20, 20) << 0.0 << 8 << QPointF(1.5, 0.5) << false;
        // In 200 x 100 the picture is drawn 100 x 100 at x 50..150, opaque from x = 100. x = 40
        // and x = 150 fall outside it even at threshold 0, and x = 140 is in the opaque half.
        QTest::newRow("beside the fitted picture") << QSizeF(200, 100) << 0.0 << 0 << QPointF(40, 50) << false;
        QTest::newRow("right of the fitted picture") << QSizeF(200, 100) << 0.0 << 0 << QPointF(150, 50) << false;
        QTest::newRow("inside the fitted picture") << QSizeF(200, 100) << 0.0 << 8 << QPointF(140, 50) << true;
        // A half turn moves the opaque half to the left.
        QTest::newRow("rotated half turn") << QSizeF(100, 100) << 180.0 << 8 << QPointF(25, 50) << true;
        QTest::newRow("rotated, old side") << QSizeF(100, 100) << 180.0 << 8 << QPointF(75, 50) << false;
        QTest::newRow("negative point") << QSizeF(100, 100) << 0.0 << 0 << QPointF(-1, 5) << false;
        // The far edge is excluded: x = 100 in a 100-wide item is outside.
        QTest::newRow("point at the far edge") << QSizeF(100, 100) << 0.0 << 0 << QPointF(100, 5) << false;
    }
    void containment()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, rotation);
        QFETCH(int, threshold);
        QFETCH(QPointF, point);
        QFETCH(bool, inside);
        FrisbeeAlphaHitMask mask;
        mask.setSize(size);
        mask.setSource(QUrl::fromLocalFile(m_dir.filePath("half.png")));
        mask.setAlphaThreshold(threshold);
        mask.setMaskRotation(rotation);
        QCOMPARE(mask.contains(point), inside);
    }

    void opaqueBounds()
    {
        FrisbeeAlphaHitMask mask;
        mask.setSize(QSizeF(100, 100));
        // With no source the bounds default to the whole unit square, yet no point is inside.
        QCOMPARE(mask.normalizedOpaqueBounds(), QRectF(0, 0, 1, 1));
        QVERIFY(!mask.contains(QPointF(50, 50)));
        QSignalSpy bounds(&mask, &FrisbeeAlphaHitMask::normalizedOpaqueBoundsChanged);
        // Set before the source; with no picture loaded it leaves the bounds as they were and
        // emits nothing.
        mask.setAlphaThreshold(9); // ignore the two faint pixels
        mask.setSource(QUrl::fromLocalFile(m_dir.filePath("half.png")));
        // Columns 10..19 of 20 give a box starting at x = 0.5 with width 0.5.
        QCOMPARE(mask.normalizedOpaqueBounds(), QRectF(0.5, 0, 0.5, 1));
        mask.setMaskRotation(180);
        QCOMPARE(mask.normalizedOpaqueBounds(), QRectF(0, 0, 0.5, 1));
        // One signal from loading the source and one from the rotation.
        QCOMPARE(bounds.count(), 2);
        mask.setSource(QUrl::fromLocalFile(m_dir.filePath("clear.png")));
        // A picture with no pixel over the threshold gives the whole unit square again.
        QCOMPARE(mask.normalizedOpaqueBounds(), QRectF(0, 0, 1, 1));
        mask.setSource(QUrl::fromLocalFile(m_dir.filePath("missing.png")));
        QVERIFY(!mask.contains(QPointF(75, 50)));
    }

    void masks()
    {
        const QImage picture = rightHalfPicture();
        // Square picture fitted into 40 x 20: drawn 20 x 20 at x = 10; opaque columns 20..29.
        const QRegion region = FrisbeeAlphaHitMask::imageMask(picture, QSize(40, 20), 9);
        // The opaque columns form one rectangle over the full height.
        QCOMPARE(region.boundingRect(), QRect(20, 0, 10, 20));
        QCOMPARE(region.rectCount(), 1);
        QVERIFY(FrisbeeAlphaHitMask::imageMask(QImage(), QSize(4, 4), 0).isEmpty());
        // A half turn about the 40 x 20 target mirrors x: 40 - 30 = 10, so the mask covers columns
        // 10..19.
        const QRegion turned = FrisbeeAlphaHitMask::rotatedMask(region, QSize(40, 20), 180, 0);
        QCOMPARE(turned.boundingRect(), QRect(10, 0, 10, 20));
        // Padding 2 grows each side by 2, giving x 18..31; rows -2..21 are clipped back to 0..19.
        const QRegion padded = FrisbeeAlphaHitMask::rotatedMask(region, QSize(40, 20), 0, 2);
        QCOMPARE(padded.boundingRect(), QRect(18, 0, 14, 20)); // grown, then clipped to the target
        QVERIFY(FrisbeeAlphaHitMask::windowMask(QUrl::fromLocalFile(m_dir.filePath("missing.png")), QSize(4, 4), 0, 8).isEmpty());
        // Column 20 is outside the 20-wide picture, so it takes no input even at threshold 0.
        QVERIFY(!FrisbeeAlphaHitMask::pixelAcceptsInput(picture, 20, 0, 0));
        QVERIFY(!FrisbeeAlphaHitMask::pixelAcceptsInput(QImage(), 0, 0, 0));

        FrisbeeAlphaHitMask item;
        item.setSize(QSizeF(40, 20));
        item.setAlphaThreshold(9);
        item.setSource(QUrl::fromLocalFile(m_dir.filePath("half.png")));
        // The item's base mask, for the same size and threshold, must equal the static imageMask
        // result.
        QCOMPARE(item.baseWindowMask(QSize(40, 20)), region);
        QWindow window;
        window.resize(40, 20);
        QVERIFY(item.applyToWindow(&window));
        // The applied mask is two pixels wider on each side than the base mask, as with padding 2
        // above, though this item's padding is never set.
        QCOMPARE(window.mask().boundingRect(), QRect(18, 0, 14, 20));
        // A null window is refused.
        QVERIFY(!item.applyToWindow(nullptr));
    }

    void resourcePicture()
    {
        // A "qrc:" address is read from the program's resources (the picture's right half is opaque).
        const QImage picture = FrisbeeAlphaHitMask::loadImage(QUrl("qrc:/media-test/toy.xpm"));
        QCOMPARE(picture.size(), QSize(4, 4));
        // Only its alpha is kept, at a byte per pixel.
        QCOMPARE(picture.format(), QImage::Format_Alpha8);
        QCOMPARE(qAlpha(picture.pixel(3, 0)), 255);
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
        FrisbeeAlphaHitMask item;
        item.setSize(QSizeF(40, 40));
        item.setSource(QUrl("qrc:/media-test/toy.xpm"));
        // 4 x 4 in 40 x 40 scales by 10, so x = 30 is picture column 3 and x = 10 is column 1.
        QVERIFY(item.contains(QPointF(30, 20)));
        QVERIFY(!item.contains(QPointF(10, 20)));
        QCOMPARE(item.normalizedOpaqueBounds(), QRectF(0.5, 0, 0.5, 1));
        QVERIFY(FrisbeeAlphaHitMask::loadImage(QUrl("qrc:/media-test/missing.xpm")).isNull());
    }

private:
    // Created with the test object, so it exists before initTestCase writes into it and lasts
    // until the last test has run.
    QTemporaryDir m_dir;
};

QTEST_MAIN(AlphaHitMaskTest)
#include "test_alpha_hit_mask.moc"
