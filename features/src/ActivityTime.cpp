/*
 * Returns the injected wallClock when one is set, otherwise the system time in epoch milliseconds.
 */
#include <features/ActivityTime.h>

#include <QDateTime>

qint64 ActivityTime::epochMilliseconds() const
{
    return wallClock ? wallClock() : QDateTime::currentMSecsSinceEpoch();
}
