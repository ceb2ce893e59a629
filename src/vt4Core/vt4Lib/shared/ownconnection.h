#pragma once

#include "shared/appexception.h"
#include "shared/threadstorage.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>

// Runs work(db) with the connection of the thread that runs it, so a query is executed and
// read on one thread: on the global pool when called on the main thread, at once elsewhere.
// An AppException thrown by the work ends up in the returned future.
template <typename Work>
auto runOnOwnConnection(Work work) -> QFuture<std::invoke_result_t<Work, QSqlDatabase>>
{
    using Result = std::invoke_result_t<Work, QSqlDatabase>;
    auto task = [work] { return work(ThreadStorage::instance()->database()); };
    if (ThreadStorage::isMainThread())
        return QtConcurrent::run(QThreadPool::globalInstance(), task);
    try {
        if constexpr (std::is_void_v<Result>) {
            task();
            return QtFuture::makeReadyFuture();
        } else {
            return QtFuture::makeReadyFuture(task());
        }
    } catch (const AppException &e) {
        return QtFuture::makeExceptionalFuture<Result>(e);
    }
}
