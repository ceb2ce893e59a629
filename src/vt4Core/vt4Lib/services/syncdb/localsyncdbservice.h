#pragma once

#include "services/syncdb/ilocalsyncdbservice.h"
#include "services/syncdb/localdevicemodel.h"
#include "services/syncdb/mqttsyncdbservice.h"
#include "services/syncdb/websocket/websocketpeer.h"

#include <QPointer>

class AppEnv;
class LogicService;

// The local-network sync of the terminal: builds the transport the local-sync configuration
// names ("websocket": the peer mesh, "mqtt": the broker), starts it, relays its signals under
// its own name and keeps the list of the other terminals it has heard. run() while a transport
// runs does nothing; stop() (a log-out, the removal of the data, the quit) ends the transport,
// empties the device list and says so through connectedChanged when it was connected, so the
// next run() (the next sign-in) builds a new one of the type configured then. A support session
// stays off the point's local network: while AppEnv::isSupportMode holds, run() builds nothing,
// and a transport running when it turns on is stopped. Such a session acts as another terminal
// with a read-only journal, so a place among the point's terminals (the master's role, their
// changes sent to it) would lose what the point gives it. Main thread.
class LocalSyncDBService : public ILocalSyncDbService
{
    Q_OBJECT
    Q_PROPERTY(bool enable READ enable NOTIFY enableChanged)
    Q_PROPERTY(QString type READ type NOTIFY typeChanged)
    Q_PROPERTY(bool isConnect READ isConnect NOTIFY connectedChanged)
    Q_PROPERTY(LocalDeviceModel *deviceModel READ deviceModel CONSTANT)
public:
    LocalSyncDBService(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    ~LocalSyncDBService() override;

    bool enable() const { return !type().isEmpty(); }
    QString type() const;
    bool isConnect() const override;
    LocalDeviceModel *deviceModel() { return &m_deviceModel; }
    // The running transport (null before run(), after stop() or without a known type).
    ILocalSyncDbService *transport() const { return m_transport; }

    // How the peer mesh runs (listen address, ports, timers); the defaults are the
    // production values. Taken by the next run().
    void setPeerOptions(const WebSocketPeer::Options &options) { m_peerOptions = options; }
    // The same for the broker transport.
    void setMqttOptions(const MqttSyncDBService::Options &options) { m_mqttOptions = options; }

public Q_SLOTS:
    void run() override;
    void stop() override;

Q_SIGNALS:
    void enableChanged();
    void typeChanged();
    void generalShiftOpen();
    void generealShiftClose();

private:
    void connectSignals();

    AppEnv *m_env;
    QPointer<ILocalSyncDbService> m_transport;
    LogicService *m_logic;
    LocalDeviceModel m_deviceModel;
    WebSocketPeer::Options m_peerOptions;
    MqttSyncDBService::Options m_mqttOptions;
};
