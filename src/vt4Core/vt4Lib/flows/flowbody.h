#pragma once

#include "shared/logger.h"

#include <QFuture>
#include <QJSValue>
#include <QList>
#include <QMutex>

#include <deque>
#include <functional>

class AppException;

// The standard failure of one flow: the tag and level of its failure line and the shape of its
// failure answer. Build it with VT_FLOW_FAILURE so the line names the flow's own source file.
struct FlowFailure
{
    // "ORDERSTATUS" in "[FLOW][ORDERSTATUS] status=error msg=...".
    const char *tag;
    // Logger level of the line (2 warning, 3 critical).
    int level;
    const char *file;
    int line;
    // false: the line ends after the message (no " desc=" piece).
    bool logDescription = true;
    // false: the answer is the one-element [message].
    bool answerDescription = true;

    // Writes the failure line for `e` and returns the failure answer.
    QList<QJSValue> answer(const AppException &e) const;
};

#define VT_FLOW_FAILURE(tag, level) (FlowFailure{(tag), (level), extractFileName(__FILE__), __LINE__})

// The body shapes of a flow's run() (see flows/iflow.h for the whole contract).
//
//     QFuture<QList<QJSValue>> OrderStatusFlow::run()
//     {
//         return FlowBody::onPool(VT_FLOW_FAILURE("ORDERSTATUS", 3), [this] {
//             Order order = logicService->order(m_uuid).order().result();
//             if (order.uuid.isEmpty())
//                 throw TextException(QObject::tr("..."), QString());
//             order.set_status(m_status);
//             env->syncModel->store(order).waitForFinished();
//             return QList<QJSValue>();
//         });
//     }
namespace FlowBody {

enum class Transaction {
    // BEGIN IMMEDIATE on the thread's connection before the body: concurrent bodies queue at
    // their begin instead of failing on a lock upgrade half-way.
    WriteLocked,
    // No transaction around the body: it opens its own scopes (SqlTransaction) where it needs
    // them, for example after a cloud call that must not hold the write lock.
    None,
};

using Body = std::function<QList<QJSValue>()>;

// An already finished future holding `answer`.
QFuture<QList<QJSValue>> ready(QList<QJSValue> answer);

// Ready answer: runs `body` now on the calling thread, without a transaction. An AppException
// becomes the failure answer; any other exception ends the returned future, never run().
QFuture<QList<QJSValue>> ready(const FlowFailure &failure, const Body &body);

// Pool body: runs `body` on the global pool (see runHere) and returns its future.
QFuture<QList<QJSValue>> onPool(const FlowFailure &failure, Body body, Transaction mode = Transaction::WriteLocked);

// The pool body's work on the calling thread, on its own connection (ThreadStorage):
// - WriteLocked: opens a write-locked scope (SqlTransaction::Mode::Immediate), runs the body,
//   commits when it answers success; after-commit actions then run on this thread.
// - A body that answers a failure list is rolled back: nothing it wrote stays.
// - An AppException from the body or from the commit rolls back, writes the failure line and
//   answers the failure. Any other exception rolls back too and is rethrown.
QList<QJSValue> runHere(const FlowFailure &failure, const Body &body, Transaction mode = Transaction::WriteLocked);

class Turns;

// Pool body that waits (whileWaiting, waitFor) for a print or for another body's lock: runs
// like onPool once `turns` has a free turn. A body in turn must never wait for a body of the
// same turns that may still be queued; waiting for a lock that only running bodies take (the
// kitchen run's order lock) is fine, since its holder already has its turn.
QFuture<QList<QJSValue>> onPoolInTurn(Turns &turns, const FlowFailure &failure, Body body,
                                      Transaction mode = Transaction::WriteLocked);

// The turns of one kind of waiting pool body (see onPoolInTurn): at most limit() of its bodies
// are on the global pool at once; the others wait in order, holding no thread, and each starts
// when a running one ends. Every body in turn may lend its pool place while it waits, so the
// pool grows by at most limit() threads per kind, however many bodies are asked for at once (a
// waiter may send hundreds of kitchen runs). One set per flow, defined beside it: a flood of
// one kind never holds back another.
class Turns
{
public:
    static constexpr int defaultLimit = 4;

    explicit Turns(int limit = defaultLimit);
    Turns(const Turns &) = delete;
    Turns &operator=(const Turns &) = delete;

    int limit() const { return m_limit; }

private:
    friend QFuture<QList<QJSValue>> onPoolInTurn(Turns &turns, const FlowFailure &failure, Body body, Transaction mode);

    // Runs `start` now when a turn is free, else queues it.
    void take(std::function<void()> start);
    // A body ended: starts the first queued one in its place, or frees the turn.
    void pass();

    QMutex m_mutex;
    const int m_limit;
    int m_running = 0;
    std::deque<std::function<void()>> m_queued;
};

// Runs `wait`, a blocking wait inside a pool body, with the calling thread's place in the
// global pool given back meanwhile: what the body waits for (a print, and the image work Qt
// hands to the global pool under it; the lock of a run that is printing) may need a
// global-pool thread itself, and every thread of the pool may be a body waiting the same way.
// The place is taken back before `wait`'s exception, if any, goes on. Off the global pool it
// only runs `wait`. On the pool, only bodies started by onPoolInTurn may wait so: their turns
// bound how far the pool grows.
void whileWaiting(const std::function<void()> &wait);

// Waits for `future` as whileWaiting does; rethrows the future's exception.
template <typename T>
void waitFor(QFuture<T> future)
{
    whileWaiting([&future] { future.waitForFinished(); });
}

// The failure handler that ends a continuation chain: gated(...).then(...).onFailed(FlowBody::failureHandler(f)).
inline auto failureHandler(FlowFailure failure)
{
    return [failure](const AppException &e) { return failure.answer(e); };
}

} // namespace FlowBody
