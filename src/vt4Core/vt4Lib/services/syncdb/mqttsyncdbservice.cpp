/*
 * Exchanges journal rows and heartbeats between the terminals of one point over an MQTT broker.
 * run() builds the topics and connects; mqttStateChanged() then subscribes and starts the
 * heartbeat, or starts the reconnect timer once the connection is gone. Outgoing rows gather in
 * m_pending until the batch window ends, when debouncePublish() merges them by record and sends
 * one message. Incoming messages pass the checks of messageReceived() in order, and what is left
 * goes to the entities updater. m_halted, set by stop() and cleared by run(), holds back
 * reconnection, restarts on a changed configuration and received messages.
 */
#include "services/syncdb/mqttsyncdbservice.h"

#include "appenv.h"
#include "models/syncmodel.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/websocket/peeridentity.h"
#include "shared/logger.h"
#include "shared/logtext.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <source_location>

namespace {

// The default argument is evaluated where logMqtt() is called, so the logged line number is the
// caller's and not one in this helper.
void logMqtt(int level, const char *function, const QString &message,
             std::source_location where = std::source_location::current())
{
    Logger::debugInfo(message, "mqttsyncdbservice.cpp", function, int(where.line()), level);
}

const QString kHeartbeat = QStringLiteral("/heartbeat");
const QString kConfirm = QStringLiteral("/confirm");

} // namespace

MqttSyncDBService::MqttSyncDBService(AppEnv *env, LogicService *logic, QObject *parent)
    : MqttSyncDBService(env, logic, Options(), parent)
{
}

MqttSyncDBService::MqttSyncDBService(AppEnv *env, LogicService *logic, const Options &options, QObject *parent)
    : ILocalSyncDbService(env, parent), m_env(env), m_logic(logic), m_options(options), m_updater(env, logic)
{
    m_heartbeatTimer.setInterval(m_options.heartbeatIntervalMs);
    m_debounceTimer.setInterval(m_options.debounceIntervalMs);

    // The client's state drives the rest: subscribing, the heartbeat and reconnecting all start in
    // mqttStateChanged(), not where connectToHost() is called.
    connect(&m_client, &MqttClient::stateChanged, this, &MqttSyncDBService::mqttStateChanged);
    if (m_env->syncModel)
        connect(m_env->syncModel, &SyncModel::inserted, this, &MqttSyncDBService::publish);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &MqttSyncDBService::tryConnectMqtt);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &MqttSyncDBService::heartbeatTimeout);
    connect(&m_debounceTimer, &QTimer::timeout, this, &MqttSyncDBService::debouncePublish);
    connect(&m_updater, &EntitiesUpdater::generalShiftOpen, this, &MqttSyncDBService::generalShiftOpen);
    connect(&m_updater, &EntitiesUpdater::generealShiftClose, this, &MqttSyncDBService::generealShiftClose);
    connect(&m_updater, &EntitiesUpdater::updateEnvEntity, this, &MqttSyncDBService::updateEnvEntity);
    // A changed configuration goes through restart() rather than run(), because run() clears
    // m_halted and would undo a stop().
    connect(&m_env->mqttConfig, &PrivateEnvVariable::changed, this, &MqttSyncDBService::restart);
}

MqttSyncDBService::~MqttSyncDBService()
{
    // The client's signals are cut first: the disconnect in shutDown() can change its state, and
    // mqttStateChanged() must not run on an object being destroyed.
    m_client.disconnect(this);
    shutDown(true);
}

bool MqttSyncDBService::isConnect() const
{
    return m_client.state() == MqttClient::Connected;
}

QString MqttSyncDBService::senderId() const
{
    return PeerIdentity::messageId(m_env);
}

QString MqttSyncDBService::domainProblem(const QString &domain)
{
    if (domain.isEmpty())
        return QStringLiteral("empty-domain");
    // The domain becomes the first topic level, so one character with a meaning in topics is
    // enough to refuse it: "shop" passes, "shop/1" and "shop#" do not.
    for (const QChar c : domain) {
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char('/') || c.unicode() == 0)
            return QStringLiteral("domain-has-topic-characters");
    }
    return QString();
}

void MqttSyncDBService::run()
{
    m_halted = false;
    // run() is entered again by restart(), so the unique connection keeps needBackSync from being
    // forwarded twice.
    if (m_env->terminalConfig.get().is_master) {
        connect(&m_updater, &EntitiesUpdater::needBackSync, this, &MqttSyncDBService::needBackSync,
                Qt::UniqueConnection);
    }
    const MqttConfig config = m_env->mqttConfig.get();
    if (!config.enabled) {
        // Not a halt: m_halted stays false, so enabling MQTT in the configuration later starts the
        // sync through restart().
        shutDown(false);
        return;
    }
    if (m_client.state() == MqttClient::Connected)
        return;

    const QString domain = m_env->domain.get();
    const QString problem = domainProblem(domain);
    if (!problem.isEmpty()) {
        // A wildcard or separator in the domain would subscribe to other points' traffic.
        logMqtt(2, "run", QStringLiteral("[MQTT] op=run status=refused reason=%1").arg(problem));
        shutDown(false);
        return;
    }
    // Domain "shop" and point 7 give the base "shop/point/7" and the filter "shop/point/7/#". In
    // MQTT "#" also matches the level above it, so one subscription brings the batches on the base
    // topic itself as well as the heartbeats and confirmations below it.
    m_baseTopic = domain + QStringLiteral("/point/") + QString::number(m_env->pointConfig.get().id);
    m_topicFilter = m_baseTopic + QStringLiteral("/#");

    m_client.setHostname(config.host);
    m_client.setPort(quint16(config.port & 0xFFFF));
    m_client.setUsername(config.login);
    m_client.setPassword(config.password);
    // An attempt already under way is left to finish; its outcome arrives in mqttStateChanged().
    if (m_client.state() == MqttClient::Disconnected)
        m_client.connectToHost();
}

void MqttSyncDBService::stop()
{
    shutDown(true);
}

void MqttSyncDBService::shutDown(bool halt)
{
    if (halt) {
        m_halted = true;
        // Batches received but not yet applied belong to a sync that is over.
        m_updater.discardQueued();
    }
    // The timers stop before the connection does, so none of them fires into a closing client.
    // Rows in m_pending are not cleared: the next publish() adds to them and opens a new window
    // for all of them.
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    m_debounceTimer.stop();
    m_client.disconnectFromHost();
}

void MqttSyncDBService::restart()
{
    if (m_halted)
        return;
    if (m_env->mqttConfig.get().enabled)
        run();
    else
        shutDown(false);
}

void MqttSyncDBService::tryConnectMqtt()
{
    // The reconnect timer repeats until it is stopped, here or on Connected, so a failed attempt
    // is followed by another after the same interval.
    if (m_halted || !m_env->mqttConfig.get().enabled) {
        m_reconnectTimer.stop();
        return;
    }
    // The base topic is empty until run() has accepted a domain; without it there would be nothing
    // to subscribe to.
    if (m_client.state() == MqttClient::Disconnected && !m_baseTopic.isEmpty())
        m_client.connectToHost();
}

void MqttSyncDBService::mqttStateChanged()
{
    QString state;
    QDebug(&state).nospace() << m_client.state();
    logMqtt(0, "mqttStateChanged", QStringLiteral("[MQTT] op=stateChanged state=") + state);

    switch (m_client.state()) {
    case MqttClient::Connected:
        m_reconnectTimer.stop();
        m_heartbeatTimer.start();
        // Subscribed anew on each change to Connected, with the filter run() built. At QoS 1 the
        // broker may deliver a message more than once, so applying a batch twice has to be
        // harmless.
        m_subscription = m_client.subscribe(m_topicFilter, m_qos);
        if (m_subscription) {
            connect(m_subscription, &MqttSubscription::messageReceived, this, &MqttSyncDBService::messageReceived,
                    Qt::UniqueConnection);
        }
        break;
    case MqttClient::Disconnected: {
        m_client.disconnectFromHost();
        m_heartbeatTimer.stop();
        const MqttConfig config = m_env->mqttConfig.get();
        // A failed attempt can report Disconnected again while the timer runs; starting it again
        // then would push the next attempt further away.
        if (!m_halted && config.enabled && !m_reconnectTimer.isActive())
            m_reconnectTimer.start(config.offline_check_timeout);
        break;
    }
    case MqttClient::Connecting:
        break;
    }
    Q_EMIT connectedChanged();
}

void MqttSyncDBService::heartbeatTimeout()
{
    if (!isConnect())
        return;
    const TermianlConfig terminal = m_env->terminalConfig.get();
    QJsonObject heartbeat;
    // Receivers use both names: "from" tells them whether the message is their own, and a
    // heartbeat without a non-empty "uuid" is dropped by messageReceived().
    heartbeat.insert(QStringLiteral("from"), senderId());
    heartbeat.insert(QStringLiteral("type"), QStringLiteral("terminal"));
    heartbeat.insert(QStringLiteral("uuid"), PeerIdentity::terminalUuid(m_env));
    heartbeat.insert(QStringLiteral("name"), terminal.terminalName);
    heartbeat.insert(QStringLiteral("is_master"), terminal.is_master);
    send(m_baseTopic + kHeartbeat, heartbeat);
}

void MqttSyncDBService::publish(QList<Sync> rows)
{
    // Rows announced while disabled or offline are not sent here: the cloud path carries them.
    if (!m_env->mqttConfig.get().enabled || !isConnect())
        return;
    {
        // The lock covers the append alone and is released before the window is touched.
        QMutexLocker locker(&m_pendingLock);
        m_pending.append(rows);
    }
    // With the default 1500 ms, a row at 0 opens the window and one at 1400 joins it; both go at
    // 1500. A row at 1600 opens the next window.
    m_debounceTimer.hold();
}

void MqttSyncDBService::manualPublish(QList<Sync> &rows)
{
    if (rows.isEmpty())
        return;
    {
        QMutexLocker locker(&m_pendingLock);
        m_pending = rows;
    }
    // A window that is already open keeps its end, so these rows may go sooner than a full
    // interval from now.
    m_debounceTimer.hold();
}

QJsonObject MqttSyncDBService::mergeJsons(const QJsonObject &older, const QJsonObject &newer)
{
    // The merge is one level deep: {"a":1,"b":{"x":1}} with {"b":{"y":2}} gives
    // {"a":1,"b":{"y":2}}, the nested object being replaced whole.
    QJsonObject merged = older;
    for (auto it = newer.constBegin(); it != newer.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

void MqttSyncDBService::debouncePublish()
{
    QList<Sync> rows;
    {
        // Swapping empties the list in one short step; rows that come during the merge wait for
        // the next batch.
        QMutexLocker locker(&m_pendingLock);
        rows.swap(m_pending);
    }
    struct Merged
    {
        QString table;
        QJsonObject body;
    };
    // Several journal rows of one record become one body, the later row winning field by field:
    // {"a":1} then {"a":2,"b":3} is sent as {"a":2,"b":3}. QHash has no order of its own, so
    // `order` keeps the records in the sequence they were first seen.
    QHash<QString, Merged> merged;
    QList<QString> order;
    for (const Sync &row : std::as_const(rows)) {
        auto found = merged.find(row.entity_uuid);
        if (found == merged.end()) {
            merged.insert(row.entity_uuid, {row.name, row.body});
            order.append(row.entity_uuid);
        } else {
            found->table = row.name;
            found->body = mergeJsons(found->body, row.body);
        }
    }
    // Grouped as {table: [row, ...]}, the shape messageReceived() requires of "content".
    QHash<QString, QJsonArray> tables;
    for (const QString &key : std::as_const(order)) {
        const Merged &record = merged[key];
        tables[record.table].append(record.body);
    }
    QJsonObject content;
    for (auto it = tables.constBegin(); it != tables.constEnd(); ++it)
        content.insert(it.key(), it.value());

    QJsonObject batch;
    batch.insert(QStringLiteral("content"), content);
    // The subscription covers the base topic too, so this batch comes back to its sender, which
    // recognises it by "from".
    batch.insert(QStringLiteral("from"), senderId());
    send(m_baseTopic, batch);
}

void MqttSyncDBService::send(const QString &topic, const QJsonObject &object)
{
    // The base topic is empty before run() has set it, and a batch has nowhere to go then.
    if (topic.isEmpty())
        return;
    m_client.publish(topic, QJsonDocument(object).toJson(QJsonDocument::Compact), m_qos, false);
}

void MqttSyncDBService::drop(const QString &topic, const char *reason)
{
    // The function name is given as messageReceived(), but the line logged is this one, so the
    // reason is what tells the checks apart. Both arguments go into one arg() call: a "%2" inside
    // a topic is then left as text instead of being replaced by the reason.
    logMqtt(2, "messageReceived",
        QStringLiteral("[MQTT] op=message status=dropped topic=%1 reason=%2").arg(LogText::quoted(topic), QLatin1String(reason)));
}

void MqttSyncDBService::messageReceived(const QString &topic, const QByteArray &payload)
{
    // shutDown() has emptied the updater's queue; a message delivered after that would fill it
    // again.
    if (m_halted)
        return;
    // Checked before parsing, so an oversized payload costs no JSON work.
    if (payload.size() > MqttClient::kMaxPayloadSize) {
        drop(topic, "too-large");
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        drop(topic, "not-a-json-object");
        return;
    }
    const QJsonObject object = document.object();
    // Own messages are turned away before the topic is looked at, so a master neither confirms nor
    // applies its own batches.
    if (PeerIdentity::sameTerminal(object.value(QLatin1String("from")).toString(), senderId()))
        return;
    // Confirmations are sent without "from", so the check above cannot be relied on to recognise a
    // master's own; they are ignored by topic, whoever sent them.
    if (topic == m_baseTopic + kConfirm)
        return;
    if (topic == m_baseTopic + kHeartbeat) {
        const QJsonValue uuid = object.value(QLatin1String("uuid"));
        if (!uuid.isString() || uuid.toString().isEmpty()) {
            // It would list a device without identity.
            drop(topic, "heartbeat-without-uuid");
            return;
        }
        // Catches a heartbeat that bears this terminal's uuid under a different sender id, so the
        // terminal does not list itself as a device.
        if (uuid.toString() == PeerIdentity::terminalUuid(m_env))
            return;
        LocalDevice device;
        device.fromJson(object);
        Q_EMIT heartbitDevice(device);
        return;
    }
    if (topic != m_baseTopic) {
        drop(topic, "unknown-topic");
        return;
    }
    const QJsonValue contentValue = object.value(QLatin1String("content"));
    if (!contentValue.isObject()) {
        drop(topic, "content-not-an-object");
        return;
    }
    // Confirmed before the tables are examined: the confirmation says that a batch arrived, not
    // that its rows were accepted. A batch without a string "message_uuid", such as
    // debouncePublish() builds, is answered with an empty one.
    if (m_env->terminalConfig.get().is_master) {
        const QJsonValue id = object.value(QLatin1String("message_uuid"));
        QJsonObject confirmation;
        confirmation.insert(QStringLiteral("message_uuid"), id.isString() ? id.toString() : QString());
        send(m_baseTopic + kConfirm, confirmation);
    }
    // Only the tables terminals exchange, each an array of row objects.
    const QJsonObject content = contentValue.toObject();
    QJsonObject accepted;
    for (auto it = content.constBegin(); it != content.constEnd(); ++it) {
        if (!EntitiesUpdater::tables().contains(it.key())) {
            logMqtt(2, "messageReceived",
                QStringLiteral("[MQTT] op=message status=skipped table=%1 reason=not-synchronised").arg(LogText::quoted(it.key())));
            continue;
        }
        if (!it.value().isArray()) {
            logMqtt(2, "messageReceived",
                QStringLiteral("[MQTT] op=message status=skipped table=%1 reason=not-an-array").arg(LogText::quoted(it.key())));
            continue;
        }
        // A table is taken whole or not at all: with [{...}, 5] the whole table is skipped, while
        // the other tables of the same batch still go on.
        QJsonArray rows;
        bool rowsOk = true;
        for (const QJsonValue &row : it.value().toArray()) {
            if (!row.isObject()) {
                rowsOk = false;
                break;
            }
            rows.append(row);
        }
        if (!rowsOk) {
            logMqtt(2, "messageReceived",
                QStringLiteral("[MQTT] op=message status=skipped table=%1 reason=row-not-an-object").arg(LogText::quoted(it.key())));
            continue;
        }
        accepted.insert(it.key(), rows);
    }
    if (accepted.isEmpty())
        return;
    m_updater.update(accepted);
}

#include "moc_mqttsyncdbservice.cpp"
