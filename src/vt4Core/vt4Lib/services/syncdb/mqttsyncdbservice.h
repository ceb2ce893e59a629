#pragma once

#include "entities/sync.h"
#include "services/syncdb/ilocalsyncdbservice.h"
#include "services/syncdb/mqttclient.h"
#include "services/syncdb/shared/batchwindow.h"
#include "services/syncdb/shared/entitiesupdater.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QTimer>

class AppEnv;
class LogicService;

// The local-network sync of a point through an MQTT broker. Under the base topic
// "<domain>/point/<id>" every terminal publishes its journal rows as merged batches (BatchWindow),
// a heartbeat on ".../heartbeat", and, when it is the master, a confirmation of every batch
// it receives on ".../confirm". Batches of the other terminals go through the entities
// updater; heartbeats become devices (heartbitDevice).
//
// Nothing identifies a sender on the broker besides what it writes, so the point's users are
// to be confined by the broker's ACL to their own point's topics; this transport touches no
// other topic. A domain that would widen the subscription ("+", "#", "/", NUL or empty) is
// refused. Payloads are untrusted: anything malformed is dropped with a logged reason, never
// its content. After stop() nothing reconnects or is applied until the next run().
//
// Main thread; the only lock guards the pending journal rows.
class MqttSyncDBService : public ILocalSyncDbService
{
    Q_OBJECT
public:
    // Timers; the defaults are the production values. The reconnect interval is the
    // configuration's offline_check_timeout.
    struct Options
    {
        int heartbeatIntervalMs = 5000;
        int debounceIntervalMs = 1500;
    };

    MqttSyncDBService(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    MqttSyncDBService(AppEnv *env, LogicService *logic, const Options &options, QObject *parent = nullptr);
    ~MqttSyncDBService() override;

    bool isConnect() const override;
    QString baseTopic() const { return m_baseTopic; }
    QString senderId() const;
    MqttClient &client() { return m_client; }

    // The union of both objects' keys, newer's values winning.
    static QJsonObject mergeJsons(const QJsonObject &older, const QJsonObject &newer);
    // Why a domain cannot head the topics (empty when it can).
    static QString domainProblem(const QString &domain);

public Q_SLOTS:
    void run() override;
    void stop() override;
    void restart();
    void tryConnectMqtt();
    void mqttStateChanged();
    void heartbeatTimeout();
    void publish(QList<Sync> rows);
    // Replaces the pending rows by these, to go with the batch window; an empty list does nothing.
    void manualPublish(QList<Sync> &rows);
    void debouncePublish();
    void messageReceived(const QString &topic, const QByteArray &payload);

Q_SIGNALS:
    void generalShiftOpen();
    void generealShiftClose();

private:
    // Stops the timers and the connection; `halt` also keeps it down until the next run().
    void shutDown(bool halt);
    void send(const QString &topic, const QJsonObject &object);
    void drop(const QString &topic, const char *reason);

    AppEnv *m_env;
    LogicService *m_logic;
    Options m_options;
    MqttClient m_client;
    QString m_topicFilter;
    QString m_baseTopic;
    const int m_qos = 1;
    QTimer m_reconnectTimer;
    QTimer m_heartbeatTimer;
    QMutex m_pendingLock;
    QList<Sync> m_pending;
    BatchWindow m_debounceTimer;
    EntitiesUpdater m_updater;
    QPointer<MqttSubscription> m_subscription;
    // Set by stop(): no reconnection, no received message applied, until run().
    bool m_halted = false;
};
