#pragma once

#include "kktPrintingShared/whenfinished.h"

#include <QFuture>
#include <QException>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <memory>
#include <utility>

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
    whenFinished(future, std::move(post));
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
