#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <exception>
#include <utility>

namespace Kkt {

// Runs fn(future) on context's thread once the future has finished in any way: with a
// result, an exception or cancelled (a plain continuation is skipped when its parent is
// cancelled, which would leave the waiting side hanging). Call from context's thread;
// nothing runs when context is destroyed first.
template <typename T, typename F>
void whenFinished(const QFuture<T> &future, QObject *context, F fn)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, fn = std::move(fn)]() mutable {
                         watcher->deleteLater();
                         fn(watcher->future());
                     });
    watcher->setFuture(future);
}

// The exception a finished future carries, or null (also for a plain cancellation).
template <typename T>
std::exception_ptr failureOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace Kkt
