#include "services/syncdb/websocket/websocketpeer.h"

#include "appenv.h"
#include "kktPrintingShared/futurechain.h"
#include "models/syncmodel.h"
#include "services/env/configs/localsyncconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/waiterconfig.h"
#include "services/syncdb/websocket/messagebounds.h"
#include "services/syncdb/websocket/peeridentity.h"
#include "services/syncdb/websocket/websocketbeacon.h"
#include "shared/heaptuning.h"
#include "shared/logger.h"
#include "shared/logtext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <source_location>

namespace {

void logPeer(int level, const char *function, const QString &message,
             std::source_location where = std::source_location::current())
{
    Logger::debugInfo(message, "websocketpeer.cpp", function, int(where.line()), level);
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString hostOf(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

qint32 intOr(const QJsonValue &value, qint32 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    return (d >= -2147483648.0 && d <= 2147483647.0 && double(qint32(d)) == d) ? qint32(d) : fallback;
}

constexpr int kCloseNormal = 1000;
constexpr int kClosePolicy = 1008;
// The dynamic property of a dialling socket naming the address dialled, kept past the pending
// table (a refused dial is reported disconnected before its error).
constexpr char kDialled[] = "vtDialled";
// Dropped announcements are told of in one line at most this often.
constexpr qint64 kDropReportMs = 10000;
// An announcement waits this long at most for its dial, and gets a turn this often.
constexpr qint64 kHeldAnnouncementMs = 10000;
constexpr int kHeldTurnMs = 250;
// Rows of one batch of a journal window, at most (its bytes are bounded too).
constexpr int kWindowBatchRows = 500;
// A change of the peers is told to them this long after it: the changes of a mesh forming
// come together in one handshake a link.
constexpr int kLinksNoticeMs = 1000;
// The longest identity a peer's list may name.
constexpr qsizetype kMaxNamedIdentity = 256;

} // namespace

WebSocketPeer::WebSocketPeer(AppEnv *env, LogicService *logic, QObject *parent)
    : WebSocketPeer(env, logic, Options(), parent)
{
}

WebSocketPeer::WebSocketPeer(AppEnv *env, LogicService *logic, const Options &options, QObject *parent)
    : ILocalSyncDbService(env, parent), m_env(env), m_logic(logic), m_options(options), m_handler(env, logic),
      m_builder(env), m_answers(options.maxPendingBatches),
      m_taken(options.catchUpWindowRows, options.catchUpMaxBytes, env->localSyncConfig.get().max_peers)
{
    init();
}

WebSocketPeer::~WebSocketPeer()
{
    stop();
    // The members go before the QObject base does: nothing a member or child still emits may
    // reach this object's slots.
    QObject::disconnect(&m_handler, nullptr, this, nullptr);
    if (m_beacon)
        m_beacon->disconnect(this);
}

void WebSocketPeer::init()
{
    m_reconnectTimer.setInterval(m_options.reconnectIntervalMs);
    m_batchTimer.setInterval(m_options.batchDelayMs);
    m_pingTimer.setInterval(m_options.pingIntervalMs);
    m_announceTimer.setInterval(m_options.announceIntervalMs);
    connect(&m_announceTimer, &QTimer::timeout, this, &WebSocketPeer::announceAgain);
    m_linksTimer.setInterval(kLinksNoticeMs);
    m_linksTimer.setSingleShot(true);
    connect(&m_linksTimer, &QTimer::timeout, this, &WebSocketPeer::tellLinks);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &WebSocketPeer::tryReconnect);
    connect(&m_batchTimer, &QTimer::timeout, this, &WebSocketPeer::debouncePublish);
    connect(&m_pingTimer, &QTimer::timeout, this, &WebSocketPeer::pingAllPeers);

    connect(&m_handler, &WebSocketIOHandler::sendJson, this, &WebSocketPeer::sendJson);
    connect(&m_handler, &WebSocketIOHandler::sendBroadcast, this, &WebSocketPeer::broadcast);
    connect(&m_handler, &WebSocketIOHandler::responseReceived, this, &WebSocketPeer::isSynced);
    connect(&m_handler, &WebSocketIOHandler::firstSyncFinished, this, &WebSocketPeer::firstSyncFinished);
    connect(&m_handler, &WebSocketIOHandler::syncFinished, this, &WebSocketPeer::syncFinished);
    connect(&m_handler, &WebSocketIOHandler::tableSynced, this, &WebSocketPeer::tableSynced);
    connect(&m_handler, &WebSocketIOHandler::tableSyncing, this, &WebSocketPeer::tableSyncing);
    connect(&m_handler, &WebSocketIOHandler::needBackSync, this, &WebSocketPeer::needBackSync);
    connect(&m_handler, &WebSocketIOHandler::updateEnvEntity, this, &WebSocketPeer::updateEnvEntity);
    connect(&m_handler, &WebSocketIOHandler::runFlow, this, &WebSocketPeer::runFlow);
    connect(&m_handler, &WebSocketIOHandler::flowResult, this, &WebSocketPeer::flowResult);
    m_handler.setHttpSyncEnabled(true);

    if (m_env->syncModel)
        m_journal = connect(m_env->syncModel, &SyncModel::inserted, this, &WebSocketPeer::publish);
    // A first run after sign-in starts before the downloaded terminal configuration is loaded.
    connect(&m_env->terminalConfig, &PrivateEnvVariable::changed, this, &WebSocketPeer::onTerminalConfigChanged);
}

bool WebSocketPeer::isConnect() const
{
    return !m_peers.isEmpty() || !m_clients.isEmpty();
}

// ---- server, handshake, registration ----------------------------------------------------

void WebSocketPeer::run()
{
    if (m_env->shortAppName.get() == QLatin1String("wt") || m_server)
        return;
    m_ownId = PeerIdentity::peerId(m_env);
    m_port = m_options.port != 0 ? m_options.port : quint16(m_env->waiterConfig.get().port);
    m_localTerminalUserId = configuredTerminalUserId();
    m_masterId = m_ownId;

    m_server = new QWebSocketServer(QStringLiteral("PeerServer"), QWebSocketServer::NonSecureMode, this);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (m_server->listen(m_options.listenAddress, m_port)) {
            logPeer(0, "run", QStringLiteral("[SYNC][WEBSOCKET] status=listening port=%1").arg(m_port));
            connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketPeer::onNewConnection);
            m_beacon = new WebSocketBeacon(m_options.discoveryPort, m_port, this);
            m_beacon->setAnnounceTargets(m_options.announceTargets);
            m_beacon->setInterfaceBroadcasts(m_options.interfaceBroadcasts);
            connect(m_beacon, &WebSocketBeacon::peerDiscovered, this, &WebSocketPeer::onPeerDiscovered);
            m_beacon->start();
            m_pingTimer.start();
            m_announceTimer.start();
            return;
        }
        logPeer(0, "run", QStringLiteral("[SYNC][WEBSOCKET] op=try port=%1 status=busy").arg(m_port));
        ++m_port;
    }
    logPeer(3, "run", QStringLiteral("[SYNC][WEBSOCKET] status=error atemt=10"));
    m_server->deleteLater();
    m_server = nullptr;
}

void WebSocketPeer::stop()
{
    // Batches received and not yet applied belong to links that end here.
    m_handler.abandonQueued();
    m_reconnectTimer.stop();
    m_reconnect.clear();
    // Rows journalled while stopped are never numbered: every peer gets the journal's rows.
    m_marks.clear();
    dropConfirmedBatches();
    m_pingTimer.stop();
    m_announceTimer.stop();
    if (m_journal) {
        disconnect(m_journal);
        m_journal = {};
    }
    if (m_beacon)
        m_beacon->stop();
    if (!m_server)
        return;
    QList<QWebSocket *> sockets;
    for (const PeerInfo &peer : std::as_const(m_peers))
        sockets.append(peer.socket);
    for (const ClientInfo &client : std::as_const(m_clients))
        sockets.append(client.socket);
    abortDials();
    sockets.append(m_pending.keys());
    m_peers.clear();
    m_ranking.clear();
    m_clients.clear();
    m_clientDevices.clear();
    m_pending.clear();
    m_dropping.clear();
    for (QWebSocket *socket : std::as_const(sockets)) {
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCode(kCloseNormal));
        socket->deleteLater();
    }
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

QString WebSocketPeer::describe(QWebSocket *socket) const
{
    if (!socket)
        return QString();
    // A socket still dialling has no peer address yet: name the address dialled.
    if (const auto found = m_pending.constFind(socket); found != m_pending.constEnd() && !found->incoming)
        return QStringLiteral("%1:%2").arg(found->host).arg(found->port);
    return QStringLiteral("%1:%2").arg(hostOf(socket->peerAddress())).arg(socket->peerPort());
}

void WebSocketPeer::watchPending(QWebSocket *socket, const QString &host, quint16 port)
{
    socket->setMaxAllowedIncomingMessageSize(WebSocketIOHandler::kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(WebSocketIOHandler::kMaxMessageBytes);
    MessageBounds::sendWhole(socket);
    m_pending.insert(socket, {host, port, port == 0, ++m_openings});
    // A socket that stays silent past the time-out is closed.
    QPointer<QWebSocket> guard(socket);
    QTimer::singleShot(m_options.handshakeTimeoutMs, this, [this, guard] {
        if (!guard || !m_pending.contains(guard.data()))
            return;
        logPeer(2, "watchPending",
            QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=timeout peer=")
                + LogText::quoted(describe(guard.data())));
        closeSocket(guard.data(), kClosePolicy, QStringLiteral("handshake timeout"));
    });
}

int WebSocketPeer::pendingIncoming(const QString &host) const
{
    int count = 0;
    for (const Pending &pending : m_pending)
        count += pending.incoming && (host.isEmpty() || pending.host == host);
    return count;
}

qint32 WebSocketPeer::configuredTerminalUserId() const
{
    const TermianlConfig terminal = m_env->terminalConfig.get();
    return (m_env->shortAppName.get() == QLatin1String("tr") && terminal.is_master) ? 0 : terminal.user_id;
}

void WebSocketPeer::onTerminalConfigChanged()
{
    if (!m_server)
        return;
    const qint32 id = configuredTerminalUserId();
    if (id == m_localTerminalUserId)
        return;
    logPeer(0, "onTerminalConfigChanged",
        QStringLiteral("[SYNC][WEBSOCKET] op=terminal_user_id from=%1 to=%2").arg(m_localTerminalUserId).arg(id));
    m_localTerminalUserId = id;
    // The peers learnt the old id from the handshake: they get a new one on the same link.
    for (const PeerInfo &peer : std::as_const(m_peers))
        sendHandshake(peer.socket);
    recalculateMaster();
}

void WebSocketPeer::closeSocket(QWebSocket *socket, int code, const QString &reason)
{
    m_pending.remove(socket);
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    socket->deleteLater();
}

void WebSocketPeer::sendAway(QWebSocket *socket)
{
    socket->disconnect(this);
    m_dropping.remove(socket);
    closeSocket(socket, kClosePolicy, QStringLiteral("busy"));
}

void WebSocketPeer::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        socket->setParent(this);
        // Each source address gets its own share, and a full table is shared fairly, so one
        // host cannot keep everyone else out; this terminal's own dials are not counted.
        const QString host = hostOf(socket->peerAddress());
        const char *busy = nullptr;
        if (pendingIncoming(host) >= m_options.maxPendingPerSource) {
            busy = "too-many-pending-from-source";
        } else if (pendingIncoming() >= m_options.maxPendingSockets) {
            QList<Holder> holders;
            QList<QWebSocket *> waiting;
            for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
                if (it->incoming) {
                    holders.append({it->host, qint64(it->order)});
                    waiting.append(it.key());
                }
            }
            // Waiting for a handshake costs a real peer nothing but a retry: a new address is
            // always let in.
            const int victim = fairVictim(holders, host, false);
            if (victim < 0) {
                busy = "too-many-pending";
            } else {
                logPeer(2, "onNewConnection",
                    QStringLiteral("[SYNC][WEBSOCKET] op=accept status=evicted reason=fair-share peer=")
                        + LogText::quoted(describe(waiting.at(victim))) + QStringLiteral(" for=") + LogText::quoted(describe(socket)));
                closeSocket(waiting.at(victim), kClosePolicy, QStringLiteral("busy"));
            }
        }
        if (busy) {
            logPeer(2, "onNewConnection",
                QStringLiteral("[SYNC][WEBSOCKET] op=accept status=refused reason=%1 peer=").arg(QLatin1String(busy))
                    + LogText::quoted(describe(socket)));
            socket->close(QWebSocketProtocol::CloseCode(kClosePolicy), QStringLiteral("busy"));
            socket->deleteLater();
            continue;
        }
        watchPending(socket, host, 0);
        connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketPeer::onHandshakeReceived);
        connect(socket, &QWebSocket::disconnected, this, &WebSocketPeer::onPeerDisconnected);
    }
}

void WebSocketPeer::connectToPeer(const QString &host, quint16 port)
{
    if (!m_server)
        return;
    dial(host, port, false);
}

void WebSocketPeer::dial(const QString &host, quint16 port, bool announced)
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    watchPending(socket, host, port);
    m_pending[socket].announced = announced;
    socket->setProperty(kDialled, QStringLiteral("%1:%2").arg(host).arg(port));
    connect(socket, &QWebSocket::connected, this, &WebSocketPeer::onOutgoingConnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &WebSocketPeer::onOutgoingError);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketPeer::onPeerDisconnected);
    // Last: a dial refused at once reports its error from inside open().
    socket->open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port)));
}

bool WebSocketPeer::isKnownServer(const QString &host, quint16 port) const
{
    // One machine may run several terminals: a server is told apart by host and port.
    for (const PeerInfo &peer : std::as_const(m_peers)) {
        if (peer.host == host && peer.serverPort == port)
            return true;
    }
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
        if (!it->incoming && it->host == host && it->port == port)
            return true;
    }
    return false;
}

void WebSocketPeer::dialHeld()
{
    if (!m_server) {
        m_held.clear();
        return;
    }
    // A dial that fails at once frees its place at once: the rate bounds those. One address
    // gets a part of each second only, so the rest is left to the others.
    const qint64 now = m_clock.elapsed();
    if (now - m_dialWindowMs >= 1000) {
        m_dialWindowMs = now;
        m_windowDials = 0;
        m_windowDialsBySource.clear();
    }
    int dials = 0;
    QHash<QString, int> toSource;
    for (const Pending &pending : std::as_const(m_pending)) {
        if (pending.announced) {
            ++dials;
            ++toSource[pending.host];
        }
    }
    for (auto it = m_held.begin(); it != m_held.end();) {
        const HeldAnnouncement held = *it;
        if (now - held.sinceMs > kHeldAnnouncementMs) {
            it = m_held.erase(it);
            dropAnnouncement(held.host, held.port, "held-too-long");
            continue;
        }
        if (m_windowDials >= m_options.announcedDialsPerSecond || dials >= m_options.maxAnnouncedDials)
            break;
        if (isKnownServer(held.host, held.port)) {
            it = m_held.erase(it);
            continue;
        }
        if (toSource.value(held.host) >= m_options.maxAnnouncedDialsPerSource
            || m_windowDialsBySource.value(held.host) >= m_options.announcedDialsPerSourcePerSecond) {
            ++it;
            continue;
        }
        it = m_held.erase(it);
        ++m_windowDials;
        ++m_windowDialsBySource[held.host];
        ++dials;
        ++toSource[held.host];
        dial(held.host, held.port, true);
    }
    if (!m_held.isEmpty() && !m_heldTurnDue) {
        m_heldTurnDue = true;
        QTimer::singleShot(kHeldTurnMs, this, [this] {
            m_heldTurnDue = false;
            dialHeld();
        });
    }
}

void WebSocketPeer::dropAnnouncement(const QString &host, quint16 port, const char *reason)
{
    // A flood is told of by a line now and then, not by a line a datagram.
    ++m_droppedAnnouncements;
    const qint64 now = m_clock.elapsed();
    if (m_dropToldMs >= 0 && now - m_dropToldMs < kDropReportMs)
        return;
    logPeer(2, "dropAnnouncement",
        QStringLiteral("[SYNC][WEBSOCKET] op=discover status=dropped reason=%1 peer=").arg(QLatin1String(reason))
            + LogText::quoted(QStringLiteral("%1:%2").arg(host).arg(port))
            + QStringLiteral(" dropped=%1").arg(m_droppedAnnouncements));
    m_dropToldMs = now;
    m_droppedAnnouncements = 0;
}

void WebSocketPeer::abortDials()
{
    QList<QWebSocket *> dials;
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
        if (!it->incoming)
            dials.append(it.key());
    }
    for (QWebSocket *socket : std::as_const(dials)) {
        m_pending.remove(socket);
        socket->disconnect(this);
        // A close would wait for a connection still being made; abort lets it go now.
        socket->abort();
        socket->deleteLater();
    }
    m_held.clear();
}

void WebSocketPeer::onOutgoingConnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    disconnect(socket, &QWebSocket::textMessageReceived, nullptr, nullptr);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketPeer::onOutgoingHandshakeReceived);
    sendHandshake(socket);
}

void WebSocketPeer::onOutgoingError()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    logPeer(0, "onOutgoingError",
        QStringLiteral("[SYNC][WEBSOCKET] op=error error=%1 peer=").arg(QVariant::fromValue(socket->error()).toString())
            + LogText::quoted(socket->property(kDialled).toString()));
    if (m_pending.remove(socket))
        socket->deleteLater();
}

void WebSocketPeer::sendHandshake(QWebSocket *socket, const QString &domain)
{
    QJsonObject handshake;
    handshake.insert(QStringLiteral("type"), QStringLiteral("handshake"));
    handshake.insert(QStringLiteral("from"), m_ownId);
    handshake.insert(QStringLiteral("role"), QStringLiteral("peer"));
    handshake.insert(QStringLiteral("terminal_user_id"), m_localTerminalUserId);
    handshake.insert(QStringLiteral("short_name"), m_env->shortAppName.get());
    handshake.insert(QStringLiteral("long_name"), m_env->longAppName.get());
    handshake.insert(QStringLiteral("terminal_name"), m_env->terminalConfig.get().terminalName);
    handshake.insert(QStringLiteral("version_name"), m_env->version.get());
    handshake.insert(QStringLiteral("version_code"), m_env->versionCode.get());
    // Keys older terminals ignore: which point this is, and where this terminal listens.
    handshake.insert(QStringLiteral("domain"), domain.isEmpty() ? m_env->domain.get() : domain);
    handshake.insert(QStringLiteral("point_id"), m_env->pointConfig.get().id);
    handshake.insert(QStringLiteral("port"), int(m_port));
    if (const QString database = m_env->databaseId.get(); !database.isEmpty())
        handshake.insert(QStringLiteral("database"), database);
    const QStringList links = m_peers.keys();
    handshake.insert(QStringLiteral("peers"), QJsonArray::fromStringList(links));
    sendText(socket, compact(handshake));
    if (const auto pending = m_pending.find(socket); pending != m_pending.end())
        pending->told = links;
    for (PeerInfo &peer : m_peers) {
        if (peer.socket == socket)
            peer.told = links;
    }
}

bool WebSocketPeer::acceptHandshake(QWebSocket *socket, const QString &message, bool incoming)
{
    if (message.size() > WebSocketIOHandler::kMaxMessageBytes)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    const QJsonObject object = document.object();
    const QString from = object.value(QLatin1String("from")).toString();
    if (!document.isObject() || object.value(QLatin1String("type")).toString() != QLatin1String("handshake")
        || from.isEmpty()) {
        logPeer(0, "acceptHandshake",
            QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=ignored reason=not-a-handshake peer=")
                + LogText::quoted(describe(socket)));
        return false;
    }
    const QString name = object.value(QLatin1String("terminal_name")).toString();
    const QString type = object.value(QLatin1String("long_name")).toString();
    if (incoming && object.value(QLatin1String("role")).toString() == QLatin1String("client")) {
        m_pending.remove(socket);
        return registerClient(socket, from, name, type);
    }
    // Same point only: terminals of another point (or that do not say) are sent away. The case
    // of a domain does not count: earlier versions kept it as typed.
    const QJsonValue domain = object.value(QLatin1String("domain"));
    const QJsonValue pointId = object.value(QLatin1String("point_id"));
    const QJsonValue port = object.value(QLatin1String("port"));
    const char *reason = nullptr;
    if (!domain.isString() || !pointId.isDouble() || !port.isDouble())
        reason = "no-point";
    else if (domain.toString().compare(m_env->domain.get(), Qt::CaseInsensitive) != 0
             || intOr(pointId, -2) != m_env->pointConfig.get().id)
        reason = "foreign-point";
    else if (PeerIdentity::sameTerminal(from, m_ownId))
        reason = "own-identity";
    if (reason) {
        logPeer(2, "acceptHandshake",
            QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=refused reason=%1 id=").arg(QLatin1String(reason))
                + LogText::quoted(from) + QStringLiteral(" peer=") + LogText::quoted(describe(socket)));
        closeSocket(socket, kClosePolicy, QLatin1String(reason));
        return false;
    }
    const QString known = peerKey(from);
    if (!known.isEmpty()) {
        // Two links between the same terminals: both ends keep the one dialled by the smaller
        // identity, so they never close each other's choice.
        const PeerInfo old = m_peers.value(known);
        const QString oldDialer = old.outgoing ? m_ownId : known;
        const QString newDialer = incoming ? from : m_ownId;
        if (!(newDialer < oldDialer) || !old.socket) {
            closeSocket(socket, kCloseNormal, QString());
            return false;
        }
        takePeer(known);
        old.socket->disconnect(this);
        old.socket->close(QWebSocketProtocol::CloseCode(kCloseNormal));
        old.socket->deleteLater();
    }
    const int cap = m_env->localSyncConfig.get().max_peers;
    if (known.isEmpty() && m_peers.size() >= cap) {
        QList<Holder> holders;
        QStringList ids;
        for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it) {
            holders.append({it->host, it->lastSeenMs});
            ids.append(it.key());
        }
        const int victim = fairVictim(holders, hostOf(socket->peerAddress()), true);
        if (victim < 0) {
            logPeer(2, "acceptHandshake",
                QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=refused reason=too-many-peers id=") + LogText::quoted(from)
                    + QStringLiteral(" peer=") + LogText::quoted(describe(socket)) + QStringLiteral(" max=%1").arg(cap));
            closeSocket(socket, kClosePolicy, QStringLiteral("busy"));
            return false;
        }
        evictPeer(ids.at(victim), from);
    }
    const Pending pending = m_pending.take(socket);
    const int announced = intOr(port, 0);
    const quint16 serverPort = announced > 0 && announced < 65536 ? quint16(announced) : pending.port;
    registerPeer(socket, from, intOr(object.value(QLatin1String("terminal_user_id")), -1), name, type, serverPort,
                 !incoming);
    notePeerLinks(from, object);
    // An earlier version compares domains with their case: the answer names the point as the
    // dialling terminal spells it.
    if (incoming)
        sendHandshake(socket, domain.toString());
    else
        m_peers[from].told = pending.told;
    // After the handshake: the dialling end reads its first message as one.
    catchUp(from, databaseOf(from, object));
    return true;
}

void WebSocketPeer::onHandshakeReceived(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (socket && m_pending.contains(socket))
        acceptHandshake(socket, message, true);
}

void WebSocketPeer::onOutgoingHandshakeReceived(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (socket && m_pending.contains(socket))
        acceptHandshake(socket, message, false);
}

void WebSocketPeer::registerPeer(QWebSocket *socket, const QString &id, qint32 terminalUserId, const QString &name,
                                 const QString &type, quint16 serverPort, bool outgoing)
{
    // Before the terminal's device row is announced: the waiter's bears the same id.
    closeNamesakeClient(id);
    for (auto it = m_reconnect.begin(); it != m_reconnect.end();) {
        if (PeerIdentity::sameTerminal(it.key(), id))
            it = m_reconnect.erase(it);
        else
            ++it;
    }
    PeerInfo info;
    info.socket = socket;
    info.terminalUserId = terminalUserId;
    info.device.name = name;
    info.device.uuid = id;
    info.device.type = type;
    info.device.lastHeartbeat = QDateTime::currentSecsSinceEpoch();
    info.host = hostOf(socket->peerAddress());
    info.serverPort = serverPort;
    info.outgoing = outgoing;
    info.lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    addPeer(id, info);
    logPeer(0, "registerPeer",
        QStringLiteral("[SYNC][WEBSOCKET] op=registered type=peer id=") + LogText::quoted(id)
            + QStringLiteral("terminalUserId=%1total=%2").arg(terminalUserId).arg(m_peers.size()));
    disconnect(socket, &QWebSocket::textMessageReceived, nullptr, nullptr);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketPeer::onIncomingMessage, Qt::UniqueConnection);
    connect(socket, &QWebSocket::pong, this, [this, id, socket](quint64, const QByteArray &payload) {
        auto it = m_peers.find(id);
        if (it != m_peers.end())
            it->unansweredPings = 0;
        markAlive(socket);
        confirmReceipt(id, socket, payload);
    });
    // The election first, so that the new row is announced once, with its mark.
    recalculateMaster(id);
    Q_EMIT heartbitDevice(m_peers.value(id).device);
    Q_EMIT connectedChanged();
}

bool WebSocketPeer::registerClient(QWebSocket *socket, const QString &id, const QString &name, const QString &type)
{
    const QString host = hostOf(socket->peerAddress());
    // A waiter under the id of this terminal or a linked one could not be told from it (in its
    // messages and device row); closeNamesakeClient keeps that so when the terminal links later.
    if (PeerIdentity::sameTerminal(id, m_ownId) || !peerKey(id).isEmpty()) {
        logPeer(2, "registerClient",
            QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=refused reason=terminal-identity id=") + LogText::quoted(id)
                + QStringLiteral(" peer=") + LogText::quoted(describe(socket)));
        closeSocket(socket, kClosePolicy, QStringLiteral("terminal identity"));
        return false;
    }
    const QString known = clientKey(id);
    if (!known.isEmpty()) {
        const ClientInfo old = m_clients.value(known);
        const bool alive = old.socket && old.socket->state() == QAbstractSocket::ConnectedState;
        if (alive && old.host != host) {
            // The live waiter keeps its link and its answers.
            logPeer(2, "registerClient",
                QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=refused reason=client-id-in-use id=") + LogText::quoted(id)
                    + QStringLiteral(" peer=") + LogText::quoted(describe(socket)));
            closeSocket(socket, kClosePolicy, QStringLiteral("id in use"));
            return false;
        }
        // The same waiter again (or a link already going): the new link replaces the old one.
        m_clients.remove(known);
        m_clientDevices.remove(known);
        if (old.socket) {
            old.socket->disconnect(this);
            m_dropping.remove(old.socket);
            old.socket->close(QWebSocketProtocol::CloseCode(kCloseNormal));
            old.socket->deleteLater();
        }
    }
    const int cap = m_env->localSyncConfig.get().max_waiters;
    if (m_clients.size() >= cap) {
        // Full: a waiter from an address holding fewer places than another may take the place
        // heard from least recently of the address holding the most.
        QList<Holder> holders;
        QStringList ids;
        for (auto it = m_clients.constBegin(); it != m_clients.constEnd(); ++it) {
            holders.append({it->host, it->lastSeenMs});
            ids.append(it.key());
        }
        const int victim = fairVictim(holders, host, true);
        if (victim < 0) {
            logPeer(2, "registerClient",
                QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=refused reason=too-many-clients id=") + LogText::quoted(id)
                    + QStringLiteral(" peer=") + LogText::quoted(describe(socket)) + QStringLiteral(" max=%1").arg(cap));
            closeSocket(socket, kClosePolicy, QStringLiteral("busy"));
            return false;
        }
        evictClient(ids.at(victim), id);
    }
    m_clients.insert(id, {socket, host, QDateTime::currentMSecsSinceEpoch(), false});
    logPeer(0, "registerClient",
        QStringLiteral("[SYNC][WEBSOCKET] op=registered type=client id=") + LogText::quoted(id)
            + QStringLiteral("total=%1").arg(m_clients.size()));
    LocalDevice device;
    device.name = name;
    device.uuid = id;
    device.type = type;
    device.lastHeartbeat = QDateTime::currentSecsSinceEpoch();
    m_clientDevices.insert(id, device);
    Q_EMIT heartbitDevice(device);
    disconnect(socket, &QWebSocket::textMessageReceived, nullptr, nullptr);
    disconnect(socket, &QWebSocket::disconnected, nullptr, nullptr);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketPeer::onIncomingMessage, Qt::UniqueConnection);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketPeer::onClientDisconnected, Qt::UniqueConnection);
    return true;
}

void WebSocketPeer::closeIdleClients()
{
    // Waiters send a heartbeat every few seconds; one silent past the liveness period is gone.
    const qint64 limit = QDateTime::currentMSecsSinceEpoch() - 3 * qint64(m_options.pingIntervalMs);
    QList<QPair<QString, QWebSocket *>> idle;
    for (auto it = m_clients.constBegin(); it != m_clients.constEnd(); ++it) {
        if (it->lastSeenMs < limit && !m_dropping.contains(it->socket))
            idle.append({it.key(), it->socket});
    }
    for (const auto &[id, socket] : std::as_const(idle)) {
        logPeer(2, "closeIdleClients",
            QStringLiteral("[SYNC][WEBSOCKET] op=idle type=client id=") + LogText::quoted(id) + QStringLiteral(" status=closing"));
        m_dropping.insert(socket);
        socket->close(QWebSocketProtocol::CloseCode(kClosePolicy), QStringLiteral("idle"));
        // A closing handshake the other end never finishes does not keep the socket.
        QPointer<QWebSocket> guard(socket);
        QTimer::singleShot(m_options.pingIntervalMs, this, [guard] {
            if (guard)
                guard->abort();
        });
    }
}

WebSocketPeer::Rank WebSocketPeer::rankOf(qint32 terminalUserId, const QString &id)
{
    return {terminalUserId < 0 ? 1 : 0, terminalUserId < 0 ? 0 : terminalUserId, id};
}

int WebSocketPeer::electMaster(const QList<QPair<qint32, QString>> &candidates)
{
    int best = 0;
    for (int i = 1; i < candidates.size(); ++i) {
        if (rankOf(candidates.at(i).first, candidates.at(i).second)
            < rankOf(candidates.at(best).first, candidates.at(best).second))
            best = i;
    }
    return best;
}

int WebSocketPeer::fairVictim(const QList<Holder> &holders, const QString &host, bool keepLastOnes)
{
    QHash<QString, int> held;
    for (const Holder &holder : holders)
        ++held[holder.host];
    int most = 0;
    for (const int count : std::as_const(held))
        most = qMax(most, count);
    const int own = held.value(host);
    if (keepLastOnes ? own + 1 >= most : own >= most)
        return -1;
    int victim = -1;
    for (int i = 0; i < holders.size(); ++i) {
        if (held.value(holders.at(i).host) == most && (victim < 0 || holders.at(i).age < holders.at(victim).age))
            victim = i;
    }
    return victim;
}

void WebSocketPeer::addPeer(const QString &id, const PeerInfo &info)
{
    const auto old = m_peers.constFind(id);
    if (old != m_peers.constEnd())
        m_ranking.erase(rankOf(old->terminalUserId, id));
    m_peers.insert(id, info);
    m_ranking.insert(rankOf(info.terminalUserId, id));
    if (!m_linksTimer.isActive())
        m_linksTimer.start();
}

WebSocketPeer::PeerInfo WebSocketPeer::takePeer(const QString &id)
{
    const PeerInfo info = m_peers.take(id);
    m_ranking.erase(rankOf(info.terminalUserId, id));
    if (!m_linksTimer.isActive())
        m_linksTimer.start();
    return info;
}

void WebSocketPeer::setPeerTerminalUserId(const QString &id, qint32 terminalUserId)
{
    const auto it = m_peers.find(id);
    if (it == m_peers.end())
        return;
    m_ranking.erase(rankOf(it->terminalUserId, id));
    it->terminalUserId = terminalUserId;
    m_ranking.insert(rankOf(terminalUserId, id));
}

void WebSocketPeer::evictPeer(const QString &id, const QString &newcomer)
{
    const PeerInfo info = takePeer(id);
    logPeer(2, "evictPeer",
        QStringLiteral("[SYNC][WEBSOCKET] op=evicted type=peer reason=fair-share id=") + LogText::quoted(id)
            + QStringLiteral(" peer=") + LogText::quoted(describe(info.socket)) + QStringLiteral(" for=") + LogText::quoted(newcomer));
    Q_EMIT deviceDisconnected(id);
    // Its own choice to come back: this terminal does not dial it again.
    if (info.socket)
        sendAway(info.socket);
}

void WebSocketPeer::closeNamesakeClient(const QString &id)
{
    const QString key = clientKey(id);
    if (key.isEmpty())
        return;
    const ClientInfo info = m_clients.take(key);
    m_clientDevices.remove(key);
    logPeer(2, "closeNamesakeClient",
        QStringLiteral("[SYNC][WEBSOCKET] op=closed type=client reason=terminal-identity id=") + LogText::quoted(key)
            + QStringLiteral(" peer=") + LogText::quoted(describe(info.socket)));
    Q_EMIT deviceDisconnected(key);
    if (!info.socket)
        return;
    info.socket->disconnect(this);
    m_dropping.remove(info.socket);
    closeSocket(info.socket, kClosePolicy, QStringLiteral("terminal identity"));
}

void WebSocketPeer::evictClient(const QString &id, const QString &newcomer)
{
    const ClientInfo info = m_clients.take(id);
    m_clientDevices.remove(id);
    logPeer(2, "evictClient",
        QStringLiteral("[SYNC][WEBSOCKET] op=evicted type=client reason=fair-share id=") + LogText::quoted(id)
            + QStringLiteral(" peer=") + LogText::quoted(describe(info.socket)) + QStringLiteral(" for=") + LogText::quoted(newcomer));
    Q_EMIT deviceDisconnected(id);
    if (info.socket)
        sendAway(info.socket);
}

bool WebSocketPeer::makeReconnectRoom(const QString &id, const QString &host)
{
    const int cap = m_env->localSyncConfig.get().max_peers;
    if (m_reconnect.contains(id) || m_reconnect.size() < cap)
        return true;
    QList<Holder> holders;
    QStringList ids;
    for (auto it = m_reconnect.constBegin(); it != m_reconnect.constEnd(); ++it) {
        holders.append({it->host, it->lostMs});
        ids.append(it.key());
    }
    const int victim = fairVictim(holders, host, true);
    if (victim < 0) {
        logPeer(2, "makeReconnectRoom",
            QStringLiteral("[SYNC][WEBSOCKET] op=schedule_reconnect status=skipped reason=too-many id=") + LogText::quoted(id)
                + QStringLiteral(" host=") + LogText::quoted(host));
        return false;
    }
    m_reconnect.remove(ids.at(victim));
    return true;
}

void WebSocketPeer::recalculateMaster(const QString &quiet)
{
    // The best peer is the first of the ranking: no walk over the peers.
    QString winner = m_ownId;
    qint32 winningUserId = m_localTerminalUserId;
    if (!m_ranking.empty() && *m_ranking.begin() < rankOf(m_localTerminalUserId, m_ownId)) {
        winner = std::get<2>(*m_ranking.begin());
        winningUserId = m_peers.value(winner).terminalUserId;
    }
    const QString previous = m_masterId;
    m_masterId = winner;
    const bool master = winner == m_ownId;
    if (master != m_master) {
        m_master = master;
        logPeer(0, "recalculateMaster",
            QStringLiteral("[SYNC][WEBSOCKET] op=master_changed is_master=%1 localTerminalUserId=%2 winningId=%3")
                .arg(master ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(m_localTerminalUserId)
                .arg(winningUserId));
        m_handler.setHttpSyncEnabled(master);
        Q_EMIT masterChanged(master);
    }
    refreshDeviceMarks(previous, quiet);
}

void WebSocketPeer::refreshDeviceMarks(const QString &previous, const QString &quiet)
{
    // Only the master's row carries the mark, so only two rows can change: announcing every
    // row on each registration and loss made a crowded mesh cost the square of its size.
    for (const QString &id : {previous, m_masterId}) {
        const auto it = m_peers.find(id);
        if (it == m_peers.end())
            continue;
        const bool mark = id == m_masterId;
        if (it->device.is_master == mark)
            continue;
        it->device.is_master = mark;
        if (id != quiet)
            Q_EMIT heartbitDevice(it->device);
    }
}

void WebSocketPeer::markAlive(QWebSocket *socket)
{
    LocalDevice *device = nullptr;
    for (auto it = m_peers.begin(); it != m_peers.end() && !device; ++it) {
        if (it->socket == socket) {
            it->lastSeenMs = QDateTime::currentMSecsSinceEpoch();
            device = &it->device;
        }
    }
    for (auto it = m_clients.cbegin(); it != m_clients.cend() && !device; ++it) {
        if (it->socket == socket) {
            auto found = m_clientDevices.find(it.key());
            device = found != m_clientDevices.end() ? &found.value() : nullptr;
        }
    }
    // The rows show whole seconds: one notice a second is enough, however busy the link.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!device || device->lastHeartbeat == now)
        return;
    device->lastHeartbeat = now;
    Q_EMIT heartbitDevice(*device);
}

void WebSocketPeer::onPeerDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    // Either end may have refused a message of the other (Qt closes the link itself then): the
    // code and reason say which and why.
    const bool refused = MessageBounds::refusedMessage(socket->closeCode());
    if (refused && m_pending.contains(socket)) {
        logPeer(2, "onPeerDisconnected",
            QStringLiteral("[SYNC][WEBSOCKET] op=disconnected type=pending peer=") + LogText::quoted(describe(socket))
                + MessageBounds::closeOf(socket->closeCode(), socket->closeReason()));
    }
    m_pending.remove(socket);
    m_dropping.remove(socket);
    QString lostId;
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it) {
        if (it->socket == socket) {
            lostId = it.key();
            break;
        }
    }
    if (!lostId.isEmpty()) {
        const PeerInfo info = m_peers.value(lostId);
        logPeer(refused ? 2 : 0, "onPeerDisconnected",
            QStringLiteral("[SYNC][WEBSOCKET] op=disconnected type=peer id=") + LogText::quoted(lostId)
                + QStringLiteral("terminalUserId=%1").arg(info.terminalUserId)
                + MessageBounds::closeOf(socket->closeCode(), socket->closeReason()));
        Q_EMIT deviceDisconnected(lostId);
        takePeer(lostId);
        // Whichever end holds the lost peer dials its own server port: the peer may have been
        // restarted while the network was down, and its announcement then went unheard.
        if (makeReconnectRoom(lostId, info.host)) {
            const quint16 port = info.serverPort != 0 ? info.serverPort : m_port;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            m_reconnect.insert(lostId, {info.host, port, 0, m_options.reconnectIntervalMs, now + m_options.reconnectIntervalMs, now});
            if (!m_reconnectTimer.isActive())
                m_reconnectTimer.start();
            logPeer(0, "onPeerDisconnected",
                QStringLiteral("[SYNC][WEBSOCKET] op=schedule_reconnect id=") + LogText::quoted(lostId) + QStringLiteral(" host=")
                    + LogText::quoted(info.host) + QStringLiteral(" port=%1").arg(port));
        }
        recalculateMaster();
    } else {
        recalculateMaster();
    }
    socket->deleteLater();
    if (m_peers.isEmpty() && m_clients.isEmpty() && !lostId.isEmpty()) {
        clearPendingSyncRequests();
        Q_EMIT connectedChanged();
    }
}

void WebSocketPeer::onClientDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    m_dropping.remove(socket);
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->socket == socket) {
            logPeer(MessageBounds::refusedMessage(socket->closeCode()) ? 2 : 0, "onClientDisconnected",
                QStringLiteral("[SYNC][WEBSOCKET] op=disconnected type=client id=") + LogText::quoted(it.key())
                    + MessageBounds::closeOf(socket->closeCode(), socket->closeReason()));
            Q_EMIT deviceDisconnected(it.key());
            m_clientDevices.remove(it.key());
            m_clients.erase(it);
            break;
        }
    }
    socket->deleteLater();
}

QString WebSocketPeer::peerKey(const QString &id) const
{
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it) {
        if (PeerIdentity::sameTerminal(it.key(), id))
            return it.key();
    }
    return QString();
}

QString WebSocketPeer::clientKey(const QString &id) const
{
    for (auto it = m_clients.constBegin(); it != m_clients.constEnd(); ++it) {
        if (PeerIdentity::sameTerminal(it.key(), id))
            return it.key();
    }
    return QString();
}

// ---- exchange ---------------------------------------------------------------------------

void WebSocketPeer::publish(QList<Sync> syncs)
{
    {
        QMutexLocker locker(&m_queueLock);
        m_queue.append(syncs);
    }
    m_batchTimer.hold();
}

void WebSocketPeer::debouncePublish()
{
    QList<Sync> rows;
    {
        QMutexLocker locker(&m_queueLock);
        rows.swap(m_queue);
    }
    // A large batch goes as several requests, each answered and kept for catch-up on its own;
    // no rows still make one (empty) request.
    for (const QList<Sync> &part : MessageBounds::batch(rows)) {
        QList<QString> uuids;
        const QJsonObject task = m_builder.syncTask(part, &uuids);
        const QString requestId = task.value(QLatin1String("request_id")).toString();
        m_answers.await(requestId, uuids);
        const QString text = compact(task);
        dispatchSync(text);
        if (!part.isEmpty())
            keepForCatchUp(requestId, part, text.toUtf8().size());
    }
}

void WebSocketPeer::isSynced(QString requestId, bool ok)
{
    // What a response says about its sender proves nothing: only the master's own link counts,
    // and there only the master's own answer (a master may pass on the answers of others).
    const auto master = m_peers.constFind(m_masterId);
    MasterAnswers::Answer answer;
    answer.requestId = requestId;
    answer.ok = ok;
    answer.selfMaster = m_master;
    answer.fromMaster = master != m_peers.constEnd() && m_responseSocket && master->socket == m_responseSocket
                        && PeerIdentity::sameTerminal(m_responseFrom, m_masterId);
    answer.journalled = m_responseJournalled;
    MasterAnswers::Verdict verdict;
    const QList<QString> uuids = m_answers.settle(answer, &verdict);
    if (verdict == MasterAnswers::Verdict::NotJournalled) {
        logPeer(0, "isSynced",
            QStringLiteral("[SYNC][WEBSOCKET] op=answer status=unsent reason=not-journalled id=") + LogText::quoted(m_masterId)
                + QStringLiteral(" request_id=") + LogText::quoted(requestId));
    }
    if (m_env->syncModel && !uuids.isEmpty())
        m_env->syncModel->synced(uuids);
}

void WebSocketPeer::clearPendingSyncRequests()
{
    m_answers.clear();
}

// ---- catch-up ---------------------------------------------------------------------------

int WebSocketPeer::missedBatches(const QString &id) const
{
    const auto mark = m_marks.constFind(id);
    if (mark == m_marks.constEnd() || mark->awaitingWindow)
        return -1;
    int missed = 0;
    for (const SentBatch &batch : m_unconfirmed)
        missed += batch.number > mark->reached;
    return missed;
}

void WebSocketPeer::awaitMasterAnswer(const QString &to, const QString &requestId, const QList<QString> &uuids)
{
    // Only a batch the master itself is sent can be marked by its answer (see isSynced).
    if (m_master || uuids.isEmpty() || !PeerIdentity::sameTerminal(to, m_masterId))
        return;
    m_answers.await(requestId, uuids);
}

QString WebSocketPeer::databaseOf(const QString &id, const QJsonObject &handshake) const
{
    const QJsonValue value = handshake.value(QLatin1String("database"));
    if (value.isUndefined())
        return QString();
    if (value.isString() && !value.toString().isEmpty() && value.toString().size() <= kMaxNamedIdentity)
        return value.toString();
    logPeer(2, "databaseOf",
        QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=ignored reason=database-not-an-identity id=")
            + LogText::quoted(id));
    return QString();
}

void WebSocketPeer::catchUp(const QString &id, const QString &database)
{
    const auto peer = m_peers.constFind(id);
    if (peer == m_peers.constEnd())
        return;
    auto mark = m_marks.find(id);
    const bool newDatabase = mark != m_marks.end() && mark->database != database;
    if (newDatabase) {
        // Its database is not the one it had at the last link (emptied, or made anew): what it
        // confirmed went with it, and what it had answered for the cloud may have too. It is
        // caught up as a peer not linked before.
        logPeer(1, "catchUp",
            QStringLiteral("[SYNC][WEBSOCKET] op=catch_up id=") + LogText::quoted(id)
                + QStringLiteral(" reason=new-database"));
        m_marks.erase(mark);
        mark = m_marks.end();
    }
    if (mark == m_marks.end()) {
        // Room for one more identity: the one linked least recently that is not linked now.
        const int cap = m_env->localSyncConfig.get().max_peers;
        while (!m_marks.isEmpty() && m_marks.size() >= cap) {
            auto oldest = m_marks.end();
            for (auto it = m_marks.begin(); it != m_marks.end(); ++it) {
                const bool linked = m_peers.contains(it.key());
                const bool oldestLinked = oldest != m_marks.end() && m_peers.contains(oldest.key());
                if (oldest == m_marks.end() || (oldestLinked && !linked)
                    || (oldestLinked == linked && it->linkedMs < oldest->linkedMs))
                    oldest = it;
            }
            m_marks.erase(oldest);
        }
        // What was sent before this link is the journal window's part.
        PeerMark fresh;
        fresh.reached = m_batchNumber;
        fresh.database = database;
        fresh.returnTaken = newDatabase;
        mark = m_marks.insert(id, fresh);
    }
    mark->linkedMs = QDateTime::currentMSecsSinceEpoch();
    if (mark->awaitingWindow)
        sendJournalWindow(id);
    // The batches the peer has not confirmed, whatever became of its window: those sent since
    // its first link are not in a window read before them. The bounds hold them all.
    qsizetype first = m_unconfirmed.size();
    while (first > 0 && m_unconfirmed.at(first - 1).number > mark->reached)
        --first;
    const bool truncated = mark->reached < m_droppedBatch;
    if (first == m_unconfirmed.size() && !truncated)
        return;
    qint64 rows = 0;
    qint64 bytes = 0;
    for (qsizetype i = first; i < m_unconfirmed.size(); ++i) {
        const SentBatch &batch = m_unconfirmed.at(i);
        QList<QString> uuids;
        QJsonObject task = m_builder.syncTask(batch.rows, &uuids);
        task.insert(QStringLiteral("request_id"), batch.requestId);
        WebSocketTaskBuilder::markCatchUp(&task);
        awaitMasterAnswer(id, batch.requestId, uuids);
        sendText(peer->socket, compact(task));
        rows += batch.rows.size();
        bytes += batch.bytes;
    }
    logPeer(truncated ? 2 : 0, "catchUp",
        QStringLiteral("[SYNC][WEBSOCKET] op=catch_up id=") + LogText::quoted(id)
            + QStringLiteral(" batches=%1 rows=%2 bytes=%3 status=%4")
                  .arg(m_unconfirmed.size() - first)
                  .arg(rows)
                  .arg(bytes)
                  .arg(truncated ? QStringLiteral("truncated") : QStringLiteral("ok")));
}

void WebSocketPeer::sendJournalWindow(const QString &id)
{
    auto mark = m_marks.find(id);
    if (mark == m_marks.end() || mark->windowReading)
        return;
    if (!m_env->syncModel) {
        mark->windowMark = ++m_batchNumber; // no journal: nothing to send
        return;
    }
    mark->windowReading = true;
    mark->windowMark = 0;
    // The read runs on the pool; the rows go to whatever link the peer has when they come. A
    // watcher, not continueOn: the front disconnects this object's signals, destroyed too.
    const auto send = [this, id](QFuture<QList<Sync>> read) {
        auto mark = m_marks.find(id);
        if (mark == m_marks.end())
            return;
        mark->windowReading = false;
        const auto peer = m_peers.constFind(id);
        if (peer == m_peers.constEnd())
            return; // the next link reads again
        if (read.resultCount() == 0) {
            logPeer(3, "sendJournalWindow",
                QStringLiteral("[SYNC][WEBSOCKET] op=catch_up status=error reason=journal-read id=") + LogText::quoted(id));
            return;
        }
        int taken = 0;
        if (mark->returnTaken) {
            // Taken first: of a record in both, the window's row is applied last.
            taken = m_taken.rows(id);
            for (const QJsonObject &data : MessageBounds::split(m_taken.of(id))) {
                QJsonObject task = m_builder.syncTask(data);
                WebSocketTaskBuilder::markCatchUp(&task);
                sendText(peer->socket, compact(task));
            }
        }
        const QList<Sync> rows = read.result();
        for (const QList<Sync> &part : MessageBounds::split(rows, kWindowBatchRows)) {
            QList<QString> uuids;
            QJsonObject task = m_builder.syncTask(part, &uuids);
            WebSocketTaskBuilder::markCatchUp(&task);
            awaitMasterAnswer(id, task.value(QLatin1String("request_id")).toString(), uuids);
            sendText(peer->socket, compact(task));
        }
        // A ping after these rows carries this number or more.
        mark->windowMark = ++m_batchNumber;
        logPeer(0, "sendJournalWindow",
            QStringLiteral("[SYNC][WEBSOCKET] op=catch_up id=") + LogText::quoted(id)
                + QStringLiteral(" window=%1 taken=%2").arg(rows.size()).arg(taken));
    };
    watchFinished(m_env->syncModel->recentEntities(m_options.catchUpWindowRows, m_options.catchUpMaxRows,
                                                   m_options.catchUpMaxBytes),
                  this, send);
}

void WebSocketPeer::confirmReceipt(const QString &id, QWebSocket *socket, const QByteArray &payload)
{
    const auto peer = m_peers.constFind(id);
    const auto mark = m_marks.find(id);
    if (peer == m_peers.constEnd() || peer->socket != socket || mark == m_marks.end())
        return;
    bool ok = false;
    // Nothing past the latest number: a pong may echo anything.
    const quint64 number = qMin(payload.toULongLong(&ok), m_batchNumber);
    if (!ok)
        return;
    if (mark->awaitingWindow) {
        if (mark->windowMark == 0 || number < mark->windowMark)
            return;
        mark->awaitingWindow = false;
        mark->returnTaken = false;
    }
    if (number <= mark->reached)
        return;
    mark->reached = number;
    dropConfirmedBatches();
}

void WebSocketPeer::keepForCatchUp(const QString &requestId, const QList<Sync> &rows, qint64 bytes)
{
    const qint64 kept = bytes + WebSocketTaskBuilder::catchUpMarkBytes();
    m_unconfirmed.append({++m_batchNumber, requestId, rows, kept});
    m_unconfirmedRows += rows.size();
    m_unconfirmedBytes += kept;
    dropConfirmedBatches();
}

void WebSocketPeer::dropConfirmedBatches()
{
    // Kept while some known peer, linked or not, has not confirmed it.
    quint64 floor = m_batchNumber;
    for (const PeerMark &mark : std::as_const(m_marks))
        floor = qMin(floor, mark.reached);
    const auto dropFirst = [this] {
        const SentBatch &batch = m_unconfirmed.first();
        m_unconfirmedRows -= batch.rows.size();
        m_unconfirmedBytes -= batch.bytes;
        m_unconfirmed.removeFirst();
    };
    while (!m_unconfirmed.isEmpty() && m_unconfirmed.first().number <= floor)
        dropFirst();
    // Past the bounds the oldest rows go: whole batches, then the oldest rows of the next one,
    // so a single batch larger than the bounds keeps its newest rows.
    while (!m_unconfirmed.isEmpty()
           && (m_unconfirmedRows > m_options.catchUpMaxRows || m_unconfirmedBytes > m_options.catchUpMaxBytes)) {
        SentBatch &oldest = m_unconfirmed.first();
        m_droppedBatch = oldest.number;
        const qint64 excessRows = m_unconfirmedRows - m_options.catchUpMaxRows;
        const qint64 excessBytes = m_unconfirmedBytes - m_options.catchUpMaxBytes;
        if (oldest.rows.size() <= excessRows || oldest.bytes <= excessBytes) {
            dropFirst();
            continue;
        }
        // A row frees at least its own bytes: the count stays at or above the text's.
        qsizetype cut = 0;
        qint64 freed = 0;
        while (cut < oldest.rows.size() && (cut < excessRows || freed < excessBytes))
            freed += WebSocketTaskBuilder::rowBytes(oldest.rows.at(cut++));
        if (cut == oldest.rows.size()) {
            dropFirst();
            continue;
        }
        oldest.rows.remove(0, cut);
        oldest.bytes -= freed;
        m_unconfirmedRows -= cut;
        m_unconfirmedBytes -= freed;
    }
}

void WebSocketPeer::sendText(QWebSocket *socket, const QString &text)
{
    if (!socket || !socket->isValid() || m_dropping.contains(socket))
        return;
    if (socket->bytesToWrite() > m_options.maxUnsentBytes) {
        // A link that does not read would hold every batch in memory: it goes.
        logPeer(2, "sendText",
            QStringLiteral("[SYNC][WEBSOCKET] op=send status=dropped reason=unsent-bytes peer=") + LogText::quoted(describe(socket))
                + QStringLiteral(" unsent=%1").arg(socket->bytesToWrite()));
        m_dropping.insert(socket);
        // Not now: the caller may be walking the tables the disconnection changes.
        QPointer<QWebSocket> guard(socket);
        QMetaObject::invokeMethod(
            this,
            [guard] {
                if (guard)
                    guard->abort();
            },
            Qt::QueuedConnection);
        return;
    }
    socket->sendTextMessage(text);
}

void WebSocketPeer::dispatchSync(const QString &text)
{
    for (const PeerInfo &peer : std::as_const(m_peers))
        sendText(peer.socket, text);
    // The master's batches go to the waiters too.
    if (m_master) {
        for (const ClientInfo &client : std::as_const(m_clients))
            sendText(client.socket, text);
    }
}

void WebSocketPeer::broadcast(const QJsonObject &object)
{
    if (!m_master)
        return;
    const QString text = compact(object);
    for (const PeerInfo &peer : std::as_const(m_peers))
        sendText(peer.socket, text);
    for (const ClientInfo &client : std::as_const(m_clients))
        sendText(client.socket, text);
}

void WebSocketPeer::sendJson(const QJsonObject &object, const QString &to, WebSocketIOHandler::Origin addressee)
{
    // A waiter may bear a terminal's name: an answer goes only to the kind of link its request
    // came on, and nowhere once that link is gone.
    if (addressee == WebSocketIOHandler::Origin::Waiter) {
        if (const QString client = clientKey(to); !client.isEmpty())
            sendText(m_clients.value(client).socket, compact(object));
        return;
    }
    if (const QString peer = peerKey(to); !peer.isEmpty())
        sendText(m_peers.value(peer).socket, compact(object));
}

void WebSocketPeer::onIncomingMessage(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    // The waiter registered on this link, if it is a waiter's.
    QString waiter;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->socket == socket) {
            it->lastSeenMs = QDateTime::currentMSecsSinceEpoch();
            waiter = it.key();
            break;
        }
    }
    markAlive(socket);
    if (message.size() > WebSocketIOHandler::kMaxMessageBytes) {
        m_handler.handleIncoming(message, describe(socket)); // logs and drops
        return;
    }
    // Parsed once: a message may be megabytes, and the handler takes it as parsed here.
    QJsonParseError error;
    qint64 textBytes = 0;
    const QJsonDocument document = WebSocketIOHandler::parse(message, &textBytes, &error);
    // The copies of a message of megabytes (Qt's frame and text, the parse) are freed once this
    // slot has returned; the heaps would keep that peak.
    if (textBytes > MessageBounds::kMaxRowBytes && !m_giveBackQueued) {
        m_giveBackQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_giveBackQueued = false;
            HeapTuning::giveBackFreedMemory();
        });
    }
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_handler.handleIncoming(message, describe(socket)); // logs and drops
        return;
    }
    QJsonObject object = document.object();
    // What comes on a waiter's link is that waiter's: its "from" may name another device (an
    // identity changed since its handshake, or any text at all), but the message is handled,
    // journalled and answered as the registered waiter's, on this link.
    if (!waiter.isEmpty() && object.value(QLatin1String("from")) != QJsonValue(waiter)) {
        ClientInfo &client = m_clients[waiter];
        if (!client.foreignFromLogged) {
            client.foreignFromLogged = true;
            logPeer(2, "onIncomingMessage",
                QStringLiteral("[SYNC][WEBSOCKET] op=incoming status=from-replaced id=") + LogText::quoted(waiter)
                    + QStringLiteral(" from=") + LogText::quoted(object.value(QLatin1String("from")).toString())
                    + QStringLiteral(" peer=") + LogText::quoted(describe(socket)));
        }
        object.insert(QStringLiteral("from"), waiter);
    }
    const QString from = object.value(QLatin1String("from")).toString();
    if (PeerIdentity::sameTerminal(from, m_ownId))
        return;
    const QString cmd = object.value(QLatin1String("cmd")).toString();
    if (cmd == QLatin1String("heartbeat"))
        return;
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("handshake")) {
        // A registered peer tells its new terminal user id on its own link.
        const QString known = peerKey(from);
        if (known.isEmpty() || m_peers.value(known).socket != socket)
            return;
        notePeerLinks(known, object);
        const qint32 id = intOr(object.value(QLatin1String("terminal_user_id")), -1);
        const qint32 was = m_peers.value(known).terminalUserId;
        if (was == id)
            return;
        logPeer(0, "onIncomingMessage",
            QStringLiteral("[SYNC][WEBSOCKET] op=terminal_user_id id=") + LogText::quoted(known)
                + QStringLiteral(" from=%1 to=%2").arg(was).arg(id));
        setPeerTerminalUserId(known, id);
        recalculateMaster();
        return;
    }
    if (type == QLatin1String("response")) {
        const QString to = object.value(QLatin1String("to")).toString();
        logPeer(0, "onIncomingMessage",
            QStringLiteral("[SYNC][WEBSOCKET] response received, request_id=")
                + LogText::quoted(object.value(QLatin1String("request_id")).toString()) + QStringLiteral("cmd=") + LogText::quoted(cmd));
        if (PeerIdentity::sameTerminal(to, m_ownId)) {
            m_responseSocket = socket;
            m_responseFrom = from;
            m_responseJournalled = object.value(WebSocketTaskBuilder::journalledKey());
            m_handler.handleMessage(object, textBytes, describe(socket));
            m_responseSocket = nullptr;
            m_responseFrom.clear();
            m_responseJournalled = QJsonValue();
            return;
        }
        // "sync" answers are not passed on: only the master's own answer settles a batch, and a
        // passed-on one would reach its addressee on the master's link.
        const QString peer = peerKey(to);
        if (cmd != QLatin1String("sync") && !peer.isEmpty() && m_peers.value(peer).socket != socket)
            sendText(m_peers.value(peer).socket, compact(object));
        return;
    }
    if (type != QLatin1String("request"))
        return;
    const QString requestId = object.value(QLatin1String("request_id")).toString();
    const bool known = m_handler.isKnownRequest(requestId);
    const bool fromClient = !waiter.isEmpty();
    m_handler.handleMessage(object, textBytes, describe(socket),
                            fromClient ? WebSocketIOHandler::Origin::Waiter : WebSocketIOHandler::Origin::Terminal);
    if (known || cmd != QLatin1String("sync") || m_handler.isKnownRequest(requestId) == false)
        return; // duplicates go no further, and neither does what the handler dropped
    // A waiter's changes are journalled here as this terminal's own (see WebSocketIOHandler):
    // they leave in its batches, which wait for the master's answer and catch up a master
    // linked again. Passed on as they came, they would be lost with a link that died silently.
    if (fromClient)
        return;
    // Should its maker's data be removed before the cloud took them, they come back from here.
    m_taken.setMaxTerminals(m_env->localSyncConfig.get().max_peers);
    m_taken.note(from, object.value(QLatin1String("payload")).toObject().value(QLatin1String("data")).toObject());
    if (m_master) {
        for (const PeerInfo &p : std::as_const(m_peers)) {
            if (p.socket != socket)
                sendText(p.socket, message);
        }
        for (const ClientInfo &client : std::as_const(m_clients)) {
            if (client.socket != socket)
                sendText(client.socket, message);
        }
    }
}

void WebSocketPeer::pingAllPeers()
{
    QList<QWebSocket *> dead;
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
        ++it->unansweredPings;
        if (it->unansweredPings < 3) {
            // The pong echoes the number: the peer read every batch sent before this ping.
            it->socket->ping(QByteArray::number(m_batchNumber));
        } else {
            logPeer(0, "pingAllPeers",
                QStringLiteral("[SYNC][WEBSOCKET] op=ping id=") + LogText::quoted(it.key()) + QStringLiteral("status=closing"));
            dead.append(it->socket);
        }
    }
    for (QWebSocket *socket : std::as_const(dead))
        socket->close(QWebSocketProtocol::CloseCode(kCloseNormal));
    closeIdleClients();
}

void WebSocketPeer::onPeerDiscovered(QString host, ushort wsPort)
{
    if (!m_server || isKnownServer(host, wsPort))
        return;
    if (wsPort == m_port && (host == QLatin1String("127.0.0.1") || host == hostOf(m_options.listenAddress)))
        return; // ourselves
    // Anyone on the network may send announcements, as fast and from as many addresses as it
    // likes: each waits its turn in a short list shared between addresses, and the dials they
    // cause are bounded.
    if (!m_clock.isValid())
        m_clock.start();
    int fromSource = 0;
    for (const HeldAnnouncement &held : std::as_const(m_held)) {
        if (held.host == host && held.port == wsPort)
            return;
        fromSource += held.host == host;
    }
    if (fromSource >= m_options.maxHeldAnnouncementsPerSource) {
        dropAnnouncement(host, wsPort, "too-many-held-from-source");
        return;
    }
    if (m_held.size() >= m_options.maxHeldAnnouncements) {
        dropAnnouncement(host, wsPort, "too-many-held");
        return;
    }
    m_held.append({host, wsPort, m_clock.elapsed()});
    dialHeld();
}

void WebSocketPeer::announceAgain()
{
    // The announcement at start, or the peers' own, may have gone unheard while the network
    // was down, or been dropped by a terminal under a flood of announcements; a terminal
    // linked to all it knows stays quiet.
    if (m_beacon && (m_peers.isEmpty() || !m_reconnect.isEmpty() || missesNamedPeer()))
        m_beacon->announce();
}

void WebSocketPeer::tellLinks()
{
    // Of a handshake on a registered link, older terminals read only the terminal user id,
    // which is unchanged here. A peer needs no word of its own link.
    const QStringList links = m_peers.keys();
    QList<QWebSocket *> stale;
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it) {
        QStringList told = it->told;
        QStringList now = links;
        told.removeOne(it.key());
        now.removeOne(it.key());
        if (told != now)
            stale.append(it->socket);
    }
    for (QWebSocket *socket : std::as_const(stale))
        sendHandshake(socket);
}

void WebSocketPeer::notePeerLinks(const QString &id, const QJsonObject &handshake)
{
    const auto peer = m_peers.find(id);
    if (peer == m_peers.end())
        return;
    // Older terminals name none. A list is taken whole or not at all: it only makes this
    // terminal announce itself, but it is kept for as long as the link lives.
    const QJsonValue value = handshake.value(QLatin1String("peers"));
    QStringList named;
    const char *reason = nullptr;
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        if (list.size() > m_env->localSyncConfig.get().max_peers)
            reason = "too-many";
        for (qsizetype i = 0; !reason && i < list.size(); ++i) {
            const QString name = list.at(i).toString();
            if (name.isEmpty() || name.size() > kMaxNamedIdentity)
                reason = "not-an-identity";
            else
                named.append(name);
        }
    } else if (!value.isUndefined()) {
        reason = "not-a-list";
    }
    if (reason) {
        logPeer(2, "notePeerLinks",
            QStringLiteral("[SYNC][WEBSOCKET] op=handshake status=ignored reason=peers-%1 id=").arg(QLatin1String(reason))
                + LogText::quoted(id));
        named.clear();
    }
    peer->named = named;
}

bool WebSocketPeer::missesNamedPeer() const
{
    // With a full table, a link with it would be refused or cost a linked peer its place.
    if (m_peers.size() >= m_env->localSyncConfig.get().max_peers)
        return false;
    for (const PeerInfo &peer : m_peers) {
        for (const QString &name : peer.named) {
            if (!PeerIdentity::sameTerminal(name, m_ownId) && peerKey(name).isEmpty())
                return true;
        }
    }
    return false;
}

void WebSocketPeer::tryReconnect()
{
    if (m_reconnect.isEmpty()) {
        m_reconnectTimer.stop();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<ReconnectInfo> dials;
    for (auto it = m_reconnect.begin(); it != m_reconnect.end(); ++it) {
        // Due within half a tick counts as due: the timer does not fire to the millisecond.
        if (!peerKey(it.key()).isEmpty() || it->dueMs > now + m_options.reconnectIntervalMs / 2)
            continue;
        bool dialling = false;
        for (const Pending &p : std::as_const(m_pending))
            dialling |= !p.incoming && p.host == it->host && p.port == it->port;
        if (dialling)
            continue;
        // Each dial doubles the wait before the next one, up to the cap: a host that is gone
        // (or never was a terminal) is not dialled every few seconds for ever.
        ++it->attempts;
        const qint64 wait = qMin<qint64>(qint64(m_options.reconnectIntervalMs) << qMin(it->attempts, 20),
                                         m_options.maxReconnectBackoffMs);
        it->waitMs = qMax<qint64>(wait, m_options.reconnectIntervalMs);
        it->dueMs = now + it->waitMs;
        logPeer(0, "tryReconnect",
            QStringLiteral("[SYNC][WEBSOCKET] op=reconnect id=") + LogText::quoted(it.key()) + QStringLiteral(" host=")
                + LogText::quoted(it->host) + QStringLiteral(" port=%1 attempt=%2").arg(it->port).arg(it->attempts));
        dials.append(*it);
    }
    for (const ReconnectInfo &dial : std::as_const(dials))
        connectToPeer(dial.host, dial.port);
    for (auto it = m_reconnect.begin(); it != m_reconnect.end();) {
        if (!peerKey(it.key()).isEmpty())
            it = m_reconnect.erase(it);
        else
            ++it;
    }
    if (m_reconnect.isEmpty())
        m_reconnectTimer.stop();
}

#include "moc_websocketpeer.cpp"
