#pragma once

#include <QDate>
#include <QDateTime>

#include <functional>

// "Now" and "today" of the flows that stamp times or compare dates (kegs, menu flags,
// clients, warehouse documents). The system clock unless a clock is set; tests set their own.
// Safe to set and read from any thread.
namespace FlowClock {

using Clock = std::function<QDateTime()>;

// An empty function brings back the system clock.
void set(Clock clock);

QDateTime now();
qint64 nowSecs();
// The local date of now().
QDate today();

} // namespace FlowClock
