/*
 * Arms a single-shot timer for the rest of the current clock minute and arms it afresh after each
 * signal, so delays do not add up.
 */
#include "minutetimer.h"

MinuteTimer::MinuteTimer(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &MinuteTimer::onMinuteTimeOut);
}

void MinuteTimer::start()
{
    scheduleNextMinute();
}

void MinuteTimer::stop()
{
    timer.stop();
}

void MinuteTimer::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

void MinuteTimer::onMinuteTimeOut()
{
    Q_EMIT timeout();
    scheduleNextMinute();
}

void MinuteTimer::scheduleNextMinute()
{
    const QDateTime now = m_clock();
    // At 12:00:42 this adds 18 seconds; at second 0 it adds 60.
    const QDateTime next = now.addSecs(60 - now.time().second());
    timer.start(int(now.msecsTo(next)));
}

#include "moc_minutetimer.cpp"
