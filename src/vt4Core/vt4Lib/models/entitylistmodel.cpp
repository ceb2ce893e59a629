/*
 * Supplies the non-template helpers of the list models: the promise behind each operation, its log
 * lines and the hop to the model's thread.
 */
#include "models/entitylistmodel.h"

#include "shared/logger.h"

#include <QDebug>
#include <QThread>

namespace ModelFrame {

Done started()
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    return done;
}

QString failureText(const char *tag, const char *op, const AppException &e)
{
    QString text;
    // The temporary QDebug flushes into the string when it is destroyed at the end of this
    // statement, before the return.
    QDebug(&text).nospace() << tag << " op=" << op << " status=error msg=" << e.message() << " desc="
                            << logDescription(e);
    return text;
}

void logFailure(const char *tag, const char *op, const AppException &e)
{
    LOG_CRITICAL(failureText(tag, op, e));
}

void logRetry(const char *tag, const char *op, int attempt)
{
    LOG_WARNING(QStringLiteral("%1 op=%2 status=retry msg=database busy attempt=%3")
                    .arg(QLatin1String(tag), QLatin1String(op))
                    .arg(attempt));
}

// On the owner's thread the work is done before this returns; elsewhere it waits for that thread's
// event loop.
void onOwnerThread(QObject *owner, std::function<void()> work)
{
    if (QThread::currentThread() == owner->thread())
        work();
    else
        QMetaObject::invokeMethod(owner, std::move(work), Qt::QueuedConnection);
}

} // namespace ModelFrame
