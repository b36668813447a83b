// Which frames the video compositor takes for drawing: a live item takes each new frame of its
// sink at once, a paced one only when asked, and the size of every published frame (the empty
// frame of a stopped player too) is reported whether taken or not.
#include <qml/MixedVideoCompositor.h>

#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

namespace {

QVideoFrame frame(QSize size)
{
    QVideoFrame result(QVideoFrameFormat(size, QVideoFrameFormat::Format_RGBA8888));
    result.map(QVideoFrame::WriteOnly);
    result.unmap();
    return result;
}

} // namespace

class MixedVideoCompositorFramesTest : public QObject
{
    Q_OBJECT

private slots:
    void pacedItemTakesFramesWhenAsked()
    {
        QVideoSink sink;
        MixedVideoCompositor compositor;
        compositor.setVideoSink(&sink);
        compositor.setLive(true);
        QSignalSpy offered(&compositor, &MixedVideoCompositor::frameOffered);

        sink.setVideoFrame(frame(QSize(64, 32)));
        QCOMPARE(compositor.takenFrames(), 1);
        QCOMPARE(compositor.offeredFrameSize(), QSize(64, 32));

        compositor.setPaced(true);
        sink.setVideoFrame(frame(QSize(64, 32)));
        sink.setVideoFrame(frame(QSize(128, 64)));
        QCOMPARE(compositor.takenFrames(), 1);
        QCOMPARE(compositor.offeredFrameSize(), QSize(128, 64));
        QCOMPARE(compositor.frameSize(), QSize(64, 32));
        compositor.takeLatest();
        QCOMPARE(compositor.takenFrames(), 2);
        QCOMPARE(compositor.frameSize(), QSize(128, 64));
        compositor.takeLatest(); // nothing new
        QCOMPARE(compositor.takenFrames(), 2);

        // Not live: asked or not, the retained frame stays; live again, the newest is taken.
        compositor.setLive(false);
        sink.setVideoFrame(frame(QSize(32, 16)));
        compositor.takeLatest();
        QCOMPARE(compositor.takenFrames(), 2);
        compositor.setLive(true);
        QCOMPARE(compositor.takenFrames(), 3);

        // No longer paced: a frame that came meanwhile is taken at once, and so are later ones.
        sink.setVideoFrame(frame(QSize(32, 16)));
        compositor.setPaced(false);
        QCOMPARE(compositor.takenFrames(), 4);
        sink.setVideoFrame(frame(QSize(32, 16)));
        QCOMPARE(compositor.takenFrames(), 5);

        // A stopped player's empty frame: reported with no size, nothing taken, the frame kept.
        sink.setVideoFrame(QVideoFrame());
        QCOMPARE(compositor.offeredFrameSize(), QSize());
        QCOMPARE(compositor.takenFrames(), 5);
        QVERIFY(compositor.hasFrame());
        QCOMPARE(offered.count(), 7);
    }
};

QTEST_MAIN(MixedVideoCompositorFramesTest)
#include "tst_mixed_video_compositor_frames.moc"
