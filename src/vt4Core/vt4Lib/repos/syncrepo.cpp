#include "syncrepo.h"

#include "entities/receipt.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptitem.h"
#include "entities/shift.h"
#include "shared/sqltransaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// NOT NULL columns: a null text is stored as the empty text.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

QSqlQuery execQuery(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {},
                    bool forwardOnly = false)
{
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    if (!query.prepare(sql))
        throw DBException(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DBException(query.lastError());
    return query;
}

// Writes `count` rows with one prepared statement executed once per row: binding many rows'
// values into one multi-row statement costs the SQL driver time quadratic in their number.
// The rows of one call are kept or dropped together.
template <typename Fill>
void insertEach(const QSqlDatabase &db, const QString &sql, qsizetype count, Fill fill)
{
    if (count == 0)
        return;
    auto writeAll = [&] {
        QSqlQuery query(db);
        if (!query.prepare(sql))
            throw DBException(query.lastError());
        for (qsizetype i = 0; i < count; ++i) {
            fill(i, query);
            if (!query.exec())
                throw DBException(query.lastError());
        }
    };
    if (count == 1) {
        writeAll();
        return;
    }
    // Joins a transaction the caller holds on this connection, or is its own.
    SqlTransaction transaction(db);
    writeAll();
    transaction.commit();
}

QFuture<void> voidOf(const QFuture<int> &future)
{
    return QFuture<void>(future);
}

} // namespace

SyncRepo::SyncRepo(QObject *parent)
    : QObject(parent)
{
}

QString SyncRepo::newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString SyncRepo::bodyText(const QJsonObject &body)
{
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void SyncRepo::insertOn(const QSqlDatabase &db, Table table, const QList<Sync> &rows)
{
    const QString sql = table == Table::Sync
        ? QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?)")
        : QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?)");
    insertEach(db, sql, rows.size(), [&rows](qsizetype i, QSqlQuery &query) {
        const Sync &row = rows.at(i);
        query.bindValue(0, text(row.uuid));
        query.bindValue(1, text(row.entity_uuid));
        query.bindValue(2, text(row.name));
        query.bindValue(3, bodyText(row.body));
        query.bindValue(4, row.is_sync ? 1 : 0);
        query.bindValue(5, qint32(row.updated_by));
        query.bindValue(6, qint64(row.updated_at));
    });
}

int SyncRepo::syncedOn(const QSqlDatabase &db, Table table, const QList<QString> &uuids)
{
    if (uuids.isEmpty())
        return 0;
    // The list travels as one bound JSON array, so no uuid can change the statement.
    const QString sql = table == Table::Sync
        ? QStringLiteral("UPDATE sync SET is_sync = 1 WHERE is_sync = 0 AND uuid IN (SELECT value FROM json_each(?))")
        : QStringLiteral("UPDATE http_sync SET is_sync = 1 WHERE is_sync = 0 AND uuid IN (SELECT value FROM json_each(?))");
    const QString list = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(uuids)).toJson(QJsonDocument::Compact));
    return qMax(0, execQuery(db, sql, {list}).numRowsAffected());
}

int SyncRepo::deleteOrderWithContentSyncsOn(const QSqlDatabase &db, const QString &orderUuid)
{
    // The order's content is found through its tables and, since the hard removal may have
    // deleted those rows already, through the links the journal bodies carry.
    static const QString sql = QStringLiteral(
        "WITH receipts(uuid) AS ("
        " SELECT uuid FROM receipt WHERE order_uuid = ?"
        " UNION SELECT entity_uuid FROM sync WHERE name = 'receipt'"
        " AND (CASE WHEN json_valid(body) THEN json_extract(body, '$.order_uuid') END) = ?"
        "), items(uuid) AS ("
        " SELECT uuid FROM receipt_item WHERE receipt_uuid IN (SELECT uuid FROM receipts)"
        " UNION SELECT entity_uuid FROM sync WHERE name = 'receipt_item'"
        " AND (CASE WHEN json_valid(body) THEN json_extract(body, '$.receipt_uuid') END) IN (SELECT uuid FROM receipts)"
        "), modifiers(uuid) AS ("
        " SELECT uuid FROM receipt_item_recipe_change WHERE receipt_item_uuid IN (SELECT uuid FROM items)"
        " UNION SELECT entity_uuid FROM sync WHERE name = 'receipt_item_recipe_change'"
        " AND (CASE WHEN json_valid(body) THEN json_extract(body, '$.receipt_item_uuid') END) IN (SELECT uuid FROM items)"
        ") "
        "DELETE FROM sync WHERE is_sync = 0 AND ("
        " (name = 'order' AND entity_uuid = ?)"
        " OR (name = 'receipt' AND entity_uuid IN (SELECT uuid FROM receipts))"
        " OR (name = 'receipt_item' AND entity_uuid IN (SELECT uuid FROM items))"
        " OR (name = 'receipt_item_recipe_change' AND entity_uuid IN (SELECT uuid FROM modifiers)))");
    return qMax(0, execQuery(db, sql, {orderUuid, orderUuid, orderUuid}).numRowsAffected());
}

QList<Sync> SyncRepo::unsyncOn(const QSqlDatabase &db, Table table, int limit)
{
    const QString sql = table == Table::Sync
        ? QStringLiteral("SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM sync"
                         " WHERE is_sync = 0 ORDER BY id LIMIT ?")
        : QStringLiteral("SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM http_sync"
                         " WHERE is_sync = 0 ORDER BY id LIMIT ?");
    QSqlQuery query = execQuery(db, sql, {limit}, true);
    QList<Sync> rows;
    while (query.next()) {
        Sync row;
        row.id = query.value(0).toULongLong();
        row.uuid = query.value(1).toString();
        row.entity_uuid = query.value(2).toString();
        row.name = query.value(3).toString();
        row.body = QJsonDocument::fromJson(query.value(4).toString().toUtf8()).object();
        row.updated_by = qint32(query.value(5).toLongLong());
        row.updated_at = query.value(6).toLongLong();
        rows.append(std::move(row));
    }
    return rows;
}

int SyncRepo::unsyncCountOn(const QSqlDatabase &db)
{
    QSqlQuery query = execQuery(db,
        QStringLiteral("SELECT (SELECT COUNT(*) FROM sync WHERE is_sync = 0) +"
                       " (SELECT COUNT(*) FROM http_sync WHERE is_sync = 0) AS count"),
        {}, true);
    return query.next() ? query.value(0).toInt() : 0;
}

int SyncRepo::pruneSyncOn(const QSqlDatabase &db, int keepSent)
{
    return qMax(0, execQuery(db,
        QStringLiteral("DELETE FROM sync WHERE is_sync = 1 AND id NOT IN"
                       " (SELECT id FROM sync WHERE is_sync = 1 ORDER BY id DESC LIMIT ?)"),
        {keepSent}).numRowsAffected());
}

int SyncRepo::pruneHttpSyncOn(const QSqlDatabase &db)
{
    return qMax(0, execQuery(db, QStringLiteral("DELETE FROM http_sync WHERE is_sync = 1")).numRowsAffected());
}

int SyncRepo::removeHttpEntityOn(const QSqlDatabase &db, const QString &entityUuid)
{
    QSqlQuery query = execQuery(db,
        QStringLiteral("DELETE FROM http_sync WHERE entity_uuid = ? RETURNING is_sync"), {entityUuid}, true);
    int unsent = 0;
    while (query.next()) {
        if (query.value(0).toInt() == 0)
            ++unsent;
    }
    return unsent;
}

void SyncRepo::insertOlderOn(const QSqlDatabase &db, const QString &name,
                             const QList<QPair<QString, QString>> &entityBodies)
{
    static const QString sql =
        QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES (?, ?, ?, ?, 0)");
    insertEach(db, sql, entityBodies.size(), [&](qsizetype i, QSqlQuery &query) {
        const auto &[entity, body] = entityBodies.at(i);
        query.bindValue(0, newUuid());
        query.bindValue(1, text(entity));
        query.bindValue(2, name);
        query.bindValue(3, body);
    });
}

QFuture<void> SyncRepo::insert(const QList<Sync> &rows)
{
    if (rows.isEmpty())
        return QtFuture::makeReadyFuture();
    return run([rows](const QSqlDatabase &db) { insertOn(db, Table::Sync, rows); });
}

QFuture<void> SyncRepo::insertHttpSync(const QList<Sync> &rows)
{
    if (rows.isEmpty())
        return QtFuture::makeReadyFuture();
    return run([rows](const QSqlDatabase &db) { insertOn(db, Table::HttpSync, rows); });
}

QFuture<int> SyncRepo::synced(const QList<QString> &uuids)
{
    if (uuids.isEmpty())
        return QtFuture::makeReadyFuture(0);
    return run([uuids](const QSqlDatabase &db) { return syncedOn(db, Table::Sync, uuids); });
}

QFuture<int> SyncRepo::httpSynced(const QList<QString> &uuids)
{
    if (uuids.isEmpty())
        return QtFuture::makeReadyFuture(0);
    return run([uuids](const QSqlDatabase &db) { return syncedOn(db, Table::HttpSync, uuids); });
}

QFuture<void> SyncRepo::deleteOrderWithContentSyncs(const QString &orderUuid)
{
    return voidOf(run([orderUuid](const QSqlDatabase &db) { return deleteOrderWithContentSyncsOn(db, orderUuid); }));
}

namespace {

template <typename Record>
QList<QPair<QString, QString>> wholeBodies(const QList<Record *> &records)
{
    QList<QPair<QString, QString>> bodies;
    bodies.reserve(records.size());
    for (const Record *record : records)
        bodies.append({record->uuid, SyncRepo::bodyText(record->toJson())});
    return bodies;
}

// The single older forms store the indented JSON.
template <typename Record>
QList<QPair<QString, QString>> indentedBody(const Record *record)
{
    return {{record->uuid, QString::fromUtf8(QJsonDocument(record->toJson()).toJson(QJsonDocument::Indented))}};
}

} // namespace

QFuture<void> SyncRepo::insertOlder(const QString &name, const QList<QPair<QString, QString>> &bodies)
{
    if (bodies.isEmpty())
        return QtFuture::makeReadyFuture();
    return run([name, bodies](const QSqlDatabase &db) { insertOlderOn(db, name, bodies); });
}

QFuture<void> SyncRepo::insertReceipt(const QList<Receipt *> &receipts)
{
    return insertOlder(QStringLiteral("receipt"), wholeBodies(receipts));
}

QFuture<void> SyncRepo::insertShift(const QList<Shift *> &shifts)
{
    return insertOlder(QStringLiteral("shift"), wholeBodies(shifts));
}

QFuture<void> SyncRepo::insertReceiptItem(const QList<ReceiptItem *> &items)
{
    return insertOlder(QStringLiteral("receipt_item"), wholeBodies(items));
}

QFuture<void> SyncRepo::insertReceipt(Receipt *receipt)
{
    return insertOlder(QStringLiteral("receipt"), indentedBody(receipt));
}

QFuture<void> SyncRepo::insertReceiptFiscal(ReceiptFiscal *fiscal)
{
    // Spelled so by the readers of these rows.
    return insertOlder(QStringLiteral("receipt_fiskal"), indentedBody(fiscal));
}
