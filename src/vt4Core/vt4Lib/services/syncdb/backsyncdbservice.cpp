#include "services/syncdb/backsyncdbservice.h"

#include <QMutexLocker>

BackSyncDBService::BackSyncDBService(AppEnv *env, QObject *parent)
    : IService(parent), m_env(env)
{
}

void BackSyncDBService::run()
{
    m_stopped = false;
}

void BackSyncDBService::stop()
{
    m_stopped = true;
    m_timer.stop();
    QFuture<void> terminalSync;
    QFuture<void> httpSync;
    {
        QMutexLocker lock(&m_mutex);
        terminalSync = m_terminalSync;
        httpSync = m_httpSync;
    }
    terminalSync.waitForFinished();
    httpSync.waitForFinished();
}

void BackSyncDBService::setRunningSyncs(QFuture<void> terminalSync, QFuture<void> httpSync)
{
    QMutexLocker lock(&m_mutex);
    m_terminalSync = std::move(terminalSync);
    m_httpSync = std::move(httpSync);
}
