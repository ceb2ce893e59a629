/*
 * Runs the sync of a "wt" terminal through a WebSocketClient that exists only between run() and
 * stop(). The client's signals are re-emitted here, so listeners connect to this object once and
 * keep their connections when a later run() makes a new client. With host_ip "demodata" no client
 * is made, and the sync is merely reported as finished.
 */
#include "services/syncdb/waitersyncdbservice.h"

#include "appenv.h"
#include "services/env/configs/waiterconfig.h"
#include "shared/logger.h"

#include <QPointer>
#include <QTimer>

WaiterSyncDBService::WaiterSyncDBService(AppEnv *env, LogicService *logic, QObject *parent)
    : ILocalSyncDbService(env, parent), m_logic(logic)
{
}

WaiterSyncDBService::~WaiterSyncDBService()
{
    // Disconnected first, so nothing the client emits while it is destroyed reaches this object.
    if (m_client) {
        m_client->disconnect(this);
        m_client.reset();
    }
}

bool WaiterSyncDBService::isConnect() const
{
    if (env && env->waiterConfig.get().host_ip == QLatin1String("demodata"))
        return true;
    return m_client && m_client->isConnect();
}

void WaiterSyncDBService::run()
{
    // A second run() while a client exists changes nothing, so its signals are never connected
    // twice.
    if (env->shortAppName.get() != QLatin1String("wt") || m_client)
        return;
    if (env->waiterConfig.get().host_ip == QLatin1String("demodata")) {
        // The delay lets run() return before the signals go out; with `this` as context, they are
        // dropped if the service is destroyed sooner.
        QTimer::singleShot(500, this, [this] {
            Q_EMIT firstSyncFinished();
            Q_EMIT syncFinished();
        });
        return;
    }
    LOG_DEBUG(QStringLiteral("[SYNCDB] op=run status=start"));
    m_connectedOnce = false;
    m_client = std::make_unique<WebSocketClient>(env, m_logic, m_clientOptions);
    WebSocketClient *client = m_client.get();
    connect(client, &ILocalSyncDbService::connectedChanged, this, &WaiterSyncDBService::onClientConnectedChanged);
    connect(client, &ILocalSyncDbService::needBackSync, this, &WaiterSyncDBService::needBackSync);
    connect(client, &ILocalSyncDbService::updateEnvEntity, this, &WaiterSyncDBService::updateEnvEntity);
    connect(client, &ILocalSyncDbService::firstSyncFinished, this, &WaiterSyncDBService::firstSyncFinished);
    connect(client, &ILocalSyncDbService::tableSynced, this, &WaiterSyncDBService::tableSynced);
    connect(client, &ILocalSyncDbService::tableSyncing, this, &WaiterSyncDBService::tableSyncing);
    connect(client, &ILocalSyncDbService::syncFinished, this, &WaiterSyncDBService::syncFinished);
    connect(client, &ILocalSyncDbService::flowResult, this, &WaiterSyncDBService::flowResult);
    connect(client, &WebSocketClient::connectionError, this, &WaiterSyncDBService::error);
    // Started only after the connections above, so no early signal is lost.
    client->run();
}

void WaiterSyncDBService::stop()
{
    if (!m_client)
        return;
    m_client->stop();
    m_client->disconnect(this);
    // stop() may be reached from one of the client's own signals.
    m_client.release()->deleteLater();
}

// Failed attempts before the first connection stay silent: failed, failed, connected, dropped
// emits connectedChanged() twice, for the last two.
void WaiterSyncDBService::onClientConnectedChanged()
{
    if (!m_client)
        return;
    if (m_client->isConnect()) {
        m_connectedOnce = true;
        // Rows changed while offline only leave with the catch-up that follows this answer.
        m_client->initDb();
        Q_EMIT connectedChanged();
    } else if (m_connectedOnce) {
        Q_EMIT connectedChanged();
    }
}

// An empty string means there was no client to pass the flow to.
QString WaiterSyncDBService::runFlow(const QString &name, const QJsonObject &args)
{
    return m_client ? m_client->runFlow(name, args) : QString();
}

void WaiterSyncDBService::initDb()
{
    if (m_client)
        m_client->initDb();
}

#include "moc_waitersyncdbservice.cpp"
