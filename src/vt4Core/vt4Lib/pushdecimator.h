#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>

// Mutes a notice whose text was last seen fewer than `period` seconds ago. Every muted repeat
// restarts the window. Only text hashes and their times are kept, never the texts; entries
// older than twice the period are dropped whenever a notice is shown.
//
// Times are taken in UTC, so a change of the local clock's offset mutes nothing. Main thread
// only (no lock).
class PushDecimator
{
public:
    using Clock = std::function<QDateTime()>;

    explicit PushDecimator(int seconds);

    // True: drop the notice. Records the text's time in both cases.
    bool isDecimation(const QString &text);
    quint64 hashText(const QString &text) const;
    void cleanup();

    // The current time; QDateTime::currentDateTimeUtc() unless a test sets another clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    int size() const { return int(m_lastSeen.size()); }

private:
    QDateTime now() const;

    QMap<quint64, QDateTime> m_lastSeen;
    int m_period;
    Clock m_clock;
};
