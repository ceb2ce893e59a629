#pragma once

#include <QFuture>
#include <QException>
#include <QFutureInterface>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <memory>
#include <utility>

// Runs `work(finished future)` on the thread of `context` once `future` has ended, however it
// ended (value, exception or cancellation): at once when it ends on that thread, otherwise as a
// queued call. Nothing runs once `context` is gone.
//
// Unlike QFuture::then(context, ...), a continuation dropped with its context never finishes a
// chained promise afterwards, so the context may go while the future is still pending. Owners
// drain the global pool before they go (pool work is the only other thread that ends these
// futures), so the context cannot vanish between the check and the post.
template <typename T, typename Work>
void continueOn(QObject *context, QFuture<T> future, Work work)
{
    QPointer<QObject> guard(context);
    auto shared = std::make_shared<Work>(std::move(work));
    auto post = [guard, shared](QFuture<T> finished) {
        QObject *target = guard.data();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target, [shared, finished]() mutable { (*shared)(finished); }, Qt::AutoConnection);
    };
    // A future cancelled without an exception runs no `then` continuation: the continuation's
    // own cancellation hands the work a cancelled future instead (not `future` itself, which
    // would then hold its own continuation).
    future.then(QtFuture::Launch::Sync, post).onCanceled([post] {
        QFutureInterface<T> cancelled;
        cancelled.reportStarted();
        cancelled.reportCanceled();
        cancelled.reportFinished();
        post(cancelled.future());
    });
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
