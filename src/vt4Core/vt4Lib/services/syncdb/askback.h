#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

class HttpCancel;

// When, and within what time budget, a terminal asks the cloud back for rows its exchanges do
// not bring it (BackSyncDBService runs the attempts, as a job of its own). Two kinds ask:
// - the kitchen-times records a database filled by an earlier version was never handed: those
//   changed since the earliest line the database holds, less a day for the clocks of the
//   terminals and the cloud (a line's record is made after the line, so nothing older belongs
//   to a held line, and the point's older history is never asked for); asked until one attempt
//   is answered (Until::Answered);
// - the rows of the records it remembers as hollow (PartialRecords), which no exchange hands
//   back once its own upload made the last change the cloud holds: those changed since a day
//   before the earliest change noted of them, at most kMaxHollowPeriodSeconds back; asked while
//   any is left (Until::Whole).
//
// Budget: an attempt has a time budget (its request's time-out), at first that of any request.
// A cut attempt (its budget ran out) doubles the budget of the next, up to kMaxBudgetFactor
// times the first, so an answer that a slow link cannot bring within one budget comes within a
// later one; and the next waits as long as the cut one took, so the asking takes at most about
// half of a slow link.
//
// Other outcomes: of the first kind, any other failure (a refusal, a malformed answer) is asked
// again by the next exchange, with the same budget. Of the second, an attempt that leaves some
// of what it asked for missing (the cloud itself lacks those records whole), or fails otherwise,
// is asked again only after kFirstWaitMs, then after twice as long each time up to kMaxWaitMs;
// something it did not ask for (a record remembered since) asks again at the next exchange.
//
// Not thread-safe: the owner guards it.
class AskBack
{
public:
    enum class Until { Answered, Whole };

    // The budget grows to at most this many times the first.
    static constexpr int kMaxBudgetFactor = 32;
    // How far apart the clocks of the terminals and the cloud may be.
    static constexpr qint64 kClockSlackSeconds = 86400;
    // The waits while something asked for is left.
    static constexpr qint64 kFirstWaitMs = 60000;
    static constexpr qint64 kMaxWaitMs = 3600000;
    // How far back the rows of hollow records are asked for: an older record's rows would bring
    // the point's history.
    static constexpr qint64 kMaxHollowPeriodSeconds = 7 * 86400;

    AskBack(int firstBudgetMs, Until until);

    // Sets the first budget and starts over with it.
    void setFirstBudgetMs(int ms);
    // The budget of the next attempt.
    int budgetMs() const { return m_budgetMs; }
    // Whether an attempt for `wanted` (keys of what is missing now) may start now.
    bool isDue(const QSet<QString> &wanted) const;
    // The attempt for `asked` failed after `tookMs`; `cut` when its budget ran out.
    void failed(bool cut, qint64 tookMs, const QSet<QString> &asked);
    // The attempt for `asked` was answered; `left` of it is still missing.
    void answered(const QSet<QString> &left);

    // The start of the period of the kitchen-times records ("updated_after"), read on the calling
    // thread's connection: 0 (everything) when a held line has no time of creation; nullopt when
    // the database holds no line, and so needs no record. Throws DBException.
    static std::optional<qint64> kitchenPeriodStart();
    // The start of the period of hollow records whose earliest noted change was at `earliest`,
    // at `now` (Unix seconds).
    static qint64 hollowPeriodStart(qint64 earliest, qint64 now);

private:
    void waitLonger();

    Until m_until;
    int m_firstBudgetMs;
    int m_budgetMs;
    // Since the last attempt ended.
    QElapsedTimer m_sinceAttempt;
    // After a cut attempt.
    qint64 m_pauseMs = 0;
    // While what the last attempt asked for is left (Until::Whole), and that.
    qint64 m_waitMs = 0;
    QSet<QString> m_left;
};

// Ends the asking back at once when the cycle ends: a quit, a sign-out or a pause waits neither
// for its answer nor for the reading and writing of it, and its request ends with it. Shared by
// the service and its jobs (make it with std::make_shared); thread-safe.
class AskBackStop : public std::enable_shared_from_this<AskBackStop>
{
public:
    // Cancels the request being awaited (its connection closes, nothing of its answer is read)
    // and wakes the job waiting for it; the job ends at its next step.
    void stop();
    // Before a new cycle.
    void resume();
    bool isStopped() const { return m_stopped.load(); }
    // Throws NetworkException(OperationCanceledError) once stopped.
    void check() const;
    // The value of `future` on the calling (pool) thread, or what it failed with; as check()
    // when stopped first. `cancel` is the request's (AsyncHttpReply::Call::cancel): a stop
    // while it is awaited, or before, cancels it.
    QByteArray await(const QFuture<QByteArray> &future, const std::shared_ptr<HttpCancel> &cancel);

private:
    std::atomic<bool> m_stopped{false};
    QMutex m_lock;
    QWaitCondition m_changed;
    // The request being awaited.
    std::shared_ptr<HttpCancel> m_request;
};
