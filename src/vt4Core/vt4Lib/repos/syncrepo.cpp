/*
 * Keeps the two journals of changes, `sync` and `http_sync`: rows enter unsent (is_sync 0), are
 * read in id order, are marked sent by uuid and are pruned later. The functions ending in On run
 * on the connection they are given and so take part in a transaction the caller has open there.
 * The ones returning a future copy their arguments into a lambda for run() and call the matching
 * On function. Receipts, shifts and items given as objects are turned into JSON text first and go
 * through insertOlder().
 */
#include "syncrepo.h"

#include "entities/receipt.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptitem.h"
#include "entities/shift.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace {

// NOT NULL columns: a null text is stored as the empty text.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// Runs one statement to its end and returns the rows it changed.
int execute(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    SqlStatement statement(db, sql);
    statement.bindAll(values);
    return statement.exec();
}

// A column read as QVariant::toLongLong() reads the driver's value.
qint64 integerAt(const SqlRow &row, int column)
{
    // NULL reads as 0, so a caller cannot tell it from a stored 0.
    const SqlRow::Type type = row.type(column);
    if (type == SqlRow::Type::Integer)
        return row.toInt64(column);
    return type == SqlRow::Type::Null ? 0 : row.value(column).toLongLong();
}

// Writes `count` rows with one prepared statement run once per row. The rows of one call are
// kept or dropped together.
template <typename Fill>
void insertEach(const QSqlDatabase &db, const QString &sql, qsizetype count, Fill fill)
{
    // With no rows, nothing is prepared and no transaction is opened.
    if (count == 0)
        return;
    SqlStatement statement(db, sql);
    auto writeAll = [&] {
        for (qsizetype i = 0; i < count; ++i) {
            // `fill` has to bind every parameter for each row, so that no row depends on what the
            // one before it left bound.
            fill(i, statement);
            statement.exec();
            statement.reset();
        }
    };
    // A single INSERT is atomic by itself and needs no transaction around it.
    if (count == 1) {
        writeAll();
        return;
    }
    // Joins a transaction the caller holds on this connection, or is its own.
    SqlTransaction transaction(db);
    // An exception from any row leaves before the commit, so none of the batch is committed here.
    writeAll();
    transaction.commit();
}

// A journal row from the columns id, uuid, entity_uuid, name, body, updated_by, updated_at.
Sync journalRow(const SqlRow &r)
{
    // Both readers must select these seven columns in this order, as they are taken by position.
    // is_sync is not among them, so the result keeps the default of Sync. A body that is not a
    // JSON object comes out as an empty object.
    Sync row;
    row.id = quint64(integerAt(r, 0));
    row.uuid = r.text(1);
    row.entity_uuid = r.text(2);
    row.name = r.text(3);
    // The body is parsed from the stored UTF-8 as it is.
    row.body = QJsonDocument::fromJson(r.utf8(4)).object();
    row.updated_by = qint32(integerAt(r, 5));
    row.updated_at = integerAt(r, 6);
    return row;
}

QFuture<void> voidOf(const QFuture<int> &future)
{
    // Drops the count but stays tied to the same work: it finishes with it and carries its
    // exception.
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

// Stores the rows as given, leaving out `id`, which is not in the column list. An updated_at of 0
// is written as 0, so a caller who wants the current time must set it before.
void SyncRepo::insertOn(const QSqlDatabase &db, Table table, const QList<Sync> &rows)
{
    const QString sql = table == Table::Sync
        ? QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?)")
        : QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?)");
    insertEach(db, sql, rows.size(), [&rows](qsizetype i, SqlStatement &statement) {
        const Sync &row = rows.at(i);
        statement.bind(0, text(row.uuid));
        statement.bind(1, text(row.entity_uuid));
        statement.bind(2, text(row.name));
        // The compact JSON is UTF-8 already: stored as it is (the same text bodyText() gives).
        statement.bindUtf8(3, QJsonDocument(row.body).toJson(QJsonDocument::Compact));
        statement.bind(4, qint64(row.is_sync ? 1 : 0));
        // Narrowed to signed 32 bits, the width journalRow() reads it back in, so -1 is stored as
        // -1.
        statement.bind(5, qint64(qint32(row.updated_by)));
        statement.bind(6, qint64(row.updated_at));
    });
}

// Returns how many rows changed from unsent to sent. For the list a, a, b, where a has one unsent
// row and b is already sent, the result is 1; repeating the call gives 0.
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
    return qMax(0, execute(db, sql, {list}));
}

// Works down level by level: the receipts of the order, the items of those receipts, the recipe
// changes of those items. Sent journal rows also serve to find the links, but only unsent rows of
// `sync` are deleted; `http_sync` is not touched. json_extract fails on malformed JSON, so the
// CASE lets it run only on valid bodies; without it one bad body would fail the whole statement.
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
    // The uuid is bound three times: for the receipt table, for the receipt bodies in the journal
    // and for the order's own journal row.
    return qMax(0, execute(db, sql, {orderUuid, orderUuid, orderUuid}));
}

// Oldest first, so changes are handed out in the order they were journalled. SQLite takes a
// negative LIMIT as none, so -1 returns every unsent row.
QList<Sync> SyncRepo::unsyncOn(const QSqlDatabase &db, Table table, int limit)
{
    const QString sql = table == Table::Sync
        ? QStringLiteral("SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM sync"
                         " WHERE is_sync = 0 ORDER BY id LIMIT ?")
        : QStringLiteral("SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM http_sync"
                         " WHERE is_sync = 0 ORDER BY id LIMIT ?");
    SqlStatement statement(db, sql);
    statement.bind(0, qint64(limit));
    QList<Sync> rows;
    while (statement.next())
        rows.append(journalRow(statement.row()));
    return rows;
}

// Returns the unsent rows together with the `newest` latest ones, sent or not, in ascending id
// order. When a bound cuts the list short, the older rows are left out, even unsent ones.
QList<Sync> SyncRepo::recentOn(const QSqlDatabase &db, int newest, int maxRows, qint64 maxBytes)
{
    // Needed ahead of the query, since a negative maxRows would lift the LIMIT instead of
    // returning nothing.
    if (maxRows <= 0 || maxBytes <= 0)
        return {};
    // Walked newest first: the bounds keep the newest rows.
    SqlStatement statement(db,
        QStringLiteral("SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM sync"
                       " WHERE is_sync = 0 OR id IN (SELECT id FROM sync ORDER BY id DESC LIMIT ?)"
                       " ORDER BY id DESC LIMIT ?"));
    // Clamped for the same reason; 0 leaves just the unsent rows.
    statement.bind(0, qint64(qMax(newest, 0)));
    statement.bind(1, qint64(maxRows));
    QList<Sync> rows;
    qint64 bytes = 0;
    while (statement.next()) {
        const SqlRow r = statement.row();
        // The size is added before the test, so the row that crosses the bound is dropped. With
        // maxBytes 100 and bodies of 60, 30 and 20 bytes, newest first, the sums are 60, 90 and
        // 110 and two rows remain. A newest body above the bound gives an empty list.
        bytes += r.utf8(4).size();
        if (bytes > maxBytes)
            break;
        rows.append(journalRow(r));
    }
    // The rows were collected newest first; callers get them oldest first, as from unsyncOn().
    std::reverse(rows.begin(), rows.end());
    return rows;
}

int SyncRepo::unsyncCountOn(const QSqlDatabase &db)
{
    // Kept by the journal tables' triggers in each write's own transaction.
    SqlStatement statement(db, QStringLiteral("SELECT count FROM journal_unsent WHERE id = 1"));
    // A missing counter row or a negative count reads as 0.
    return statement.next() ? int(qMax<qint64>(0, integerAt(statement.row(), 0))) : 0;
}

// EXISTS stops at the first unsent row, so this costs less than counting when only yes or no
// matters.
bool SyncRepo::hasUnsentOn(const QSqlDatabase &db)
{
    SqlStatement statement(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM sync WHERE is_sync = 0)"
                                              " OR EXISTS (SELECT 1 FROM http_sync WHERE is_sync = 0)"));
    return statement.next() && integerAt(statement.row(), 0) != 0;
}

// Counts the rows of both journals themselves rather than reading the stored counter that
// unsyncCountOn() uses.
qint64 SyncRepo::unsentRowsOn(const QSqlDatabase &db)
{
    SqlStatement statement(db, QStringLiteral("SELECT (SELECT count(*) FROM sync WHERE is_sync = 0)"
                                              " + (SELECT count(*) FROM http_sync WHERE is_sync = 0)"));
    return statement.next() ? integerAt(statement.row(), 0) : 0;
}

// RotationRepo appends this text to an INSERT that binds no values, so it must stay a
// single-column SELECT without parameters. UNION returns a uuid once even if both journals name
// it.
const QString &SyncRepo::unsentEntitiesSelect()
{
    static const QString sql = QStringLiteral(
        "SELECT entity_uuid FROM sync WHERE is_sync = 0 UNION SELECT entity_uuid FROM http_sync WHERE is_sync = 0");
    return sql;
}

// Deletes sent rows except the `keepSent` with the highest ids: of sent ids 1, 3, 5 and 8 with
// keepSent 2, rows 1 and 3 go. 0 removes all sent rows, and a negative value removes none because
// the LIMIT falls away.
int SyncRepo::pruneSyncOn(const QSqlDatabase &db, int keepSent)
{
    return qMax(0, execute(db,
        QStringLiteral("DELETE FROM sync WHERE is_sync = 1 AND id NOT IN"
                       " (SELECT id FROM sync WHERE is_sync = 1 ORDER BY id DESC LIMIT ?)"),
        {keepSent}));
}

int SyncRepo::pruneHttpSyncOn(const QSqlDatabase &db)
{
    return qMax(0, execute(db, QStringLiteral("DELETE FROM http_sync WHERE is_sync = 1")));
}

// Deletes the entity's rows whether sent or not, but returns only the number that were still
// unsent: three rows with one unsent give 1. The deleted is_sync values come back through
// RETURNING, so no separate count is needed beforehand.
int SyncRepo::removeHttpEntityOn(const QSqlDatabase &db, const QString &entityUuid)
{
    SqlStatement statement(db, QStringLiteral("DELETE FROM http_sync WHERE entity_uuid = ? RETURNING is_sync"));
    statement.bind(0, QVariant(entityUuid));
    int unsent = 0;
    while (statement.next()) {
        if (integerAt(statement.row(), 0) == 0)
            ++unsent;
    }
    return unsent;
}

// Each row gets a fresh journal uuid and starts unsent. updated_by and updated_at are not named,
// so the table's column defaults fill them.
void SyncRepo::insertOlderOn(const QSqlDatabase &db, const QString &name,
                             const QList<QPair<QString, QString>> &entityBodies)
{
    static const QString sql =
        QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES (?, ?, ?, ?, 0)");
    insertEach(db, sql, entityBodies.size(), [&](qsizetype i, SqlStatement &statement) {
        const auto &[entity, body] = entityBodies.at(i);
        statement.bind(0, newUuid());
        statement.bind(1, text(entity));
        statement.bind(2, QVariant(name));
        statement.bind(3, QVariant(body));
    });
}

QFuture<void> SyncRepo::insert(const QList<Sync> &rows)
{
    if (rows.isEmpty())
        return QtFuture::makeReadyFuture();
    // The lambda holds its own copy of the list, so the work does not depend on the caller's
    // staying alive.
    return run([rows](const QSqlDatabase &db) { insertOn(db, Table::Sync, rows); });
}

QFuture<void> SyncRepo::insertHttpSync(const QList<Sync> &rows)
{
    if (rows.isEmpty())
        return QtFuture::makeReadyFuture();
    return run([rows](const QSqlDatabase &db) { insertOn(db, Table::HttpSync, rows); });
}

// The future's result is the number of rows newly marked, as syncedOn() counts them, not the
// length of the list.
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

// Serialises on the calling thread before run() is reached, so the records need to exist only
// during the call; the text is what travels on. The pointers are used unchecked and must not be
// null.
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

// The shared end of the object forms below: an empty list finishes at once, anything else becomes
// one insertOlderOn() call.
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

// Differs from the list form only in the stored layout: journalRow() parses both into the same
// object, but the indentation counts towards the byte bound of recentOn().
QFuture<void> SyncRepo::insertReceipt(Receipt *receipt)
{
    return insertOlder(QStringLiteral("receipt"), indentedBody(receipt));
}

QFuture<void> SyncRepo::insertReceiptFiscal(ReceiptFiscal *fiscal)
{
    // Spelled so by the readers of these rows.
    return insertOlder(QStringLiteral("receipt_fiskal"), indentedBody(fiscal));
}

#include "moc_syncrepo.cpp"
