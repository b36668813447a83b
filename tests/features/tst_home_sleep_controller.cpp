/*
 * Drives HomeSleepController through its sleep, eating and skill-away activities and checks both
 * its state queries and the analytics events it emits. Each test builds a Rig, which wires the
 * controller to a scripted runtime clock, a wall-clock function offset from that clock, a data
 * root in a temporary directory, a real video sink and an event log, then refreshes it with a demo
 * pet record. Tests then advance the clock and report player states or present frames in the order
 * real playback would, because the controller's delays, retries and watchdogs all run off that
 * clock. The skill-away tests let two Rigs share one temporary root so that the second Rig can
 * read the record file the first one left, as a restart would.
 */
#include "ActivityTestSupport.h"

#include <features/HomeSleepController.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Source = HomeSleepController::RequestSource;

// One eventRecorded emission, kept in arrival order so that lastEvent can search from the newest
// entry.
struct Recorded
{
    QString name;
    QJsonObject fields;
};

// Owns one controller and everything it needs; because controller is declared after root, clock
// and sink, it is destroyed before them.
class Rig
{
public:
    // With a null sharedRoot the Rig uses its own temporary directory; passing one lets a later
    // Rig see files an earlier one wrote. The refresh runs after the data root is set, so any
    // record already on disk is picked up during construction.
    explicit Rig(const QString &userId = u"user-1"_s, QTemporaryDir *sharedRoot = nullptr)
        : root(sharedRoot ? sharedRoot : &ownRoot)
    {
        // Ownership of the player moves to the controller; the raw pointer stays usable for
        // scripting only while controller lives.
        auto fake = std::make_unique<FakeActivityPlayer>();
        player = fake.get();
        // The wall clock is a fixed epoch base plus runtime plus wallOffset, so a test can make
        // the wall clock jump while runtime keeps moving forward.
        controller = std::make_unique<HomeSleepController>(
            nullptr, ActivityTime{&clock, [this] { return 1760000000000 + clock.now() + wallOffset; }}, std::move(fake));
        controller->setDataRoot(root->path());
        // The controller is the connection's context, so the connection ends when the controller
        // is destroyed.
        QObject::connect(controller.get(), &HomeSleepController::eventRecorded, controller.get(),
                         [this](const QString &name, const QJsonObject &fields) { events.append({name, fields}); });
        controller->attachSink(&sink);
        controller->refresh(demoPetRecord(u"pet-1"_s, userId), demoPetDirectory());
    }

    // Returns the fields of the newest event with this name, or an empty object when there is
    // none, so a value() lookup on it is undefined and any string comparison fails.
    QJsonObject lastEvent(const QString &name) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->name == name)
                return it->fields;
        return {};
    }
    int count(const QString &name) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const Recorded &e) { return e.name == name; }));
    }
    // The 16 ms start step, the media loading and the first frame of the current phase.
    void firstFrame(const QVideoFrame &frame = opaqueFrame())
    {
        // Advancing past the start delay first lets the controller hand its source to the player
        // before Loaded is reported for that source.
        clock.advance(HomeSleepController::StartDelay);
        player->report(ActivityMediaPlayer::Loaded);
        player->present(frame);
    }
    // Uses the same formula as the wall clock given to the controller, so deadlines compare with
    // it exactly.
    qint64 epochNow() const { return 1760000000000 + clock.now() + wallOffset; }

    QTemporaryDir ownRoot;
    QTemporaryDir *root;
    FakeRuntimeClock clock;
    qint64 wallOffset = 0; // the wall clock's jumps
    QVideoSink sink;
    FakeActivityPlayer *player = nullptr;
    std::unique_ptr<HomeSleepController> controller;
    QList<Recorded> events;
};

// The predicate marks one horizontal run of runLength pixels, starting at x = 10 on row rowOfRun,
// in a 32-wide side-by-side image; bodyBottomScan uses it to probe how long a run must be before
// it counts as body.
QImage bodyImage(int rowOfRun, int runLength, int height = 40)
{
    return sideBySideImage(32, height, [=](int x, int y) { return y == rowOfRun && x >= 10 && x < 10 + runLength; });
}

} // namespace

class HomeSleepControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutClipsEveryRequestFails();
    void sleepLastsHalfAnHourThenFadesAndRestoresTheDesktop();
    void eatingPlaysTwiceAndSwitchesWithoutLeavingHome();
    void bedClickWakesAndBusyPetDefers();
    void bodyBottomScan_data();
    void bodyBottomScan();
    void sleepBodyHitTest_data();
    void sleepBodyHitTest();
    void firstFrameRetryAndStallWatchdog();
    void skillAwaySleepSurvivesARestart();
    void skillAwayRecordBadInput_data();
    void skillAwayRecordBadInput();
    void skillAwayRefusals();
    void sinkChangesAndDestructionMidActivity();
    void lateFramesAndSinkAttachedDuringTheFinalStep();
    void wallClockJumpingADayBackKeepsTheRemainingSleep();
};

// With no home clips, both start and eat emit unavailable and record why. An eat entry whose mixed
// value is blank leaves sleep ready but eating not ready.
void HomeSleepControllerTest::withoutClipsEveryRequestFails()
{
    Rig rig;
    rig.controller->refresh(PetInfo(), demoPetDirectory()); // the built-in pet has no home clips
    QVERIFY(!rig.controller->ready());
    QVERIFY(!rig.controller->eatingReady());
    QSignalSpy unavailable(rig.controller.get(), &HomeSleepController::unavailable);
    rig.controller->start();
    rig.controller->eat();
    QCOMPARE(unavailable.count(), 2);
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"pet_location_change"_s).value(u"error_code"_s).toString(), u"resource_not_ready"_s);
    QCOMPARE(rig.lastEvent(u"pet_home_object_click"_s).value(u"click_result"_s).toString(), u"resource_unavailable"_s);

    // A record without a "mixed" eat entry has no eat clip.
    PetInfo noEat = demoPetRecord(u"pet-1"_s, u"user-1"_s);
    noEat.videos.insert(u"Daily_1_eat_back"_s, QJsonObject{{u"mixed"_s, u" "_s}});
    rig.controller->refresh(noEat, demoPetDirectory());
    QVERIFY(rig.controller->ready());
    QVERIFY(!rig.controller->eatingReady());
}

void HomeSleepControllerTest::sleepLastsHalfAnHourThenFadesAndRestoresTheDesktop()
{
    Rig rig;
    QVERIFY(rig.controller->ready());
    QSignalSpy entering(rig.controller.get(), &HomeSleepController::entering);
    QSignalSpy restore(rig.controller.get(), &HomeSleepController::desktopRestoreRequested);
    rig.controller->start();
    QCOMPARE(entering.count(), 1);
    QCOMPARE(rig.controller->phase(), u"sleeping"_s);
    // 1800000 ms is the half hour; for a bed sleep it is counted from start, before any frame has
    // arrived.
    QCOMPARE(rig.controller->deadline(), rig.epochNow() + 1800000);
    QCOMPARE(rig.lastEvent(u"pet_home_object_click"_s).value(u"click_result"_s).toString(), u"accepted"_s);
    QCOMPARE(rig.lastEvent(u"pet_location_change"_s).value(u"trigger"_s).toString(), u"bed_click"_s);
    rig.firstFrame();
    QVERIFY(rig.controller->presentationReady());
    // -1 is the infinite loop count, so the sleep clip repeats.
    QCOMPARE(rig.player->loops, -1);
    // The sleep clip loops through end-of-media restarts; frames keep the watchdog quiet.
    for (int i = 0; i < 3; ++i) {
        rig.player->report(ActivityMediaPlayer::EndOfMedia);
        rig.firstFrame();
    }
    // Each 10 s step comes with a frame so the stall watchdog stays quiet until the deadline moves
    // the activity off the sleep value 1.
    while (rig.controller->activity() == 1) {
        rig.clock.advance(10000);
        rig.player->present(opaqueFrame());
    }
    QVERIFY(rig.controller->returning()); // the view fades the pet out
    QVERIFY(rig.controller->active());
    QCOMPARE(restore.count(), 0);
    rig.clock.advance(1000); // no view: the controller completes the return on its own
    QVERIFY(!rig.controller->active());
    QCOMPARE(restore.count(), 1);
    QVERIFY(rig.controller->restoringDesktop());
    const QJsonObject end = rig.lastEvent(u"pet_home_state_end"_s);
    QCOMPARE(end.value(u"exit_trigger"_s).toString(), u"sleep_timeout"_s);
    // A looping sleep reports no play count, unlike eating.
    QCOMPARE(end.value(u"play_count"_s).toInt(), 0);
    QVERIFY(end.value(u"duration_sec"_s).toDouble() >= 1800);
    // The desktop pet never confirms: the restore gives up after 8 s.
    rig.clock.advance(7500);
    QVERIFY(rig.controller->restoringDesktop());
    // At 8.5 s after the request the restore wait has expired.
    rig.clock.advance(1000);
    QVERIFY(!rig.controller->restoringDesktop());
}

void HomeSleepControllerTest::eatingPlaysTwiceAndSwitchesWithoutLeavingHome()
{
    Rig rig;
    QSignalSpy entering(rig.controller.get(), &HomeSleepController::entering);
    QSignalSpy restore(rig.controller.get(), &HomeSleepController::desktopRestoreRequested);
    rig.controller->start();
    rig.firstFrame();
    rig.controller->eat(); // bowl while sleeping: a switch
    // entering stays at one: the switch happens without leaving home and without a desktop
    // restore.
    QCOMPARE(entering.count(), 1);
    QCOMPARE(restore.count(), 0);
    QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"state_switch"_s);
    const QJsonObject change = rig.lastEvent(u"pet_location_change"_s);
    QCOMPARE(change.value(u"from_state"_s).toString(), u"home_sleeping"_s);
    QCOMPARE(change.value(u"to_state"_s).toString(), u"home_eating"_s);
    QCOMPARE(rig.controller->phase(), u"eating"_s);
    rig.firstFrame();
    // While eating, sleepBodyBottom reads 1.0.
    QCOMPARE(rig.controller->sleepBodyBottom(), 1.0);
    rig.controller->eat(); // the bowl again while eating: ignored
    QCOMPARE(rig.lastEvent(u"pet_home_object_click"_s).value(u"click_result"_s).toString(), u"ignored_same_state"_s);
    rig.player->report(ActivityMediaPlayer::EndOfMedia);
    // The first end of the eating clip replays it instead of ending the activity, so the activity
    // stays on eating (2; sleep reads 1).
    QCOMPARE(rig.controller->activity(), 2);
    rig.firstFrame();
    // The second end finishes eating and starts the fade-out, giving play_count 2.
    rig.player->report(ActivityMediaPlayer::EndOfMedia);
    QVERIFY(rig.controller->returning());
    rig.controller->completeReturn();
    QCOMPARE(restore.count(), 1);
    const QJsonObject end = rig.lastEvent(u"pet_home_state_end"_s);
    QCOMPARE(end.value(u"exit_trigger"_s).toString(), u"video_complete"_s);
    QCOMPARE(end.value(u"play_count"_s).toInt(), 2);
    // Every clip was let go with the sink detached first.
    QCOMPARE(rig.player->unsafeRetirements, 0);
}

void HomeSleepControllerTest::bedClickWakesAndBusyPetDefers()
{
    Rig rig;
    rig.controller->setBlocked(true);
    // A busy pet defers a drop request instead of refusing it; nothing starts until unblocked.
    rig.controller->start(Source::PetDrop);
    QVERIFY(rig.controller->deferred());
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.count(u"pet_home_object_click"_s), 0); // drops are no clicks
    // Unblocking runs the deferred request at once, still tagged with its drop trigger.
    rig.controller->setBlocked(false);
    QVERIFY(rig.controller->active());
    QCOMPARE(rig.lastEvent(u"pet_location_change"_s).value(u"trigger"_s).toString(), u"bed_drop"_s);
    rig.firstFrame();
    rig.controller->start(); // the bed while sleeping ends the sleep
    QCOMPARE(rig.lastEvent(u"pet_home_object_click"_s).value(u"click_result"_s).toString(), u"ignored_same_state"_s);
    QVERIFY(rig.controller->returning());
    rig.controller->wake(); // nothing while fading out
    // A bed click while fading out is answered busy.
    rig.controller->start();
    QCOMPARE(rig.lastEvent(u"pet_home_object_click"_s).value(u"click_result"_s).toString(), u"busy"_s);
    // The recorded exit trigger is the bed click that ended the sleep, not the later busy click.
    rig.controller->completeReturn();
    QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"bed_click"_s);

    // A click on the sleeping pet wakes it.
    rig.controller->start();
    rig.firstFrame();
    rig.controller->wake();
    QCOMPARE(rig.lastEvent(u"pet_home_object_click"_s).value(u"object_type"_s).toString(), u"sleeping_pet"_s);
    rig.controller->completeReturn();
    QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"pet_click"_s);
}

// Images are 40 rows high. A run of three on row 31 puts the bottom at the row after it, 32 / 40 =
// 0.8. A run on the last row gives 40 / 40 = 1.0, and so do a run of two or no marked pixel,
// because neither counts as body.
void HomeSleepControllerTest::bodyBottomScan_data()
{
    QTest::addColumn<QImage>("frame");
    QTest::addColumn<double>("bottom");
    QTest::newRow("run on the bottom row") << bodyImage(39, 5) << 1.0;
    QTest::newRow("run of three on row 31") << bodyImage(31, 3) << 32.0 / 40.0;
    QTest::newRow("run of two is no body") << bodyImage(31, 2) << 1.0;
    QTest::newRow("nothing opaque") << sideBySideImage(32, 40, [](int, int) { return false; }) << 1.0;
}

void HomeSleepControllerTest::bodyBottomScan()
{
    QFETCH(QImage, frame);
    QFETCH(double, bottom);
    Rig rig;
    rig.controller->start();
    rig.firstFrame(videoFrameOf(frame));
    QCOMPARE(rig.controller->sleepBodyBottom(), bottom);
}

// The frame is 32 by 32 with rows 0 to 27 marked, so y = 0.95 (row 30) is outside. x must lie in
// [0, 1) and NaN is rejected. Columns 1 and 30 (x = 1/32 and 30/32) count as outside even on a
// marked row.
void HomeSleepControllerTest::sleepBodyHitTest_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("inside");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("on the body") << QPointF(0.5, 0.5) << true;
    QTest::newRow("transparent") << QPointF(0.5, 0.95) << false;
    QTest::newRow("x = 1.0") << QPointF(1.0, 0.5) << false;
    QTest::newRow("negative") << QPointF(-0.1, 0.5) << false;
    QTest::newRow("not a number") << QPointF(nan, 0.5) << false;
    QTest::newRow("left edge") << QPointF(1.0 / 32, 0.5) << false;
    QTest::newRow("right edge") << QPointF(30.0 / 32, 0.5) << false;
}

void HomeSleepControllerTest::sleepBodyHitTest()
{
    QFETCH(QPointF, point);
    QFETCH(bool, inside);
    Rig rig;
    rig.controller->start();
    QVERIFY(!rig.controller->containsSleepBody({0.5, 0.5})); // before the first frame
    rig.firstFrame(videoFrameOf(sideBySideImage(32, 32, [](int, int y) { return y < 28; })));
    QCOMPARE(rig.controller->containsSleepBody(point), inside);
}

void HomeSleepControllerTest::firstFrameRetryAndStallWatchdog()
{
    {
        Rig rig;
        QSignalSpy unavailable(rig.controller.get(), &HomeSleepController::unavailable);
        rig.controller->start();
        // 16 ms is the start delay, so the clip has just been handed to the player.
        rig.clock.advance(16);
        rig.player->report(ActivityMediaPlayer::EndOfMedia); // before any frame: ignored
        QVERIFY(rig.controller->active());
        rig.clock.advance(2500); // one retry
        // The same source was set twice: the first load and one retry after 2.5 s without a first
        // frame.
        QCOMPARE(rig.player->sources.count(rig.player->sources.last()), 2);
        // A second 2.5 s without a frame gives up: the activity ends with first_frame_timeout,
        // emits unavailable and moves on to the desktop restore.
        rig.clock.advance(2500);
        QVERIFY(rig.controller->restoringDesktop());
        QCOMPARE(unavailable.count(), 1);
        QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"first_frame_timeout"_s);
    }
    {
        Rig rig;
        QSignalSpy unavailable(rig.controller.get(), &HomeSleepController::unavailable);
        rig.controller->start();
        rig.firstFrame();
        // 15.5 s with no new frame after the first one trips the stall watchdog.
        rig.clock.advance(15500);
        QCOMPARE(unavailable.count(), 1);
        QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"media_timeout"_s);
    }
    {
        Rig rig; // a decoder error
        rig.controller->start();
        rig.firstFrame();
        // A player failure after playback has started ends the activity with media_error.
        rig.player->fail();
        QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"media_error"_s);
    }
}

void HomeSleepControllerTest::skillAwaySleepSurvivesARestart()
{
    QTemporaryDir root;
    QString recordPath;
    qint64 awayUntil = 0;
    {
        Rig rig(u"user-1"_s, &root);
        QSignalSpy entering(rig.controller.get(), &HomeSleepController::entering);
        // Returns true when accepted; no home object click is recorded because nothing was
        // clicked.
        QVERIFY(rig.controller->startSkillAway({120.5, 300}, u"HDMI-1"_s));
        QCOMPARE(entering.count(), 1);
        QCOMPARE(rig.count(u"pet_home_object_click"_s), 0);
        QCOMPARE(rig.lastEvent(u"pet_location_change"_s).value(u"trigger"_s).toString(), u"skill_away"_s);
        recordPath = rig.controller->skillAwayFile();
        QVERIFY(recordPath.contains(u"skills/away_"_s));
        // At start the record is not on disk yet; it is written at the first frame.
        QVERIFY(!QFile::exists(recordPath));
        rig.clock.advance(3000); // the first frame comes late: 15 minutes count from it
        rig.firstFrame();
        // 900000 ms is the 15 minutes, counted from the wall time of the first frame.
        awayUntil = rig.epochNow() + 900000;
        QCOMPARE(rig.controller->deadline(), awayUntil);
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(record.value(u"away_until"_s).toDouble(), double(awayUntil));
        QCOMPARE(record.value(u"pet_id"_s).toString(), u"pet-1"_s);
        QCOMPARE(record.value(u"return_x"_s).toDouble(), 120.5);
        QCOMPARE(record.value(u"screen"_s).toString(), u"HDMI-1"_s);
        QCOMPARE(record.value(u"source"_s).toString(), u"skill_away"_s);
        // A replay of the clip does not write the record again.
        file.close();
        // With the file removed, its absence after the replay shows that a second first frame does
        // not write it again.
        QFile::remove(recordPath);
        rig.player->report(ActivityMediaPlayer::EndOfMedia);
        rig.firstFrame();
        QVERIFY(!QFile::exists(recordPath));
    }
    // Put the record back as the program would have left it, then "restart".
    {
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{u"away_until"_s, double(awayUntil)}, {u"pet_id"_s, u"pet-1"_s},
                                             {u"return_x"_s, 120.5}, {u"return_y"_s, 300.0},
                                             {u"screen"_s, u"HDMI-1"_s}, {u"source"_s, u"skill_away"_s}})
                       .toJson(QJsonDocument::Compact));
    }
    // A Rig built over the same root acts as the restart: the record is resumed during
    // construction, with its deadline and return point.
    Rig rig(u"user-1"_s, &root);
    QVERIFY(rig.controller->active());
    QVERIFY(rig.controller->skillAway());
    QCOMPARE(rig.controller->deadline(), awayUntil);
    QCOMPARE(rig.controller->returnPoint(), QPointF(120.5, 300));
    QCOMPARE(rig.count(u"pet_location_change"_s), 0); // a restored sleep is not a new start
    rig.firstFrame();
    // Steps of 500 ms with a frame each run until the wall clock passes away_until and the
    // activity leaves sleep.
    while (rig.controller->activity() == 1) {
        rig.player->present(opaqueFrame());
        rig.clock.advance(500);
    }
    QVERIFY(rig.epochNow() >= awayUntil);
    // A skill away ends with the Connect_7 return clip rather than a plain fade-out.
    QVERIFY(rig.controller->returnClipPlaying());
    QVERIFY(rig.player->sources.last().toLocalFile().endsWith(u"Connect_7.mp4"_s));
    // The return clip plays once: its first frame keeps it playing and its end starts the
    // fade-out.
    rig.firstFrame();
    QVERIFY(rig.controller->returnClipPlaying());
    rig.player->report(ActivityMediaPlayer::EndOfMedia);
    QVERIFY(rig.controller->returning());
    rig.controller->completeReturn();
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"sleep_timeout"_s);
    // Completing the return removes the record.
    QVERIFY(!QFile::exists(recordPath));
}

// resumes means the controller takes the record up at construction; endsAtOnce means away_until
// has already passed, so it goes straight to the return clip. The valid future value is 600000 ms
// past the Rig's wall-clock base. The rejected cases are zero or negative away_until, a missing or
// text return_x, another source, a pet id that differs only in case, truncated JSON and a record
// padded with 4097 spaces.
void HomeSleepControllerTest::skillAwayRecordBadInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("resumes");
    QTest::addColumn<bool>("endsAtOnce");
    // The shared tail has an empty screen, and such a record still resumes.
    const QByteArray tail = R"(,"pet_id":"pet-1","return_x":10,"return_y":20,"screen":"","source":"skill_away"})";
    QTest::newRow("valid, in the future") << QByteArray(R"({"away_until":1760000600000)" + tail) << true << false;
    QTest::newRow("in the past") << QByteArray(R"({"away_until":1700000000000)" + tail) << true << true;
    QTest::newRow("away_until 0") << QByteArray(R"({"away_until":0)" + tail) << false << false;
    QTest::newRow("negative") << QByteArray(R"({"away_until":-5)" + tail) << false << false;
    QTest::newRow("return_x missing")
        << QByteArray(R"({"away_until":1760000600000,"pet_id":"pet-1","return_y":20,"source":"skill_away"})") << false
        << false;
    QTest::newRow("return_x text")
        << QByteArray(R"({"away_until":1760000600000,"pet_id":"pet-1","return_x":"10","return_y":20,"source":"skill_away"})")
        << false << false;
    QTest::newRow("other source") << QByteArray(R"({"away_until":1760000600000,"pet_id":"pet-1","return_x":1,"return_y":2,"source":"nap"})")
                                  << false << false;
    QTest::newRow("pet id case") << QByteArray(R"({"away_until":1760000600000,"pet_id":"PET-1","return_x":1,"return_y":2,"source":"skill_away"})")
                                 << false << false;
    QTest::newRow("truncated") << QByteArray(R"({"away_until":17600)") << false << false;
    QTest::newRow("4097 bytes") << QByteArray(R"({"away_until":1760000600000)" + tail).insert(1, QByteArray(4097, ' '))
                                << false << false;
}

void HomeSleepControllerTest::skillAwayRecordBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, resumes);
    QFETCH(bool, endsAtOnce);
    QTemporaryDir root;
    QString path;
    {
        Rig probe(u"user-1"_s, &root);
        // A probe Rig gives the record path without writing one; the directory is then created
        // here because nothing has made it yet.
        path = probe.controller->skillAwayFile();
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Rig rig(u"user-1"_s, &root);
    // Resuming shows as any of three states, depending on how far the record's time has already
    // run.
    QCOMPARE(rig.controller->skillAway() || rig.controller->restoringDesktop() || rig.controller->returnClipPlaying(),
             resumes);
    if (endsAtOnce)
        QVERIFY(rig.controller->returnClipPlaying());
    else if (resumes)
        QCOMPARE(rig.controller->activity(), 1);
    if (!resumes)
        QVERIFY(QFile::exists(path)); // an ignored record is left alone
}

void HomeSleepControllerTest::skillAwayRefusals()
{
    Rig rig;
    const double inf = std::numeric_limits<double>::infinity();
    // A non-finite return point is refused.
    QVERIFY(!rig.controller->startSkillAway({inf, 0}, QString()));
    rig.controller->setBlocked(true);
    // Unlike start, a skill away on a busy pet is refused rather than deferred.
    QVERIFY(!rig.controller->startSkillAway({0, 0}, QString()));
    rig.controller->setBlocked(false);
    // A record behind its package (it does not name the return clip yet) is not refused: the
    // package as it stands on disk declares the clip and holds its files.
    PetInfo behind = demoPetRecord(u"pet-1"_s, u"user-1"_s);
    behind.videos.remove(u"Connect_7"_s);
    rig.controller->refresh(behind, demoPetDirectory());
    QVERIFY(rig.controller->startSkillAway({0, 0}, QString()));
    QVERIFY(rig.controller->active());

    // A return clip on disk nowhere (neither the record nor the package names one that is
    // there): the pet could never come back, so the away sleep is refused.
    QTemporaryDir package;
    QVERIFY(copyDemoPackage(package.path()));
    // The copied package loses the return clip's file, so neither the record nor the package can
    // supply one.
    QVERIFY(QFile::remove(package.filePath(u"mixed/Connect_7.mp4"_s)));
    Rig missing;
    PetInfo noReturn = demoPetRecord(u"pet-1"_s, u"user-1"_s);
    noReturn.videos.remove(u"Connect_7"_s);
    missing.controller->refresh(noReturn, package.path());
    QVERIFY(missing.controller->ready());
    QVERIFY(!missing.controller->startSkillAway({0, 0}, QString()));
    QVERIFY(!missing.controller->active());

    // Without a user id the record cannot be written: the sleep ends at its first frame.
    Rig anonymous{QString()};
    QSignalSpy unavailable(anonymous.controller.get(), &HomeSleepController::unavailable);
    QVERIFY(anonymous.controller->startSkillAway({5, 5}, QString()));
    anonymous.firstFrame();
    QCOMPARE(unavailable.count(), 1);
    // Either it has already ended or it is fading out; the test accepts both.
    QVERIFY(!anonymous.controller->active() || anonymous.controller->returning());
}

void HomeSleepControllerTest::sinkChangesAndDestructionMidActivity()
{
    Rig rig;
    QSignalSpy restore(rig.controller.get(), &HomeSleepController::desktopRestoreRequested);
    QSignalSpy changed(rig.controller.get(), &HomeSleepController::changed);
    rig.controller->attachSink(&rig.sink); // the same sink: nothing
    QCOMPARE(changed.count(), 0);
    rig.controller->start();
    rig.firstFrame();
    QVideoSink other;
    // Attaching a different sink mid-activity cancels the activity and requests the desktop
    // restore at once.
    rig.controller->attachSink(&other);
    QVERIFY(!rig.controller->active());
    QVERIFY(!rig.controller->restoringDesktop()); // "cancelled" asks for no handshake wait
    QCOMPARE(restore.count(), 1);
    QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"cancelled"_s);
    {
        // The sink is destroyed while its activity runs; afterwards the controller is no longer
        // active.
        auto sink = std::make_unique<QVideoSink>();
        rig.controller->attachSink(sink.get());
        rig.controller->start();
        rig.firstFrame();
    }
    QVERIFY(!rig.controller->active());
    rig.controller->start(); // no sink: refused
    QVERIFY(!rig.controller->active());
    rig.controller->attachSink(&rig.sink);
    rig.controller->start();
    rig.firstFrame();
    // Every clip let go so far had its sink detached first.
    QCOMPARE(rig.player->unsafeRetirements, 0);
    rig.controller.reset(); // destroyed mid-activity
    // A frame into the old sink and a clock step after destruction exercise any connection or
    // timer left behind; the test passes by not crashing.
    rig.sink.setVideoFrame(opaqueFrame());
    rig.clock.advance(2000);
}

void HomeSleepControllerTest::lateFramesAndSinkAttachedDuringTheFinalStep()
{
    Rig rig;
    rig.controller->start();
    rig.clock.advance(16);
    rig.player->report(ActivityMediaPlayer::Loaded);
    rig.controller->wake(); // ends at once: no frame yet, so no fade-out
    QVERIFY(!rig.controller->active());
    rig.sink.setVideoFrame(opaqueFrame()); // a late frame of the stopped clip
    QVERIFY(!rig.controller->presentationReady());
    QVERIFY(!rig.controller->hasFrame());

    // A sink handed over while the final step runs is attached afterwards, from the event loop.
    QVideoSink later;
    // Confirms the desktop restore left pending by the previous end before starting again.
    rig.controller->completeDesktopRestore();
    rig.controller->start();
    rig.firstFrame();
    // The handler runs inside the final step that the player failure triggers.
    QObject::connect(rig.controller.get(), &HomeSleepController::desktopRestoreRequested, rig.controller.get(),
                     [&] { rig.controller->attachSink(&later); });
    rig.player->fail();
    // Right after the failure the player holds no sink, so the new one was not attached
    // synchronously.
    QCOMPARE(rig.player->videoSink(), nullptr);
    // QTRY_COMPARE spins the event loop until the queued attach has run.
    QTRY_COMPARE(rig.player->videoSink(), &later);
}

void HomeSleepControllerTest::wallClockJumpingADayBackKeepsTheRemainingSleep()
{
    Rig rig;
    rig.controller->start();
    rig.firstFrame();
    // Sixty 10 s steps, each with a frame, make up the first ten minutes of sleep.
    for (int i = 0; i < 60; ++i) {
        rig.player->present(opaqueFrame());
        rig.clock.advance(10000);
    }
    rig.wallOffset = -86400000; // the clock is set a day back ten minutes into the sleep
    qint64 slept = 600000;
    // The 1900000 ms cap makes a sleep that never ends fail the check instead of looping forever.
    while (rig.controller->activity() == 1 && slept < 1900000) {
        rig.player->present(opaqueFrame());
        rig.clock.advance(10000);
        slept += 10000;
    }
    // The sleep must end within one 10 s step of 30 minutes of runtime, so the day-back jump of
    // the wall clock neither extends nor cuts it.
    QVERIFY2(slept >= 1800000 && slept <= 1810000, qPrintable(QString::number(slept)));
    QCOMPARE(rig.lastEvent(u"pet_home_state_end"_s).value(u"exit_trigger"_s).toString(), u"sleep_timeout"_s);
}

QTEST_GUILESS_MAIN(HomeSleepControllerTest)
#include "tst_home_sleep_controller.moc"
