#include <runtime/HeartbeatClock.h>
#include <runtime/RuntimeClock.h>

#include <QTest>

class TestRuntimeClock : public QObject
{
    Q_OBJECT

private slots:
    void firesInDueOrder()
    {
        FakeRuntimeClock clock;
        QStringList fired;
        auto a = clock.createTimer();
        auto b = clock.createTimer();
        auto c = clock.createTimer();
        for (auto *t : {a.get(), b.get(), c.get()})
            t->setSingleShot(true);
        a->setCallback([&] { fired << QString("a@%1").arg(clock.now()); });
        b->setCallback([&] { fired << QString("b@%1").arg(clock.now()); });
        c->setCallback([&] { fired << QString("c@%1").arg(clock.now()); });
        b->start(50);
        a->start(50); // same due time: started later, fires later
        c->start(20);
        QCOMPARE(a->remainingTime(), qint64(50));
        clock.advance(49);
        QCOMPARE(fired, QStringList{"c@20"});
        QCOMPARE(a->remainingTime(), qint64(1));
        clock.advance(1);
        QCOMPARE(fired, (QStringList{"c@20", "b@50", "a@50"}));
        QVERIFY(!a->isActive());
        QCOMPARE(a->remainingTime(), qint64(-1));
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void repeatingAndRestartedTimers()
    {
        FakeRuntimeClock clock;
        int ticks = 0;
        auto repeating = clock.createTimer();
        repeating->setSingleShot(false);
        repeating->setCallback([&] { ++ticks; });
        repeating->start(30000);
        clock.advance(95000);
        QCOMPARE(ticks, 3);

        // A single-shot timer started again from its own callback keeps going step by step.
        auto chain = clock.createTimer();
        chain->setSingleShot(true);
        QList<qint64> times;
        chain->setCallback([&] {
            times << clock.now();
            if (times.size() < 3)
                chain->start(50);
        });
        chain->start(50);
        clock.advance(1000);
        QCOMPARE(times, (QList<qint64>{95050, 95100, 95150}));
        chain->start(10);
        chain->stop();
        clock.advance(100);
        QCOMPARE(times.size(), 3);
    }

    void timerDeletedByACallback()
    {
        FakeRuntimeClock clock;
        auto victim = clock.createTimer();
        auto killer = clock.createTimer();
        bool victimFired = false;
        victim->setSingleShot(true);
        victim->setCallback([&] { victimFired = true; });
        killer->setSingleShot(true);
        killer->setCallback([&] { victim.reset(); });
        killer->start(10);
        victim->start(20);
        clock.advance(100);
        QVERIFY(!victimFired);
    }

    void elapsedClock()
    {
        FakeRuntimeClock clock;
        RuntimeElapsed elapsed(&clock);
        QVERIFY(!elapsed.isValid());
        QCOMPARE(elapsed.elapsed(), qint64(0));
        clock.advance(10);
        elapsed.start();
        clock.advance(250);
        QCOMPARE(elapsed.elapsed(), qint64(250));
        elapsed.invalidate();
        QCOMPARE(elapsed.elapsed(), qint64(0));
    }

    // Riding on 33 ms beats, a 100 ms timer fires on the first beat at or after each due time:
    // never early, less than a beat late, and as often over ten seconds as on its own.
    void timersRideOnTheHeartbeat()
    {
        FakeRuntimeClock base;
        HeartbeatClock clock(&base);
        clock.setHeartbeat(33);
        auto timer = clock.createTimer();
        QList<qint64> fired;
        timer->setCallback([&] { fired << base.now(); });
        timer->start(100);
        auto shortTimer = clock.createTimer(); // under two beats: its own alarm
        int shortFired = 0;
        shortTimer->setCallback([&] { ++shortFired; });
        shortTimer->start(50);
        for (qint64 t = 33; t <= 10000; t += 33) {
            base.advanceTo(t);
            QCOMPARE(timer->remainingTime(), std::max<qint64>(0, 100 * (fired.size() + 1) - t));
            clock.beat();
        }
        QCOMPARE(fired.size(), 99); // due at 100 ... 9900; 10000 comes after the last beat at 9999
        for (int i = 0; i < fired.size(); ++i) {
            const qint64 due = 100 * (i + 1);
            QVERIFY2(fired[i] >= due && fired[i] < due + 33, qPrintable(QString::number(fired[i])));
        }
        QCOMPARE(shortFired, 199); // every 50 ms to the millisecond, beats or not
    }

    // Without beats the timers keep their own alarms: when the heartbeat stops, an overdue timer
    // fires at once; when beats stop coming without notice, two periods late at most.
    void withoutBeatsTimersWakeByThemselves()
    {
        FakeRuntimeClock base;
        HeartbeatClock clock(&base);
        auto timer = clock.createTimer();
        QList<qint64> fired;
        timer->setCallback([&] { fired << base.now(); });
        timer->start(100);
        base.advance(250);
        QCOMPARE(fired, (QList<qint64>{100, 200}));

        clock.setHeartbeat(33);
        base.advanceTo(365); // due at 300: no beat comes, the alarm stands in at 366
        QCOMPARE(fired, (QList<qint64>{100, 200}));
        base.advance(1);
        QCOMPARE(fired, (QList<qint64>{100, 200, 366}));
        base.advanceTo(410); // due at 400, not yet fired: the heartbeat stops
        clock.setHeartbeat(0);
        base.advance(0);
        QCOMPARE(fired, (QList<qint64>{100, 200, 366, 410}));
        base.advanceTo(500);
        QCOMPARE(fired.last(), qint64(500));

        timer->setSingleShot(true);
        clock.setHeartbeat(33);
        timer->start(80);
        base.advanceTo(590);
        clock.beat();
        QCOMPARE(fired.last(), qint64(590));
        QVERIFY(!timer->isActive());
        base.advance(1000);
        QCOMPARE(fired.size(), 6);
    }

    // A callback that deletes or stops another due timer, or its own, within one beat.
    void beatSurvivesCallbacksThatDeleteTimers()
    {
        FakeRuntimeClock base;
        HeartbeatClock clock(&base);
        clock.setHeartbeat(10);
        auto first = clock.createTimer();
        auto second = clock.createTimer();
        auto third = clock.createTimer();
        QStringList fired;
        first->setCallback([&] {
            fired << "first";
            second.reset();
            first.reset();
        });
        second->setCallback([&] { fired << "second"; });
        third->setCallback([&] { fired << "third"; });
        first->start(30);
        second->start(40);
        third->start(50);
        base.advance(60);
        clock.beat();
        QCOMPARE(fired, (QStringList{"first", "third"}));
        QVERIFY(third->isActive());
    }

    void timersOutliveTheirClock()
    {
        auto clock = std::make_unique<FakeRuntimeClock>();
        auto timer = clock->createTimer();
        timer->start(10);
        clock.reset();
        timer->start(10); // no clock any more: nothing happens, nothing crashes
        QCOMPARE(timer->remainingTime(), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestRuntimeClock)
#include "tst_runtime_clock.moc"
