// The allocator trim: requests close together give the free pages back once, a moment later, and
// the periodic trim runs on its own.
#include <app/AllocatorTrim.h>

#include <QTest>

class AllocatorTrimTest : public QObject
{
    Q_OBJECT

private slots:
    void requestsCoalesceAndThePeriodRuns()
    {
        AllocatorTrim soon(nullptr, 100, 24 * 60 * 60 * 1000);
        soon.request();
        soon.request();
        soon.request();
        QCOMPARE(soon.trims(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(soon.trims(), 1, 10000);
        soon.request();
        QTRY_COMPARE_WITH_TIMEOUT(soon.trims(), 2, 10000);

        AllocatorTrim periodic(nullptr, 100, 150);
        QTRY_VERIFY_WITH_TIMEOUT(periodic.trims() >= 2, 10000);
    }
};

QTEST_GUILESS_MAIN(AllocatorTrimTest)
#include "test_allocator_trim.moc"
