#pragma once

#include "entities/sync.h"
#include "services/syncdb/ilocalsyncdbservice.h"
#include "services/syncdb/localdevice.h"
#include "services/syncdb/shared/batchwindow.h"
#include "services/syncdb/websocket/masteranswers.h"
#include "services/syncdb/websocket/takenrows.h"
#include "services/syncdb/websocket/websocketiohandler.h"
#include "services/syncdb/websocket/websockettaskbuilder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <set>
#include <tuple>

class AppEnv;
class LogicService;
class QWebSocket;
class QWebSocketServer;
class WebSocketBeacon;

// The terminal mesh of the local-network sync. Listens on a WebSocket server, finds the other
// terminals of the point through the UDP beacon, dials them, exchanges handshakes, elects one
// master (the lowest terminal user id), publishes this terminal's journal rows in batches,
// relays and acknowledges the others', answers waiter clients and keeps peers alive.
//
// Only terminals of the same point join: a peer handshake must carry this terminal's
// "domain" and "point_id" (and names its server "port"); any other is closed with 1008. This
// is a guard against two points on one network, not an authentication. Sockets that send no
// handshake within the handshake time-out are closed. The sockets waiting for a handshake,
// the registered peers ("max_peers" of the local-sync setting), the waiter clients
// ("max_waiters") and the lost peers kept for dialling again are capped, and a full table is
// shared between source addresses (see fairVictim). What that guarantees against one host,
// whatever number of addresses it has: a new address always gets a socket to send its
// handshake on; a peer or waiter alone on its address is never sent away; and a peer or
// waiter from a new address gets a place whenever some address holds two or more (the oldest
// entry of an address holding the most goes). What it does not: a host holding every place
// from a different address each (64 by default) keeps a new address out. Without a secret
// shared by the point, its entries look like the point's own terminals and waiters, so any
// rule that sent one of them away for a newcomer would let the host's own newcomers send the
// point's entries away instead. The case of the domain does not count, and the answer to a
// handshake spells it as the peer did: earlier versions kept it as typed and compare it whole.
// Waiters are closed when silent past the liveness period (three ping intervals); a
// handshake reusing a connected waiter's id is refused from another host and replaces the
// old link from the same host; one whose id names this terminal or a linked one is refused,
// and a waiter that linked under the id of a terminal then away is closed so (1008 "terminal
// identity") once that terminal links. What comes on a waiter's link is that waiter's,
// whatever its "from" says: handled, journalled and answered as the registered waiter's, on
// its link. An answer owed to a waiter goes to that waiter's link alone, one owed to a
// terminal to a terminal's: an answer owed to a waiter closed meanwhile is dropped (its
// changes are kept). A socket holding more than maxUnsentBytes unsent is dropped.
// Only the master's own answer on its own link, and only one that does not say it journalled
// nothing for the cloud, marks a batch sent (see MasterAnswers). A waiter's change is this
// terminal's own once it is answered "ok": journalled here before the answer (master or not)
// and sent in this terminal's batches, never passed on as it came. A lost peer
// is dialled again by whichever end holds it, master or not, with a capped exponential
// back-off; and a terminal with no peer, or with lost peers to dial, announces itself again
// every announceIntervalMs: a peer restarted, or started, while the network was down hears
// it and dials, once the network is back. The dials that announcements cause are bounded (see
// Options): a host announcing from one address or many makes this terminal dial a few times a
// second at most and hold a few sockets for it; an announcement past the bounds waits its
// turn, for ten seconds at most, in a short list shared between addresses, or is dropped. A
// newcomer from another address than a flood's is dialled within seconds; one heard while a
// host floods from many addresses may have to wait for one of its later announcements.
// So a terminal also stays findable until it is linked with every terminal its peers are
// linked with: each handshake names the sender's peers ("peers"), a second after they change
// a new handshake goes on every link, and a terminal with room for more peers announces
// itself every announceIntervalMs while a peer names one it has no link with. The terminal
// under a flood hears of a newcomer from its peers and announces itself, and the newcomer
// dials it. A peer's list only ever makes this terminal announce, never dial; one that is not
// a list of identities, or names more than max_peers, is refused whole. A mesh linked all
// through stays silent.
// A link made again catches up: every batch of this terminal's rows is numbered, each ping
// carries the latest number and its pong proves that the peer read every batch sent before
// it. A peer linked again is sent, under their request ids, the batches it has not confirmed
// (sent into a link that had silently died, or while it was away); a peer not linked before
// in this run, or whose database is not the one it named at its last link ("database" of the
// handshake: it was emptied, and what it held for the cloud may be lost), gets the journal's
// newest rows, sent or not, and every unsent row before them, read on the pool, and until it
// confirms them each new link gets them again with the batches sent since the first. A peer
// whose database is new also gets back the rows this terminal took from it (TakenRows): its
// changes that no terminal journalled for the cloud. What
// is kept and sent is bounded (catchUpMaxRows, catchUpMaxBytes; the newest rows stay, of a
// batch too) and goes to that peer alone. Catch-up requests are marked: the receiver takes
// their rows only where newer than its own, so a repeat changes nothing the terminals
// settled meanwhile, and knows a batch again by its request id. What each peer confirmed is
// kept in memory by identity, for at most max_peers identities. Every message goes in one
// frame, and the rows of a batch, a window or the taken rows go in requests of at most
// MessageBounds::kMaxSyncBytes (see MessageBounds); a link closed for a message one end
// refused is logged with its code and reason. The terminal user id that takes part in the
// election follows the terminal configuration; a change is sent to the peers as a new
// handshake on their links. Main thread; the only lock guards the outgoing journal queue.
class WebSocketPeer : public ILocalSyncDbService
{
    Q_OBJECT
public:
    // Where and how the mesh runs; the defaults are the production values.
    struct Options
    {
        QHostAddress listenAddress = QHostAddress::AnyIPv4;
        // 0: the waiter configuration's port.
        quint16 port = 0;
        quint16 discoveryPort = 45678;
        QList<QHostAddress> announceTargets;
        bool interfaceBroadcasts = true;
        int pingIntervalMs = 15000;
        int reconnectIntervalMs = 5000;
        int batchDelayMs = 1500;
        int handshakeTimeoutMs = 10000;
        // Incoming sockets waiting for a handshake, in all and from one source address.
        int maxPendingSockets = 32;
        int maxPendingPerSource = 8;
        // This terminal's own dials that announcements cause: waiting for a handshake at once,
        // in all and to one announcing address, and begun within one second, in all and to one
        // address. Lost peers are dialled outside them.
        int maxAnnouncedDials = 8;
        int maxAnnouncedDialsPerSource = 1;
        int announcedDialsPerSecond = 4;
        int announcedDialsPerSourcePerSecond = 2;
        // Announcements past those bounds wait for their dial, in all and of one address; any
        // more are dropped.
        int maxHeldAnnouncements = 32;
        int maxHeldAnnouncementsPerSource = 2;
        int maxPendingBatches = 1024;
        // A lost peer is dialled again after reconnectIntervalMs, then at twice the previous
        // wait after each failed dial, up to this.
        int maxReconnectBackoffMs = 60000;
        // Bytes a socket may hold unsent before it is dropped (a link that does not read).
        qint64 maxUnsentBytes = 64 * 1024 * 1024;
        // How often a terminal with no peer, or with lost peers to dial, announces itself
        // again (the announcement at start may have gone unheard).
        int announceIntervalMs = 30000;
        // A peer linked again is sent this terminal's batches it has not confirmed, at most
        // these rows and bytes (the newest rows kept, the oldest batch cut short); a peer not
        // yet linked in this run gets the newest catchUpWindowRows rows of the journal and the
        // unsent rows before them instead, within the same rows and bytes.
        int catchUpMaxRows = 2000;
        qint64 catchUpMaxBytes = 2 * 1024 * 1024;
        int catchUpWindowRows = 200;
    };

    struct ReconnectInfo
    {
        QString host;
        quint16 port = 0;
        // Dials made since the loss, the wait scheduled after the last one, and when the next
        // one is due (ms since the epoch).
        int attempts = 0;
        qint64 waitMs = 0;
        qint64 dueMs = 0;
        // When the peer was lost (ms since the epoch).
        qint64 lostMs = 0;
    };

    struct ClientInfo
    {
        QWebSocket *socket = nullptr;
        QString host;
        // Last message received (ms since the epoch).
        qint64 lastSeenMs = 0;
        // A message of this link named another sender (logged once a link).
        bool foreignFromLogged = false;
    };

    struct PeerInfo
    {
        QWebSocket *socket = nullptr;
        qint32 terminalUserId = -1;
        qint32 unansweredPings = 0;
        LocalDevice device;
        QString host;
        // The server port the peer listens on (its handshake's "port", else the port dialled).
        quint16 serverPort = 0;
        // This terminal dialled the link.
        bool outgoing = false;
        // The terminals the peer says it is linked with (its last handshake's "peers"), and
        // those this terminal last told it of.
        QStringList named;
        QStringList told;
        // Last frame or pong received (ms since the epoch).
        qint64 lastSeenMs = 0;
    };

    // One entry of a capped table: the source address holding it and its age (when it was
    // opened or last heard from; smaller is older).
    struct Holder
    {
        QString host;
        qint64 age = 0;
    };

    WebSocketPeer(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    WebSocketPeer(AppEnv *env, LogicService *logic, const Options &options, QObject *parent = nullptr);
    ~WebSocketPeer() override;

    bool isConnect() const override;
    bool isMaster() const { return m_master; }
    quint16 port() const { return m_port; }
    QString ownId() const { return m_ownId; }
    QStringList peerIds() const { return m_peers.keys(); }
    int clientCount() const { return int(m_clients.size()); }
    qint32 localTerminalUserId() const { return m_localTerminalUserId; }
    int pendingBatchCount() const { return m_answers.size(); }
    QMap<QString, ReconnectInfo> reconnectTable() const { return m_reconnect; }
    // What a new link with the peer `id` would be sent now: the number of this terminal's
    // batches it has not confirmed, or -1 when it would get the journal's newest rows (with
    // the batches sent since its first link).
    int missedBatches(const QString &id) const;
    WebSocketIOHandler &handler() { return m_handler; }

    // The election over (terminal user id, identity) pairs, the local one first: non-negative
    // ids beat negative ones, then the lower id, then the smaller identity. Returns the index.
    static int electMaster(const QList<QPair<qint32, QString>> &candidates);

    // How a full table is shared between source addresses: the index of the entry that a
    // newcomer from `host` takes the place of, or -1 when the newcomer is refused. Only an
    // address holding more entries than the newcomer's gives one up: of the addresses holding
    // the most, the oldest entry. With `keepLastOnes` an address gives one up only while it
    // keeps at least as many as the newcomer's address then holds, so an address's only entry
    // is never taken and two addresses never trade places.
    static int fairVictim(const QList<Holder> &holders, const QString &host, bool keepLastOnes);

public Q_SLOTS:
    void run() override;
    void stop() override;

    void publish(QList<Sync> syncs);
    void debouncePublish();
    void isSynced(QString requestId, bool ok);
    void clearPendingSyncRequests();
    void onPeerDiscovered(QString host, ushort wsPort);
    void connectToPeer(const QString &host, quint16 port);
    void pingAllPeers();
    void tryReconnect();

Q_SIGNALS:
    void connectionError(QString title, QString message);

private Q_SLOTS:
    void onNewConnection();
    void onHandshakeReceived(const QString &message);
    void onOutgoingConnected();
    void onOutgoingHandshakeReceived(const QString &message);
    void onOutgoingError();
    void onIncomingMessage(const QString &message);
    void onPeerDisconnected();
    void onClientDisconnected();
    void onTerminalConfigChanged();
    void announceAgain();
    // Sends each peer told of other links than this terminal's peers now a new handshake.
    void tellLinks();

private:
    void init();
    // `domain`: the point's domain as the peer spelt it (empty: the environment's).
    void sendHandshake(QWebSocket *socket, const QString &domain = QString());
    // Reads and checks a handshake; false (socket closed or left pending) when it is refused.
    bool acceptHandshake(QWebSocket *socket, const QString &message, bool incoming);
    void registerPeer(QWebSocket *socket, const QString &id, qint32 terminalUserId, const QString &name,
                      const QString &type, quint16 serverPort, bool outgoing);
    // False (socket closed) when the waiter is refused.
    bool registerClient(QWebSocket *socket, const QString &id, const QString &name, const QString &type);
    // `quiet`: a peer whose device the caller announces itself.
    void recalculateMaster(const QString &quiet = QString());
    // Moves the master mark from `previous` to the current master's device, announcing only
    // the rows that change.
    void refreshDeviceMarks(const QString &previous, const QString &quiet);
    // The peer table and the election's ranking of its entries change together.
    void addPeer(const QString &id, const PeerInfo &info);
    PeerInfo takePeer(const QString &id);
    void setPeerTerminalUserId(const QString &id, qint32 terminalUserId);
    // Frees a place for a newcomer: closes the entry's link without a reconnection.
    void evictPeer(const QString &id, const QString &newcomer);
    void evictClient(const QString &id, const QString &newcomer);
    // Closes the link of a waiter registered under the terminal identity `id` (it linked while
    // that terminal was away), as its handshake would be refused now: 1008 "terminal identity".
    void closeNamesakeClient(const QString &id);
    // Room in the reconnect table for the lost peer `id` of `host` (the table is shared like
    // the peer table); false when there is none.
    bool makeReconnectRoom(const QString &id, const QString &host);
    // Any frame or pong on a registered socket: its device was heard from now.
    void markAlive(QWebSocket *socket);
    void dispatchSync(const QString &text);
    // Catch-up (see the class comment): after the handshake of a new link with `id`, whose
    // database is `database` (empty when its handshake names none).
    void catchUp(const QString &id, const QString &database);
    // The database a peer's handshake names; empty, with a logged reason, when it is not an
    // identity.
    QString databaseOf(const QString &id, const QJsonObject &handshake) const;
    void sendJournalWindow(const QString &id);
    // A pong of the peer `id` on `socket` carrying the batch number its ping carried.
    void confirmReceipt(const QString &id, QWebSocket *socket, const QByteArray &payload);
    // `bytes`: the batch's text as first sent.
    void keepForCatchUp(const QString &requestId, const QList<Sync> &rows, qint64 bytes);
    // Drops what every known peer confirmed, then the oldest rows past the bounds.
    void dropConfirmedBatches();
    // A batch sent to the master that its answer should mark sent (the rows it holds now, when
    // it was sent before).
    void awaitMasterAnswer(const QString &to, const QString &requestId, const QList<QString> &uuids);
    void broadcast(const QJsonObject &object);
    // An answer to the terminal or the waiter `to`, as `addressee` says: never to the other kind.
    void sendJson(const QJsonObject &object, const QString &to, WebSocketIOHandler::Origin addressee);
    void sendText(QWebSocket *socket, const QString &text);
    void watchPending(QWebSocket *socket, const QString &host, quint16 port);
    // Opens a dial to host:port, counted against the announcement bounds when `announced`.
    void dial(const QString &host, quint16 port, bool announced);
    // A registered peer's server, or a dial going to it.
    bool isKnownServer(const QString &host, quint16 port) const;
    // Dials the held announcements, oldest first, as far as the bounds allow; the rest wait
    // for a later turn.
    void dialHeld();
    // Keeps the terminals a peer's handshake names, when they are a list of identities.
    void notePeerLinks(const QString &id, const QJsonObject &handshake);
    // Some peer names a terminal this terminal has no link with, and it has room for one.
    bool missesNamedPeer() const;
    // Counts a dropped announcement and tells of the drops in one line now and then.
    void dropAnnouncement(const QString &host, quint16 port, const char *reason);
    // Aborts the dials still connecting or waiting for a handshake and forgets the held
    // announcements: nothing is drained at stop.
    void abortDials();
    void closeSocket(QWebSocket *socket, int code, const QString &reason);
    // Closes a registered peer's or waiter's socket "busy" for a newcomer; nothing it still
    // sends is heard.
    void sendAway(QWebSocket *socket);
    qint32 configuredTerminalUserId() const;
    // Incoming sockets still waiting for a handshake, in all or from `host`.
    int pendingIncoming(const QString &host = QString()) const;
    void closeIdleClients();
    QString peerKey(const QString &id) const;
    QString clientKey(const QString &id) const;
    // The peer address, or for a socket still dialling the address dialled.
    QString describe(QWebSocket *socket) const;

    AppEnv *m_env;
    LogicService *m_logic;
    Options m_options;
    WebSocketIOHandler m_handler;
    WebSocketTaskBuilder m_builder;
    QMap<QString, ReconnectInfo> m_reconnect;
    QTimer m_reconnectTimer;
    QMutex m_queueLock;
    QList<Sync> m_queue;
    BatchWindow m_batchTimer;
    MasterAnswers m_answers;
    QWebSocketServer *m_server = nullptr;
    WebSocketBeacon *m_beacon = nullptr;
    QMap<QString, PeerInfo> m_peers;
    // The peers in election order (see electMaster): the first one is the best candidate.
    using Rank = std::tuple<int, qint32, QString>;
    static Rank rankOf(qint32 terminalUserId, const QString &id);
    std::set<Rank> m_ranking;
    struct Pending
    {
        QString host;
        quint16 port = 0; // the port dialled (outgoing sockets)
        bool incoming = true;
        quint64 order = 0; // opening order
        bool announced = false; // dialled because of an announcement
        QStringList told = {}; // the links this terminal's handshake named (outgoing sockets)
    };
    quint64 m_openings = 0;
    QHash<QWebSocket *, Pending> m_pending;
    // Announcements waiting for their dial, oldest first (ms of m_clock), and whether a turn
    // for them is due.
    struct HeldAnnouncement
    {
        QString host;
        quint16 port = 0;
        qint64 sinceMs = 0;
    };
    QList<HeldAnnouncement> m_held;
    bool m_heldTurnDue = false;
    // The announced dials begun in the current one-second window, by address; the drops not yet
    // told of, and when they were last told.
    QElapsedTimer m_clock;
    qint64 m_dialWindowMs = 0;
    int m_windowDials = 0;
    QHash<QString, int> m_windowDialsBySource;
    int m_droppedAnnouncements = 0;
    qint64 m_dropToldMs = -1;
    QMap<QString, ClientInfo> m_clients;
    // Sockets past the unsent-bytes cap, aborted on the next turn of the event loop.
    QSet<QWebSocket *> m_dropping;
    // A hand-back of the heaps' free memory is queued, after a message of megabytes.
    bool m_giveBackQueued = false;
    // The device rows of the clients, by the same id, refreshed by their signs of life.
    QHash<QString, LocalDevice> m_clientDevices;
    QString m_ownId;
    qint32 m_localTerminalUserId = -1;
    bool m_master = true;
    QString m_masterId;
    QTimer m_pingTimer;
    QTimer m_announceTimer;
    // Started by a change of the peers, which tellLinks tells them of when it runs out.
    QTimer m_linksTimer;
    quint16 m_port = 0;
    // The socket the response being handled arrived on, its "from" and its "master" (see
    // MasterAnswers).
    QWebSocket *m_responseSocket = nullptr;
    QString m_responseFrom;
    QJsonValue m_responseJournalled;
    QMetaObject::Connection m_journal;

    struct SentBatch
    {
        quint64 number = 0;
        QString requestId;
        // Its journal rows, oldest first: the bounds may have cut the oldest off.
        QList<Sync> rows;
        // Its text as sent again (with the catch-up mark), counted high when cut short.
        qint64 bytes = 0;
    };
    struct PeerMark
    {
        // Batches numbered up to this reached the peer.
        quint64 reached = 0;
        // The peer has not confirmed the journal rows sent at its first link; a pong carrying
        // windowMark or more does (0: not sent yet).
        bool awaitingWindow = true;
        quint64 windowMark = 0;
        bool windowReading = false;
        qint64 linkedMs = 0;
        // The database the peer named at its last link.
        QString database;
        // Its database is new: the rows taken from it go back with the journal window.
        bool returnTaken = false;
    };
    // The number of the latest batch (a journal window sent takes a number too).
    quint64 m_batchNumber = 0;
    // Batches some known peer has not confirmed, oldest first, and their rows and bytes.
    QList<SentBatch> m_unconfirmed;
    qint64 m_unconfirmedRows = 0;
    qint64 m_unconfirmedBytes = 0;
    // The newest batch dropped or cut short by the bounds before every peer confirmed it.
    quint64 m_droppedBatch = 0;
    QHash<QString, PeerMark> m_marks;
    TakenRows m_taken;
};
