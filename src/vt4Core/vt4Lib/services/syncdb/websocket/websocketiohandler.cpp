/*
 * Turns the JSON messages of sync peers into table reads, database writes and flow runs, and sends
 * the answers back. A message is size-checked, parsed and type-checked, then dispatched by its
 * type and cmd through signals that the handler connects to its own slots. The origin, sender and
 * byte size of the current message sit in members only while it is dispatched, so work that ends
 * later must capture what it needs. Sync and flow requests leave a future of their response under
 * the request id, and a repeated request is answered from it instead of running twice. A table
 * load is accepted only when its id was registered beforehand.
 */
#include "services/syncdb/websocket/websocketiohandler.h"

#include "appenv.h"
#include "flows/remoteflows.h"
#include "services/syncdb/websocket/messagebounds.h"
#include "services/syncdb/websocket/peeridentity.h"
#include "shared/appexception.h"
#include "kktPrintingShared/futurechain.h"
#include "shared/logger.h"
#include "shared/logtext.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <source_location>

namespace {

// The default argument is evaluated at the call site, so the logged line is the caller's, not one
// inside this helper. The function name is passed by hand, which lets onInitDbResponse appear in
// the log for work done in loadTables.
void logIo(int level, const char *function, const QString &message,
           std::source_location where = std::source_location::current())
{
    Logger::debugInfo(message, "websocketiohandler.cpp", function, int(where.line()), level);
}

// Keys of the `config` table that stay on their terminal (credentials and service links).
bool isPrivateConfigKey(const QString &key)
{
    return key == QLatin1String("mqtt-config") || key == QLatin1String("remote-control-config")
        || key == QLatin1String("ru-marking-config");
}

// The keys a receiver reads must have the JSON types it reads them as.
bool wellTyped(const QJsonObject &message)
{
    // A missing key passes and later reads as an empty string; only a present key of another type
    // fails. So {"cmd": 5} is rejected here, while a message with no cmd is accepted and matches
    // no branch of the dispatch.
    for (const char *key : {"type", "cmd", "from", "to", "request_id", "status", "flow_name", "error_message",
                            "error_description"}) {
        const QJsonValue v = message.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isString())
            return false;
    }
    for (const char *key : {"payload", "args"}) {
        const QJsonValue v = message.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isObject())
            return false;
    }
    const QJsonValue catchUp = message.value(WebSocketTaskBuilder::catchUpKey());
    if (!catchUp.isUndefined() && !catchUp.isBool())
        return false;
    const QJsonObject payload = message.value(QLatin1String("payload")).toObject();
    const QString cmd = message.value(QLatin1String("cmd")).toString();
    const QString type = message.value(QLatin1String("type")).toString();
    // For a sync request "data" is mandatory: an absent value is not an object and fails. Below
    // it, each table must be an array of objects, so {"t": [{}, 5]} fails on the 5 before any row
    // reaches the updater.
    if (type == QLatin1String("request") && cmd == QLatin1String("sync")) {
        if (!payload.value(QLatin1String("data")).isObject())
            return false;
        const QJsonObject data = payload.value(QLatin1String("data")).toObject();
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            if (!it.value().isArray())
                return false;
            for (const QJsonValue &row : it.value().toArray()) {
                if (!row.isObject())
                    return false;
            }
        }
    }
    if (type == QLatin1String("request") && cmd == QLatin1String("initDB")) {
        // "tables" may be absent, and toArray() then gives an empty list, so the request is
        // answered with an empty result.
        const QJsonValue tables = payload.value(QLatin1String("tables"));
        if (!tables.isUndefined() && !tables.isArray())
            return false;
        for (const QJsonValue &t : tables.toArray()) {
            if (!t.isString())
                return false;
        }
    }
    return true;
}

} // namespace

// Signals are wired to slots of the same object. Emitted on the handler's own thread, such a slot
// runs inside the emit, and handleMessage relies on this: the members it sets for a message are
// restored as soon as the emit returns.
WebSocketIOHandler::WebSocketIOHandler(AppEnv *env, LogicService *logic, QObject *parent)
    : QObject(parent), m_env(env), m_builder(env), m_updater(env, logic)
{
    connect(this, &WebSocketIOHandler::initDbRequested, this, &WebSocketIOHandler::onInitDbRequested);
    connect(this, &WebSocketIOHandler::syncRequested, this, &WebSocketIOHandler::onSyncRequested);
    connect(this, &WebSocketIOHandler::proccessFlow, this, &WebSocketIOHandler::onRunFlowRequested);
    connect(&m_updater, &EntitiesUpdater::updateEnvEntity, this, &WebSocketIOHandler::updateEnvEntity);
}

WebSocketIOHandler::~WebSocketIOHandler()
{
    // The queued batches end now, while every member still lives; their ends must not answer
    // through an owner whose members are already gone.
    blockSignals(true);
    abandonQueued();
}

// Ends the queued batches unapplied. The continuation in onSyncRequested then sees a future that
// is cancelled or has no result, forgets the request id and sends no answer.
void WebSocketIOHandler::abandonQueued()
{
    m_updater.discardQueued();
}

bool WebSocketIOHandler::isRemoteFlowAllowed(const QString &flowName) const
{
    // With this application name no flow is run on request, whatever the list says.
    if (m_env->shortAppName.get() == QLatin1String("wt"))
        return false;
    // The core checks the same list again before it builds the flow.
    return RemoteFlows::isAllowed(flowName);
}

// The flag is read when a write ends, not when its request arrives, so a change in between applies
// to batches already queued.
void WebSocketIOHandler::setHttpSyncEnabled(bool enabled)
{
    m_httpSync = enabled;
}

void WebSocketIOHandler::drop(const QString &sender, const char *reason, const QString &id)
{
    QString line = QStringLiteral("[SYNCDB] op=incoming status=dropped from=") + LogText::quoted(sender);
    if (!id.isEmpty())
        line += QStringLiteral(" id=") + LogText::quoted(id);
    logIo(2, "handleIncoming", line + QStringLiteral(" reason=") + QLatin1String(reason));
}

void WebSocketIOHandler::awaitInitDb(const QString &requestId)
{
    // An empty id is not stored, so an initDB answer without a request id can never match and is
    // dropped.
    if (!requestId.isEmpty())
        m_awaitedInitDb.insert(requestId);
}

// After this, an answer to an earlier initDB request counts as unsolicited and writes nothing.
void WebSocketIOHandler::forgetAwaited()
{
    m_awaitedInitDb.clear();
}

// Answers with an error and logs the same reason. It sends through m_origin, so it must be called
// while the message is still being dispatched. `message` is the translated text, `description` the
// technical detail, and getResponse takes them in the reverse order.
void WebSocketIOHandler::refuse(const QJsonObject &request, const QString &sender, const QString &reason,
                                const QString &message, const QString &description)
{
    const QString cmd = request.value(QLatin1String("cmd")).toString();
    const QString from = request.value(QLatin1String("from")).toString();
    const QString requestId = request.value(QLatin1String("request_id")).toString();
    logIo(2, "refuse",
          QStringLiteral("[SYNCDB] op=") + LogText::quoted(cmd) + QStringLiteral(" status=refused reason=") + reason
              + QStringLiteral(" from=") + LogText::quoted(from) + QStringLiteral(" peer=") + LogText::quoted(sender)
              + QStringLiteral(" id=") + LogText::quoted(requestId) + QStringLiteral(" desc=") + LogText::quoted(description));
    Q_EMIT sendJson(m_builder.getResponse(cmd, from, requestId, {}, false, description, message), from, m_origin);
}

// Also reports the UTF-8 size, which differs from message.size(): one Cyrillic letter is one QChar
// but two bytes. The row size check in onSyncRequested works with this byte count.
QJsonDocument WebSocketIOHandler::parse(const QString &message, qint64 *textBytes, QJsonParseError *error)
{
    const QByteArray utf8 = message.toUtf8();
    *textBytes = utf8.size();
    return QJsonDocument::fromJson(utf8, error);
}

// The future returned is already finished on each path. It says nothing about whether a sync was
// written or a flow has run; that is told only by the response sent later.
QFuture<void> WebSocketIOHandler::handleIncoming(const QString &message, const QString &sender, Origin origin)
{
    // Checked before parsing, so an oversized text is neither converted to UTF-8 nor built into a
    // JSON tree.
    if (message.size() > m_maxMessageBytes) {
        drop(sender, "oversized");
        return QtFuture::makeReadyFuture();
    }
    QJsonParseError error;
    qint64 bytes = 0;
    const QJsonDocument document = parse(message, &bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        drop(sender, error.error != QJsonParseError::NoError ? "not-json" : "not-an-object");
        return QtFuture::makeReadyFuture();
    }
    return handleMessage(document.object(), bytes, sender, origin);
}

QFuture<void> WebSocketIOHandler::handleMessage(const QJsonObject &object, qint64 textBytes, const QString &sender,
                                                Origin origin)
{
    // Restores the previous origin on each return path. Slots run by the emits below read m_origin
    // directly, while continuations get a copy of it.
    const QScopedValueRollback<Origin> dispatching(m_origin, origin);
    if (!wellTyped(object)) {
        // A waiter keeps what it sent until it is answered: a request that names itself learns
        // why it is refused.
        const auto isText = [&object](const char *key) {
            const QJsonValue v = object.value(QLatin1String(key));
            return v.isString() && !v.toString().isEmpty();
        };
        // Only a waiter's request is answered, and only if cmd, request_id and from are non-empty
        // strings. With "request_id": 7 the waiter could not match the answer to its request, so
        // the message is dropped with a log line instead.
        if (origin == Origin::Waiter && object.value(QLatin1String("type")) == QLatin1String("request")
            && isText("cmd") && isText("request_id") && isText("from")) {
            refuse(object, sender, QStringLiteral("malformed"),
                   QCoreApplication::translate("WebSocketIOHandler", "Некорректный запрос"),
                   QStringLiteral("the request's keys have the wrong types"));
            return QtFuture::makeReadyFuture();
        }
        drop(sender, "wrong-types");
        return QtFuture::makeReadyFuture();
    }
    const QString from = object.value(QLatin1String("from")).toString();
    // A message carrying this terminal's own id ends here without a log line or an answer, so this
    // end does not apply or answer what it sent itself.
    if (PeerIdentity::sameTerminal(from, PeerIdentity::messageId(m_env)))
        return QtFuture::makeReadyFuture();

    const QString type = object.value(QLatin1String("type")).toString();
    const QString cmd = object.value(QLatin1String("cmd")).toString();
    if (type == QLatin1String("request")) {
        if (cmd == QLatin1String("initDB"))
            Q_EMIT initDbRequested(object);
        else if (cmd == QLatin1String("sync")) {
            // The byte count and the sender are valid only during the emit below. onSyncRequested
            // uses them for its checks and its refusals before it returns, and the queued write
            // does not read them.
            const QScopedValueRollback<qint64> size(m_textBytes, textBytes);
            const QScopedValueRollback<QString> named(m_sender, sender);
            Q_EMIT syncRequested(object);
        }
        else if (cmd == QLatin1String("runFlow"))
            Q_EMIT proccessFlow(object);
    } else if (type == QLatin1String("response")) {
        const QJsonObject payload = object.value(QLatin1String("payload")).toObject();
        const QString requestId = object.value(QLatin1String("request_id")).toString();
        // Any status other than "ok", including a missing one, counts as a failure.
        const bool ok = object.value(QLatin1String("status")).toString() == QLatin1String("ok");
        // Tables are written only as the answer to a request of this end that still waits.
        if (cmd == QLatin1String("initDB") && !m_awaitedInitDb.remove(requestId)) {
            // The id is removed from the set when it matches, so a second answer to the same
            // request also ends here.
            drop(sender, "unsolicited-answer", from);
            return QtFuture::makeReadyFuture();
        }
        // Emitted before any table is loaded, so listeners learn the outcome of the request ahead
        // of the table signals and syncFinished.
        Q_EMIT responseReceived(requestId, ok);
        if (cmd == QLatin1String("initDB")) {
            Q_EMIT initDbResponse(payload);
            // A failed answer is loaded as an empty object: no table changes and the first sync
            // stays open, but syncFinished is still emitted.
            loadTables(ok ? payload : QJsonObject(), ok);
        } else if (cmd == QLatin1String("sync")) {
            if (!ok) {
                logIo(2, "handleIncoming",
                      QStringLiteral("[SYNCDB] op=sync status=refused-by-peer from=") + LogText::quoted(from)
                          + QStringLiteral(" id=") + LogText::quoted(requestId) + QStringLiteral(" msg=")
                          + LogText::quoted(object.value(QLatin1String("error_message")).toString())
                          + QStringLiteral(" desc=")
                          + LogText::quoted(object.value(QLatin1String("error_description")).toString()));
            }
            Q_EMIT syncFinished();
        } else if (cmd == QLatin1String("runFlow")) {
            Q_EMIT flowResult(object);
        }
    }
    return QtFuture::makeReadyFuture();
}

// Keeps the future, not the finished response, so a repeat that arrives while the work is still
// running waits for the same result. Callers check answerDuplicate first. A request without an id
// is not kept and runs again when repeated.
void WebSocketIOHandler::remember(const QString &requestId, const QFuture<QJsonObject> &outcome)
{
    if (requestId.isEmpty())
        return;
    m_outcomes.insert(requestId, outcome);
    m_outcomeOrder.enqueue(requestId);
    // The oldest id goes first once the limit is passed. Its requester still gets an answer,
    // because answerWhenDone holds its own copy of the future.
    while (m_outcomeOrder.size() > kRememberedRequests)
        m_outcomes.remove(m_outcomeOrder.dequeue());
}

void WebSocketIOHandler::forget(const QString &requestId, const QFuture<QJsonObject> &outcome)
{
    const auto found = m_outcomes.find(requestId);
    // Compares the shared state behind the two futures. If the id was evicted and taken by a newer
    // request in the meantime, that newer entry stays.
    if (found != m_outcomes.end() && QFutureInterfaceBase::get(*found) == QFutureInterfaceBase::get(outcome))
        m_outcomes.erase(found);
}

// Returns true when the id is known, and the caller must then stop: the answer is sent now or when
// the first run ends. It goes to the repeat's own sender and origin.
bool WebSocketIOHandler::answerDuplicate(const QString &requestId, const QString &to)
{
    const auto found = m_outcomes.constFind(requestId);
    if (found == m_outcomes.constEnd())
        return false;
    answerWhenDone(*found, to, m_origin);
    return true;
}

// `addressee` is passed by value because m_origin has been restored by the time the continuation
// runs. A future that ends without a result sends nothing, which is how an abandoned batch stays
// unanswered.
void WebSocketIOHandler::answerWhenDone(const QFuture<QJsonObject> &outcome, const QString &to, Origin addressee)
{
    // The response was built for the first requester; a duplicate's may come from elsewhere.
    continueOn(this, outcome, [this, to, addressee](QFuture<QJsonObject> done) {
        if (done.isCanceled() || done.resultCount() == 0)
            return;
        QJsonObject response = done.result();
        response.insert(QStringLiteral("to"), to);
        Q_EMIT sendJson(response, to, addressee);
    });
}

// Builds one answer from all requested tables, or an error with no tables at all. If the second of
// two names is unknown, the rows already read from the first are discarded.
void WebSocketIOHandler::onInitDbRequested(const QJsonObject &request)
{
    const QString requestId = request.value(QLatin1String("request_id")).toString();
    const QString from = request.value(QLatin1String("from")).toString();
    const QJsonArray tables = request.value(QLatin1String("payload")).toObject().value(QLatin1String("tables")).toArray();
    QJsonObject result;
    for (const QJsonValue &value : tables) {
        const QString requested = value.toString();
        const QString local = m_tables.localTableName(requested);
        if (local.isEmpty()) {
            logIo(2, "onInitDbRequested",
                QStringLiteral("[SYNCDB] op=initDB status=error reason=unknown-table from=") + LogText::quoted(from));
            Q_EMIT sendJson(m_builder.getResponse(QStringLiteral("initDB"), from, requestId, {}, false,
                                                  QStringLiteral("unknown table"), QString()),
                            from, m_origin);
            return;
        }
        // `local` is one of the loader's constant names.
        QSqlQuery query(ThreadStorage::instance()->database());
        // Rows are read once from first to last, so the query need not cache a whole table while
        // the JSON array is being built.
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT * FROM `%1`").arg(local))) {
            logIo(3, "onInitDbRequested",
                QStringLiteral("[SYNCDB] op=initDB status=error table=") + local + QStringLiteral(" db-error=")
                    + query.lastError().text());
            Q_EMIT sendJson(m_builder.getResponse(QStringLiteral("initDB"), from, requestId, {}, false,
                                                  QStringLiteral("table not readable"), QString()),
                            from, m_origin);
            return;
        }
        const bool isConfig = local == QLatin1String("config");
        QJsonArray rows;
        while (query.next()) {
            const QSqlRecord record = query.record();
            QJsonObject row;
            for (int i = 0; i < record.count(); ++i) {
                const QVariant v = query.value(i);
                // SQL NULL is sent as JSON null, which lets the receiver tell it from an empty
                // text or a zero.
                row.insert(record.fieldName(i), v.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(v));
            }
            if (isConfig && isPrivateConfigKey(row.value(QLatin1String("key")).toString()))
                continue;
            rows.append(row);
        }
        // Stored under the name the peer asked with, not the local one, so the asker finds its
        // tables under its own names.
        result.insert(requested, rows);
    }
    Q_EMIT sendJson(m_builder.getResponse(QStringLiteral("initDB"), from, requestId, result, true, {}, {}), from,
                    m_origin);
}

// Loads the payload as a successful answer, without the check for an awaited id that handleMessage
// makes.
void WebSocketIOHandler::onInitDbResponse(const QJsonObject &payload)
{
    loadTables(payload, true);
}

// Loads the tables one by one, so a failure in one does not stop the rest. `ok` only decides
// whether this load may complete the first sync; syncFinished is emitted in any case.
void WebSocketIOHandler::loadTables(const QJsonObject &payload, bool ok)
{
    bool complete = ok;
    for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
        const QJsonArray rows = it.value().toArray();
        // An empty array, or a value that is not an array, leaves the local table as it is. The
        // payload's values are not type-checked earlier, so this covers both.
        if (rows.isEmpty())
            continue;
        const QString local = m_tables.localTableName(it.key());
        if (local.isEmpty()) {
            logIo(2, "onInitDbResponse", QStringLiteral("[SYNCDB] op=initDB status=skipped reason=unknown-table"));
            // An unknown table is passed over without clearing `complete`, so a peer that sends
            // extra tables does not hold up the first sync.
            continue;
        }
        QJsonArray loaded = rows;
        if (local == QLatin1String("config")) {
            // What a terminal never serves is never taken from an answer either.
            loaded = QJsonArray();
            for (const QJsonValue &row : rows) {
                if (!isPrivateConfigKey(row.toObject().value(QLatin1String("key")).toString()))
                    loaded.append(row);
            }
            if (loaded.size() != rows.size())
                logIo(2, "onInitDbResponse", QStringLiteral("[SYNCDB] op=initDB status=skipped reason=private-config rows=%1")
                                               .arg(rows.size() - loaded.size()));
            // Nothing is left but private rows, so the table is skipped before tableSyncing is
            // announced.
            if (loaded.isEmpty())
                continue;
        }
        Q_EMIT tableSyncing(it.key());
        try {
            m_tables.updateTable(it.key(), loaded);
            // Reached only if updateTable did not throw; after a failure, tableSyncing has no
            // matching tableSynced.
            Q_EMIT tableSynced(it.key());
        } catch (const AppException &) {
            complete = false; // logged by the loader; the other tables still load
        }
    }
    // Emitted at most once, after the first load in which no table failed. If one table of three
    // throws, the other two are kept, but the signal waits for a later load that succeeds.
    if (complete && m_firstSync) {
        m_firstSync = false;
        Q_EMIT firstSyncFinished();
    }
    Q_EMIT syncFinished();
}

// Checks a batch, queues its write and answers when the write has ended. The order matters: the
// repeat check comes first, refusals come before the id is remembered, and the id is remembered
// before the update starts.
void WebSocketIOHandler::onSyncRequested(const QJsonObject &request)
{
    const QString requestId = request.value(QLatin1String("request_id")).toString();
    const QString from = request.value(QLatin1String("from")).toString();
    if (answerDuplicate(requestId, from))
        return;
    const QJsonObject data = request.value(QLatin1String("payload")).toObject().value(QLatin1String("data")).toObject();
    // The waiter counts its rows sent on "ok": a request this terminal cannot take whole is
    // refused before anything of it is written.
    if (m_origin == Origin::Waiter) {
        // A refusal returns before remember(), so the same request sent again is checked afresh
        // rather than answered from the stored outcomes.
        if (const QString row = MessageBounds::oversizedRow(data, m_textBytes); !row.isEmpty()) {
            refuse(request, m_sender, QStringLiteral("row-size"),
                   QCoreApplication::translate("WebSocketIOHandler", "Слишком большое изменение"),
                   QStringLiteral("%1 is larger than %2 bytes").arg(row).arg(MessageBounds::kMaxRowBytes));
            return;
        }
        const EntitiesUpdater::Refusal refusal = EntitiesUpdater::refusalOf(data);
        if (!refusal.isNone()) {
            refuse(request, m_sender, refusal.reason, refusal.message, refusal.description);
            return;
        }
    }
    // Rows a peer sends again to catch up change only what is older here.
    const EntitiesUpdater::Arrival arrival = WebSocketTaskBuilder::isCatchUp(request) ? EntitiesUpdater::Arrival::Repeat
                                                                                      : EntitiesUpdater::Arrival::Live;
    // The waiter counts its rows sent on "ok": this terminal keeps them from then on.
    const bool handedOver = m_origin == Origin::Waiter;
    const EntitiesUpdater::Journal journal = handedOver ? EntitiesUpdater::Journal::Own
                                                        : EntitiesUpdater::Journal::Received;
    // Copied so that the continuation builds its response from its own builder.
    const WebSocketTaskBuilder builder = m_builder;
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    promise->start();
    const QFuture<QJsonObject> outcome = promise->future();
    // Registered before the write is queued, so a repeat that arrives during the write joins this
    // outcome and the rows are not applied twice.
    remember(requestId, outcome);
    // Acknowledged after the write: "error" keeps the rows unsent at the sender.
    continueOn(this, m_updater.update(data, arrival, journal),
               [this, promise, builder, from, requestId, handedOver](QFuture<QJsonObject> written) {
        bool journalled = false;
        QString failure;
        try {
            written.waitForFinished();
            if (written.isCanceled() || written.resultCount() == 0) {
                // Dropped unapplied (abandonQueued): no answer, and a repeat is applied.
                forget(requestId, promise->future());
                // Finished without a result, so answerWhenDone stays silent.
                promise->finish();
                return;
            }
            // Journalled and answered together: the answer says what was done with these rows. A
            // waiter's are this terminal's own now, which the master's exchange uploads.
            journalled = m_httpSync;
            // Only rows from other origins are passed on through this signal. For a waiter's batch
            // the response can still say journalled, but the signal is not emitted.
            if (journalled && !handedOver)
                Q_EMIT needBackSync(written.result());
        } catch (const AppException &e) {
            // Falls back to the message so that `failure` has a text where the description is
            // empty: an empty `failure` means success in the lines below.
            failure = e.description().isEmpty() ? e.message() : e.description();
        } catch (...) {
            failure = QStringLiteral("not applied");
        }
        QJsonObject response = builder.getResponse(QStringLiteral("sync"), from, requestId, {}, failure.isEmpty(), failure,
                                                   failure.isEmpty() ? QString() : QStringLiteral("Ошибка синхронизации"));
        // Only a successful answer carries this key; an error says nothing about journalling.
        if (failure.isEmpty())
            response.insert(WebSocketTaskBuilder::journalledKey(), journalled);
        promise->addResult(response);
        promise->finish();
    });
    // The first requester is answered through the same path as a repeat. If the write has already
    // ended, the continuation still gets the finished outcome.
    answerWhenDone(outcome, from, m_origin);
}

// Uses two promises: `answer` holds the JSON response kept for repeats, and `promise` is handed to
// whoever runs the flow. The continuation between them turns a result, an exception or a
// cancellation into exactly one response.
void WebSocketIOHandler::onRunFlowRequested(const QJsonObject &request)
{
    const QString requestId = request.value(QLatin1String("request_id")).toString();
    const QString from = request.value(QLatin1String("from")).toString();
    const QString flowName = request.value(QLatin1String("flow_name")).toString();
    if (answerDuplicate(requestId, from))
        return;
    const WebSocketTaskBuilder builder = m_builder;
    auto answer = std::make_shared<QPromise<QJsonObject>>();
    answer->start();
    const QFuture<QJsonObject> outcome = answer->future();
    remember(requestId, outcome);
    // Attached before the permission check, so a refusal leaves by the same route as a result. The
    // refusal is also remembered, and a repeat of the same id gets it again.
    answerWhenDone(outcome, from, m_origin);

    if (!isRemoteFlowAllowed(flowName)) {
        logIo(2, "onRunFlowRequested",
            QStringLiteral("[SYNCDB] op=runFlow status=refused name=") + LogText::quoted(flowName) + QStringLiteral(" from=")
                + LogText::quoted(from));
        answer->addResult(builder.getResponse(QStringLiteral("runFlow"), from, requestId, {}, false, QString(),
                                              QStringLiteral("Неизвестное действие")));
        answer->finish();
        return;
    }

    auto promise = QSharedPointer<QPromise<FlowResult>>::create();
    QFuture<FlowResult> future = promise->future();
    const auto respond = [answer, builder, from, requestId](bool ok, const QString &description, const QString &message) {
        answer->addResult(builder.getResponse(QStringLiteral("runFlow"), from, requestId, {}, ok, description, message));
        answer->finish();
    };
    // Attached before the flow is started, so even a flow that finishes inside the emit below is
    // answered.
    continueOn(this, future, [respond](QFuture<FlowResult> done) {
        try {
            // Rethrows what the flow failed with; a flow dropped unanswered is only cancelled.
            done.waitForFinished();
            if (done.isCanceled() || done.resultCount() == 0) {
                respond(false, QStringLiteral("not finished"), AppException().message());
                return;
            }
            const FlowResult result = done.result();
            // A flow can end normally and still report failure, so the status comes from the
            // result and not just from the absence of an exception.
            respond(!result.isFailure(), result.errorDescription(), result.errorMessage());
        } catch (const AppException &e) {
            respond(false, e.description(), e.message());
        } catch (...) {
            respond(false, QString(), AppException().message());
        }
    });
    promise->start();
    // The receiver must keep the shared promise until it has finished it. If the last reference
    // goes away earlier, Qt cancels the future and the requester is told "not finished".
    Q_EMIT runFlow(flowName, request.value(QLatin1String("args")).toObject(), promise);
}

#include "moc_websocketiohandler.cpp"
