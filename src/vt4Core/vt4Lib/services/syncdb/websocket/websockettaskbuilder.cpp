/*
 * Turns commands into the JSON objects that websocket peers exchange. Request builders start from
 * envelope(), which sets the type, the id and the sender, then add a "cmd" and whatever that
 * command carries. The overloads that take a ready request add only their own keys, so a caller
 * can supply an envelope made elsewhere. Journal rows pass through requestBody() both for the
 * batch and for the size estimate, which keeps the two in step. Nothing is sent here: the objects
 * are returned to the caller.
 */
#include "services/syncdb/websocket/websockettaskbuilder.h"

#include "entities/sync.h"
#include "services/syncdb/websocket/peeridentity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QUuid>

// The environment is kept as a plain pointer and read on each build, so it has to outlive the
// builder.
WebSocketTaskBuilder::WebSocketTaskBuilder(AppEnv *env) : m_env(env)
{
    // initDB() sends the names in this order; a table left out here is not asked for by that
    // request.
    m_tables = {
        "config", "user_general", "client", "shift", "shift_amount", "shift_transaction", "finance_category",
        "menu_category", "menu", "department", "discount", "discount_step", "order", "receipt", "order_status",
        "receipt_item", "receipt_fiscal", "payment_type", "receipt_payment", "hall", "table", "barcode",
        "legal_entity", "recipe_change", "recipe_change_to", "recipe_change_to_size", "recipe_size", "recipe_item",
        "recipe", "nomenclature", "receipt_item_recipe_change", "recipe_change_group", "recipe_change_group_rule",
        "tap", "keg", "keg_action", "warehouse_writeoff_reason",
    };
}

QJsonObject WebSocketTaskBuilder::envelope() const
{
    QJsonObject request;
    request.insert(QStringLiteral("type"), QStringLiteral("request"));
    // getResponse() writes back the id it is given, so an answer can be paired with its request.
    request.insert(QStringLiteral("request_id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    request.insert(QStringLiteral("from"), PeerIdentity::messageId(m_env));
    return request;
}

QJsonObject WebSocketTaskBuilder::initTask()
{
    return initDB(envelope());
}

// Works on its own copy of the request. A "cmd" or "payload" already in it is replaced, other keys
// stay.
QJsonObject WebSocketTaskBuilder::initDB(QJsonObject request) const
{
    request.insert(QStringLiteral("cmd"), QStringLiteral("initDB"));
    request.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("tables"), QJsonArray::fromStringList(m_tables)}});
    return request;
}

QJsonObject WebSocketTaskBuilder::runFlowTask(const QString &flowName, const QJsonObject &args)
{
    return runFlow(envelope(), flowName, args);
}

QJsonObject WebSocketTaskBuilder::runFlow(QJsonObject request, const QString &flowName, const QJsonObject &args) const
{
    request.insert(QStringLiteral("cmd"), QStringLiteral("runFlow"));
    request.insert(QStringLiteral("flow_name"), flowName);
    request.insert(QStringLiteral("args"), args);
    return request;
}

QJsonObject WebSocketTaskBuilder::heartBeatTask()
{
    QJsonObject request = envelope();
    request.insert(QStringLiteral("cmd"), QStringLiteral("heartbeat"));
    return request;
}

QJsonObject WebSocketTaskBuilder::syncTask(const QJsonObject &data)
{
    QJsonObject request = envelope();
    request.insert(QStringLiteral("cmd"), QStringLiteral("sync"));
    // The rows sit two levels down: "payload" holds "data", and "data" holds one array per table
    // name.
    request.insert(QStringLiteral("payload"), QJsonObject{{QStringLiteral("data"), data}});
    return request;
}

namespace {

// Replaces an "updated_by" the body may already hold. The row itself is left as it was.
QJsonObject requestBody(const Sync &row)
{
    QJsonObject body = row.body;
    body.insert(QStringLiteral("updated_by"), row.updated_by);
    return body;
}

} // namespace

// Rows of one table keep their order, tables come out sorted by name. Rows A (order), B (menu), C
// (order) give {"menu":[B],"order":[A,C]}, while `uuids` gets A, B, C. The list is appended to,
// not cleared, and may be null.
QJsonObject WebSocketTaskBuilder::syncTask(const QList<Sync> &rows, QList<QString> *uuids)
{
    QMap<QString, QJsonArray> tables;
    for (const Sync &row : rows) {
        tables[row.name].append(requestBody(row));
        if (uuids)
            uuids->append(row.uuid);
    }
    QJsonObject data;
    for (auto it = tables.constBegin(); it != tables.constEnd(); ++it)
        data.insert(it.key(), it.value());
    return syncTask(data);
}

QString WebSocketTaskBuilder::catchUpKey()
{
    return QStringLiteral("catch_up");
}

void WebSocketTaskBuilder::markCatchUp(QJsonObject *request)
{
    request->insert(catchUpKey(), true);
}

bool WebSocketTaskBuilder::isCatchUp(const QJsonObject &request)
{
    // A missing key or a value that is not a bool reads as false, so an unmarked request is an
    // ordinary one.
    return request.value(catchUpKey()).toBool();
}

QString WebSocketTaskBuilder::journalledKey()
{
    return QStringLiteral("master");
}

// For the 8 bytes of catch_up this gives 16: two quotes, a colon, the four letters of true and a
// comma make up the other 8.
qint64 WebSocketTaskBuilder::catchUpMarkBytes()
{
    // "key":true and a comma.
    return catchUpKey().toUtf8().size() + 8;
}

qint64 WebSocketTaskBuilder::rowBytes(const Sync &row)
{
    // Counts UTF-8 bytes, not characters. The table name, the array brackets and the envelope are
    // not included.
    return QJsonDocument(requestBody(row)).toJson(QJsonDocument::Compact).size() + 1;
}

// Does not start from envelope(), because the id has to be that of the request being answered and
// not a new one.
QJsonObject WebSocketTaskBuilder::getResponse(const QString &cmd, const QString &to, const QString &requestId,
                                              const QJsonObject &payload, bool ok, const QString &errorDescription,
                                              const QString &errorMessage) const
{
    QJsonObject response;
    response.insert(QStringLiteral("type"), QStringLiteral("response"));
    response.insert(QStringLiteral("cmd"), cmd);
    response.insert(QStringLiteral("request_id"), requestId);
    response.insert(QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("error"));
    response.insert(QStringLiteral("to"), to);
    response.insert(QStringLiteral("from"), PeerIdentity::messageId(m_env));
    if (ok) {
        if (!payload.isEmpty())
            response.insert(QStringLiteral("payload"), payload);
    } else {
        response.insert(QStringLiteral("error_description"), errorDescription);
        response.insert(QStringLiteral("error_message"), errorMessage);
    }
    return response;
}
