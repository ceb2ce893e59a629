/*
 * Paces repeated download attempts and lets a thread blocked on an answer be released early. A
 * failure reported to failed() sets the budget and pause that budgetMs() and mayStart() then give,
 * while periodStart() derives from receipt_item how far back to ask. Separately, stop() raises a
 * flag and wakes waiters, and await() and check() throw until resume() clears it.
 */
#include "services/syncdb/kitchenaskback.h"

#include "kktPrintingShared/futurechain.h"
#include "shared/appexception.h"
#include "shared/sqlstatement.h"

#include <QMutexLocker>

#include <limits>

KitchenAskBack::KitchenAskBack(int firstBudgetMs)
    : m_firstBudgetMs(qMax(1, firstBudgetMs))
    , m_budgetMs(m_firstBudgetMs)
{
}

void KitchenAskBack::setFirstBudgetMs(int ms)
{
    m_firstBudgetMs = qMax(1, ms);
    m_budgetMs = m_firstBudgetMs;
    m_pauseMs = 0;
}

bool KitchenAskBack::mayStart() const
{
    return m_pauseMs <= 0 || !m_sinceFailure.isValid() || m_sinceFailure.elapsed() >= m_pauseMs;
}

void KitchenAskBack::failed(bool cut, qint64 tookMs)
{
    if (!cut) {
        m_pauseMs = 0;
        return;
    }
    // Doubled in 64 bits so it cannot overflow int: a first budget of 1000 gives 2000, 4000 and so
    // on up to 32000.
    const qint64 grown = qint64(m_budgetMs) * 2;
    const qint64 most = qint64(m_firstBudgetMs) * kMaxBudgetFactor;
    m_budgetMs = int(qMin<qint64>(qMin(grown, most), std::numeric_limits<int>::max()));
    m_pauseMs = qMax<qint64>(0, tookMs);
    m_sinceFailure.start();
}

std::optional<qint64> KitchenAskBack::periodStart()
{
    // One pass over the lines: how many, the earliest creation, and whether one has none.
    SqlStatement read(QStringLiteral(
        "SELECT count(*), min(created_at),"
        " sum(typeof(created_at) NOT IN ('integer', 'real') OR created_at <= 0) FROM receipt_item"));
    if (!read.next() || read.row().toInt64(0) == 0)
        return std::nullopt;
    // Tested before the minimum is used, because min() skips NULL and would hide a line without a
    // time.
    if (read.row().toInt64(2) > 0)
        return 0;
    return qMax<qint64>(0, read.row().toInt64(1) - kClockSlackSeconds);
}

void AskBackStop::stop()
{
    // Without the lock, the wake could fall between a waiter's test of the flag and its wait, and
    // be lost.
    QMutexLocker locker(&m_lock);
    m_stopped = true;
    m_changed.wakeAll();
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

QByteArray AskBackStop::await(const QFuture<QByteArray> &future)
{
    // Weak, so a pending answer does not keep this object alive.
    const std::weak_ptr<AskBackStop> self = weak_from_this();
    attachFinished(future, [self](const QFuture<QByteArray> &) {
        if (const std::shared_ptr<AskBackStop> stop = self.lock()) {
            QMutexLocker locker(&stop->m_lock);
            stop->m_changed.wakeAll();
        }
    });
    {
        QMutexLocker locker(&m_lock);
        while (!future.isFinished() && !m_stopped)
            m_changed.wait(&m_lock);
    }
    check();
    return future.result();
}
