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
