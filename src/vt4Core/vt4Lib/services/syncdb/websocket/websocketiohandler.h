#pragma once

#include "services/syncdb/shared/entitiesupdater.h"
#include "services/syncdb/shared/tablesupdater.h"
#include "services/syncdb/websocket/websockettaskbuilder.h"
#include "shared/flowresult.h"

#include <QFuture>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QObject>
#include <QPromise>
#include <QQueue>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class AppEnv;
class LogicService;

// Understands the messages terminals and waiter clients exchange: drops malformed messages
// and echoes of this terminal's own traffic, serves "initDB" (from the loader's fixed table
// map only), "sync" (through the entities updater, answered after the write) and "runFlow"
// (only flows of a fixed allow-list, through the runFlow signal), reports every response, and
// loads the tables of an "initDB" answer. It never writes to a socket: answers leave through
// sendJson, which the transport delivers. Main thread. An "initDB" answer is loaded only when
// it answers a request the transport sent and still waits for (awaitInitDb); the config
// rows a terminal never serves are never loaded from one.
//
// Peer messages are untrusted: a message over kMaxMessageBytes, one that is not a JSON object,
// or one whose keys have the wrong JSON types is dropped with a log line naming the sender
// and the reason (never the content). A request id seen recently (kRememberedRequests) is
// neither applied nor run again: it gets the first outcome. A "sync" request marked as
// catch-up (WebSocketTaskBuilder::markCatchUp) is applied as rows sent again.
//
// A "sync" answer of "ok" carries "master" (WebSocketTaskBuilder::journalledKey()): true when
// this terminal journalled the batch's rows for the cloud, as only the master does. Its sender
// counts them sent on that word alone; older terminals leave the key out.
//
// A waiter's "sync" request (Origin::Waiter) hands its changes over: the waiter counts them
// sent on "ok". Its rows are journalled here as this terminal's own, with the records they
// change (EntitiesUpdater::Journal::Own), before the answer, master or not, and never passed
// on through needBackSync: they leave in this terminal's own batches and exchanges with the
// cloud. A journal that cannot be written answers "error", and the waiter keeps its rows.
//
// So a waiter's request is never answered "ok" for rows left unwritten: one this terminal
// cannot take as it stands is answered "error" at once, nothing of it written, with
// "error_message" for the waiter's user and "error_description" naming the fault. Such are a
// request that names itself (its "type", "cmd", "request_id" and "from" are texts) but whose
// other keys have the wrong types (a terminal's is dropped); a "sync" request with a row past
// MessageBounds::kMaxRowBytes; and one with a row that EntitiesUpdater::refusalOf() refuses (a
// table not synchronised, no uuid, an impossible time, a field of the wrong type). An "error"
// answer to a "sync" request of this end is logged with its texts. The transport tells which
// waiter a message is from by its link, and names it in "from" (see WebSocketPeer). Every
// answer says the kind of sender it is owed to (sendJson's `addressee`, the request's Origin):
// a waiter may bear the name of a terminal, and its answers must not go to that terminal.
class WebSocketIOHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxMessageBytes = 16 * 1024 * 1024;
    static constexpr int kRememberedRequests = 4096;

    // Who sent a message: a terminal of the point, or a waiter linked to this terminal.
    enum class Origin { Terminal, Waiter };
    Q_ENUM(Origin)

    WebSocketIOHandler(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    // Drops the batches still queued first, silently: nothing reaches the owner while it and
    // this handler are being taken apart.
    ~WebSocketIOHandler() override;

    // The largest message accepted (kMaxMessageBytes unless set); a waiter's link takes whole
    // tables in one initDB answer.
    void setMaxMessageBytes(qsizetype bytes) { m_maxMessageBytes = bytes; }

    // Turns the relay of the rows of "sync" requests on (true) or off (false): the rows of the
    // batches applied meanwhile are journalled for the cloud (needBackSync), or not.
    void setHttpSyncEnabled(bool enabled);

    // The flows another terminal or a waiter may ask this one to run (empty in the waiter
    // edition). Login, shift, cash, report, print, database and selection flows never are.
    bool isRemoteFlowAllowed(const QString &flowName) const;

    // The transport sent an "initDB" request with this id on its link: its answer is loaded.
    // An "initDB" answer for an id not awaited (or awaited no more) is dropped with a log line;
    // an answer ends the wait. The transport forgets every wait when its link goes.
    void awaitInitDb(const QString &requestId);
    void forgetAwaited();

    // Drops the "sync" batches received and not yet applied: they are never answered (their
    // sender is gone or going) and not remembered, so the same request sent again is applied.
    // A batch being applied finishes and is answered as usual.
    void abandonQueued();

    // True when a request with this id was served recently (the transport relays it no more).
    bool isKnownRequest(const QString &requestId) const { return m_outcomes.contains(requestId); }

    EntitiesUpdater &entitiesUpdater() { return m_updater; }
    const TablesUpdater &tablesUpdater() const { return m_tables; }

    // A message's JSON, parsed once however large, and the UTF-8 size of its text.
    static QJsonDocument parse(const QString &message, qint64 *textBytes, QJsonParseError *error);

public Q_SLOTS:
    void onInitDbRequested(const QJsonObject &payload);
    void onInitDbResponse(const QJsonObject &payload);
    void onSyncRequested(const QJsonObject &payload);
    void onRunFlowRequested(const QJsonObject &obj);
    // Parses and dispatches one message; `sender` names the connection in log lines, `origin`
    // says who is on it. The returned future is always finished.
    QFuture<void> handleIncoming(const QString &message, const QString &sender = QString(),
                                 Origin origin = Origin::Terminal);
    // The same for a message parsed already (parse()): `object` is its JSON object and
    // `textBytes` the UTF-8 size of its text (not above the largest message accepted).
    QFuture<void> handleMessage(const QJsonObject &object, qint64 textBytes, const QString &sender = QString(),
                                Origin origin = Origin::Terminal);

Q_SIGNALS:
    void sendBroadcast(QJsonObject obj);
    // An answer for `to`, a sender of the kind `addressee`.
    void sendJson(QJsonObject obj, QString to, WebSocketIOHandler::Origin addressee);
    void updateEnvEntity(QString table);
    void firstSyncFinished();
    void syncFinished();
    void tableSynced(QString table);
    void tableSyncing(QString text);
    void needBackSync(QJsonObject body);
    void initDbRequested(QJsonObject payload);
    void initDbResponse(QJsonObject payload);
    void syncRequested(QJsonObject obj);
    void responseReceived(QString requestId, bool ok);
    void runFlow(QString flowName, QJsonObject args, QSharedPointer<QPromise<FlowResult>> promis);
    void proccessFlow(QJsonObject obj);
    void flowResult(QJsonObject obj);

private:
    // Loads an "initDB" answer; `ok` is the answer's status.
    void loadTables(const QJsonObject &payload, bool ok);
    // Sends the response once `outcome` is known, to `to` of the kind `addressee`.
    void answerWhenDone(const QFuture<QJsonObject> &outcome, const QString &to, Origin addressee);
    void remember(const QString &requestId, const QFuture<QJsonObject> &outcome);
    // Forgets `requestId` while it still stands for `outcome`.
    void forget(const QString &requestId, const QFuture<QJsonObject> &outcome);
    // The duplicate of a remembered request, sent by `to` of the kind m_origin: answered with
    // the first outcome.
    bool answerDuplicate(const QString &requestId, const QString &to);
    void drop(const QString &sender, const char *reason, const QString &id = QString());
    // Answers the request "error" with the reason's texts, logged with `reason` and the sender.
    void refuse(const QJsonObject &request, const QString &sender, const QString &reason, const QString &message,
                const QString &description);

    AppEnv *m_env;
    WebSocketTaskBuilder m_builder;
    EntitiesUpdater m_updater;
    TablesUpdater m_tables;
    bool m_firstSync = true;
    qsizetype m_maxMessageBytes = kMaxMessageBytes;
    bool m_httpSync = false;
    QSet<QString> m_awaitedInitDb;
    // The origin of the message handleIncoming is dispatching (the request slots are reached
    // from there at once): its answers go to that kind of sender.
    Origin m_origin = Origin::Terminal;
    // The UTF-8 size of that message, and its sender as the log lines name it.
    qint64 m_textBytes = 0;
    QString m_sender;

    // Recent request ids and the response each got (or will get).
    QHash<QString, QFuture<QJsonObject>> m_outcomes;
    QQueue<QString> m_outcomeOrder;
};
