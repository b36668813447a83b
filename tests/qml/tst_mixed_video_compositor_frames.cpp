// Which frames the video compositor takes for drawing: a live item takes each new frame of its
// sink at once, a paced one only when asked, and the size of every published frame (the empty
// frame of a stopped player too) is reported whether taken or not. And how a watch reports the
// frames of a sink on its own thread.
#include <qml/MixedVideoCompositor.h>
#include <qml/VideoFrameWatch.h>

#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

#include <thread>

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

    // A sink bound with a frame already shown (a prepared pipeline taken over) is never read, as
    // a player may be publishing into it: the frame its host kept is handed over instead.
    void boundSinkStartsFromTheFrameHandedOver()
    {
        QVideoSink sink;
        sink.setVideoFrame(frame(QSize(64, 32)));
        MixedVideoCompositor compositor;
        compositor.adoptFrame(frame(QSize(16, 8))); // no sink: nothing to adopt for
        compositor.setLive(true);
        compositor.setVideoSink(&sink);
        QCOMPARE(compositor.takenFrames(), 0);
        QCOMPARE(compositor.offeredFrameSize(), QSize());
        QVERIFY(!compositor.latestFrame().isValid());
        compositor.adoptFrame(frame(QSize(48, 24)));
        QCOMPARE(compositor.takenFrames(), 1);
        QCOMPARE(compositor.frameSize(), QSize(48, 24));
        QCOMPARE(compositor.latestFrame().size(), QSize(48, 24));
    }

    // Frames published on the watch's thread are reported at once, one report each (the empty
    // frame too); those published on another thread while the watch's thread is busy make one
    // report there; a sink let go or destroyed reports nothing more.
    void watchReportsFramesOnItsThread()
    {
        auto sink = std::make_unique<QVideoSink>();
        VideoFrameWatch watch;
        QSignalSpy sinkChanged(&watch, &VideoFrameWatch::videoSinkChanged);
        watch.setVideoSink(sink.get());
        QCOMPARE(sinkChanged.count(), 1);
        QThread *reportedOn = nullptr;
        int reports = 0;
        connect(&watch, &VideoFrameWatch::frameArrived, this, [&] {
            ++reports;
            reportedOn = QThread::currentThread();
        });

        sink->setVideoFrame(frame(QSize(64, 32)));
        sink->setVideoFrame(frame(QSize(64, 32)));
        QCOMPARE(watch.lastFrameSize(), QSize(64, 32));
        sink->setVideoFrame(QVideoFrame());
        QCOMPARE(reports, 3);
        QVERIFY(!watch.lastFrame().isValid());

        std::thread player([&sink] {
            for (int i = 0; i < 5; ++i)
                sink->setVideoFrame(frame(QSize(64, 32)));
        });
        player.join();
        QCOMPARE(reports, 3);
        QTRY_COMPARE(reports, 4);
        QCOMPARE(reportedOn, QThread::currentThread());
        QCOMPARE(watch.lastFrameSize(), QSize(64, 32));
        // Forgetting drops the kept frame and one still on its way.
        std::thread(&QVideoSink::setVideoFrame, sink.get(), frame(QSize(16, 8))).join();
        watch.forget();
        QVERIFY(!watch.lastFrame().isValid());
        QTest::qWait(50);
        QCOMPARE(reports, 4);
        std::thread(&QVideoSink::setVideoFrame, sink.get(), frame(QSize(32, 16))).join();
        QTRY_COMPARE(reports, 5);
        QTest::qWait(50);
        QCOMPARE(reports, 5);

        QVideoSink other;
        watch.setVideoSink(&other);
        sink->setVideoFrame(frame(QSize(64, 32)));
        QCOMPARE(reports, 5);
        other.setVideoFrame(frame(QSize(64, 32)));
        QCOMPARE(reports, 6);
        watch.setVideoSink(sink.get());
        sink.reset();
        QCOMPARE(watch.videoSink(), nullptr);
        QCOMPARE(sinkChanged.count(), 4);
    }
};

QTEST_MAIN(MixedVideoCompositorFramesTest)
#include "tst_mixed_video_compositor_frames.moc"
