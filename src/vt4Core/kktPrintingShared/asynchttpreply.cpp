#include "asynchttpreply.h"

#include "appexception.h"
#include "threadstorage.h"

#include <QCoreApplication>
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

QMutex poolLock;
QPointer<QThreadPool> devicePool;
int maxThreads = AsyncHttpReply::defaultThreads;

using Send = std::function<QNetworkReply *(QNetworkAccessManager *)>;

QNetworkReply *exchange(const Send &send, int timeoutMs)
{
    QNetworkAccessManager *manager = ThreadStorage::instance()->qnam();
    QEventLoop loop;
    QNetworkReply *reply = send(manager);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (reply->isFinished())
        return reply;
    reply->abort();
    reply->deleteLater();
    throw NetworkException(QNetworkReply::TimeoutError, 1, QJsonObject());
}

QFuture<QNetworkReply *> run(Send send, int timeoutMs)
{
    return QtConcurrent::run(AsyncHttpReply::pool(), [send = std::move(send), timeoutMs] {
        return exchange(send, timeoutMs);
    });
}

} // namespace

void AsyncHttpReply::setMaxThreads(int threads)
{
    QMutexLocker lock(&poolLock);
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
    delete pool;
}

QThreadPool *AsyncHttpReply::pool()
{
    QMutexLocker lock(&poolLock);
    if (!devicePool) {
        devicePool = new QThreadPool(QCoreApplication::instance());
        devicePool->setObjectName(QStringLiteral("DeviceHttpPool"));
        devicePool->setMaxThreadCount(maxThreads);
        devicePool->setExpiryTimeout(-1);
        if (QCoreApplication::instance())
            qAddPostRoutine(endPool);
    }
    return devicePool;
}

QFuture<QNetworkReply *> AsyncHttpReply::get(QNetworkRequest request, bool)
{
    return run([request](QNetworkAccessManager *manager) { return manager->get(request); }, getTimeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::post(QNetworkRequest request, QByteArray body, bool, int timeoutMs)
{
    return run([request, body](QNetworkAccessManager *manager) { return manager->post(request, body); }, timeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::post(QNetworkRequest request, QHttpMultiPart *body, bool, int timeoutMs)
{
    return run([request, body](QNetworkAccessManager *manager) { return manager->post(request, body); }, timeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::put(QNetworkRequest request, QByteArray body, bool, int timeoutMs)
{
    return run([request, body](QNetworkAccessManager *manager) { return manager->put(request, body); }, timeoutMs);
}

QFuture<QNetworkReply *> AsyncHttpReply::deleteResource(QNetworkRequest request, bool, int timeoutMs)
{
    return run([request](QNetworkAccessManager *manager) { return manager->deleteResource(request); }, timeoutMs);
}

} // namespace KktPrintingShared
