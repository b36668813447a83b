#include "MediaFixtures.h"

#include <media/AnimationVisibleBounds.h>

#include "VisibleBoundsTestAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using AVB = AnimationVisibleBounds;

namespace {

// Pixel edges, normalised: compares with a tolerance of a few pixels for compression ringing.
bool near(const QRectF &actual, const QRectF &expected, double tolX, double tolY)
{
    return std::abs(actual.left() - expected.left()) <= tolX && std::abs(actual.right() - expected.right()) <= tolX
        && std::abs(actual.top() - expected.top()) <= tolY && std::abs(actual.bottom() - expected.bottom()) <= tolY;
}

QString copyFixture(const QTemporaryDir &dir, const char *name)
{
    const QString target = dir.filePath(QLatin1String(name));
    QFile::copy(fixtureClip(name), target);
    return target;
}

QStringList cacheFiles(const QString &dir)
{
    return QDir(dir).entryList({"*.json"}, QDir::Files);
}

// Bound for one analysis to end: the clips take seconds to decode (envelopes at half speed),
// far longer on a loaded 2-core machine under the sanitizers. The waits end with the event.
constexpr int AnalysisBoundMs = 240000;

// Requests an analysis and waits until the service has nothing left to do, then asks again.
// An envelope must see every frame: on a starved machine the decoder can get ahead of the
// worker and a frame is dropped. The service runs such a job again itself, a few times; should
// all of its runs drop a frame, the job is retried here with a fresh one.
AVB::Analysis waitComplete(AVB &service, const QString &id, const QByteArray &key, const QStringList &paths,
                           AVB::Policy policy)
{
    AVB::Analysis result = service.requestAnalysis(id, key, paths, policy);
    const int attempts = policy == AVB::Envelope ? 3 : 1;
    for (int attempt = 1; !result.complete && attempt <= attempts; ++attempt) {
        if (attempt > 1) {
            service.cancel(id);
            service.requestAnalysis(id, key, paths, policy);
        }
        if (!QTest::qWaitFor([&] { return !VisibleBoundsTestAccess::busy(service); }, AnalysisBoundMs))
            break;
        result = service.requestAnalysis(id, key, paths, policy);
    }
    return result;
}

} // namespace

class VisibleBoundsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_clips.isValid() && m_cache.isValid()); }

    void supportLineAnalysisIsCachedAcrossRuns()
    {
        const QStringList paths{copyFixture(m_clips, "offcentre.mp4"), copyFixture(m_clips, "support.mp4")};
        const QString cacheDir = m_cache.filePath("perch");
        AVB::Analysis result;
        {
            AVB service(cacheDir);
            const AVB::Analysis first = service.requestAnalysis("window-perch", "snapshot-1", paths, AVB::SupportLine);
            QVERIFY(!first.complete);
            QCOMPARE(first.rect, QRectF(0, 0, 1, 1));
            result = waitComplete(service, "window-perch", "snapshot-1", paths, AVB::SupportLine);
        }
        QVERIFY(result.complete);
        QCOMPARE(result.frames.size(), 2);
        QVERIFY(result.frames[0].analyzed && result.frames[1].analyzed);
        QVERIFY2(near(result.frames[0].rect, QRectF(14 / 160., 22 / 160., 52 / 160., 52 / 160.), 3 / 160., 3 / 160.),
                 qPrintable(QDebug::toString(result.frames[0].rect)));
        QVERIFY2(near(result.frames[1].rect, QRectF(38 / 200., 18 / 100., 124 / 200., 54 / 100.), 3 / 200., 3 / 100.),
                 qPrintable(QDebug::toString(result.frames[1].rect)));
        QVERIFY(result.frames[1].supportLine);
        QVERIFY(std::abs(*result.frames[1].supportLine - 0.70) <= 0.021);
        QVERIFY(result.frames[1].confidence >= 0.65);
        QCOMPARE(result.rect, result.frames[0].rect.united(result.frames[1].rect));
        QCOMPARE(cacheFiles(cacheDir).size(), 1);

        // A new run answers from the cache file at once.
        AVB again(cacheDir);
        const AVB::Analysis cached = again.requestAnalysis("window-perch", "snapshot-1", paths, AVB::SupportLine);
        QVERIFY(cached.complete);
        QCOMPARE(cached.rect, result.rect);
        QCOMPARE(cached.frames[1].supportLine, result.frames[1].supportLine);

        // Touching a clip changes its identity: a miss, analysed again into a second file.
        QFile touched(paths[0]);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        touched.close();
        QVERIFY(!again.requestAnalysis("window-perch", "snapshot-1", paths, AVB::SupportLine).complete);
        QVERIFY(waitComplete(again, "window-perch", "snapshot-1", paths, AVB::SupportLine).complete);
        QCOMPARE(cacheFiles(cacheDir).size(), 2);
    }

    void envelopeOfEveryFrame()
    {
        const QStringList paths{copyFixture(m_clips, "moving.mp4")};
        const QString cacheDir = m_cache.filePath("approach");
        AVB service(cacheDir);
        // Two ids with the same key and files share one analysis and one cache file.
        service.requestAnalysis("screen-approach", "approach-1", paths, AVB::Envelope);
        const AVB::Analysis result = waitComplete(service, "other", "approach-1", paths, AVB::Envelope);
        QVERIFY(result.complete);
        QVERIFY(result.frames.isEmpty());
        QVERIFY2(near(result.rect, QRectF(18 / 160., 28 / 80., 52 / 160., 34 / 80.), 3 / 160., 3 / 80.),
                 qPrintable(QDebug::toString(result.rect)));
        // The first id is answered from the same result (or, had its own attempt failed, from the
        // cache file at once).
        if (!service.requestAnalysis("screen-approach", "approach-1", paths, AVB::Envelope).complete)
            service.cancel("screen-approach");
        QVERIFY(service.requestAnalysis("screen-approach", "approach-1", paths, AVB::Envelope).complete);
        QCOMPARE(cacheFiles(cacheDir).size(), 1);
    }

    void droppedFrameRunsTheEnvelopeAgain()
    {
        QTemporaryDir dir;
        const QStringList paths{copyFixture(dir, "moving.mp4")};
        AVB service(dir.filePath("cache"));
        service.requestAnalysis("screen-approach", "key", paths, AVB::Envelope);
        // The worker falls behind the player in the middle of the clip (25 frames, 2 s at half
        // speed): frames are dropped.
        QVERIFY(QTest::qWaitFor([&] { return VisibleBoundsTestAccess::framesHandled(service) >= 2; }, AnalysisBoundMs));
        QVERIFY(VisibleBoundsTestAccess::stallWorker(service, 600));
        // The clip is read again and its envelope arrives without another request.
        QVERIFY(QTest::qWaitFor([&] { return !VisibleBoundsTestAccess::busy(service); }, AnalysisBoundMs));
        const AVB::Analysis result = service.requestAnalysis("screen-approach", "key", paths, AVB::Envelope);
        QVERIFY(result.complete);
        QVERIFY2(near(result.rect, QRectF(18 / 160., 28 / 80., 52 / 160., 34 / 80.), 3 / 160., 3 / 80.),
                 qPrintable(QDebug::toString(result.rect)));
        QVERIFY(VisibleBoundsTestAccess::framesHandled(service) > 25);
    }

    void failuresKeepThePlaceholder_data()
    {
        QTest::addColumn<QStringList>("clips");
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("complete");
        QTest::newRow("envelope of a transparent clip") << QStringList{"transparent.mp4"} << int(AVB::Envelope) << false;
        QTest::newRow("envelope of a corrupt file") << QStringList{"corrupt.mp4"} << int(AVB::Envelope) << false;
        QTest::newRow("support line with one corrupt clip") << QStringList{"corrupt.mp4", "support.mp4"}
                                                           << int(AVB::SupportLine) << true;
        QTest::newRow("support line of a transparent clip") << QStringList{"transparent.mp4"}
                                                           << int(AVB::SupportLine) << true;
    }
    void failuresKeepThePlaceholder()
    {
        QFETCH(QStringList, clips);
        QFETCH(int, policy);
        QFETCH(bool, complete);
        QTemporaryDir dir;
        QStringList paths;
        for (const QString &clip : clips) {
            if (clip == "corrupt.mp4") {
                QFile f(dir.filePath(clip));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(QByteArray("\x00\x00\x00\x18" "ftypmp42 this is not a video", 32).repeated(64));
                paths << f.fileName();
            } else {
                paths << copyFixture(dir, clip.toLatin1().constData());
            }
        }
        const QString cacheDir = dir.filePath("cache");
        AVB service(cacheDir);
        const auto p = AVB::Policy(policy);
        AVB::Analysis result = service.requestAnalysis("id", "key", paths, p);
        if (complete) {
            result = waitComplete(service, "id", "key", paths, p);
            QVERIFY(result.complete);
            QCOMPARE(result.rect, QRectF(0, 0, 1, 1));
            QCOMPARE(result.frames.size(), paths.size());
            QVERIFY(!result.frames[0].analyzed);
            QCOMPARE(result.frames[0].rect, QRectF(0, 0, 1, 1));
            if (paths.size() > 1)
                QVERIFY(result.frames[1].analyzed && result.frames[1].supportLine);
        } else {
            // Once the analysis has ended, the id keeps the placeholder.
            QVERIFY(QTest::qWaitFor([&] { return !VisibleBoundsTestAccess::busy(service); }, AnalysisBoundMs));
            result = service.requestAnalysis("id", "key", paths, p);
            QVERIFY(!result.complete);
            QCOMPARE(result.rect, QRectF(0, 0, 1, 1));
        }
        QVERIFY(cacheFiles(cacheDir).isEmpty());
    }

    void badRequestsAndQueueLimit()
    {
        QTemporaryDir dir;
        const QString clip = copyFixture(dir, "offcentre.mp4");
        AVB service(dir.filePath("cache"));
        QCOMPARE(service.request("a", "", {clip}, AVB::SupportLine), QRectF(0, 0, 1, 1));
        QVERIFY(!service.requestAnalysis("", "k", {clip}, AVB::SupportLine).complete);
        QVERIFY(!service.requestAnalysis("a", "k", {dir.filePath("missing.mp4")}, AVB::SupportLine).complete);

        // Eight ids are held (finished ones count); the ninth is refused until one is cancelled.
        for (int i = 0; i < 8; ++i)
            service.requestAnalysis(QString::number(i), "key-" + QByteArray::number(i), {clip}, AVB::SupportLine);
        for (int i = 0; i < 8; ++i)
            QVERIFY(waitComplete(service, QString::number(i), "key-" + QByteArray::number(i), {clip}, AVB::SupportLine).complete);
        QTest::qWait(200);
        QVERIFY(!service.requestAnalysis("ninth", "key-9", {clip}, AVB::SupportLine).complete);
        QTest::qWait(500);
        QVERIFY(!service.requestAnalysis("ninth", "key-9", {clip}, AVB::SupportLine).complete);
        // A new key for one of the held ids is served (its old job goes first).
        QVERIFY(waitComplete(service, "3", "key-3b", {clip}, AVB::SupportLine).complete);
        service.cancel("0");
        QVERIFY(waitComplete(service, "ninth", "key-9", {clip}, AVB::SupportLine).complete);
    }

    void cancellationStopsTheRunningJob()
    {
        QTemporaryDir dir;
        const QStringList slow{copyFixture(dir, "sweep3s.mp4")};
        const QStringList quick{copyFixture(dir, "moving.mp4")};
        AVB service(dir.filePath("cache"));
        // The sweep plays for 6 s at half speed: long enough to be superseded while it is decoded.
        const auto decoding = [&](int frames) {
            return QTest::qWaitFor([&] { return VisibleBoundsTestAccess::framesHandled(service) >= frames; },
                                   AnalysisBoundMs);
        };
        service.requestAnalysis("screen-approach", "sweep", slow, AVB::Envelope);
        QVERIFY(decoding(3));
        // Same id, another key and clip: the sweep stops at its next frame at the latest, the new
        // clip is analysed and the sweep's late completion is ignored.
        const AVB::Analysis result = waitComplete(service, "screen-approach", "moving", quick, AVB::Envelope);
        QVERIFY(result.complete);
        QVERIFY2(near(result.rect, QRectF(18 / 160., 28 / 80., 52 / 160., 34 / 80.), 3 / 160., 3 / 80.),
                 qPrintable(QDebug::toString(result.rect)));
        QVERIFY2(VisibleBoundsTestAccess::framesAfterCancel(service) <= 1,
                 qPrintable(QString::number(VisibleBoundsTestAccess::framesAfterCancel(service))));
        // Nothing plays on once the service is idle.
        const int handled = VisibleBoundsTestAccess::framesHandled(service);
        QTest::qWait(1000);
        QCOMPARE(VisibleBoundsTestAccess::framesHandled(service), handled);
        QCOMPARE(cacheFiles(dir.filePath("cache")).size(), 1);

        // Cancelling the running id lets the next job start at once.
        service.requestAnalysis("a", "sweep-2", slow, AVB::Envelope);
        QVERIFY(decoding(handled + 3));
        const int stoppedBefore = VisibleBoundsTestAccess::framesAfterCancel(service);
        service.cancel("a");
        QElapsedTimer timer;
        timer.start();
        QVERIFY(waitComplete(service, "b", "first", {quick[0]}, AVB::SupportLine).complete);
        // The sweep plays for 6 s at half speed; the next job did not wait for it.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(VisibleBoundsTestAccess::framesAfterCancel(service) - stoppedBefore <= 1);
        QVERIFY(!service.requestAnalysis("a", "sweep-2", slow, AVB::Envelope).complete);
    }

    void shutdownDuringAnalysis()
    {
        QTemporaryDir dir;
        const QStringList paths{copyFixture(dir, "sweep3s.mp4")};
        auto service = std::make_unique<AVB>(dir.filePath("cache"));
        service->requestAnalysis("screen-approach", "key", paths, AVB::Envelope);
        QTest::qWait(500);
        QElapsedTimer timer;
        timer.start();
        service.reset(); // in the middle of decoding
        QVERIFY2(timer.elapsed() < 3000, "destroying the service waited for the analysis");
        QTest::qWait(200);
        QVERIFY(cacheFiles(dir.filePath("cache")).isEmpty());
    }

    void stuckWorkerDoesNotHoldShutdown()
    {
        QTemporaryDir dir;
        const QStringList paths{copyFixture(dir, "sweep3s.mp4")};
        auto service = std::make_unique<AVB>(dir.filePath("cache"));
        service->requestAnalysis("screen-approach", "key", paths, AVB::Envelope);
        QTest::qWait(200);
        VisibleBoundsTestAccess::setShutdownWait(*service, 300);
        QVERIFY(VisibleBoundsTestAccess::stallWorker(*service, 2000));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("visible_bounds_shutdown_timeout"));
        QElapsedTimer timer;
        timer.start();
        service.reset();
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        // The worker finishes on its own once it is free again.
        QVERIFY(VisibleBoundsTestAccess::waitForAbandonedWorkers(10000));
    }

private:
    QTemporaryDir m_clips;
    QTemporaryDir m_cache;
};

QTEST_MAIN(VisibleBoundsTest)
#include "test_visible_bounds.moc"
