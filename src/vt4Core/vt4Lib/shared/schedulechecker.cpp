/*
 * Looks up the list for the current weekday and tests the time of day against its intervals until
 * one matches. A day with no list, or an empty one, counts as inside the schedule, whereas a list
 * in which nothing matches counts as outside.
 */
#include "schedulechecker.h"

#include <QJsonArray>
#include <QTime>

namespace {

// Milliseconds since midnight; an invalid time is earlier than every valid one.
int toMsecs(const QJsonValue &value)
{
    if (!value.isString())
        return -1;
    const QTime time = QTime::fromString(value.toString(), QStringLiteral("hh:mm"));
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

} // namespace

ScheduleChecker::ScheduleChecker(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    // The keys are the numbers QDate::dayOfWeek() returns, Monday being 1.
    dayKeys.insert(1, QStringLiteral("monday"));
    dayKeys.insert(2, QStringLiteral("tuesday"));
    dayKeys.insert(3, QStringLiteral("wednesday"));
    dayKeys.insert(4, QStringLiteral("thursday"));
    dayKeys.insert(5, QStringLiteral("friday"));
    dayKeys.insert(6, QStringLiteral("saturday"));
    dayKeys.insert(7, QStringLiteral("sunday"));
}

bool ScheduleChecker::checkIsInSchedule(const QJsonObject &schedule) const
{
    const QDateTime now = m_clock();
    const QJsonArray list = schedule.value(dayKeys.value(now.date().dayOfWeek())).toArray();
    if (list.isEmpty())
        return true;

    const int nowMs = now.time().msecsSinceStartOfDay();
    for (const QJsonValue &element : list) {
        const QJsonArray interval = element.toArray();
        if (interval.size() < 2)
            continue;
        const int start = toMsecs(interval.at(0));
        const int end = toMsecs(interval.at(1));
        // For 22:00 to 06:00 the end is smaller, so 23:00 passes on the start and 05:00 on the
        // end; 09:00 to 18:00 needs both tests to pass.
        const bool match = end < start ? (nowMs >= start || nowMs <= end)
                                       : (nowMs >= start && nowMs <= end);
        if (match)
            return true;
    }
    return false;
}
