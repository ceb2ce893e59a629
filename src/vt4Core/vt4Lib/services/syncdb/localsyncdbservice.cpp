/*
 * Runs at most one transport, chosen by the configured type, and relays its signals as this
 * service's own, while heard and lost devices go to the device model. run() builds, wires and
 * starts the transport; stop() detaches, halts and later deletes it. m_transport ties them
 * together: non-null means one is running, so a second run() or a second stop() returns at once.
 */
#include "services/syncdb/localsyncdbservice.h"

#include "appenv.h"
#include "services/env/configs/localsyncconfig.h"
#include "shared/logger.h"
#include "shared/logtext.h"

LocalSyncDBService::LocalSyncDBService(AppEnv *env, LogicService *logic, QObject *parent)
    : ILocalSyncDbService(env, parent), m_env(env), m_logic(logic)
{
    // Only announces the change: a running transport keeps its old type until stop() and the next
    // run().
    connect(&m_env->localSyncConfig, &PrivateEnvVariable::changed, this, &LocalSyncDBService::typeChanged);
    // Leaving support mode starts nothing here; run() has to be called again.
    connect(&m_env->isSupportMode, &PrivateEnvVariable::changed, this, [this] {
        if (m_env->isSupportMode.get())
            stop();
    });
}

LocalSyncDBService::~LocalSyncDBService()
{
    // The transport dies with this service, its child; nothing is announced any more.
    if (m_transport) {
        // Cut first, so that nothing stop() emits is relayed while this service is being
        // destroyed.
        m_transport->disconnect();
        m_transport->stop();
    }
}

QString LocalSyncDBService::type() const
{
    return m_env->localSyncConfig.get().type;
}

bool LocalSyncDBService::isConnect() const
{
    return m_transport && m_transport->isConnect();
}

void LocalSyncDBService::run()
{
    if (m_transport)
        return;
    const QString kind = type();
    if (m_env->isSupportMode.get()) {
        LOG_INFO(QStringLiteral("[SYNC][LOCAL] op=run status=skipped type=%1 reason=support-session").arg(LogText::quoted(kind)));
        return;
    }
    if (kind == QLatin1String("mqtt")) {
        m_transport = new MqttSyncDBService(m_env, m_logic, m_mqttOptions, this);
    } else if (kind == QLatin1String("websocket")) {
        auto *peer = new WebSocketPeer(m_env, m_logic, m_peerOptions, this);
        m_transport = peer;
        // These four are relayed for the peer mesh alone; connectSignals() wires what both kinds
        // share.
        connect(peer, &WebSocketPeer::runFlow, this, &LocalSyncDBService::runFlow);
        connect(peer, &WebSocketPeer::flowResult, this, &LocalSyncDBService::flowResult);
        connect(peer, &WebSocketPeer::masterChanged, this, &LocalSyncDBService::masterChanged);
        connect(peer, &WebSocketPeer::connectionError, this, &LocalSyncDBService::error);
    } else {
        // Any other type builds nothing.
        return;
    }
    // Wired before the start, so that signals emitted during the transport's run() are relayed
    // too.
    connectSignals();
    m_transport->run();
}

void LocalSyncDBService::connectSignals()
{
    ILocalSyncDbService *t = m_transport;
    connect(t, &ILocalSyncDbService::connectedChanged, this, &LocalSyncDBService::connectedChanged);
    connect(t, &ILocalSyncDbService::needBackSync, this, &LocalSyncDBService::needBackSync);
    connect(t, &ILocalSyncDbService::updateEnvEntity, this, &LocalSyncDBService::updateEnvEntity);
    connect(t, &ILocalSyncDbService::firstSyncFinished, this, &LocalSyncDBService::firstSyncFinished);
    connect(t, &ILocalSyncDbService::tableSynced, this, &LocalSyncDBService::tableSynced);
    connect(t, &ILocalSyncDbService::tableSyncing, this, &LocalSyncDBService::tableSyncing);
    connect(t, &ILocalSyncDbService::syncFinished, this, &LocalSyncDBService::syncFinished);
    connect(t, &ILocalSyncDbService::heartbitDevice, &m_deviceModel, &LocalDeviceModel::insert);
    connect(t, &ILocalSyncDbService::deviceDisconnected, &m_deviceModel, &LocalDeviceModel::remove);
}

void LocalSyncDBService::stop()
{
    if (!m_transport)
        return;
    ILocalSyncDbService *transport = m_transport;
    // Taken now because it is needed after the transport has been stopped.
    const bool wasConnected = transport->isConnect();
    // Cleared before the transport is touched, so isConnect() already answers false and a nested
    // stop() returns at once.
    m_transport = nullptr;
    // The transport can no longer announce its own end; connectedChanged is emitted once below,
    // when the device list is already empty.
    transport->disconnect();
    // Closes its server, beacon and links (or leaves the broker) now, so that the next run()
    // finds the ports free.
    transport->stop();
    // Later: stop() may be reached from one of the transport's own signals (a flow a peer
    // asked for that removes the data).
    transport->deleteLater();
    m_deviceModel.clear();
    if (wasConnected)
        Q_EMIT connectedChanged();
}

#include "moc_localsyncdbservice.cpp"
