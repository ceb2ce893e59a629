/*
 * Creates the printing pool on first use, keeps its size setting, and ends it with the
 * application; it also lends a global-pool place to a rendering thread. One mutex guards the pool
 * pointer and the size, so a size set before the pool exists is applied when it is created.
 */
#include "printingpool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace Printing {

namespace {

QMutex poolLock;
QPointer<QThreadPool> printingPool;
int maxThreads = PrintingPool::defaultThreads;

// Running prints finish while the application still exists.
void endPool()
{
    QThreadPool *pool = nullptr;
    {
        QMutexLocker lock(&poolLock);
        pool = printingPool.data();
        printingPool.clear();
    }
    // Deleting waits for running tasks, so it happens outside the lock; a task calling pool()
    // would otherwise deadlock.
    delete pool;
}

} // namespace

void PrintingPool::setMaxThreads(int threads)
{
    QMutexLocker lock(&poolLock);
    maxThreads = qMax(1, threads);
    if (printingPool)
        printingPool->setMaxThreadCount(maxThreads);
}

QThreadPool *PrintingPool::pool()
{
    QMutexLocker lock(&poolLock);
    if (!printingPool) {
        printingPool = new QThreadPool(QCoreApplication::instance());
        printingPool->setObjectName(QStringLiteral("PrintingPool"));
        printingPool->setMaxThreadCount(maxThreads);
        // Without an application the pool has no parent and no end routine.
        if (QCoreApplication::instance())
            qAddPostRoutine(endPool);
    }
    return printingPool;
}

} // namespace Printing

namespace Printing {

GlobalPoolLoan::GlobalPoolLoan()
    : m_pool(QThreadPool::globalInstance())
{
    // A global thread has its own place already: Qt runs the pieces inline there.
    if (m_pool && m_pool->contains(QThread::currentThread()))
        m_pool = nullptr;
    if (m_pool)
        m_pool->releaseThread();
}

GlobalPoolLoan::~GlobalPoolLoan()
{
    // Undoes the constructor's release exactly once; a null m_pool means nothing was lent.
    if (m_pool)
        m_pool->reserveThread();
}

} // namespace Printing
