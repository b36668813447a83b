// The video-frame hit mask answers from the latest frame of its sink: opaque only where the alpha
// half of the side-by-side frame is opaque, nothing without a frame, a rectangle or while disabled.
#include <qml/VideoFrameHitMask.h>

#include <QImage>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// 8 x 4 side-by-side frame: colour on the left, alpha on the right; the alpha half is opaque in
// its left two columns (the left half of the picture) and transparent in the others.
QVideoFrame halfOpaqueFrame()
{
    QVideoFrame frame(QVideoFrameFormat(QSize(8, 4), QVideoFrameFormat::Format_RGBX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    QImage view(frame.bits(0), 8, 4, frame.bytesPerLine(0), QImage::Format_RGBX8888);
    view.fill(Qt::black);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            view.setPixelColor(x, y, QColor(200, 120, 40));
        view.setPixelColor(4, y, Qt::white);
        view.setPixelColor(5, y, Qt::white);
    }
    frame.unmap();
    return frame;
}

} // namespace

class VideoFrameHitMaskTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VideoFrameHitMask> makeMask()
    {
        auto mask = std::make_unique<VideoFrameHitMask>();
        mask->setSize(QSizeF(100, 100));
        mask->setProperty("frameRect", QRectF(0, 0, 100, 100));
        return mask;
    }

    static void publish(QVideoSink &sink, const QVideoFrame &frame)
    {
        sink.setVideoFrame(frame);
        QCoreApplication::processEvents();
    }

private slots:
    void answersFromTheAlphaHalf_data()
    {
        QTest::addColumn<QRectF>("frameRect");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("contained");
        const QRectF whole(0, 0, 100, 100);
        QTest::newRow("opaque half") << whole << QPointF(10, 50) << true;
        QTest::newRow("transparent half") << whole << QPointF(90, 50) << false;
        QTest::newRow("negative") << whole << QPointF(-1, 50) << false;
        QTest::newRow("past the item") << whole << QPointF(100, 50) << false;
        QTest::newRow("not finite") << whole << QPointF(qQNaN(), 50) << false;
        QTest::newRow("left of a narrow rect") << QRectF(40, 0, 60, 100) << QPointF(20, 50) << false;
        QTest::newRow("inside a narrow rect") << QRectF(40, 0, 60, 100) << QPointF(45, 50) << true;
        QTest::newRow("empty rect") << QRectF(0, 0, 0, 100) << QPointF(10, 50) << false;
    }

    void answersFromTheAlphaHalf()
    {
        QFETCH(QRectF, frameRect);
        QFETCH(QPointF, point);
        QFETCH(bool, contained);
        auto mask = makeMask();
        mask->setProperty("frameRect", frameRect);
        QVideoSink sink;
        mask->setVideoSink(&sink);
        publish(sink, halfOpaqueFrame());
        QCOMPARE(mask->contains(point), contained);
    }

    // A frame one pixel wide has no alpha half: nothing is opaque, and there is no fallback shape.
    void frameWithoutAnAlphaHalfContainsNothing()
    {
        auto mask = makeMask();
        QVideoSink sink;
        mask->setVideoSink(&sink);
        QVideoFrame frame(QVideoFrameFormat(QSize(1, 4), QVideoFrameFormat::Format_RGBX8888));
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        QImage(frame.bits(0), 1, 4, frame.bytesPerLine(0), QImage::Format_RGBX8888).fill(Qt::white);
        frame.unmap();
        publish(sink, frame);
        for (const QPointF point : {QPointF(10, 50), QPointF(50, 50), QPointF(90, 50)})
            QVERIFY(!mask->contains(point));
    }

    void nothingWithoutAFrameOrWhileDisabled()
    {
        auto mask = makeMask();
        QVERIFY(!mask->contains(QPointF(10, 50)));
        QVideoSink sink;
        mask->setVideoSink(&sink);
        QVERIFY(!mask->contains(QPointF(10, 50)));
        publish(sink, halfOpaqueFrame());
        QVERIFY(mask->contains(QPointF(10, 50)));
        mask->setEnabled(false);
        QVERIFY(!mask->contains(QPointF(10, 50)));
        mask->setEnabled(true);
        // clear forgets the frame; the sink stays bound and its next frame counts again.
        mask->clear();
        QVERIFY(!mask->contains(QPointF(10, 50)));
        publish(sink, halfOpaqueFrame());
        QVERIFY(mask->contains(QPointF(10, 50)));
    }

    // The sink's current frame is never read (a player may be publishing the next one): a mask
    // bound to a sink that already shows a frame starts from the frame its host hands over.
    void startsFromTheFrameHandedOver()
    {
        QVideoSink sink;
        sink.setVideoFrame(halfOpaqueFrame());
        auto mask = makeMask();
        mask->adoptFrame(halfOpaqueFrame()); // no sink bound: nothing to adopt for
        QVERIFY(!mask->contains(QPointF(10, 50)));
        mask->setVideoSink(&sink);
        QVERIFY(!mask->contains(QPointF(10, 50)));
        mask->adoptFrame(halfOpaqueFrame());
        QVERIFY(mask->contains(QPointF(10, 50)));
        QVERIFY(!mask->contains(QPointF(90, 50)));
    }

    void sinkChangesAndDestruction()
    {
        auto mask = makeMask();
        QSignalSpy changed(mask.get(), &VideoFrameHitMask::videoSinkChanged);
        auto sink = std::make_unique<QVideoSink>();
        mask->setVideoSink(sink.get());
        mask->setVideoSink(sink.get());
        QCOMPARE(changed.count(), 1);
        publish(*sink, halfOpaqueFrame());
        QVERIFY(mask->contains(QPointF(10, 50)));
        sink.reset();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(mask->videoSink(), nullptr);
        QVERIFY(!mask->contains(QPointF(10, 50)));
        mask->setVideoSink(nullptr);
        QCOMPARE(changed.count(), 2);
        // frameRect has no change signal of its own.
        QCOMPARE(mask->metaObject()->property(mask->metaObject()->indexOfProperty("frameRect")).hasNotifySignal(),
                 false);
    }

    void replacedSinkNoLongerFeeds()
    {
        auto mask = makeMask();
        QVideoSink first;
        QVideoSink second;
        mask->setVideoSink(&first);
        mask->setVideoSink(&second);
        publish(first, halfOpaqueFrame());
        QVERIFY(!mask->contains(QPointF(10, 50)));
        publish(second, halfOpaqueFrame());
        QVERIFY(mask->contains(QPointF(10, 50)));
    }
};

QTEST_MAIN(VideoFrameHitMaskTest)
#include "tst_video_frame_hit_mask.moc"
