#pragma once

#include <QFuture>

#include <exception>
#include <utility>

namespace Kkt {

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
