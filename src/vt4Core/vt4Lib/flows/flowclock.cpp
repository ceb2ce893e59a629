/*
 * Keeps one replaceable clock behind a mutex and derives seconds and the local date from it.
 */
#include "flows/flowclock.h"

#include <QMutex>

namespace FlowClock {

namespace {

QMutex lock;
Clock current;

} // namespace

void set(Clock clock)
{
    QMutexLocker locker(&lock);
    current = std::move(clock);
}

QDateTime now()
{
    Clock clock;
    {
        // Only the copy is locked, so a clock function may call now() itself without deadlock.
        QMutexLocker locker(&lock);
        clock = current;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

qint64 nowSecs()
{
    return now().toSecsSinceEpoch();
}

QDate today()
{
    return now().toLocalTime().date();
}

} // namespace FlowClock
