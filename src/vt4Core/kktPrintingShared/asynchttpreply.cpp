/*
 * Runs HTTP exchanges on a dedicated thread pool and delivers each finished reply through a
 * QFuture. Public request methods wrap the call that creates the reply in a functor, run() queues
 * it, and exchange() invokes it on a pool thread and waits there in a local event loop. A timeout
 * or an oversized reply becomes a NetworkException in the future; a reply that finished with a
 * network or HTTP error is returned normally, so callers must check its error().
 */
#include "asynchttpreply.h"

#include "appexception.h"
#include "logtext.h"
#include "oncehttpreply.h"
#include "threadstorage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

namespace KktPrintingShared {

namespace {

// Guards both devicePool and maxThreads.
QMutex poolLock;
// Becomes null by itself if the pool is deleted elsewhere, so pool() never returns a dangling
// pointer.
QPointer<QThreadPool> devicePool;
int maxThreads = AsyncHttpReply::defaultThreads;

// Makes the reply on the pool thread that waits for it.
using Send = std::function<QNetworkReply *()>;

// The pool thread's own manager, kept with its connections for the thread's life.
QNetworkAccessManager *threadManager()
{
    return ThreadStorage::instance()->qnam();
}

// A negative maxReplyBytes means no limit. The timeout covers the whole exchange and is not
// extended by arriving data.
QNetworkReply *exchange(const Send &send, int timeoutMs, qint64 maxReplyBytes = -1)
{
    QEventLoop loop;
    QNetworkReply *reply = send();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply over the limit stops the wait at once: an endless answer must not fill the memory.
    qint64 overSize = -1;
    if (maxReplyBytes >= 0) {
        // Keeps the first size over the limit for the log. With a limit of 1000, a size of 1000
        // passes and 1001 ends the wait.
        const auto check = [&loop, &overSize, maxReplyBytes](qint64 size) {
            if (size > maxReplyBytes && overSize < 0) {
                overSize = size;
                loop.quit();
            }
        };
        // A declared length can end the wait before the body arrives; a reply without that header
        // is caught by the progress check below.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [reply, check] {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known)
                check(length);
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [reply, check](qint64 received, qint64) {
            check(qMax(received, reply->bytesAvailable()));
        });
    }
    // quit() has no effect before exec(), so a reply that is already finished would otherwise wait
    // for the full timeout.
    if (!reply->isFinished() && overSize < 0)
        loop.exec();
    // Tested before isFinished(), so a reply that completed but exceeded the limit is still
    // rejected.
    if (overSize >= 0) {
        qWarning().noquote() << QStringLiteral("[HTTP] op=receive status=error msg=reply of %1 bytes is over the limit of %2 bytes path=%3")
                                    .arg(overSize)
                                    .arg(maxReplyBytes)
                                    .arg(LogText::cut(reply->url().path()));
        // abort() emits finished(), so the connections to the loop are cut first.
        reply->disconnect(&loop);
        reply->abort();
        reply->deleteLater();
        throw NetworkException(NetworkException::ReplyParseError, 1, QJsonObject());
    }
    if (reply->isFinished())
        return reply;
    reply->abort();
    reply->deleteLater();
    throw NetworkException(QNetworkReply::TimeoutError, 1, QJsonObject());
}

QFuture<QNetworkReply *> run(Send send, int timeoutMs, qint64 maxReplyBytes = -1)
{
    // The timeout starts once a pool thread picks the task up; time spent in the queue does not
    // count.
    return QtConcurrent::run(AsyncHttpReply::pool(), [send = std::move(send), timeoutMs, maxReplyBytes] {
        return exchange(send, timeoutMs, maxReplyBytes);
    });
}

} // namespace

void AsyncHttpReply::setMaxThreads(int threads)
{
    QMutexLocker lock(&poolLock);
    // Zero or a negative number becomes 1. The value is kept even without a pool, and pool()
    // applies it on creation.
    maxThreads = qMax(1, threads);
    if (devicePool)
        devicePool->setMaxThreadCount(maxThreads);
}

// Its threads, and their managers with them, end while the application still exists: a
// manager closing a TLS connection needs it.
static void endPool()
{
    QThreadPool *pool = nullptr;
    {
        QMutexLocker lock(&poolLock);
        pool = devicePool.data();
        devicePool.clear();
    }
    // Deleted outside the lock because the destructor waits for running tasks, and one that needs
    // poolLock would otherwise deadlock.
    delete pool;
}

QThreadPool *AsyncHttpReply::pool()
{
    QMutexLocker lock(&poolLock);
    if (!devicePool) {
        devicePool = new QThreadPool(QCoreApplication::instance());
        devicePool->setObjectName(QStringLiteral("DeviceHttpPool"));
        devicePool->setMaxThreadCount(maxThreads);
        // Idle threads never expire, which keeps their managers and open connections for later
        // requests.
        devicePool->setExpiryTimeout(-1);
        if (QCoreApplication::instance())
            qAddPostRoutine(endPool);
    }
    return devicePool;
}

QFuture<QNetworkReply *> AsyncHttpReply::get(QNetworkRequest request, bool)
{
    // threadManager() must be called inside the lambda: called out here, it would pick the manager
    // of the calling thread.
    return run([request] { return threadManager()->get(request); }, getTimeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::post(QNetworkRequest request, QByteArray body, bool, int timeoutMs,
                                               qint64 maxReplyBytes)
{
    return run([request, body] { return threadManager()->post(request, body); }, timeoutMs, maxReplyBytes);
}

QFuture<QNetworkReply *> AsyncHttpReply::postOnce(QNetworkRequest request, QByteArray body, int timeoutMs,
                                                   qint64 maxReplyBytes)
{
    // Builds the reply directly instead of asking the thread's manager; exchange() applies the
    // same timeout and size limit to it.
    return run([request, body]() -> QNetworkReply * { return new OnceHttpReply(request, "POST", body); }, timeoutMs,
               maxReplyBytes);
}

QFuture<QNetworkReply *> AsyncHttpReply::post(QNetworkRequest request, QHttpMultiPart *body, bool, int timeoutMs)
{
    // Only the pointer is captured and nothing here deletes the body, so the caller must keep it
    // alive at least until the future finishes.
    return run([request, body] { return threadManager()->post(request, body); }, timeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::put(QNetworkRequest request, QByteArray body, bool, int timeoutMs)
{
    // Request and body are captured by value, so they outlive this call while the task waits in
    // the queue.
    return run([request, body] { return threadManager()->put(request, body); }, timeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::deleteResource(QNetworkRequest request, bool, int timeoutMs)
{
    return run([request] { return threadManager()->deleteResource(request); }, timeoutMs);
}

} // namespace KktPrintingShared
