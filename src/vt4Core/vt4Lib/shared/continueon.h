#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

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
