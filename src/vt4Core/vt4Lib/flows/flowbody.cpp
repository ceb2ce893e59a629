#include "flows/flowbody.h"

#include "flows/flowlog.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QPromise>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

QList<QJSValue> FlowFailure::answer(const AppException &e) const
{
    const QString message = e.message();
    const QString description = e.description();
    // The line keeps the driver's own text; the answer, which may travel to a peer, does not.
    Logger::debugInfo(FlowLog::failureLine(QString::fromLatin1(tag), message, ::logDescription(e), logDescription),
                      file, "operator()", line, level);
    return answerDescription ? FlowResult::failure(message, description) : FlowResult::failure(message);
}

namespace FlowBody {

QFuture<QList<QJSValue>> ready(QList<QJSValue> answer)
{
    // Not QtFuture::makeReadyFuture: for a list it would store the elements as many results.
    QPromise<QList<QJSValue>> promise;
    QFuture<QList<QJSValue>> future = promise.future();
    promise.start();
    promise.addResult(std::move(answer));
    promise.finish();
    return future;
}

QFuture<QList<QJSValue>> ready(const FlowFailure &failure, const Body &body)
{
    try {
        return ready(body());
    } catch (const AppException &e) {
        return ready(failure.answer(e));
    } catch (...) {
        return QtFuture::makeExceptionalFuture<QList<QJSValue>>(std::current_exception());
    }
}

QList<QJSValue> runHere(const FlowFailure &failure, const Body &body, Transaction mode)
{
    try {
        std::optional<SqlTransaction> transaction;
        if (mode == Transaction::WriteLocked)
            transaction.emplace(ThreadStorage::instance()->database(), SqlTransaction::Mode::Immediate);
        QList<QJSValue> answer = body();
        if (transaction) {
            // A failure answer must leave the data as it was, like a thrown failure.
            if (FlowResult::isFailure(answer))
                transaction->rollback();
            else
                transaction->commit();
        }
        return answer;
    } catch (const AppException &e) {
        // The scope is gone by now: rolled back before the line is written.
        return failure.answer(e);
    }
}

namespace {

// Set on a pool thread while it runs a body in turn.
thread_local bool t_inTurn = false;

} // namespace

Turns::Turns(int limit)
    : m_limit(qMax(1, limit))
{
}

void Turns::take(std::function<void()> start)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_running >= m_limit) {
            m_queued.push_back(std::move(start));
            return;
        }
        ++m_running;
    }
    start();
}

void Turns::pass()
{
    std::function<void()> next;
    {
        QMutexLocker lock(&m_mutex);
        if (m_queued.empty()) {
            --m_running;
            return;
        }
        next = std::move(m_queued.front());
        m_queued.pop_front();
    }
    next();
}

QFuture<QList<QJSValue>> onPoolInTurn(Turns &turns, const FlowFailure &failure, Body body, Transaction mode)
{
    auto promise = std::make_shared<QPromise<QList<QJSValue>>>();
    promise->start();
    QFuture<QList<QJSValue>> future = promise->future();
    // Queued as a closure, not as a pool task: a body waiting for its turn holds no thread.
    Turns *set = &turns;
    turns.take([set, promise, failure, body = std::move(body), mode] {
        QThreadPool::globalInstance()->start([set, promise, failure, body, mode] {
            // Like a pool task, a body cancelled before it started does not run.
            if (!promise->future().isCanceled()) {
                t_inTurn = true;
                try {
                    promise->addResult(runHere(failure, body, mode));
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                t_inTurn = false;
            }
            // The next body is on its way before this one's continuations run.
            set->pass();
            promise->finish();
        });
    });
    return future;
}

void whileWaiting(const std::function<void()> &wait)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool || !pool->contains(QThread::currentThread())) {
        wait();
        return;
    }
    Q_ASSERT_X(t_inTurn, "FlowBody::whileWaiting", "a pool body that waits must be started by onPoolInTurn");
    pool->releaseThread();
    const auto takeBack = qScopeGuard([pool] { pool->reserveThread(); });
    wait();
}

QFuture<QList<QJSValue>> onPool(const FlowFailure &failure, Body body, Transaction mode)
{
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [failure, body = std::move(body), mode] { return runHere(failure, body, mode); });
}

} // namespace FlowBody
