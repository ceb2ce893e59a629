/*
 * Decides when missing rows may be requested from the cloud again, works out how far back to ask,
 * and lets a blocked job be woken when the work is stopped. The owner checks isDue(), runs an
 * attempt within budgetMs() and reports it through failed() or answered(), which set the pause,
 * the wait and the keys left for the next check. AskBackStop is separate and shared between
 * threads: await() blocks a job on a future, and stop() ends that wait from another thread.
 */
#include "services/syncdb/askback.h"

#include "kktPrintingShared/futurechain.h"
#include "services/syncdb/asynchttpreply.h"
#include "shared/appexception.h"
#include "shared/sqlstatement.h"

#include <QMutexLocker>

#include <limits>

AskBack::AskBack(int firstBudgetMs, Until until)
    : m_until(until)
    , m_firstBudgetMs(qMax(1, firstBudgetMs))
    , m_budgetMs(m_firstBudgetMs)
{
}

void AskBack::setFirstBudgetMs(int ms)
{
    m_firstBudgetMs = qMax(1, ms);
    m_budgetMs = m_firstBudgetMs;
    m_pauseMs = 0;
    m_waitMs = 0;
    m_left.clear();
}

bool AskBack::isDue(const QSet<QString> &wanted) const
{
    if (wanted.isEmpty())
        return false;
    // Before any attempt the timer is invalid; the largest value then makes every pause and wait
    // count as over.
    const qint64 since = m_sinceAttempt.isValid() ? m_sinceAttempt.elapsed() : std::numeric_limits<qint64>::max();
    if (since < m_pauseMs)
        return false;
    // The long wait holds only while everything wanted was already left over. With {a, b} left,
    // {a} waits, but {a, c} is due at once.
    return !m_left.contains(wanted) || since >= m_waitMs;
}

void AskBack::failed(bool cut, qint64 tookMs, const QSet<QString> &asked)
{
    m_sinceAttempt.start();
    if (cut) {
        // Computed in 64 bits so that doubling cannot overflow an int. A first budget of 30000 ms
        // grows to 60000, 120000 and so on, up to 32 times that, 960000.
        const qint64 grown = qint64(m_budgetMs) * 2;
        const qint64 most = qint64(m_firstBudgetMs) * kMaxBudgetFactor;
        m_budgetMs = int(qMin<qint64>(qMin(grown, most), std::numeric_limits<int>::max()));
        m_pauseMs = qMax<qint64>(0, tookMs);
        // Asked again after the pause, whatever waited before.
        m_left.clear();
        return;
    }
    m_pauseMs = 0;
    if (m_until == Until::Answered) {
        m_left.clear();
        return;
    }
    waitLonger();
    m_left = asked;
}

void AskBack::answered(const QSet<QString> &left)
{
    m_sinceAttempt.start();
    m_pauseMs = 0;
    if (left.isEmpty()) {
        m_waitMs = 0;
        m_left.clear();
        return;
    }
    waitLonger();
    m_left = left;
}

void AskBack::waitLonger()
{
    // Gives 60000, 120000 and so on up to 1920000, then stays at 3600000, since the next doubling
    // would pass the limit.
    m_waitMs = m_waitMs > 0 ? qMin(m_waitMs * 2, kMaxWaitMs) : kFirstWaitMs;
}

std::optional<qint64> AskBack::kitchenPeriodStart()
{
    // One pass over the lines: how many, the earliest creation, and whether one has none.
    SqlStatement read(QStringLiteral(
        "SELECT count(*), min(created_at),"
        " sum(typeof(created_at) NOT IN ('integer', 'real') OR created_at <= 0) FROM receipt_item"));
    if (!read.next() || read.row().toInt64(0) == 0)
        return std::nullopt;
    // The typeof test also counts NULL and text values, which a plain comparison with 0 would
    // miss.
    if (read.row().toInt64(2) > 0)
        return 0;
    return qMax<qint64>(0, read.row().toInt64(1) - kClockSlackSeconds);
}

qint64 AskBack::hollowPeriodStart(qint64 earliest, qint64 now)
{
    // The later of the two starts wins, so a very old change cannot stretch the period beyond the
    // limit.
    return qMax(earliest - kClockSlackSeconds, now - kMaxHollowPeriodSeconds);
}

void AskBackStop::stop()
{
    std::shared_ptr<HttpCancel> request;
    {
        QMutexLocker locker(&m_lock);
        m_stopped = true;
        // Taken out under the lock, so that await() and a second stop() no longer find it.
        request = std::move(m_request);
        m_request.reset();
        m_changed.wakeAll();
    }
    // Outside the lock: the cancelled future's continuation (await's) takes it.
    if (request)
        request->cancel();
}

void AskBackStop::resume()
{
    m_stopped = false;
}

void AskBackStop::check() const
{
    if (m_stopped)
        throw NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject());
}

QByteArray AskBackStop::await(const QFuture<QByteArray> &future, const std::shared_ptr<HttpCancel> &cancel)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_stopped)
            m_request = cancel;
    }
    // Stopped before the request was known here: nobody else ends it.
    if (m_stopped && cancel)
        cancel->cancel();
    // A weak pointer, so a request that never ends does not keep this object alive. It requires
    // the object to be owned by a shared_ptr.
    const std::weak_ptr<AskBackStop> self = weak_from_this();
    attachFinished(future, [self](const QFuture<QByteArray> &) {
        if (const std::shared_ptr<AskBackStop> stop = self.lock()) {
            // Waking under the lock keeps the signal from falling between the check of
            // isFinished() and the start of the wait, where it would be lost.
            QMutexLocker locker(&stop->m_lock);
            stop->m_changed.wakeAll();
        }
    });
    {
        QMutexLocker locker(&m_lock);
        // A loop, because a wait condition may wake without cause or for another job's future.
        while (!future.isFinished() && !m_stopped)
            m_changed.wait(&m_lock);
        // Clears only its own request; another job may have registered a different one meanwhile.
        if (m_request == cancel)
            m_request.reset();
    }
    // A stop wins even when the answer has already arrived; otherwise result() returns the value
    // or rethrows what the request failed with.
    check();
    return future.result();
}
