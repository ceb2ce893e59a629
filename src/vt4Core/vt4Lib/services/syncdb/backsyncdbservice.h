#pragma once

#include "services/iservice.h"

#include <QFuture>
#include <QMutex>
#include <QTimer>

#include <atomic>

class AppEnv;

// Keeps point.db in step with the cloud on a timer. So far it holds what stopping needs: the
// stop flag, the sync timer and the running syncs, which run on the pool.
class BackSyncDBService : public IService
{
    Q_OBJECT
public:
    explicit BackSyncDBService(AppEnv *env, QObject *parent = nullptr);

    bool isStopped() const { return m_stopped.load(); }

public Q_SLOTS:
    void run() override;
    // Sets the stop flag, stops the sync timer and waits, blocking the caller, for the running
    // terminal sync and HTTP sync. The syncs never need the caller's event loop, so this
    // returns on the main thread too.
    void stop() override;

protected:
    // The syncs hand over their work here, so stop() can wait for it.
    void setRunningSyncs(QFuture<void> terminalSync, QFuture<void> httpSync);

    AppEnv *m_env;
    QTimer m_timer;

private:
    std::atomic<bool> m_stopped{true};
    QMutex m_mutex;
    QFuture<void> m_terminalSync;
    QFuture<void> m_httpSync;
};
