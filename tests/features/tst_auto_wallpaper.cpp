/*
 * Checks the rotation rules of the automatic wallpaper feature and the scheduler built on them.
 * AutoWallpaperPolicy's static functions decide whether a change is due and when the next one
 * falls for a frequency and a last-change time. AutoWallpaperScheduler receives settings through
 * configure(), arms a wait and emits rotationDue. Each scheduler is given a clock lambda that
 * captures a local `now` by reference, so reassigning `now` moves that scheduler's time and the
 * numbers below stay fixed.
 */
#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest>

#include <features/AutoWallpaperScheduler.h>

namespace {

// A fixed UTC+8 offset with no daylight saving, so the 09:00 and Monday boundaries land at the
// same wall-clock hours in every row.
const QTimeZone Zone(8 * 3600);

QDateTime at(int y, int m, int d, int h, int min = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Zone);
}

// The same instant as at(), as epoch milliseconds, which is the form the "last change" arguments
// take.
qint64 msAt(int y, int m, int d, int h, int min = 0, int s = 0, int ms = 0)
{
    return at(y, m, d, h, min, s, ms).toMSecsSinceEpoch();
}

} // namespace

class AutoWallpaperTest : public QObject
{
    Q_OBJECT

private slots:
    // 2026-12-13 is a Sunday; 2026-12-07 and 2026-12-14 are Mondays.
    void policy_data()
    {
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("due");
        // An invalid QDateTime here means no deadline is expected, and policy() compares it with
        // an empty optional.
        QTest::addColumn<QDateTime>("deadline");

        const qint64 ten = msAt(2026, 12, 10, 10);
        // Last change at 10:00, so the hourly deadline is 11:00 and one millisecond before it is
        // not yet due.
        QTest::newRow("hourly not yet") << "hourly" << ten << at(2026, 12, 10, 10, 59, 59, 999) << false
                                        << at(2026, 12, 10, 11);
        QTest::newRow("hourly exactly") << "hourly" << ten << at(2026, 12, 10, 11) << true << at(2026, 12, 10, 11);
        // Surrounding spaces and capital letters are accepted, and a last change of 0 makes the
        // change due at once, with the deadline reported as now.
        QTest::newRow("hourly never") << " Hourly " << qint64(0) << at(2026, 12, 10, 11) << true
                                      << at(2026, 12, 10, 11);
        // Daily changes fall at 09:00: a change at 10:00 on the 9th is next due at 09:00 on the
        // 10th.
        QTest::newRow("daily before nine") << "daily" << msAt(2026, 12, 9, 10) << at(2026, 12, 10, 8, 59) << false
                                           << at(2026, 12, 10, 9);
        QTest::newRow("daily at nine") << "daily" << msAt(2026, 12, 9, 10) << at(2026, 12, 10, 9) << true
                                       << at(2026, 12, 10, 9);
        // A change five seconds after 09:00 pushes the deadline to 09:00 on the following day.
        QTest::newRow("daily after change") << "daily" << msAt(2026, 12, 10, 9, 0, 5) << at(2026, 12, 10, 9, 0, 6)
                                            << false << at(2026, 12, 11, 9);
        QTest::newRow("daily changed at nine") << "daily" << msAt(2026, 12, 10, 9) << at(2026, 12, 10, 23) << false
                                               << at(2026, 12, 11, 9);
        // An overdue deadline is reported as now, not as the 09:00 already passed.
        QTest::newRow("daily late first check") << "daily" << msAt(2026, 12, 9, 10) << at(2026, 12, 10, 15) << true
                                                << at(2026, 12, 10, 15);
        QTest::newRow("weekly sunday evening") << "weekly" << msAt(2026, 12, 7, 10) << at(2026, 12, 13, 20) << false
                                               << at(2026, 12, 14, 9);
        // The last change (Sunday the 6th) came before Monday the 7th at 09:00, so that boundary
        // has passed and the change is due.
        QTest::newRow("weekly sunday, last week") << "weekly" << msAt(2026, 12, 6, 10) << at(2026, 12, 13, 20)
                                                  << true << at(2026, 12, 13, 20);
        QTest::newRow("weekly monday early") << "weekly" << msAt(2026, 12, 10, 10) << at(2026, 12, 14, 8) << false
                                             << at(2026, 12, 14, 9);
        QTest::newRow("weekly monday nine") << "weekly" << msAt(2026, 12, 10, 10) << at(2026, 12, 14, 9) << true
                                            << at(2026, 12, 14, 9);
        // A last change in the future still yields a deadline one hour after it.
        QTest::newRow("future hourly") << "hourly" << msAt(2027, 6, 1, 12) << at(2026, 12, 14, 9) << false
                                       << at(2027, 6, 1, 13);
        // A future daily last change falls back to the next 09:00 after now: now is 10:00 on the
        // 14th, so the deadline is 09:00 on the 15th.
        QTest::newRow("future daily") << "daily" << msAt(2027, 6, 1, 12) << at(2026, 12, 14, 10) << false
                                      << at(2026, 12, 15, 9);
        // Startup, unknown and empty frequencies have no timed deadline and are never due.
        QTest::newRow("startup") << "startup" << qint64(0) << at(2026, 12, 14, 10) << false << QDateTime();
        QTest::newRow("unknown") << "monthly" << qint64(0) << at(2026, 12, 14, 10) << false << QDateTime();
        QTest::newRow("empty") << "" << qint64(0) << at(2026, 12, 14, 10) << false << QDateTime();
    }
    void policy()
    {
        QFETCH(QString, frequency);
        QFETCH(qint64, last);
        QFETCH(QDateTime, now);
        QFETCH(bool, due);
        QFETCH(QDateTime, deadline);
        QCOMPARE(AutoWallpaperPolicy::isDue(frequency, last, now), due);
        const auto next = AutoWallpaperPolicy::nextDeadline(frequency, last, now);
        // Checks presence first, so the deadline value is compared only when both sides have one.
        QCOMPARE(next.has_value(), deadline.isValid());
        if (next)
            QCOMPARE(next->toMSecsSinceEpoch(), deadline.toMSecsSinceEpoch());
    }

    void firstAttachAndSignIn()
    {
        using A = AutoWallpaperFirstAttachAction;
        // The mapping per frequency and flag: hourly and weekly rebaseline, daily and unknown do
        // nothing, and startup applies only when the flag is false.
        QCOMPARE(AutoWallpaperPolicy::firstAttachAction("hourly", false), A::Rebaseline);
        QCOMPARE(AutoWallpaperPolicy::firstAttachAction("weekly", true), A::Rebaseline);
        QCOMPARE(AutoWallpaperPolicy::firstAttachAction("daily", false), A::None);
        QCOMPARE(AutoWallpaperPolicy::firstAttachAction("startup", false), A::ApplyNow);
        QCOMPARE(AutoWallpaperPolicy::firstAttachAction("startup", true), A::None);
        QCOMPARE(AutoWallpaperPolicy::firstAttachAction("monthly", false), A::None);
        // Only the combination false, true, true rebaselines on sign-in; each single change of a
        // flag is checked to block it.
        QVERIFY(AutoWallpaperPolicy::shouldRebaselineOnSignIn(false, true, true));
        QVERIFY(!AutoWallpaperPolicy::shouldRebaselineOnSignIn(true, true, true));
        QVERIFY(!AutoWallpaperPolicy::shouldRebaselineOnSignIn(false, true, false));
    }

    void startupAppliesOnceUnlessStartedAtLogin()
    {
        QDateTime now = at(2026, 12, 13, 10);
        AutoWallpaperScheduler user(nullptr, [&] { return now; });
        // Startup applies on the first configure only; a repeated configure on the same scheduler
        // does not apply again.
        QVERIFY(user.configure(true, true, "startup", 0, false).applyNow);
        QVERIFY(!user.configure(true, true, "startup", 0, false).applyNow);
        // Startup arms no timer: -1 means nothing is armed.
        QCOMPARE(user.armedWaitMs(), -1);

        AutoWallpaperScheduler login(nullptr, [&] { return now; });
        // With the last argument true, startup neither applies nor rebaselines.
        const auto result = login.configure(true, true, "startup", 0, true);
        QVERIFY(!result.applyNow);
        QVERIFY(!result.rebaselinedAt);
    }

    void switchingOnAndFrequencyChangesRebaseline()
    {
        QDateTime now = at(2026, 12, 13, 8);
        AutoWallpaperScheduler scheduler(nullptr, [&] { return now; });
        // While the second argument is false, configure does not rebaseline.
        QVERIFY(!scheduler.configure(true, false, "daily", 0, false).rebaselinedAt);
        const auto on = scheduler.configure(true, true, "daily", 0, false);
        QCOMPARE(on.rebaselinedAt, std::optional<qint64>(now.toMSecsSinceEpoch()));
        QVERIFY(!on.applyNow);

        // A change of frequency rebaselines at now, even when the passed last change already
        // equals now.
        const auto weekly = scheduler.configure(true, true, "weekly", now.toMSecsSinceEpoch(), false);
        QCOMPARE(weekly.rebaselinedAt, std::optional<qint64>(now.toMSecsSinceEpoch()));
        // The rebaseline on Sunday lies after this week's Monday boundary: next Monday 09:00.
        QCOMPARE(scheduler.armedWaitMs(), int(at(2026, 12, 14, 9).toMSecsSinceEpoch() - now.toMSecsSinceEpoch()));
    }

    void dailyWithOldChangeWaitsForNineThenApplies()
    {
        QDateTime now = at(2026, 12, 13, 8);
        const qint64 weekAgo = msAt(2026, 12, 6, 10);
        AutoWallpaperScheduler scheduler(nullptr, [&] { return now; });
        auto result = scheduler.configure(true, true, "daily", weekAgo, false);
        QVERIFY(!result.applyNow);
        QVERIFY(!result.rebaselinedAt);
        // Last change a week ago, but 09:00 today has not come yet: the wait is the 3,600,000 ms
        // from 08:00 to 09:00.
        QCOMPARE(scheduler.armedWaitMs(), 3600000);

        now = at(2026, 12, 13, 9, 30);
        AutoWallpaperScheduler late(nullptr, [&] { return now; });
        // At 09:30 the 09:00 boundary has passed, so configure asks for an immediate apply and
        // leaves the timer unarmed.
        result = late.configure(true, true, "daily", weekAgo, false);
        QVERIFY(result.applyNow);
        QCOMPARE(late.armedWaitMs(), -1);
        // recordAttempt returns the clock's time and arms the next wait: 23.5 hours, until 09:00
        // on the 14th.
        const qint64 attempt = late.recordAttempt();
        QCOMPARE(attempt, now.toMSecsSinceEpoch());
        QCOMPARE(late.armedWaitMs(), int(at(2026, 12, 14, 9).toMSecsSinceEpoch() - now.toMSecsSinceEpoch()));
    }

    void overdueDeadlineRetriesEveryMinuteAndEmits()
    {
        QDateTime now = at(2026, 12, 13, 9, 30);
        AutoWallpaperScheduler scheduler(nullptr, [&] { return now; });
        // The last change was yesterday at 10:00 and it is now 09:30, so today's 09:00 deadline
        // has already passed.
        scheduler.configure(true, true, "daily", msAt(2026, 12, 12, 10), false);
        scheduler.scheduleNextWake();
        // An overdue deadline is retried every OverdueRetryMs rather than given a zero or negative
        // wait.
        QCOMPARE(scheduler.armedWaitMs(), AutoWallpaperScheduler::OverdueRetryMs);
        QVERIFY(scheduler.due());
    }

    void timerExpiryEmitsRotationDue()
    {
        // This test uses the real clock so that the armed timer actually fires, shifted into Zone.
        AutoWallpaperScheduler scheduler(nullptr, [] { return QDateTime::currentDateTime().toTimeZone(Zone); });
        // Gives the scheduler its first attach, so the next configure call only updates the last
        // change.
        scheduler.configure(true, true, "hourly", 0, false); // first attach: rebaselined
        QSignalSpy spy(&scheduler, &AutoWallpaperScheduler::rotationDue);
        // A last change 40 ms short of an hour ago leaves a deadline about 40 ms away.
        const qint64 almostAnHourAgo = QDateTime::currentMSecsSinceEpoch() - 3600000 + 40;
        QVERIFY(!scheduler.configure(true, true, "hourly", almostAnHourAgo, false).applyNow);
        QVERIFY(scheduler.armedWaitMs() > 0 && scheduler.armedWaitMs() <= 40);
        // Waits in the event loop until the timer fires and rotationDue is emitted once.
        QTRY_COMPARE(spy.count(), 1);
        // Nobody recorded a change: the overdue deadline is looked at again a minute later.
        QCOMPARE(scheduler.armedWaitMs(), AutoWallpaperScheduler::OverdueRetryMs);
    }

    void futureLastChangeNeverOverflowsTheTimer()
    {
        QDateTime now = at(2026, 12, 13, 10);
        AutoWallpaperScheduler scheduler(nullptr, [&] { return now; });
        scheduler.configure(true, true, "hourly", 0, false);
        const qint64 farFuture = msAt(2100, 1, 1, 0);
        // For the year 2100 the wait exceeds an int's range of milliseconds, so it is clamped to
        // MaxWaitMs.
        QVERIFY(!scheduler.configure(true, true, "hourly", farFuture, false).applyNow);
        QCOMPARE(scheduler.armedWaitMs(), int(AutoWallpaperScheduler::MaxWaitMs));
        // The largest qint64 cannot have an hour added without overflow; the wait still clamps to
        // MaxWaitMs and nothing is due.
        scheduler.configure(true, true, "hourly", std::numeric_limits<qint64>::max(), false);
        QCOMPARE(scheduler.armedWaitMs(), int(AutoWallpaperScheduler::MaxWaitMs));
        QVERIFY(!scheduler.due());
    }

    void sessionAndUnlock()
    {
        QDateTime now = at(2026, 12, 13, 10);
        AutoWallpaperScheduler scheduler(nullptr, [&] { return now; });
        scheduler.configure(true, true, "daily", msAt(2026, 12, 13, 9, 30), false);
        QVERIFY(scheduler.armedWaitMs() > 0);
        // This transition returns no rebaseline and disarms the wait.
        QVERIFY(!scheduler.handleSessionTransition(true, false, true, true));
        QCOMPARE(scheduler.armedWaitMs(), -1);
        // Recording an attempt while disarmed does not re-arm the timer.
        scheduler.recordAttempt();
        QCOMPARE(scheduler.armedWaitMs(), -1);
        // One minute passes, so the reverse transition returns a rebaseline at the new time, not
        // at the old one.
        now = now.addSecs(60);
        QCOMPARE(scheduler.handleSessionTransition(false, true, true, true),
                 std::optional<qint64>(now.toMSecsSinceEpoch()));
        QVERIFY(!scheduler.handleSystemUnlock(true, true, "daily"));
        // An unlock rebaselines for hourly, with the frequency trimmed and matched regardless of
        // case, but not for daily, and not when the first flag is false.
        QCOMPARE(scheduler.handleSystemUnlock(true, true, " HOURLY "), std::optional<qint64>(now.toMSecsSinceEpoch()));
        QVERIFY(!scheduler.handleSystemUnlock(false, true, "hourly"));
    }

    void unknownFrequencyDoesNothing()
    {
        QDateTime now = at(2026, 12, 13, 10);
        AutoWallpaperScheduler scheduler(nullptr, [&] { return now; });
        const auto result = scheduler.configure(true, true, "monthly", 0, false);
        QVERIFY(!result.applyNow);
        QVERIFY(!result.rebaselinedAt);
        QCOMPARE(scheduler.armedWaitMs(), -1);
    }
};

// QCoreApplication without a GUI is enough, and its event loop lets the scheduler's timer fire
// inside QTRY_COMPARE.
QTEST_GUILESS_MAIN(AutoWallpaperTest)
#include "tst_auto_wallpaper.moc"
