// The home and stretch activities play the demo pet's real clips through Qt Multimedia (FFmpeg)
// into a video sink: first frames, the body-bottom scan and the alpha-masked hit test on decoded
// frames, replays through end of media, the watchdogs on clips that stall, and the nine steps of
// a stretch session.
#include "ActivityTestSupport.h"

#include <features/HomeSleepController.h>
#include <features/WellnessController.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class ActivityPlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void homeSleepShowsTheDecodedPet();
    void eatingEndsAfterTwoPlays();
    void homeWatchdogsOnRealClips_data();
    void homeWatchdogsOnRealClips();
    void stretchSessionPlaysAllNineSteps();
};

void ActivityPlaybackTest::homeSleepShowsTheDecodedPet()
{
    QTemporaryDir root;
    HomeSleepController home;
    home.setDataRoot(root.path());
    QVideoSink sink;
    home.attachSink(&sink);
    home.refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
    QVERIFY(home.ready());
    home.start();
    QTRY_VERIFY_WITH_TIMEOUT(home.presentationReady(), 20000);
    QVERIFY(home.hasFrame());
    // The demo pet lies in its bed: its body ends above the frame's bottom edge.
    QVERIFY(home.sleepBodyBottom() > 0.3 && home.sleepBodyBottom() <= 1.0);
    int opaque = 0, transparent = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            (home.containsSleepBody({(x + 0.5) / 16, (y + 0.5) / 16}) ? opaque : transparent)++;
    QVERIFY2(opaque > 4 && transparent > 4, qPrintable(u"%1 opaque, %2 transparent"_s.arg(opaque).arg(transparent)));
    QSignalSpy restore(&home, &HomeSleepController::desktopRestoreRequested);
    home.wake();
    QVERIFY(home.returning());
    QTRY_COMPARE_WITH_TIMEOUT(restore.count(), 1, 5000); // the return completes on its own
    QVERIFY(home.restoringDesktop());
    home.completeDesktopRestore();
    QVERIFY(!home.active());
}

void ActivityPlaybackTest::eatingEndsAfterTwoPlays()
{
    QTemporaryDir root;
    HomeSleepController home;
    home.setDataRoot(root.path());
    QVideoSink sink;
    home.attachSink(&sink);
    home.refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
    QVERIFY(home.eatingReady());
    QList<QJsonObject> ends;
    connect(&home, &HomeSleepController::eventRecorded, this, [&](const QString &name, const QJsonObject &fields) {
        if (name == u"pet_home_state_end"_s)
            ends.append(fields);
    });
    home.eat();
    QTRY_VERIFY_WITH_TIMEOUT(home.presentationReady(), 20000);
    QCOMPARE(home.sleepBodyBottom(), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(home.returning(), 30000);
    home.completeReturn();
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value(u"exit_trigger"_s).toString(), u"video_complete"_s);
    QCOMPARE(ends.first().value(u"play_count"_s).toInt(), 2);
}

void ActivityPlaybackTest::homeWatchdogsOnRealClips_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QString>("trigger");
    // Ten frames, then none for 20 s while the clip's clock runs on.
    QTest::newRow("frames stop") << u"stall.mp4"_s << true << u"media_timeout"_s;
    // A sound track only: no frame ever comes, not after the retry either.
    QTest::newRow("no frame at all") << u"silent.mp4"_s << false << u"first_frame_timeout"_s;
}

// The sleep clip of a copy of the demo pet's package is replaced by a clip that stalls: the
// frames the real player delivers (or does not) drive the watchdog to its time-out.
void ActivityPlaybackTest::homeWatchdogsOnRealClips()
{
    QFETCH(QString, clip);
    QFETCH(bool, framed);
    QFETCH(QString, trigger);
    QTemporaryDir root;
    const QString package = root.filePath(u"pet"_s);
    QVERIFY(copyDemoPackage(package));
    const QString sleepClip = QDir(package).filePath(u"mixed/Daily_2_sleep_in_bed.mp4"_s);
    QVERIFY(QFile::remove(sleepClip));
    QVERIFY(QFile::copy(QDir(QStringLiteral(ACTIVITY_TEST_CLIP_DIR)).filePath(clip), sleepClip));
    HomeSleepController home;
    home.setDataRoot(root.filePath(u"data"_s));
    QVideoSink sink;
    home.attachSink(&sink);
    home.refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), package);
    QVERIFY(home.ready());
    QStringList ends;
    connect(&home, &HomeSleepController::eventRecorded, this, [&](const QString &name, const QJsonObject &fields) {
        if (name == u"pet_home_state_end"_s)
            ends.append(fields.value(u"exit_trigger"_s).toString());
    });
    home.start();
    if (framed)
        QTRY_VERIFY_WITH_TIMEOUT(home.presentationReady(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(home.restoringDesktop(), 40000);
    QCOMPARE(ends, QStringList{trigger});
    home.completeDesktopRestore();
    QVERIFY(!home.active());
}

void ActivityPlaybackTest::stretchSessionPlaysAllNineSteps()
{
    WellnessController wellness;
    QVideoSink sink;
    wellness.attachSink(&sink);
    wellness.refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
    QVERIFY(wellness.ready());
    wellness.setEnvironment(true, 3600, false);
    QStringList events;
    connect(&wellness, &WellnessController::event, this,
            [&](const QString &name, const QJsonObject &) { events.append(name); });
    QVERIFY(wellness.requestTrial());
    wellness.invitationPresented();
    wellness.start();
    QTRY_VERIFY_WITH_TIMEOUT(wellness.presentationReady(), 20000);
    QVERIFY(wellness.opaqueAt({0.5 * 256, 0.6 * 256}, {256, 256}) || wellness.opaqueAt({0.5 * 256, 0.8 * 256}, {256, 256}));
    QTRY_COMPARE_WITH_TIMEOUT(wellness.phase(), u"countdown"_s, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(wellness.restoringDesktop(), 90000);
    QCOMPARE(events.count(u"rest_session_start"_s), 1);
    wellness.completeDesktopRestore();
    // The countdown still runs or the replay is offered, unless a slow machine took longer than
    // the offer to play the last clips (the session then ended as completed on its own).
    if (wellness.sessionActive())
        wellness.cancel(u"close"_s);
    QVERIFY(!wellness.active());
    QVERIFY(events.contains(u"rest_session_exit"_s));
}

QTEST_MAIN(ActivityPlaybackTest)
#include "tst_activity_playback.moc"
