#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

// Whether the present moment lies inside a weekly schedule: an object keyed "monday" to
// "sunday", each holding intervals ["hh:mm", "hh:mm"]; an end before the start runs over midnight.
class ScheduleChecker
{
public:
    using Clock = std::function<QDateTime()>;

    // The local clock "now" is read from; the system clock when empty.
    explicit ScheduleChecker(Clock clock = {});

    bool checkIsInSchedule(const QJsonObject &schedule) const;

private:
    QMap<int, QString> dayKeys;
    Clock m_clock;
};
