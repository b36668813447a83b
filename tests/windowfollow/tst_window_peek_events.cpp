/*
 * Checks that WindowPeekEvents turns one perch into at most one start event, one click event per
 * requested clip and one end event, all sharing a peek id. Each perch opens with begin(), which
 * decides whether anything is recorded at all. The events come back from presented() and ended().
 * hidden() pauses the visible-time clock, and the clock resumes on the next presentation. The
 * static endReason() maps end reasons on its own, with no perch needed.
 */
#include <windowfollow/WindowPeekEvents.h>

#include <QTest>

class WindowPeekEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void oneRecordedPerch();
    void notRecorded_data();
    void notRecorded();
    void endReasons_data();
    void endReasons();
    void visibleTimeCountsShownIntervals();
};

void WindowPeekEventsTest::oneRecordedPerch()
{
    WindowPeekEvents events;
    // A mode of 1 is reported as active and 0 as quiet, as the second perch shows. Events need a
    // pet id, a user id and a true last argument; the notRecorded rows drop each of these in turn.
    events.begin("pet-1", "user-9", 1, true);
    // Only the first presentation of a perch yields the start event, so the repeat at 1016 returns
    // nothing.
    const auto start = events.presented(1000, 3, false);
    QVERIFY(start);
    QCOMPARE(start->name, QStringLiteral("window_peek"));
    QCOMPARE(start->fields.value("phase").toString(), QStringLiteral("start"));
    QCOMPARE(start->fields.value("activity_mode").toString(), QStringLiteral("active"));
    QCOMPARE(start->fields.value("trigger_type").toString(), QStringLiteral("auto"));
    const QString peekId = start->fields.value("peek_id").toString();
    // The peek id must be non-empty and contain no brace.
    QVERIFY(!peekId.isEmpty() && !peekId.contains('{'));
    QVERIFY(!events.presented(1016, 3, false));

    // The click asks for clip 7. Presenting clip 6 leaves the click pending. Only the first
    // presentation of clip 7 turns it into a pet_interaction event that reuses the perch's peek
    // id.
    events.requestInteraction(7);
    QVERIFY(!events.presented(1100, 6, true)); // another clip
    const auto click = events.presented(1116, 7, true);
    QVERIFY(click);
    QCOMPARE(click->name, QStringLiteral("pet_interaction"));
    QCOMPARE(click->fields.value("trigger_type").toString(), QStringLiteral("user"));
    QCOMPARE(click->fields.value("interaction_type").toString(), QStringLiteral("window_peek_click"));
    QCOMPARE(click->fields.value("action_id").toString(), QStringLiteral("window_peek_react"));
    QCOMPARE(click->fields.value("peek_id").toString(), peekId);
    QVERIFY(!events.presented(1132, 7, true)); // shown twice: one event

    const auto end = events.ended("system_sleep", 3000);
    QVERIFY(end);
    QCOMPARE(end->fields.value("phase").toString(), QStringLiteral("end"));
    QCOMPARE(end->fields.value("end_reason").toString(), QStringLiteral("system_sleep"));
    // Visible time runs from the first presentation at 1000 to the end at 3000 with no hide in
    // between: 3000 − 1000 = 2000.
    QCOMPARE(end->fields.value("visible_duration_ms").toInteger(), 2000);
    QCOMPARE(end->fields.value("peek_id").toString(), peekId);
    QVERIFY(!events.ended("context_changed", 3100)); // one end per perch
    QVERIFY(!events.presented(3200, 7, true));

    // A begin after the end starts a fresh perch, so the next start event carries a new peek id.
    events.begin("pet-1", "user-9", 0, true);
    const auto next = events.presented(5000, 1, false);
    QVERIFY(next);
    QVERIFY(next->fields.value("peek_id").toString() != peekId);
    QCOMPARE(next->fields.value("activity_mode").toString(), QStringLiteral("quiet"));
}

void WindowPeekEventsTest::notRecorded_data()
{
    QTest::addColumn<QString>("pet");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("record");
    QTest::newRow("signed out") << "pet-1" << QString() << true;
    QTest::newRow("no pet id") << QString() << "user-9" << true;
    QTest::newRow("not recorded") << "pet-1" << "user-9" << false;
}

void WindowPeekEventsTest::notRecorded()
{
    QFETCH(QString, pet);
    QFETCH(QString, user);
    QFETCH(bool, record);
    WindowPeekEvents events;
    events.begin(pet, user, 1, record);
    // Each row lacks one precondition, so neither a presentation nor an end yields an event.
    QVERIFY(!events.presented(0, 1, false));
    QVERIFY(!events.ended("expired", 10));

    // A recorded perch that ends before its first frame reports nothing either.
    WindowPeekEvents early;
    early.begin("pet-1", "user-9", 1, true);
    QVERIFY(!early.ended("geometry_timeout", 10));
}

void WindowPeekEventsTest::endReasons_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("mapped");
    QTest::newRow("expired") << "expired" << "timeout";
    QTest::newRow("process exit") << "process_exited" << "window_closed";
    QTest::newRow("screen") << "screen_unavailable" << "display_changed";
    QTest::newRow("asset") << "animation_failed" << "asset_failed";
    QTest::newRow("exit") << "application_exit" << "app_exit";
    QTest::newRow("geometry timeout") << "geometry_timeout" << "tracking_failed";
    QTest::newRow("context") << "context_changed" << "tracking_failed";
    QTest::newRow("disappeared") << "window_disappeared" << "tracking_failed";
    QTest::newRow("empty") << QString() << "tracking_failed";
}

void WindowPeekEventsTest::endReasons()
{
    QFETCH(QString, reason);
    QFETCH(QString, mapped);
    // Known reasons map to reporting names, and every other value, including an empty string,
    // becomes tracking_failed. The end events in the other tests still carry system_sleep and
    // focus_lost unchanged.
    QCOMPARE(WindowPeekEvents::endReason(reason), mapped);
}

void WindowPeekEventsTest::visibleTimeCountsShownIntervals()
{
    WindowPeekEvents events;
    events.begin("pet-1", "user-9", 1, true);
    QVERIFY(events.presented(1000, 1, false));
    events.requestInteraction(4);
    events.hidden(1500); // 500 shown; a hide forgets the pending click
    QCOMPARE(events.pendingInteraction(), quint64(0));
    // A hide while already hidden adds no time. Presenting again at 2000 restarts the clock
    // without sending a second start event.
    events.hidden(1600);
    QVERIFY(!events.presented(2000, 1, false));
    events.hidden(2250); // 250 more
    QVERIFY(!events.presented(3000, 1, false));
    const auto end = events.ended("focus_lost", 2900); // the clock went back: nothing negative
    // The totals are 500 from 1000 to 1500, plus 250 from 2000 to 2250, plus 0 for the backwards
    // span from 3000 to 2900, making 750.
    QCOMPARE(end->fields.value("visible_duration_ms").toInteger(), 750);
    QCOMPARE(end->fields.value("end_reason").toString(), QStringLiteral("focus_lost"));
}

QTEST_MAIN(WindowPeekEventsTest)
#include "tst_window_peek_events.moc"
