/*
 * Tests VideoFrameDelivery, which hands frames that a QVideoSink publishes to a callback on the
 * receiver object's thread. In Automatic mode a frame set on the receiver's thread is handed over
 * at once. A frame from another thread, or any frame in Queued mode, posts one hand-over that runs
 * when the receiver's event loop turns. Further frames that arrive while that hand-over is pending
 * are coalesced by the PendingFrame rule, and framesCoalesced stays true until clearPending. The
 * tests also check that neither teardown order lets a late hand-over reach the callback.
 */
#include "MediaFixtures.h"

#include <media/VideoFrameDelivery.h>

#include <QThread>
#include <QtTest>

#include <thread>

namespace {

// Height 2 and format Y8 are fixed, so the width alone tells which frame the callback received.
QVideoFrame frameOfWidth(int width)
{
    return QVideoFrame(QVideoFrameFormat(QSize(width, 2), QVideoFrameFormat::Format_Y8));
}

// Emits frames from another thread, as a decoder does.
void emitOnOtherThread(QVideoSink *sink, const QList<QVideoFrame> &frames)
{
    // The lambda captures by reference. This is only sound because join() runs before frames
    // leaves scope, so every setVideoFrame has returned when the caller checks delivery.
    std::thread emitter([&] {
        for (const QVideoFrame &frame : frames)
            sink->setVideoFrame(frame);
    });
    emitter.join();
}

} // namespace

class VideoFrameDeliveryTest : public QObject
{
    Q_OBJECT

private slots:
    void coalescing_data()
    {
        // pending carries the PendingFrame enum as an int, and expectedWidth is the one width the
        // callback should see.
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("expectedWidth");
        // Frames of width 4 and then 8 arrive before any hand-over runs, so KeepLatest delivers 8
        // and KeepFirst delivers 4.
        QTest::newRow("keep latest") << int(VideoFrameDelivery::PendingFrame::KeepLatest) << 8;
        QTest::newRow("keep first") << int(VideoFrameDelivery::PendingFrame::KeepFirst) << 4;
    }
    void coalescing()
    {
        QFETCH(int, pending);
        QFETCH(int, expectedWidth);
        QObject receiver;
        QVideoSink sink;
        QList<int> widths;
        VideoFrameDelivery delivery(&receiver, &sink, [&](const QVideoFrame &f) { widths << f.width(); },
                                    VideoFrameDelivery::Dispatch::Automatic,
                                    VideoFrameDelivery::PendingFrame(pending));
        emitOnOtherThread(&sink, {frameOfWidth(4), frameOfWidth(8)});
        // The frames came from a thread other than the receiver's, so even Automatic mode only
        // posted a hand-over.
        QVERIFY(widths.isEmpty());
        QVERIFY(delivery.framesCoalesced());
        QCoreApplication::processEvents();
        QCOMPARE(widths, QList<int>{expectedWidth});
        // A second turn of the event loop delivers nothing, which proves that two frames posted a
        // single hand-over.
        QCoreApplication::processEvents();
        QCOMPARE(widths.size(), 1);
        // Running the hand-over leaves the flag set. Only clearPending resets it.
        QVERIFY(delivery.framesCoalesced());
        delivery.clearPending();
        QVERIFY(!delivery.framesCoalesced());
    }

    void dispatchOnReceiverThread()
    {
        QObject receiver;
        QVideoSink sink;
        int automaticCalls = 0;
        int queuedCalls = 0;
        // Dispatch defaults to Automatic here.
        VideoFrameDelivery automatic(&receiver, &sink, [&](const QVideoFrame &) { ++automaticCalls; });
        VideoFrameDelivery queued(&receiver, &sink, [&](const QVideoFrame &) { ++queuedCalls; },
                                  VideoFrameDelivery::Dispatch::Queued);
        // This runs on the receiver's own thread, so Automatic calls the callback inside
        // setVideoFrame while Queued waits for processEvents.
        sink.setVideoFrame(frameOfWidth(4));
        QCOMPARE(automaticCalls, 1);
        QCOMPARE(queuedCalls, 0);
        QCoreApplication::processEvents();
        QCOMPARE(queuedCalls, 1);
    }

    void invalidFrames()
    {
        QObject receiver;
        QVideoSink sink;
        int firstCalls = 0;
        QList<bool> latestValid;
        VideoFrameDelivery first(&receiver, &sink, [&](const QVideoFrame &) { ++firstCalls; },
                                 VideoFrameDelivery::Dispatch::Queued, VideoFrameDelivery::PendingFrame::KeepFirst);
        VideoFrameDelivery latest(&receiver, &sink, [&](const QVideoFrame &f) { latestValid << f.isValid(); },
                                  VideoFrameDelivery::Dispatch::Queued);
        sink.setVideoFrame(frameOfWidth(4));
        // An invalid frame is dropped under KeepFirst but, under KeepLatest, it replaces the
        // pending valid frame.
        sink.setVideoFrame(QVideoFrame());
        QVERIFY(!first.framesCoalesced()); // the invalid frame changed nothing
        QVERIFY(latest.framesCoalesced());
        QCoreApplication::processEvents();
        QCOMPARE(firstCalls, 1);
        // KeepLatest passes the invalid frame to the callback as it is, without filtering it out.
        QCOMPARE(latestValid, QList<bool>{false});
    }

    void clearPendingBeforeHandOver()
    {
        QObject receiver;
        QVideoSink sink;
        int calls = 0;
        VideoFrameDelivery delivery(&receiver, &sink, [&](const QVideoFrame &) { ++calls; },
                                    VideoFrameDelivery::Dispatch::Queued);
        sink.setVideoFrame(frameOfWidth(4));
        // Dropping the pending frame does not remove the posted event. When that event runs, it
        // finds nothing and calls nothing.
        delivery.clearPending();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
        // The hand-over cleared its flag, so the next frame posts a new one.
        sink.setVideoFrame(frameOfWidth(4));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void teardownWhileQueued()
    {
        QObject receiver;
        int calls = 0;
        {
            auto sink = std::make_unique<QVideoSink>();
            VideoFrameDelivery delivery(&receiver, sink.get(), [&](const QVideoFrame &) { ++calls; },
                                        VideoFrameDelivery::Dispatch::Queued);
            sink->setVideoFrame(frameOfWidth(4));
            // The sink is destroyed while its hand-over is still queued, and the queued event must
            // then do nothing.
            sink.reset(); // the sink goes first
            QCoreApplication::processEvents();
        }
        {
            QVideoSink sink;
            auto delivery = std::make_unique<VideoFrameDelivery>(
                &receiver, &sink, [&](const QVideoFrame &) { ++calls; }, VideoFrameDelivery::Dispatch::Queued);
            sink.setVideoFrame(frameOfWidth(4));
            delivery.reset(); // the delivery goes first; its state lives until the hand-over ran
            QCoreApplication::processEvents();
            // The sink outlives the destroyed delivery, so a frame set after the teardown must not
            // reach the old callback either.
            sink.setVideoFrame(frameOfWidth(4));
            QCoreApplication::processEvents();
        }
        QCOMPARE(calls, 0);
    }

    // Real decoding: frames published on the decoder's thread arrive on the receiver's thread,
    // one hand-over at a time.
    void decodedFramesReachReceiverThread()
    {
        QObject receiver;
        QVideoSink sink;
        QMediaPlayer player;
        int frames = 0;
        bool wrongThread = false;
        VideoFrameDelivery delivery(&receiver, &sink, [&](const QVideoFrame &frame) {
            // This records a wrong thread instead of failing inside the callback, and it is
            // checked after playback stops.
            wrongThread |= QThread::currentThread() != receiver.thread();
            if (frame.isValid())
                ++frames;
        });
        player.setVideoSink(&sink);
        player.setSource(QUrl::fromLocalFile(fixtureClip("moving.mp4")));
        player.play();
        // QTRY polls while it processes events, which lets the posted hand-overs run, for at most
        // 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 5, 10000);
        player.stop();
        QVERIFY(!wrongThread);
    }
};

QTEST_MAIN(VideoFrameDeliveryTest)
#include "test_video_frame_delivery.moc"
