#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>

// Emits timeout() at every turn of the wall-clock minute while started.
class MinuteTimer : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit MinuteTimer(QObject *parent = nullptr);

    void start();
    void stop();

    bool isActive() const { return timer.isActive(); }
    // Milliseconds the armed timer waits in all (not what remains of it).
    int interval() const { return timer.interval(); }

    // The local clock the next turn is computed from; the system clock by default.
    void setClock(Clock clock);

Q_SIGNALS:
    void timeout();

private Q_SLOTS:
    void onMinuteTimeOut();

private:
    void scheduleNextMinute();

    QTimer timer;
    Clock m_clock;
};
