#pragma once

#include "kktPrintingShared/whenfinished.h"

#include <QFuture>
#include <QList>
#include <QPromise>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

// Continuation chains that Qt 6.4 runs safely when other threads end their futures.
//
// QFuture::then/onFailed/onCanceled attached while another thread finishes the future may run
// twice (see whenFinished) and crash. A chain is safe when nothing it attaches to can end while
// it is being built: start it with gated(source), which holds the source back until the end of
// the full expression, flatten with unwrapped() instead of QFuture::unwrap(), and join with
// allFinished() instead of QtFuture::whenAll():
//
//     return gated(service->request()).then(...).onFailed(...);
//
// Continuations run where they would have run: on the thread that ends the source, or, when it
// has already ended, on this one at the end of the expression.

namespace FutureChain {

// Hands what a finished future holds (its results, its exception or its cancellation) to a
// started promise and finishes it.
template <typename T>
void settle(QPromise<T> &promise, QFuture<T> finished)
{
    try {
        finished.waitForFinished(); // rethrows what the future failed with
        if constexpr (!std::is_void_v<T>) {
            for (int i = 0; i < finished.resultCount(); ++i)
                promise.addResult(finished.resultAt(i));
        }
        if (finished.isCanceled())
            promise.future().cancel();
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

// The head of a chain: the chain attaches to a future of the gate's own, and the gate passes the
// source on to it when it goes, at the end of the full expression that built the chain.
template <typename T>
class Gate
{
public:
    explicit Gate(QFuture<T> source)
        : m_source(std::move(source))
        , m_promise(std::make_shared<QPromise<T>>())
    {
        m_promise->start();
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    ~Gate()
    {
        whenFinished(m_source, [promise = m_promise](QFuture<T> finished) { settle(*promise, finished); });
    }

    QFuture<T> future() const { return m_promise->future(); }

    template <typename... Args>
    auto then(Args &&...args) const
    {
        return future().then(std::forward<Args>(args)...);
    }
    template <typename... Args>
    auto onFailed(Args &&...args) const
    {
        return future().onFailed(std::forward<Args>(args)...);
    }
    template <typename... Args>
    auto onCanceled(Args &&...args) const
    {
        return future().onCanceled(std::forward<Args>(args)...);
    }

private:
    QFuture<T> m_source;
    std::shared_ptr<QPromise<T>> m_promise;
};

} // namespace FutureChain

template <typename T>
FutureChain::Gate<T> gated(QFuture<T> source)
{
    return FutureChain::Gate<T>(std::move(source));
}

// QFuture::unwrap() without its race: the inner future is joined through whenFinished. Safe to
// chain on when the outer future cannot end yet (a chain that starts with gated()).
template <typename T>
QFuture<T> unwrapped(QFuture<QFuture<T>> outer)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> result = promise->future();
    whenFinished(outer, [promise](QFuture<QFuture<T>> done) {
        QFuture<T> inner;
        try {
            done.waitForFinished();
            if (done.isCanceled() || done.resultCount() == 0) {
                promise->future().cancel();
                promise->finish();
                return;
            }
            inner = done.result();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        whenFinished(inner, [promise](QFuture<T> finished) { FutureChain::settle(*promise, finished); });
    });
    return result;
}

// QtFuture::whenAll() without its race: the futures, each of them ended, once the last one ends.
template <typename T>
QFuture<QList<QFuture<T>>> allFinished(QList<QFuture<T>> futures)
{
    auto promise = std::make_shared<QPromise<QList<QFuture<T>>>>();
    promise->start();
    QFuture<QList<QFuture<T>>> result = promise->future();
    if (futures.isEmpty()) {
        promise->addResult(futures);
        promise->finish();
        return result;
    }
    auto left = std::make_shared<std::atomic<qsizetype>>(futures.size());
    auto all = std::make_shared<QList<QFuture<T>>>(futures);
    for (const QFuture<T> &future : futures) {
        whenFinished(future, [promise, left, all](QFuture<T>) {
            if (left->fetch_sub(1) == 1) {
                promise->addResult(*all);
                promise->finish();
            }
        });
    }
    return result;
}
