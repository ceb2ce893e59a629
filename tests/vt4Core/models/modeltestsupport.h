#pragma once

// Helpers shared by the list-model tests: the point schema on a temporary file, the log lines
// the models write, and waiting for a model's future without blocking its install.

#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QFuture>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <utility>

namespace ModelTest {

inline bool createSchema(const TempDatabase &db)
{
    return db.execAll({QStringLiteral("PRAGMA synchronous = OFF")}) && CumulativeMigration().up(db.db());
}

// The lines logged while it exists, captured through the logger's sink.
struct LogCapture
{
    struct Line
    {
        QString text;
        int level;
    };
    static inline QMutex mutex;
    static inline QList<Line> lines;

    LogCapture()
    {
        take();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            QMutexLocker lock(&mutex);
            lines.append({message, level});
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }

    static QList<Line> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
};

// Waits, spinning the event loop, for a future whose end needs the model's (main) thread.
template <typename T>
bool settle(const QFuture<T> &future)
{
    return waitForFuture(future, 30000);
}

} // namespace ModelTest
