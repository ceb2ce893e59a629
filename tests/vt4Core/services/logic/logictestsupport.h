#pragma once

#include "catalogueschema.h"
#include "testsupport.h"

#include <QFuture>

// Waits for a read issued on the main thread without blocking on the pool task.
template <typename T>
T resultOf(QFuture<T> future)
{
    if (!waitForFuture(future))
        qFatal("read did not finish");
    return future.result();
}
