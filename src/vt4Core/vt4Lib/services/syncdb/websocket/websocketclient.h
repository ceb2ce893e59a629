#pragma once

#include "entities/sync.h"
#include "services/syncdb/ilocalsyncdbservice.h"
#include "services/syncdb/shared/batchwindow.h"
#include "services/syncdb/websocket/websocketiohandler.h"
#include "services/syncdb/websocket/websockettaskbuilder.h"

#include <QAbstractSocket>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <QWebSocket>

class AppEnv;
class LogicService;

// The waiter device's link to its terminal ("waiter-config" host_ip and port): a handshake in
// the role "client" on every connection, heartbeats, initDB on request followed by a catch-up
// of unsynced journal rows, sync batches of local changes (BatchWindow; rows marked synced on
// the terminal's "ok"), and flow requests. Everything received goes to the message router.
//
// The terminal refuses a request whole when it cannot take one of its rows: the rows of a
// refused request of several go again, a request each, so the others are taken and only the
// refused one stays unsynced, not blocking every catch-up that carries it.
//
// A batch is remembered as pending only once it was sent, and every pending batch is forgotten
// when the link drops: its rows stay unsynced and leave with the next catch-up. Binary frames
// are gzip and inflate only up to the message cap. Every message goes in one frame, and many
// rows as several requests (see MessageBounds). Main thread.
class WebSocketClient : public ILocalSyncDbService
{
    Q_OBJECT
public:
    // Timers and caps; the defaults are the production values.
    struct Options
    {
        int heartbeatIntervalMs = 5000;
        int reconnectIntervalMs = 5000;
        int connectTimeoutMs = 10000;
        int debounceIntervalMs = 1500;
        int catchUpLimit = 500;
        // Whole tables arrive in one initDB answer.
        qsizetype maxMessageBytes = 256 * 1024 * 1024;
    };

    WebSocketClient(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    WebSocketClient(AppEnv *env, LogicService *logic, const Options &options, QObject *parent = nullptr);
    ~WebSocketClient() override;

    bool isConnect() const override;
    int pendingSyncRequests() const { return int(m_pendingSyncs.size()); }
    WebSocketIOHandler &handler() { return m_handler; }

    // Asks the terminal for its tables.
    void initDb();
    // Asks the terminal to run a flow; returns the request id its answer (flowResult) carries,
    // or an empty text when nothing was sent.
    QString runFlow(const QString &flowName, const QJsonObject &args);
    void dispatchSync(const QJsonObject &obj);
    // Sends one message now; false when the link is down (the message is dropped).
    bool sendJson(const QJsonObject &obj, const QString &to = QString());

public Q_SLOTS:
    void run() override;
    void stop() override;

    void publish(QList<Sync> syncs);
    void debouncePublish();
    void isSynced(QString requestId, bool ok);
    void clearPendingSyncRequests();
    void syncNotSyncking();
    void onConnected();
    void onDisconnected();
    void tryConnect();
    void heartbeatTimeout();
    void onConnectionTimeout();
    void onBinaryMessageReceived(const QByteArray &data);

Q_SIGNALS:
    void connectionError(QString title, QString message);

private:
    void onSocketError(QAbstractSocket::SocketError error);
    void onTextMessageReceived(const QString &message);
    // Sends a sync request for these rows and remembers them when it left.
    void sendRows(const QList<Sync> &rows);

    Options m_options;
    WebSocketIOHandler m_handler;
    WebSocketTaskBuilder m_builder;
    QMutex m_pendingLock;
    QList<Sync> m_pending;
    BatchWindow m_debounceTimer;
    // request id -> the rows it carries
    QHash<QString, QList<Sync>> m_pendingSyncs;
    QWebSocket m_socket;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    QTimer m_connectTimeoutTimer;
    bool m_stopping = false;
    // The close code and reason of the current link's closing handshake; -1 before one.
    int m_closeCode = -1;
    QString m_closeReason;
};
