/*
 * Tests WindowFollower against ScriptedObservation, a fake whose sample() returns whatever the
 * test last scripted, with the clock supplied by a lambda that reads m_now so each test steps time
 * by hand. A test begins a follow, edits the fake's next sample, calls poll() or fires the
 * subscribed callback, and then checks the signals caught by QSignalSpy and the lines caught by
 * LogCapture. The cases cover refused begins, the first poll, hiding until a window settles, time
 * limits, ends driven by window state, pose switches, capture-tool episodes, coalescing of
 * notifications, cancelling and destruction.
 */
#include "LogCapture.h"

#include <windowfollow/WindowFollower.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using State = WindowObservation::State;

namespace {

// Every sample() returns next and counts the call, stop() is counted, and the minimum width and
// subscription callback are recorded for the test to inspect or invoke.
class ScriptedObservation : public WindowObservation
{
public:
    // Starts as a ready window at the placeable frame, so begin() sees a window it can place at
    // once.
    ScriptedObservation() { setFrame(QRectF(100, 200, 800, 600)); }

    void setFrame(const QRectF &frame, State state = State::Ready)
    {
        next.state = state;
        next.target.kind = WindowPlacement::TargetKind::Window;
        next.target.frame = frame;
        next.target.available = QRectF(0, 0, 1920, 1040);
        // Clearing the reason means each scripted sample carries only the reason of a later end().
        next.reason.clear();
    }
    void end(const QString &reason)
    {
        next.state = State::Ended;
        next.reason = reason;
    }

    void setMinimumTargetWidth(double width) override { minimumWidth = width; }
    Sample sample() override
    {
        ++samples;
        return next;
    }
    void subscribe(QObject *, std::function<void(bool)> cb) override { callback = std::move(cb); }
    void stop() override { ++stops; }

    Sample next;
    int samples = 0;
    int stops = 0;
    double minimumWidth = 0;
    std::function<void(bool)> callback;
};

// A movable window that can be placed (y 9) or not (at the screen's top edge).
const QRectF Placeable(100, 200, 800, 600);
// With extent 256 the seat would be at 0 - 256 + 65, above the available area, which starts at 0.
const QRectF Unplaceable(100, 0, 800, 600);

} // namespace

class WindowFollowerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void beginRefusals();
    void placeableFirstPollShowsAtOnce();
    void endedFirstPoll_data();
    void endedFirstPoll();
    void hiddenUntilSettled();
    void hiddenTooLong_data();
    void hiddenTooLong();
    void followsADraggedWindow();
    void deadlineAndPresentation();
    void stateEnds_data();
    void stateEnds();
    void poseSwitchPollsOnlyOnChange();
    void captureToolEpisodes();
    void lostNotificationsAreCoalesced();
    void cancelling();
    void endTexts();
    void destructionLogsOwnerDestroyed();
    void receiverMayCancelDuringBegin();

private:
    std::shared_ptr<ScriptedObservation> m_observation;
    qint64 m_now = 0;
    std::unique_ptr<WindowFollower> m_follower;
};

void WindowFollowerTest::init()
{
    m_now = 1000;
    m_observation = std::make_shared<ScriptedObservation>();
    // The follower reads time only through this lambda, so every timestamp is controlled via
    // m_now.
    m_follower = std::make_unique<WindowFollower>([this] { return m_now; });
}

void WindowFollowerTest::beginRefusals()
{
    LogCapture log;
    // A null observation and then four non-positive or non-finite extents are each refused, logged
    // as a failure, and leave the follower inactive.
    QVERIFY(!m_follower->begin(nullptr, 256, QRectF(0, 0, 1, 1), {}));
    for (double extent : {0.0, -1.0, std::nan(""), qInf()})
        QVERIFY(!m_follower->begin(m_observation, extent, QRectF(0, 0, 1, 1), {}));
    QVERIFY(!m_follower->active());
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    const QString id = m_follower->followId();
    const qint64 deadline = m_follower->deadline();
    // A second begin while following is refused without changing the follow id, the deadline or
    // the poll timer.
    m_now += 5000;
    QVERIFY(!m_follower->begin(std::make_shared<ScriptedObservation>(), 256, QRectF(0, 0, 1, 1), {}));
    QCOMPARE(m_follower->followId(), id);
    QCOMPARE(m_follower->deadline(), deadline);
    QVERIFY(m_follower->pollTimerActive());
    QCOMPARE(log.matching("\"window_follow_failed"),
             (QStringList{"\"window_follow_failed reason=no_observation\"",
                          "\"window_follow_failed reason=invalid_request\"", "\"window_follow_failed reason=invalid_request\"",
                          "\"window_follow_failed reason=invalid_request\"", "\"window_follow_failed reason=invalid_request\"",
                          "\"window_follow_failed reason=already_following\""}));
}

void WindowFollowerTest::placeableFirstPollShowsAtOnce()
{
    LogCapture log;
    QSignalSpy frames(m_follower.get(), &WindowFollower::frameChanged);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).at(0).toBool(), true);
    // Seat for the default frame: y = 200 - 256 + 65 = 9, using the look pose's default line noted
    // in poseSwitchPollsOnlyOnChange.
    QCOMPARE(frames.at(0).at(1).toPointF(), QPointF(612, 9));
    QCOMPARE(frames.at(0).at(2).toRectF(), QRectF(0, 0, 1920, 1040));
    // begin() passes the extent to the observation as the minimum target width and subscribes to
    // its notifications.
    QCOMPARE(m_observation->minimumWidth, 256.0);
    QVERIFY(m_observation->callback);
    // Still time starts at begin's clock value.
    QCOMPARE(m_follower->stillSince(), 1000);
    QCOMPARE(log.lines().value(0),
             QStringLiteral("window_follow_started follow_id=%1 pet_extent=256").arg(m_follower->followId()));
    // The follow id appears in logs without braces.
    QVERIFY(!m_follower->followId().contains('{'));
}

void WindowFollowerTest::endedFirstPoll_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");
    QTest::newRow("its reason") << "process_exited" << "process_exited";
    QTest::newRow("no reason") << QString() << "window_lost";
}

void WindowFollowerTest::endedFirstPoll()
{
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    m_observation->end(reason);
    QSignalSpy states(m_follower.get(), &WindowFollower::stateChanged);
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    QVERIFY(!m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    // An ended first sample makes begin() fail after two state changes and one finished; an empty
    // reason is reported as window_lost.
    QCOMPARE(states.size(), 2);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), expected);
    QCOMPARE(m_observation->stops, 1);
    QVERIFY(!m_follower->pollTimerActive());
}

void WindowFollowerTest::hiddenUntilSettled()
{
    QSignalSpy frames(m_follower.get(), &WindowFollower::frameChanged);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    m_observation->setFrame(Unplaceable);
    // Moving to the top edge hides the pet at once, emits an invisible frame with an empty area,
    // and clears the still time to -1.
    m_now = 1100;
    m_follower->poll();
    QVERIFY(m_follower->hidden());
    QCOMPARE(frames.last().at(0).toBool(), false);
    QCOMPARE(frames.last().at(2).toRectF(), QRectF());
    QCOMPARE(m_follower->stillSince(), -1);

    m_observation->setFrame(Placeable);
    const int before = static_cast<int>(frames.size());
    // Polls at 1200, 1300, 1400 and 1499: the window has been placeable for only 299 ms, so the
    // pet stays hidden and no frame is emitted.
    for (m_now = 1200; m_now <= 1499; m_now += 100 - (m_now == 1400 ? 1 : 0))
        m_follower->poll();
    QVERIFY(m_follower->hidden()); // 1499 - 1200 = 299
    QCOMPARE(frames.size(), before);
    m_now = 1500;
    // At 1500, 300 ms after the window became placeable again, the pet reappears at the usual
    // seat.
    m_follower->poll();
    QVERIFY(!m_follower->hidden());
    QCOMPARE(frames.last().at(0).toBool(), true);
    QCOMPARE(frames.last().at(1).toPointF(), QPointF(612, 9));
}

void WindowFollowerTest::hiddenTooLong_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // A ready window with no spot ends as space_lost; a pending sample, or a ready one that keeps
    // moving, ends as geometry_timeout.
    QTest::newRow("no spot on a known window") << "rejected" << "space_lost";
    QTest::newRow("pending sample") << "pending" << "geometry_timeout";
    QTest::newRow("accepted but moving") << "moving" << "geometry_timeout";
}

void WindowFollowerTest::hiddenTooLong()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    m_observation->setFrame(Unplaceable);
    m_now = 2000;
    m_follower->poll(); // hidden since 2000
    // 16 ms polls; the moving case shifts the frame by m_now % 97, so consecutive samples differ
    // and the window never settles.
    for (m_now = 2016; m_now <= 3999; m_now += 16) {
        if (kind == "pending")
            m_observation->setFrame(Placeable, State::Pending);
        else if (kind == "moving")
            m_observation->setFrame(Placeable.translated(m_now % 97, 0));
        m_follower->poll();
    }
    // Hidden since 2000: at 3999 the follow is still active, at 4000 (2000 ms hidden) it ends with
    // the row's reason.
    m_now = 3999;
    m_follower->poll();
    QVERIFY(m_follower->active());
    m_now = 4000;
    m_follower->poll();
    QVERIFY(!m_follower->active());
    QCOMPARE(finished.at(0).at(0).toString(), reason);
}

void WindowFollowerTest::followsADraggedWindow()
{
    QSignalSpy frames(m_follower.get(), &WindowFollower::frameChanged);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    for (int i = 1; i <= 50; ++i) {
        m_now += 16;
        // While visible the pet follows each move without a settling delay, and still time resets
        // to each poll's clock.
        m_observation->setFrame(Placeable.translated(i * 3, i));
        m_follower->poll();
        QVERIFY(!m_follower->hidden());
        QCOMPARE(frames.last().at(1).toPointF(), QPointF(612 + i * 3, 9 + i));
        QCOMPARE(m_follower->stillSince(), m_now);
    }
    // One frame from begin() plus one per poll.
    QCOMPARE(frames.size(), 51);
}

void WindowFollowerTest::deadlineAndPresentation()
{
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    // Deadline is begin's 1000 + 300000 ms.
    QCOMPARE(m_follower->deadline(), 301000);
    m_now = 2000;
    m_follower->markPresented();
    // The first presentation restarts the 300000 ms cap from 2000; a later one changes nothing.
    QCOMPARE(m_follower->deadline(), 302000);
    m_now = 3000;
    m_follower->markPresented(); // once only
    QCOMPARE(m_follower->deadline(), 302000);
    m_now = 301999;
    m_follower->poll();
    QVERIFY(m_follower->active());
    m_now = 302000;
    // At the deadline expiry is reported even though this sample would also end the follow as
    // fullscreen.
    m_observation->next.target.fullscreen = true; // the deadline wins
    m_follower->poll();
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("expired"));

    // Presented while hidden does not restart the cap.
    QVERIFY(m_follower->begin(std::make_shared<ScriptedObservation>(), 256, QRectF(0, 0, 1, 1), {}));
    auto hiddenObservation = std::make_shared<ScriptedObservation>();
    m_follower->cancel("context_changed");
    hiddenObservation->setFrame(Unplaceable);
    // Hidden from the first poll, so the markPresented() below leaves the deadline alone.
    QVERIFY(m_follower->begin(hiddenObservation, 256, QRectF(0, 0, 1, 1), {}));
    const qint64 deadline = m_follower->deadline();
    m_now += 500;
    m_follower->markPresented();
    QCOMPARE(m_follower->deadline(), deadline);
}

void WindowFollowerTest::stateEnds_data()
{
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QString>("reason");
    // With both flags set the reason is window_fullscreen, so fullscreen is checked before
    // maximized.
    QTest::newRow("fullscreen") << true << true << "window_fullscreen";
    QTest::newRow("maximized") << false << true << "window_maximized";
}

void WindowFollowerTest::stateEnds()
{
    QFETCH(bool, fullscreen);
    QFETCH(bool, maximized);
    QFETCH(QString, reason);
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    m_observation->next.target.fullscreen = fullscreen;
    m_observation->next.target.maximized = maximized;
    m_follower->poll();
    QCOMPARE(finished.at(0).at(0).toString(), reason);
}

void WindowFollowerTest::poseSwitchPollsOnlyOnChange()
{
    WindowPerchGeometry geometry;
    geometry.present = true;
    // A present geometry with reach data lets the follower switch to the reach pose.
    geometry.reach.supportLine = 0.8;
    geometry.reach.supportScore = 0.9;
    QSignalSpy frames(m_follower.get(), &WindowFollower::frameChanged);
    QVERIFY(m_follower->begin(m_observation, 200, QRectF(0, 0, 1, 1), geometry));
    const int samples = m_observation->samples;
    // Committing the pose already in use takes no sample; switching to reach samples once and
    // re-emits the frame.
    QVERIFY(m_follower->commitPose(false));
    QCOMPARE(m_observation->samples, samples);
    QVERIFY(m_follower->commitPose(true));
    QCOMPARE(m_observation->samples, samples + 1);
    QVERIFY(m_follower->geometry().reaching);
    // The reach pose's line seats the pet 40 units lower than the look pose's default 65.
    QCOMPARE(frames.last().at(1).toPointF().y(), 200.0 - 200 + 40);
    m_follower->cancel("context_changed");
    // After cancel no pose can be committed.
    QVERIFY(!m_follower->commitPose(false));
}

void WindowFollowerTest::captureToolEpisodes()
{
    LogCapture log;
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    const QString id = m_follower->followId();
    m_observation->next.captureTool = QStringLiteral("paint_tool");
    // A tool name the follower does not recognize is ignored.
    m_follower->poll();
    QCOMPARE(m_follower->captureTool(), QString());
    m_observation->next.captureTool = QStringLiteral("qq_screenshot");
    // A recognized tool starts an episode, logged and reported by captureTool().
    m_follower->poll();
    QCOMPARE(m_follower->captureTool(), QStringLiteral("qq_screenshot"));
    // Setting another tool ends the running episode, starts a new one and clears the still time.
    m_follower->setCaptureTool(QStringLiteral("lark_screenshot"));
    QCOMPARE(m_follower->stillSince(), -1);
    // Cancelling ends the running episode before logging the end; elapsed is 0 because the clock
    // never moved.
    m_follower->cancel(QStringLiteral("focus_lost"));
    QCOMPARE(log.matching("window_follow_capture"),
             (QStringList{QStringLiteral("window_follow_capture_started follow_id=%1 tool=qq_screenshot").arg(id),
                          QStringLiteral("window_follow_capture_ended follow_id=%1 tool=qq_screenshot").arg(id),
                          QStringLiteral("window_follow_capture_started follow_id=%1 tool=lark_screenshot").arg(id),
                          QStringLiteral("window_follow_capture_ended follow_id=%1 tool=lark_screenshot").arg(id)}));
    QCOMPARE(log.matching("window_follow_ended"),
             QStringList{QStringLiteral("window_follow_ended follow_id=%1 elapsed_ms=0 窗口跟随已结束：目标前台窗口已切换（focus_lost）")
                             .arg(id)});
}

void WindowFollowerTest::lostNotificationsAreCoalesced()
{
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    const auto callback = m_observation->callback;
    const int samples = m_observation->samples;
    // A false notification does not end the follow, even after the event loop runs.
    callback(false);
    QTest::qWait(5);
    QVERIFY(m_follower->active());
    // The lost check ends the follow whatever the sample's state (the poll timer, which also
    // runs here, keeps seeing a placeable window).
    callback(true);
    // Two true notifications still produce one finished, delivered later through the event loop,
    // hence the wait.
    callback(true);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("window_disappeared"));
    // The lost check takes at least one sample of its own.
    QVERIFY(m_observation->samples >= samples + 1);
    // A notification after the end, or after the follower is gone, does nothing.
    callback(true);
    m_follower.reset();
    callback(true);
    QTest::qWait(5);
}

void WindowFollowerTest::cancelling()
{
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    QSignalSpy states(m_follower.get(), &WindowFollower::stateChanged);
    // Cancelling while idle emits nothing.
    m_follower->cancel(QStringLiteral("context_changed"));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(states.size(), 0);
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    bool activeInReceiver = true;
    // Records active() as seen from a finished receiver; it must already be false there.
    connect(m_follower.get(), &WindowFollower::finished, this, [&] { activeInReceiver = m_follower->active(); });
    m_follower->cancel(QString()); // an empty reason still ends with a known one
    // A second cancel after the end emits nothing more and does not stop the observation again.
    m_follower->cancel(QStringLiteral("context_changed"));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("window_lost"));
    QVERIFY(!activeInReceiver);
    QCOMPARE(m_observation->stops, 1);
}

void WindowFollowerTest::endTexts()
{
    // endMessage returns a fixed text per known reason followed by the reason in parentheses;
    // empty or unknown reasons fall back to the unknown_reason text.
    QCOMPARE(WindowFollower::endMessage(QStringLiteral("expired")),
             QStringLiteral("窗口跟随已结束：本轮跟随已达到5分钟（expired）"));
    QCOMPARE(WindowFollower::endMessage(QStringLiteral("schedule_unavailable")),
             QStringLiteral("窗口跟随已结束：展示次数记录不可用（schedule_unavailable）"));
    QCOMPARE(WindowFollower::endMessage(QString()),
             QStringLiteral("窗口跟随已结束：未识别的结束原因（unknown_reason）"));
    QCOMPARE(WindowFollower::endMessage(QStringLiteral("made_up")),
             QStringLiteral("窗口跟随已结束：未识别的结束原因（unknown_reason）"));
}

void WindowFollowerTest::destructionLogsOwnerDestroyed()
{
    LogCapture log;
    QVERIFY(m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    const QString id = m_follower->followId();
    m_now = 500; // the clock went back: elapsed is 0, not negative
    // Destroying an active follower stops the observation and logs owner_destroyed but emits no
    // finished.
    m_follower.reset();
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_observation->stops, 1);
    QCOMPARE(log.matching("window_follow_ended"),
             QStringList{QStringLiteral("window_follow_ended follow_id=%1 elapsed_ms=0 窗口跟随已结束：跟随组件已销毁（owner_destroyed）")
                             .arg(id)});
}

void WindowFollowerTest::receiverMayCancelDuringBegin()
{
    // The receiver cancels from inside the first state change that begin() emits.
    connect(m_follower.get(), &WindowFollower::stateChanged, this, [this] {
        if (m_follower->active())
            m_follower->cancel(QStringLiteral("context_changed"));
    });
    QSignalSpy finished(m_follower.get(), &WindowFollower::finished);
    // begin() must then fail without sampling the observation and without leaving the poll timer
    // running.
    QVERIFY(!m_follower->begin(m_observation, 256, QRectF(0, 0, 1, 1), {}));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_observation->samples, 0);
    QVERIFY(!m_follower->pollTimerActive());
}

QTEST_MAIN(WindowFollowerTest)
#include "tst_window_follower.moc"
