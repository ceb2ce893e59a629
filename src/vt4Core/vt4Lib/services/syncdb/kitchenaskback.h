#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

// When and for what a database filled by an earlier version asks the cloud back for the
// kitchen-times records of its lines (BackSyncDBService runs the attempts).
//
// What: the records changed since the earliest line the database holds, less a day for the
// clocks of the terminals and the cloud: a line's record is made after the line, so nothing
// older belongs to a held line, and the point's older history is never asked for.
//
// When: an attempt has a time budget (its request's time-out), at first that of any request.
// A cut attempt (its budget ran out) doubles the budget of the next, up to kMaxBudgetFactor
// times the first, so an answer that a slow link cannot bring within one budget comes within a
// later one; and the next waits as long as the cut one took, so the asking takes at most about
// half of a slow link. Any other failure (a refusal, a malformed answer) is asked again by the
// next exchange, with the same budget.
//
// Not thread-safe: the owner guards it.
class KitchenAskBack
{
public:
    // The budget grows to at most this many times the first.
    static constexpr int kMaxBudgetFactor = 32;
    // How far apart the clocks of the terminals and the cloud may be.
    static constexpr qint64 kClockSlackSeconds = 86400;

    explicit KitchenAskBack(int firstBudgetMs);

    // Sets the first budget and starts over with it.
    void setFirstBudgetMs(int ms);
    // The budget of the next attempt.
    int budgetMs() const { return m_budgetMs; }
    // Whether the pause after the last failed attempt is over.
    bool mayStart() const;
    // The attempt failed after `tookMs`; `cut` when its budget ran out.
    void failed(bool cut, qint64 tookMs);

    // The start of the period to ask for ("updated_after"), read on the calling thread's
    // connection: 0 (everything) when a held line has no time of creation; nullopt when the
    // database holds no line, and so needs no record. Throws DBException.
    static std::optional<qint64> periodStart();

private:
    int m_firstBudgetMs;
    int m_budgetMs;
    QElapsedTimer m_sinceFailure;
    qint64 m_pauseMs = 0;
};

// Ends the asking back at once when the cycle ends: a quit, a sign-out or a pause waits neither
// for its answer nor for the reading and writing of it. Shared by the service and its jobs
// (make it with std::make_shared); thread-safe.
class AskBackStop : public std::enable_shared_from_this<AskBackStop>
{
public:
    // Wakes a job waiting for its answer; the job ends at its next step.
    void stop();
    // Before a new cycle.
    void resume();
    bool isStopped() const { return m_stopped.load(); }
    // Throws NetworkException(OperationCanceledError) once stopped.
    void check() const;
    // The value of `future` on the calling (pool) thread, or what it failed with; as check()
    // when stopped first. An answer that comes after that is dropped.
    QByteArray await(const QFuture<QByteArray> &future);

private:
    std::atomic<bool> m_stopped{false};
    QMutex m_lock;
    QWaitCondition m_changed;
};
