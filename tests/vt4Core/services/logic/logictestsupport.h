#pragma once

#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QFuture>

// The current schema on the test database; test files skip the fsync of every statement.
inline bool createSchema(const TempDatabase &db)
{
    return db.execAll({QStringLiteral("PRAGMA synchronous = OFF")}) && CumulativeMigration().up(db.db());
}

// Waits for a read issued on the main thread without blocking on the pool task.
template <typename T>
T resultOf(QFuture<T> future)
{
    if (!waitForFuture(future))
        qFatal("read did not finish");
    return future.result();
}
