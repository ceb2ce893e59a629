#pragma once

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The future helpers of the core and the device libraries, and the one rule for continuation
// chains that Qt 6.4 runs safely when other threads end their futures.
//
// QFuture::then/onFailed/onCanceled attached while another thread finishes the future may run
// twice (see attachFinished) and crash. A chain is safe when nothing it attaches to can end while
// it is being built: start it with gated(source), which holds the source back until the end of
// the full expression, flatten with unwrapped() instead of QFuture::unwrap(), and join with
// allFinished() instead of QtFuture::whenAll():
//
//     return gated(service->request()).then(...).onFailed(...);
//
// Continuations run where they would have run: on the thread that ends the source, or, when it
// has already ended, on this one at the end of the expression. scripts/check-chains.sh refuses
// any other chain head.

namespace FutureHook {
// The future's continuation slot is protected; a derived class may name it.
struct Access : QFutureInterfaceBase
{
    using Continuation = std::function<void(const QFutureInterfaceBase &)>;

    static void attach(QFutureInterfaceBase &target, Continuation continuation)
    {
        void (QFutureInterfaceBase::*set)(Continuation) = &Access::setContinuation;
        (target.*set)(std::move(continuation));
    }
};
} // namespace FutureHook

// Runs `work(finished future)` once `future` has ended, however it ended (value, exception or
// cancellation): at once when it already has, otherwise on the thread that ends it.
//
// Qt 6.4 runs a continuation twice when it is attached while another thread is finishing the
// future: the attach finds the future finished and runs it, and the finishing thread then runs
// it again. QFuture::then's own continuations crash on that second run (their promise has moved
// out); this one runs `work` once, whichever thread comes first. Like then(), it takes the
// future's only continuation slot.
template <typename T, typename Work>
void attachFinished(const QFuture<T> &future, Work work)
{
    struct Once
    {
        std::atomic<bool> ran{false};
        std::optional<Work> work;
    };
    auto once = std::make_shared<Once>();
    once->work.emplace(std::move(work));
    QFutureInterfaceBase target = QFutureInterfaceBase::get(future);
    FutureHook::Access::attach(target, [once](const QFutureInterfaceBase &parent) {
        if (once->ran.exchange(true))
            return;
        // Moved out: the slot may keep this continuation as long as the future lives.
        Work run = std::move(*once->work);
        once->work.reset();
        run(QFutureInterface<T>(parent).future());
    });
}

// Runs fn(future) on context's thread once the future has finished in any way: with a
// result, an exception or cancelled (a plain continuation is skipped when its parent is
// cancelled, which would leave the waiting side hanging). Call from context's thread;
// nothing runs when context is destroyed first.
template <typename T, typename F>
void watchFinished(const QFuture<T> &future, QObject *context, F fn)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, fn = std::move(fn)]() mutable {
                         watcher->deleteLater();
                         fn(watcher->future());
                     });
    watcher->setFuture(future);
}

namespace ContinueOnDetail {
// Lets the thread that ends a future post to the context only while the context lives: the
// context's destruction waits for a post in progress, and what was posted before it is removed
// with the context's own pending events.
struct Relay
{
    QMutex mutex;
    QObject *target = nullptr;
    QMetaObject::Connection watch;

    ~Relay() { QObject::disconnect(watch); }
};
} // namespace ContinueOnDetail

// Runs `work(finished future)` on the thread of `context` once `future` has ended, however it
// ended (value, exception or cancellation): at once when it ends on that thread, otherwise as a
// queued call. Nothing runs once `context` is gone.
//
// Unlike QFuture::then(context, ...), a continuation dropped with its context never finishes a
// chained promise afterwards, so the context may go while the future is still pending, even
// while another thread is ending it.
template <typename T, typename Work>
void continueOn(QObject *context, QFuture<T> future, Work work)
{
    using ContinueOnDetail::Relay;
    if (!context)
        return;
    auto relay = std::make_shared<Relay>();
    relay->target = context;
    // Without a context object: called directly, on the thread that destroys `context`.
    relay->watch = QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr<Relay>(relay)] {
        if (const auto held = weak.lock()) {
            QMutexLocker lock(&held->mutex);
            held->target = nullptr;
        }
    });
    auto shared = std::make_shared<Work>(std::move(work));
    auto post = [relay, shared](QFuture<T> finished) {
        QMutexLocker lock(&relay->mutex);
        QObject *target = relay->target;
        if (!target)
            return;
        if (target->thread() == QThread::currentThread()) {
            // On its own thread nobody else can delete the target; the work itself may.
            lock.unlock();
            QObject::disconnect(relay->watch);
            (*shared)(finished);
            return;
        }
        QMetaObject::invokeMethod(
            target,
            [relay, shared, finished]() mutable {
                QObject::disconnect(relay->watch);
                (*shared)(finished);
            },
            Qt::QueuedConnection);
    };
    attachFinished(future, std::move(post));
}

// Runs `work(value)` on the thread of `context` once `future` has a value, and hands its
// result (or failure) to the returned future.
template <typename T, typename R, typename Work>
QFuture<R> thenOn(QObject *context, QFuture<T> future, Work work)
{
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> result = promise->future();
    continueOn(context, future, [promise, work = std::move(work)](QFuture<T> finished) mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                finished.waitForFinished();
                if constexpr (std::is_void_v<R>)
                    work();
                else
                    promise->addResult(work());
            } else {
                T value = finished.result();
                if constexpr (std::is_void_v<R>)
                    work(std::move(value));
                else
                    promise->addResult(work(std::move(value)));
            }
        } catch (const QException &e) {
            promise->setException(e);
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return result;
}

// A future that has already failed with `error`.
template <typename T = void>
QFuture<T> failedFuture(const QException &error)
{
    return QtFuture::makeExceptionalFuture<T>(error);
}

template <typename T = void>
QFuture<T> failedFuture(std::exception_ptr error)
{
    return QtFuture::makeExceptionalFuture<T>(std::move(error));
}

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
        attachFinished(m_source, [promise = m_promise](QFuture<T> finished) { settle(*promise, finished); });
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

// QFuture::unwrap() without its race: the inner future is joined through attachFinished. Safe to
// chain on when the outer future cannot end yet (a chain that starts with gated()).
template <typename T>
QFuture<T> unwrapped(QFuture<QFuture<T>> outer)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> result = promise->future();
    attachFinished(outer, [promise](QFuture<QFuture<T>> done) {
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
        attachFinished(inner, [promise](QFuture<T> finished) { FutureChain::settle(*promise, finished); });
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
        attachFinished(future, [promise, left, all](QFuture<T>) {
            if (left->fetch_sub(1) == 1) {
                promise->addResult(*all);
                promise->finish();
            }
        });
    }
    return result;
}
