/*
 * Drives WellnessController through a Rig that combines a fake video player, a fake clock that can
 * also jump, a video sink and a temporary directory holding the first-invitation state file. Tests
 * advance the clock in small steps so timers fire, and feed frames and end-of-media reports
 * through the fake player. They read outcomes from the controller's state queries and from the
 * events the Rig records, such as rest_prompt_* and rest_session_*. Coverage includes
 * first-invitation persistence, the reminder clock under pauses and stalls, invitation timeouts,
 * the nine-step session with its 30 s countdown and replays, and each early exit trigger.
 */
#include "ActivityTestSupport.h"

#include <features/WellnessController.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A fake clock whose time can also jump without firing the timers on the way, as when the
// machine sleeps or the event loop stalls.
class JumpingClock final : public RuntimeClock
{
public:
    // Reported time is the inner fake's time plus all jumps, while timers come from the inner
    // clock. Timers therefore fire only on advance, and a jump shows up as a sudden gap between
    // two ticks.
    qint64 monotonicMilliseconds() const override { return inner.now() + offset; }
    std::unique_ptr<RuntimeTimer> createTimer() override { return inner.createTimer(); }
    void advance(qint64 ms) { inner.advance(ms); }
    void jump(qint64 ms) { offset += ms; }
    FakeRuntimeClock inner;
    qint64 offset = 0;
};

// One event emitted by the controller, stored in emission order.
struct Recorded
{
    QString name;
    QJsonObject fields;
};

class Rig
{
public:
    // Writes the state file with ever_entered false and first_invite_shown set from the argument.
    // The default true means the first invitation is already used; invitationTimeouts passes false
    // to get a FirstInvite trigger. withFile false leaves the directory without a state file.
    explicit Rig(bool firstInviteShown = true, bool withFile = true)
    {
        if (withFile) {
            QDir().mkpath(dir.filePath(u"qt_client"_s));
            QFile file(dir.filePath(u"qt_client/wellness-invitations.json"_s));
            file.open(QIODevice::WriteOnly);
            file.write(firstInviteShown ? R"({"ever_entered":false,"first_invite_shown":true})"
                                        : R"({"ever_entered":false,"first_invite_shown":false})");
        }
        auto fake = std::make_unique<FakeActivityPlayer>();
        player = fake.get();
        // The controller owns the fake player. Rig keeps a raw pointer to drive it, which is valid
        // only while the controller lives.
        controller = std::make_unique<WellnessController>(nullptr, ActivityTime{&clock, {}}, std::move(fake));
        // The controller is also the context object, so this connection goes away with the
        // controller when a test resets it mid-session.
        QObject::connect(controller.get(), &WellnessController::event, controller.get(),
                         [this](const QString &name, const QJsonObject &fields) { events.append({name, fields}); });
        controller->initializeFirstInvitation(dir.path());
        controller->refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
        controller->attachSink(&sink);
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const Recorded &e : events)
            names.append(e.name);
        return names;
    }
    // Searches newest first and returns an empty object if the event never fired. A check on a
    // missing event then fails on its value instead of crashing.
    QJsonObject lastEvent(const QString &name) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->name == name)
                return it->fields;
        return {};
    }
    // Plays the current step: one frame, then the end of the clip.
    void playStep(bool withFrame = true)
    {
        if (withFrame)
            player->present(opaqueFrame());
        player->report(ActivityMediaPlayer::EndOfMedia);
    }
    // Enters a session through the trial path: request, present the invitation, start. The session
    // is left in Starting.
    void startSession()
    {
        QVERIFY(controller->requestTrial());
        controller->invitationPresented();
        controller->start();
        QCOMPARE(controller->sessionState(), WellnessSessionState::Starting);
    }

    // Members are destroyed in reverse order of declaration. The controller therefore goes before
    // the sink, clock and directory it uses.
    QTemporaryDir dir;
    JumpingClock clock;
    QVideoSink sink;
    FakeActivityPlayer *player = nullptr;
    std::unique_ptr<WellnessController> controller;
    QList<Recorded> events;
};

} // namespace

class WellnessControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void firstInviteStateFile_data();
    void firstInviteStateFile();
    void loadsTheFiveStretchClips();
    void automaticInvitationFollowsTheReminderClock_data();
    void automaticInvitationFollowsTheReminderClock();
    void invitationTimeouts_data();
    void invitationTimeouts();
    void settingsChangeEndsTheInvitationUnlessATrialRuns();
    void sessionPlaysNineStepsCountdownAndReplay();
    void sessionWhoseClipsEndWithoutAFrameStillEnds();
    void stalledFramesStartDeadlineAndRestoreTimeout();
    void lateFramesAndSinkChangesAreHarmless();
    void destroyingTheControllerOrSinkMidSession();
    void missingClipsAndRefusedStarts();
    void hitTestFollowsTheSizePhase();
};

// Each row holds file content, whether load succeeds, and whether automatic reminders stay
// blocked. The last row is exactly 65537 bytes: a 52-byte prefix, 65483 x's and a 2-byte suffix.
// It is otherwise valid JSON with ever_entered true, yet it fails to load. A quoted "false" or a
// missing ever_entered key also fails.
void WellnessControllerTest::firstInviteStateFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("blocks");
    QTest::newRow("no file") << QByteArray() << true << true;
    QTest::newRow("shown") << QByteArray(R"({"ever_entered": false, "first_invite_shown": true})") << true << false;
    QTest::newRow("text value") << QByteArray(R"({"ever_entered": "false", "first_invite_shown": true})") << false
                                << true;
    QTest::newRow("key missing") << QByteArray(R"({"first_invite_shown": true})") << false << true;
    QTest::newRow("65537 bytes") << QByteArray(R"({"ever_entered":true,"first_invite_shown":true,"x":")")
                                        .append(QByteArray(65537 - 54, 'x')).append("\"}")
                                 << false << true;
}

// Feeds 190 s of visible time in two steps. Only a state that loaded and is not yet shown counts
// it, and it becomes due. markEntered then rewrites the file compactly with ever_entered true,
// keeps first_invite_shown, and unblocks automatic reminders.
void WellnessControllerTest::firstInviteStateFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    QFETCH(bool, blocks);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"qt_client/wellness-invitations.json"_s);
    if (!content.isEmpty()) {
        QDir().mkpath(dir.filePath(u"qt_client"_s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    WellnessFirstInviteState state;
    QCOMPARE(state.load(dir.path()), loaded);
    QCOMPARE(state.blocksAutomatic(), blocks);
    QVERIFY(!state.due());
    state.advanceVisibleTime(170000);
    state.advanceVisibleTime(20000);
    // 170000 + 20000 = 190000 ms were fed but 180000 is expected, so visible time is capped at 180
    // s.
    QCOMPARE(state.visible(), loaded && !state.shown() ? qint64(180000) : qint64(0));
    if (loaded && !state.shown()) {
        QVERIFY(state.due());
        QVERIFY(state.markEntered());
        QVERIFY(!state.blocksAutomatic());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(R"({"ever_entered":true,"first_invite_shown":false})"));
    }
}

// The demo pet yields five clips, with the Health_4 stretch loop at index 3. Refreshing with an
// identical record emits no changed signal. A clip whose colour track is blank makes the
// controller not ready and refuses a trial.
void WellnessControllerTest::loadsTheFiveStretchClips()
{
    Rig rig;
    QVERIFY(rig.controller->ready());
    QVERIFY(rig.controller->resourcesAvailable());
    QCOMPARE(rig.controller->clips().size(), 5);
    QVERIFY(rig.controller->clips().at(3).toLocalFile().endsWith(u"Health_4_stretch_loop.mp4"_s));

    // The same pet and package again changes nothing; another user clears the context.
    QSignalSpy changed(rig.controller.get(), &WellnessController::changed);
    rig.controller->refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
    QCOMPARE(changed.count(), 0);

    // A record whose clip lacks its colour track is not ready.
    PetInfo broken = demoPetRecord(u"pet-1"_s, u"user-1"_s);
    QJsonObject entry = broken.videos.value(u"Health_3_bend"_s).toObject();
    // An rgb value of only whitespace counts as missing.
    entry.insert(u"rgb"_s, u"  "_s);
    broken.videos.insert(u"Health_3_bend"_s, entry);
    rig.controller->refresh(broken, demoPetDirectory());
    QVERIFY(!rig.controller->ready());
    QVERIFY(!rig.controller->requestTrial());
}

// expectedAt is measured in ms from the reset, with a 3600 s interval. A 600 s pause gives 3600000
// + 600000 = 4200000. A 20 s stall gives 3620000, because the stalled span is not counted. A
// day-long jump gives 86400000 + 3600000.
void WellnessControllerTest::automaticInvitationFollowsTheReminderClock_data()
{
    QTest::addColumn<qint64>("pause");
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<qint64>("expectedAt");
    QTest::newRow("plain interval") << qint64(0) << qint64(0) << qint64(3600000);
    QTest::newRow("ten-minute pause") << qint64(600000) << qint64(0) << qint64(4200000);
    QTest::newRow("20 s stall") << qint64(0) << qint64(20000) << qint64(3620000);
    QTest::newRow("clock a day forward") << qint64(0) << qint64(86400000) << qint64(86400000 + 3600000);
}

// The test ticks 1000 s, then applies the optional pause, then the optional gap. The gap is a jump
// of gap - 100 followed by one 100 ms tick, so the timer sees a single tick gap ms after the last
// one. For example, a 20 s stall is a 19900 ms jump plus a 100 ms tick, and it moves the due time
// from 3600000 to 3620000. The invitation must be absent 100 ms before the due time and present
// one tick later.
void WellnessControllerTest::automaticInvitationFollowsTheReminderClock()
{
    QFETCH(qint64, pause);
    QFETCH(qint64, gap);
    QFETCH(qint64, expectedAt);
    Rig rig;
    rig.controller->setEnvironment(true, 3600, false);
    const qint64 resetAt = rig.controller->now();
    rig.clock.advance(1000000);
    if (pause > 0) {
        rig.controller->setReminderPaused(true);
        rig.clock.advance(pause);
        rig.controller->setReminderPaused(false);
    }
    if (gap > 0) {
        rig.clock.jump(gap - 100);
        rig.clock.advance(100); // a tick gap ms after the previous one: not counted as working time
    }
    const qint64 due = resetAt + expectedAt;
    // The loop also stops if the invitation appears early, so the next QVERIFY fails instead of
    // the loop running on.
    while (rig.controller->now() < due - 100 && !rig.controller->invitation())
        rig.clock.advance(100);
    QVERIFY(!rig.controller->invitation());
    rig.clock.advance(100);
    QVERIFY(rig.controller->invitation());
    QCOMPARE(rig.controller->triggerSource(), WellnessTriggerSource::Auto);
}

// limit is the presented-time cutoff in ms: 20 s for automatic invitations and 60 s for the first
// invitation.
void WellnessControllerTest::invitationTimeouts_data()
{
    QTest::addColumn<bool>("firstInvite");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("automatic") << false << qint64(20000);
    QTest::newRow("first invitation") << true << qint64(60000);
}

// Rig(!firstInvite) leaves the first invitation unused only in the first-invite row. There the
// 10800 s interval keeps the automatic reminder out of the way, so the 180 s visible-time rule
// triggers. The timeout counts only from invitationPresented. At limit - 100 the invitation still
// shows, and one more 100 ms tick ends it. visible_sec is then 20 or 60.
void WellnessControllerTest::invitationTimeouts()
{
    QFETCH(bool, firstInvite);
    QFETCH(qint64, limit);
    Rig rig(!firstInvite);
    rig.controller->setDesktopNormallyVisible(true);
    rig.controller->setEnvironment(true, firstInvite ? 10800 : 1, false);
    // The first invitation needs 180 s of visible time; automatic ones need the interval.
    while (!rig.controller->invitation())
        rig.clock.advance(100);
    QCOMPARE(rig.controller->triggerSource(),
             firstInvite ? WellnessTriggerSource::FirstInvite : WellnessTriggerSource::Auto);
    // An invitation never presented does not time out.
    rig.clock.advance(limit + 5000);
    QVERIFY(rig.controller->invitation());
    rig.controller->invitationPresented();
    QCOMPARE(rig.lastEvent(u"rest_prompt_show"_s).value(u"trigger_source"_s).toString(),
             firstInvite ? u"first_invite"_s : u"auto"_s);
    rig.clock.advance(limit - 100);
    QVERIFY(rig.controller->invitation());
    rig.clock.advance(100);
    QVERIFY(!rig.controller->invitation());
    const QJsonObject end = rig.lastEvent(u"rest_prompt_end"_s);
    QCOMPARE(end.value(u"result"_s).toString(), u"timeout"_s);
    QCOMPARE(end.value(u"visible_sec"_s).toDouble(), double(limit / 1000));
    if (firstInvite)
        QVERIFY(rig.controller->firstInvite().shown());
}

// The third setEnvironment argument is suppression, per the comment below. 1100 ms passes the 1 s
// interval, so an invitation appears. Changing the interval ends a presented invitation with
// settings_changed. A trial invitation survives a settings change, even one whose first argument
// is false, but suppression ends it.
void WellnessControllerTest::settingsChangeEndsTheInvitationUnlessATrialRuns()
{
    Rig rig;
    rig.controller->setEnvironment(true, 0, false); // stored as 1 s
    rig.clock.advance(1100);
    QVERIFY(rig.controller->invitation());
    rig.controller->invitationPresented();
    rig.controller->setEnvironment(true, 3600, false);
    QVERIFY(!rig.controller->invitation());
    QCOMPARE(rig.lastEvent(u"rest_prompt_end"_s).value(u"result"_s).toString(), u"settings_changed"_s);

    QVERIFY(rig.controller->requestTrial());
    QCOMPARE(rig.lastEvent(u"rest_experience_click"_s).value(u"source"_s).toString(), u"settings_trial"_s);
    rig.controller->setEnvironment(false, 1800, false);
    QVERIFY(rig.controller->invitation());
    QVERIFY(rig.controller->trialActive());
    // Suppression ends a trial.
    rig.controller->setEnvironment(false, 1800, true);
    QVERIFY(!rig.controller->invitation());
    QVERIFY(!rig.controller->trialActive());
}

// Step 0 ends on the desktop. Step 1's first frame starts the 30 s countdown. After 2.5 s the
// display shows 28, because 27.5 s rounds up. Steps 1 to 7 add 14 s, for 16.5 s in total. Two 7 s
// waits bring it to 30.5 s, which passes 30 and opens the replay offer with elapsed_sec 30. Only
// the end of step 8 requests the desktop back. Each replay takes 4 s per step. The countdown
// starts at step 1's frame, so 7 x 4 s = 28 s have passed when the steps finish, and 2.1 s more
// reaches the offer.
void WellnessControllerTest::sessionPlaysNineStepsCountdownAndReplay()
{
    Rig rig;
    rig.controller->setEnvironment(true, 3600, false);
    QSignalSpy restore(rig.controller.get(), &WellnessController::desktopRestoreRequested);
    rig.startSession();
    QVERIFY(rig.controller->trialActive()); // "clicked" keeps the trial
    QCOMPARE(rig.lastEvent(u"rest_prompt_click"_s).value(u"trigger_source"_s).toString(), u"settings_trial"_s);
    rig.clock.advance(16);
    rig.playStep(); // step 0: leaves the desktop
    QCOMPARE(rig.controller->step(), 1);
    QCOMPARE(rig.controller->phase(), u"preparing"_s);
    rig.player->present(opaqueFrame()); // first frame of step 1 starts the countdown
    QCOMPARE(rig.controller->phase(), u"countdown"_s);
    QCOMPARE(rig.controller->secondsRemaining(), 30);
    QCOMPARE(rig.lastEvent(u"rest_session_start"_s).value(u"duration_sec"_s).toInt(), 30);
    QVERIFY(rig.controller->firstInvite().entered());
    QVERIFY(rig.controller->replacesDesktop());
    rig.clock.advance(2500);
    QCOMPARE(rig.controller->secondsRemaining(), 28);
    // Steps 1..7 at 2 s each: the countdown runs on while the clips play.
    for (int step = 1; step <= 7; ++step) {
        rig.clock.advance(2000);
        rig.playStep();
    }
    QCOMPARE(rig.controller->step(), 8);
    QVERIFY(rig.controller->smallPet());
    QCOMPARE(rig.controller->phase(), u"countdown"_s);
    // The countdown ends while step 8 plays (its frames keep coming): the replay offer begins.
    for (int i = 0; i < 2; ++i) {
        // A frame is presented before each 7 s wait so no span reaches the 8 s no-frame limit that
        // ends a session with playback_timeout.
        rig.player->present(opaqueFrame());
        rig.clock.advance(7000);
    }
    QCOMPARE(rig.controller->phase(), u"replay"_s);
    const QJsonObject exit = rig.lastEvent(u"rest_session_exit"_s);
    QCOMPARE(exit.value(u"completed"_s).toBool(), true);
    QCOMPARE(exit.value(u"exit_trigger"_s).toString(), u"completed"_s);
    QCOMPARE(exit.value(u"elapsed_sec"_s).toInt(), 30);
    rig.playStep(); // step 8 ends: the desktop pet is asked back
    QCOMPARE(restore.count(), 1);
    QVERIFY(rig.controller->restoringDesktop());
    QVERIFY(rig.controller->active());
    // A replay while the restore is pending is refused.
    rig.controller->start();
    QCOMPARE(rig.controller->sessionState(), WellnessSessionState::ReplayOffer);
    rig.clock.advance(500);
    rig.controller->completeDesktopRestore();
    QVERIFY(!rig.controller->restoringDesktop());

    for (int replay = 1; replay <= 2; ++replay) {
        rig.controller->start();
        QCOMPARE(rig.lastEvent(u"rest_session_extend"_s).value(u"repeat_index"_s).toInt(), replay);
        const int starts = int(rig.eventNames().count(u"rest_session_start"_s));
        for (int step = 0; step <= 8; ++step) {
            rig.clock.advance(4000);
            rig.playStep();
        }
        QCOMPARE(rig.eventNames().count(u"rest_session_start"_s), starts + 1);
        rig.controller->completeDesktopRestore();
        QCOMPARE(rig.controller->phase(), u"countdown"_s); // 28 s since the countdown began
        rig.clock.advance(2100); // the first tick at or after the countdown's end
        QCOMPARE(rig.controller->phase(), u"replay"_s);
    }
    // The offer lapses after 10 s; the trial ends with it.
    rig.clock.advance(10100);
    QCOMPARE(rig.controller->phase(), QString());
    QVERIFY(!rig.controller->active());
    QVERIFY(!rig.controller->trialActive());
    // Each step's clip was let go with the sink detached first, then the sink blanked.
    QCOMPARE(rig.player->unsafeRetirements, 0);
}

// Steps 1 to 8 end without frames, so the countdown that step 1's first frame would start never
// begins. After the restore the session stays Playing, then ends within 9 s as not completed.
void WellnessControllerTest::sessionWhoseClipsEndWithoutAFrameStillEnds()
{
    Rig rig;
    rig.controller->setEnvironment(true, 3600, false);
    rig.startSession();
    rig.playStep(); // a frame in the small phase only
    for (int step = 1; step <= 8; ++step)
        rig.playStep(false);
    QCOMPARE(rig.controller->step(), 9);
    rig.controller->completeDesktopRestore();
    QCOMPARE(rig.controller->sessionState(), WellnessSessionState::Playing);
    rig.clock.advance(9000);
    QCOMPARE(rig.controller->sessionState(), WellnessSessionState::Idle);
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"completed"_s).toBool(), false);
}

// There are three independent rigs. First, 8200 ms without a frame after step 0 exceeds 8 s and
// ends with playback_timeout. Second, the restore is still pending after 7900 ms and gone after
// 8100 ms, ending with desktop_restore_timeout. Third, a 6000 ms jump plus a 100 ms tick ends with
// system_interruption, although 6.1 s is under the 8 s frame limit.
void WellnessControllerTest::stalledFramesStartDeadlineAndRestoreTimeout()
{
    {
        Rig rig; // no frame within a step for 8 s
        rig.controller->setEnvironment(true, 3600, false);
        rig.startSession();
        rig.playStep();
        rig.clock.advance(8200);
        QVERIFY(!rig.controller->active());
        QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"playback_timeout"_s);
    }
    {
        Rig rig; // the pet window never confirms the restore
        rig.controller->setEnvironment(true, 3600, false);
        rig.startSession();
        for (int step = 0; step <= 8; ++step)
            rig.playStep();
        QVERIFY(rig.controller->restoringDesktop());
        rig.clock.advance(7900);
        QVERIFY(rig.controller->restoringDesktop());
        rig.clock.advance(200);
        QVERIFY(!rig.controller->restoringDesktop());
        QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(),
                 u"desktop_restore_timeout"_s);
    }
    {
        Rig rig; // the machine slept during a session
        rig.controller->setEnvironment(true, 3600, false);
        rig.clock.advance(100);
        rig.startSession();
        rig.playStep();
        rig.clock.jump(6000);
        rig.clock.advance(100);
        QVERIFY(!rig.controller->active());
        QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"system_interruption"_s);
    }
}

// After cancel, a frame pushed into the sink does not make the presentation ready, and a late
// end-of-media does not advance past step 1. Re-attaching the same sink emits no changed signal. A
// null sink ends the session with surface_changed. With no sink, requestTrial still succeeds but
// start leaves the state Idle.
void WellnessControllerTest::lateFramesAndSinkChangesAreHarmless()
{
    Rig rig;
    rig.controller->setEnvironment(true, 3600, false);
    rig.startSession();
    rig.playStep();
    rig.controller->cancel(u"escape"_s);
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"escape"_s);
    // A frame arriving after the cancel changes nothing.
    rig.sink.setVideoFrame(opaqueFrame());
    QVERIFY(!rig.controller->presentationReady());
    rig.player->report(ActivityMediaPlayer::EndOfMedia);
    QCOMPARE(rig.controller->step(), 1);
    QCOMPARE(rig.controller->sessionState(), WellnessSessionState::Idle);

    // The same sink twice does nothing; null during a session cancels it.
    rig.startSession();
    QSignalSpy changed(rig.controller.get(), &WellnessController::changed);
    rig.controller->attachSink(&rig.sink);
    QCOMPARE(changed.count(), 0);
    rig.controller->attachSink(nullptr);
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"surface_changed"_s);
    QCOMPARE(rig.player->unsafeRetirements, 0);
    // Without a sink nothing starts.
    QVERIFY(rig.controller->requestTrial());
    rig.controller->start();
    QCOMPARE(rig.controller->sessionState(), WellnessSessionState::Idle);
}

// Destroying the attached sink mid-session ends the session with surface_destroyed. Resetting the
// controller mid-countdown has no assertion afterwards: the test passes if the later frame and
// clock tick do nothing harmful. rig.player dangles after the reset and is not used again.
void WellnessControllerTest::destroyingTheControllerOrSinkMidSession()
{
    Rig rig;
    rig.controller->setEnvironment(true, 3600, false);
    {
        auto sink = std::make_unique<QVideoSink>();
        rig.controller->attachSink(sink.get());
        rig.startSession();
        rig.playStep();
        rig.player->present(opaqueFrame());
    }
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"surface_destroyed"_s);

    rig.controller->attachSink(&rig.sink);
    rig.startSession();
    rig.playStep();
    rig.player->present(opaqueFrame());
    rig.controller.reset(); // mid-countdown
    rig.sink.setVideoFrame(opaqueFrame());
    rig.clock.advance(1000);
}

// The demo package is copied so one clip can be deleted after the trial is granted. start checks
// the files again and ends with resources_missing. Refreshing back to the demo directory allows a
// new session, and a player failure ends it with media_error.
void WellnessControllerTest::missingClipsAndRefusedStarts()
{
    QTemporaryDir package;
    QVERIFY(copyDemoPackage(package.path()));
    Rig rig;
    rig.controller->refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), package.path());
    QVERIFY(rig.controller->ready());
    rig.controller->setEnvironment(true, 3600, false);
    QVERIFY(rig.controller->requestTrial());
    QVERIFY(QFile::remove(package.filePath(u"mixed/Health_3_bend.mp4"_s)));
    rig.controller->invitationPresented();
    rig.controller->start();
    QVERIFY(!rig.controller->ready());
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"resources_missing"_s);
    // A player error ends a session with "media_error".
    rig.controller->refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
    rig.startSession();
    rig.player->fail();
    QVERIFY(!rig.controller->active());
    QCOMPARE(rig.lastEvent(u"rest_session_exit"_s).value(u"exit_trigger"_s).toString(), u"media_error"_s);
}

// opaqueAt takes a point in item coordinates and the item's size. It is false before any frame is
// presented. With a large-phase frame the centre is opaque, while x equal to the width is not, and
// a zero-width item is never opaque. Step 7 ends without a frame, so step 8, a small step, still
// holds the large frame and is neither opaque nor visible.
void WellnessControllerTest::hitTestFollowsTheSizePhase()
{
    Rig rig;
    rig.controller->setEnvironment(true, 3600, false);
    rig.startSession();
    const QSizeF size(100, 100);
    QVERIFY(!rig.controller->opaqueAt({50, 50}, size)); // nothing presented yet
    rig.playStep();
    rig.player->present(opaqueFrame()); // large phase, step 1
    QVERIFY(rig.controller->opaqueAt({50, 50}, size));
    QVERIFY(!rig.controller->opaqueAt({100, 50}, size));
    QVERIFY(!rig.controller->opaqueAt({50, 50}, QSizeF(0, 100)));
    for (int step = 1; step <= 7; ++step)
        rig.playStep(step < 7);
    // Step 8 (small) holds a frame of the large phase: not opaque.
    QCOMPARE(rig.controller->step(), 8);
    QVERIFY(!rig.controller->opaqueAt({50, 50}, size));
    QVERIFY(!rig.controller->presentationVisible());
}

QTEST_GUILESS_MAIN(WellnessControllerTest)
#include "tst_wellness_controller.moc"
