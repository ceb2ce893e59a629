/*
 * Runs the waiter's single WebSocket link to the terminal: opens it, keeps it alive, reopens it
 * after a loss and moves journal rows over it. Rows from SyncModel::inserted gather in m_pending,
 * leave through sendRows() in bounded requests and wait in m_pendingSyncs under their request id
 * until isSynced() gets the answer. Incoming messages, inflated first when binary, go to
 * m_handler, whose signals drive this class or are passed on. After the answer to initDb(),
 * syncNotSyncking() sends rows the journal still holds as unsynced, which also covers batches lost
 * with an earlier link.
 */
#include "services/syncdb/websocket/websocketclient.h"

#include "appenv.h"
#include "models/syncmodel.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/waiterconfig.h"
#include "services/syncdb/websocket/messagebounds.h"
#include "services/syncdb/websocket/peeridentity.h"
#include "kktPrintingShared/futurechain.h"
#include "shared/gzip.h"
#include "shared/logger.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QUrl>

#include <source_location>

namespace {

// The default argument is evaluated at the call, so the logged line number is the caller's.
void logClient(int level, const char *function, const QString &message,
               std::source_location where = std::source_location::current())
{
    Logger::debugInfo(message, "websocketclient.cpp", function, int(where.line()), level);
}

} // namespace

WebSocketClient::WebSocketClient(AppEnv *env, LogicService *logic, QObject *parent)
    : WebSocketClient(env, logic, Options(), parent)
{
}

WebSocketClient::WebSocketClient(AppEnv *env, LogicService *logic, const Options &options, QObject *parent)
    : ILocalSyncDbService(env, parent), m_options(options), m_handler(env, logic), m_builder(env),
      m_socket(QString(), QWebSocketProtocol::Version13)
{
    m_debounceTimer.setInterval(m_options.debounceIntervalMs);
    m_heartbeatTimer.setInterval(m_options.heartbeatIntervalMs);
    m_connectTimeoutTimer.setSingleShot(true);
    m_connectTimeoutTimer.setInterval(m_options.connectTimeoutMs);
    // The same cap is used three times: here for a message as received, in the handler, and in
    // onBinaryMessageReceived() for the inflated size.
    m_socket.setMaxAllowedIncomingMessageSize(quint64(m_options.maxMessageBytes));
    MessageBounds::sendWhole(&m_socket);
    m_handler.setMaxMessageBytes(m_options.maxMessageBytes);
    m_handler.setHttpSyncEnabled(true);

    connect(&m_debounceTimer, &QTimer::timeout, this, &WebSocketClient::debouncePublish);
    if (env->syncModel)
        connect(env->syncModel, &SyncModel::inserted, this, &WebSocketClient::publish);
    connect(&m_handler, &WebSocketIOHandler::firstSyncFinished, this, &WebSocketClient::firstSyncFinished);
    connect(&m_handler, &WebSocketIOHandler::syncFinished, this, &WebSocketClient::syncFinished);
    connect(&m_handler, &WebSocketIOHandler::tableSynced, this, &WebSocketClient::tableSynced);
    connect(&m_handler, &WebSocketIOHandler::tableSyncing, this, &WebSocketClient::tableSyncing);
    connect(&m_handler, &WebSocketIOHandler::needBackSync, this, &WebSocketClient::needBackSync);
    connect(&m_handler, &WebSocketIOHandler::updateEnvEntity, this, &WebSocketClient::updateEnvEntity);
    // The waiter runs no flow for the terminal: the router refuses them (empty allow-list);
    // a host that wants to may still fulfil the promise through the base signal.
    connect(&m_handler, &WebSocketIOHandler::runFlow, this, &ILocalSyncDbService::runFlow);
    connect(&m_handler, &WebSocketIOHandler::flowResult, this, &WebSocketClient::flowResult);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &WebSocketClient::onTextMessageReceived);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketClient::onBinaryMessageReceived);
    connect(&m_handler, &WebSocketIOHandler::sendJson, this,
            [this](const QJsonObject &obj, const QString &to) { sendJson(obj, to); });
    connect(&m_handler, &WebSocketIOHandler::responseReceived, this, &WebSocketClient::isSynced);
    connect(&m_socket, &QWebSocket::connected, this, &WebSocketClient::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &WebSocketClient::onDisconnected);
    // The socket keeps the code of its last closing handshake across links: the link's own is
    // taken when it closes (by either end; a link that just drops has none).
    connect(&m_socket, &QWebSocket::aboutToClose, this, [this] {
        // The first code taken for a link stands until onConnected() or onDisconnected() resets it
        // to -1, which means "none".
        if (m_closeCode >= 0 || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        m_closeCode = int(m_socket.closeCode());
        m_closeReason = m_socket.closeReason();
    });
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WebSocketClient::onSocketError);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &WebSocketClient::heartbeatTimeout);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &WebSocketClient::tryConnect);
    // Queued: the router loads the answer's tables first.
    connect(&m_handler, &WebSocketIOHandler::initDbResponse, this, &WebSocketClient::syncNotSyncking,
            Qt::QueuedConnection);
    connect(&m_connectTimeoutTimer, &QTimer::timeout, this, &WebSocketClient::onConnectionTimeout);
}

WebSocketClient::~WebSocketClient()
{
    m_stopping = true;
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    // Cut before close(), so that the closing cannot call onDisconnected() on an object being
    // destroyed.
    m_socket.disconnect(this);
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

bool WebSocketClient::isConnect() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void WebSocketClient::run()
{
    if (isConnect())
        return;
    m_stopping = false;
    // Started before the try, so an empty host, with which tryConnect() does nothing, ends in
    // onConnectionTimeout() too. Retries by the reconnect timer do not start it again.
    m_connectTimeoutTimer.start();
    tryConnect();
}

void WebSocketClient::stop()
{
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    m_connectTimeoutTimer.stop();
    // Rows of these batches stay unsynced in the journal; a late answer finds no entry and marks
    // nothing.
    m_pendingSyncs.clear();
    m_handler.forgetAwaited();
    m_handler.abandonQueued();
    // Without a connection no disconnection notice comes to clear the mark.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    // Tells onDisconnected() that this closing is wanted: it clears the mark and returns without a
    // reconnect or connectedChanged().
    m_stopping = true;
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void WebSocketClient::tryConnect()
{
    logClient(0, "tryConnect", QStringLiteral("[SYNCDB] op=tryConnect status=start"));
    // Also called by the reconnect timer, so an attempt still under way, or a link not yet fully
    // closed, must be left alone.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    // Read at each try, so a changed host or port takes effect with the next reconnect.
    const WaiterConfig config = env->waiterConfig.get();
    if (config.host_ip.isEmpty())
        return;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    // DecodedMode takes the configured text literally, without interpreting percent signs.
    url.setHost(config.host_ip, QUrl::DecodedMode);
    url.setPort(config.port);
    m_socket.open(url);
}

void WebSocketClient::onConnected()
{
    // A code left from an earlier closing must not be reported as this link's.
    m_closeCode = -1;
    m_heartbeatTimer.start();
    m_reconnectTimer.stop();
    m_connectTimeoutTimer.stop();
    logClient(0, "onConnected", QStringLiteral("[SYNCDB] op=connect status=ok"));
    QJsonObject handshake;
    handshake.insert(QStringLiteral("type"), QStringLiteral("handshake"));
    handshake.insert(QStringLiteral("from"), PeerIdentity::messageId(env));
    handshake.insert(QStringLiteral("role"), QStringLiteral("client"));
    handshake.insert(QStringLiteral("long_name"), env->longAppName.get());
    handshake.insert(QStringLiteral("terminal_name"), env->terminalConfig.get().terminalName);
    // Sent before connectedChanged(), so whatever a listener sends on that signal follows the
    // handshake on the wire.
    sendJson(handshake);
    Q_EMIT connectedChanged();
}

void WebSocketClient::onDisconnected()
{
    // The terminal may have refused a message of this end, or this end one of the terminal's.
    const bool refused = MessageBounds::refusedMessage(m_closeCode);
    // Worded before the reset below, which would lose the code; a negative code means the link
    // dropped without a closing handshake.
    const QString closed = m_closeCode < 0 ? QString() : MessageBounds::closeOf(m_closeCode, m_closeReason);
    m_closeCode = -1;
    if (refused)
        logClient(2, "onDisconnected", QStringLiteral("[SYNCDB] op=disconnect status=refused") + closed);
    // Batches without an answer by now never get one: their rows go with the next catch-up.
    m_pendingSyncs.clear();
    m_handler.forgetAwaited();
    m_handler.abandonQueued();
    // Reached after stop(): the timers are already halted there, so only the mark is left to
    // clear.
    if (m_stopping) {
        m_stopping = false;
        return;
    }
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
    m_reconnectTimer.start(m_options.reconnectIntervalMs);
    if (!refused)
        logClient(0, "onDisconnected", QStringLiteral("[SYNCDB] op=disconnect status=ok") + closed);
    Q_EMIT connectedChanged();
}

void WebSocketClient::onSocketError(QAbstractSocket::SocketError error)
{
    QString code;
    // Streaming through QDebug gives the enumerator's name, which reads better in the log than its
    // number.
    QDebug(&code).nospace() << error;
    logClient(3, "onSocketError",
        QStringLiteral("[SYNCDB] op=connect status=error socket-error=%1 msg=%2").arg(code, m_socket.errorString()));
    Q_EMIT connectionError(m_socket.errorString(), QString());
}

void WebSocketClient::onConnectionTimeout()
{
    if (isConnect())
        return;
    logClient(3, "onConnectionTimeout", QStringLiteral("[SYNCDB] op=connect status=error reason=timeout"));
    // abort() drops the attempt at once, without waiting for a closing handshake from a host that
    // does not answer.
    m_socket.abort();
    const WaiterConfig config = env->waiterConfig.get();
    Q_EMIT connectionError(tr("Превышено время ожидание подключения к:"),
                           QStringLiteral("%1:%2").arg(config.host_ip).arg(config.port));
}

void WebSocketClient::heartbeatTimeout()
{
    if (isConnect())
        sendJson(m_builder.heartBeatTask());
}

// Sends one compact JSON text message. True means it was handed to the socket, not that the
// terminal received it; callers use this to decide whether to wait for an answer. `to` plays no
// part, as the link has a single peer.
bool WebSocketClient::sendJson(const QJsonObject &obj, const QString &to)
{
    Q_UNUSED(to)
    if (!isConnect())
        return false;
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)));
    // Pushes the data out now instead of at the next turn of the event loop.
    m_socket.flush();
    return true;
}

void WebSocketClient::initDb()
{
    const QJsonObject task = m_builder.initTask();
    // The id is registered only for a request that left, so the handler never waits for an answer
    // that cannot come.
    if (sendJson(task))
        m_handler.awaitInitDb(task.value(QLatin1String("request_id")).toString());
}

QString WebSocketClient::runFlow(const QString &flowName, const QJsonObject &args)
{
    const QJsonObject task = m_builder.runFlowTask(flowName, args);
    if (!sendJson(task))
        return QString();
    // The id comes from the task itself, so it is the same one the terminal saw.
    return task.value(QLatin1String("request_id")).toString();
}

void WebSocketClient::dispatchSync(const QJsonObject &obj)
{
    // Not entered in m_pendingSyncs, so isSynced() ignores the answer and no rows are marked
    // through it.
    sendJson(obj);
}

// Gathers rows without sending them: rows of several calls leave together when m_debounceTimer
// fires debouncePublish().
void WebSocketClient::publish(QList<Sync> syncs)
{
    {
        QMutexLocker locker(&m_pendingLock);
        m_pending.append(syncs);
    }
    m_debounceTimer.hold();
}

void WebSocketClient::debouncePublish()
{
    QList<Sync> rows;
    {
        QMutexLocker locker(&m_pendingLock);
        // The swap empties m_pending in one step under the lock; sending happens after it is
        // released, so publish() is not held up by the socket.
        rows.swap(m_pending);
    }
    sendRows(rows);
}

void WebSocketClient::sendRows(const QList<Sync> &rows)
{
    // Many rows go as several requests; no rows still make one.
    for (const QList<Sync> &part : MessageBounds::batch(rows)) {
        const QJsonObject task = m_builder.syncTask(part, nullptr);
        // The id is the link between this batch and its answer: isSynced() looks the rows up by
        // it.
        const QString requestId = task.value(QLatin1String("request_id")).toString();
        // Rows of a batch that did not leave stay unsynced; the next catch-up carries them.
        if (sendJson(task))
            m_pendingSyncs.insert(requestId, part);
    }
}

// Handles the answer to one request. Ids not in m_pendingSyncs, such as those of other kinds of
// request or of batches already cleared, are ignored.
void WebSocketClient::isSynced(QString requestId, bool ok)
{
    const auto found = m_pendingSyncs.constFind(requestId);
    if (found == m_pendingSyncs.constEnd())
        return;
    // Copied before the erase, which invalidates `found`, and before sendRows() adds new entries
    // to the same hash.
    const QList<Sync> rows = *found;
    m_pendingSyncs.erase(found);
    if (!ok) {
        // A refused batch is retried row by row, so one bad row does not hold back the others. If
        // a batch of three fails, three requests of one row follow; should the second fail again,
        // the first and third are marked synced and the second stays unsynced. A single row is not
        // retried here, which ends the recursion.
        if (rows.size() > 1) {
            for (const Sync &row : rows)
                sendRows({row});
        }
        return;
    }
    QList<QString> uuids;
    for (const Sync &row : rows)
        uuids.append(row.uuid);
    if (env->syncModel && !uuids.isEmpty())
        env->syncModel->synced(uuids);
}

void WebSocketClient::clearPendingSyncRequests()
{
    // Answers that still arrive then mark nothing, and the rows stay unsynced for a later
    // catch-up.
    m_pendingSyncs.clear();
}

void WebSocketClient::syncNotSyncking()
{
    if (!env->syncModel)
        return;
    // The rows are read asynchronously and sent when the read is done. At most catchUpLimit rows
    // are asked for at a time, so a longer backlog needs further catch-ups.
    continueOn(this, env->syncModel->unsyncEnities(m_options.catchUpLimit), [this](QFuture<QList<Sync>> read) {
        // A cancelled or failed read has no result to take, so it sends nothing.
        if (read.resultCount() > 0)
            sendRows(read.result());
    });
}

void WebSocketClient::onTextMessageReceived(const QString &message)
{
    // The sender is a fixed label, because everything on this socket comes from the one terminal.
    m_handler.handleIncoming(message, QStringLiteral("terminal"));
}

void WebSocketClient::onBinaryMessageReceived(const QByteArray &data)
{
    bool tooLarge = false;
    // A small compressed message can inflate to a huge one, so the cap is applied to the output as
    // well; tooLarge tells that case from data that is not gzip.
    const QByteArray inflated = Gzip::decompress(data, m_options.maxMessageBytes, &tooLarge);
    // The message is dropped, but the link stays open.
    if (inflated.isEmpty()) {
        logClient(2, "onBinaryMessageReceived",
            QStringLiteral("[SYNCDB] op=incoming status=dropped from=terminal reason=%1 size=%2")
                .arg(tooLarge ? QStringLiteral("inflates-past-cap") : QStringLiteral("not-gzip"))
                .arg(data.size()));
        return;
    }
    m_handler.handleIncoming(QString::fromUtf8(inflated), QStringLiteral("terminal"));
}

#include "moc_websocketclient.cpp"
