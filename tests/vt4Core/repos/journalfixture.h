#pragma once

#include "entities/sync.h"
#include "testsupport.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

// The journal tables as the schema declares them, plus the order content tables the purge
// of one order's journal rows looks through.
namespace JournalFixture {

inline const QStringList &schema()
{
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync (id INTEGER PRIMARY KEY AUTOINCREMENT,uuid TEXT NOT NULL,"
                       "entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL,"
                       "updated_by INTEGER,updated_at INTEGER)"),
        QStringLiteral(" CREATE TABLE IF NOT EXISTS http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL,"
                       " entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL,"
                       " updated_by INTEGER, updated_at INTEGER );"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS receipt (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT NOT NULL,"
                       "order_uuid TEXT NOT NULL,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_item (id INTEGER,uuid TEXT NOT NULL,receipt_uuid TEXT NOT NULL,"
                       "UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_item_recipe_change (id INTEGER,uuid TEXT,receipt_item_uuid TEXT,"
                       "UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)"),
    };
    return statements;
}

inline Sync row(const QString &uuid, const QString &entity, const QString &name,
                const QJsonObject &body = {}, bool sent = false)
{
    Sync s;
    s.uuid = uuid;
    s.entity_uuid = entity;
    s.name = name;
    s.body = body;
    s.is_sync = sent;
    s.updated_by = 3;
    s.updated_at = 1700000000;
    return s;
}

inline int count(const TempDatabase &db, const QString &sql)
{
    QSqlQuery q(db.db());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// One column of every row of a table, in id order.
inline QStringList column(const TempDatabase &db, const QString &table, const QString &col)
{
    QStringList values;
    QSqlQuery q(db.db());
    // Table and column names come from the tests themselves.
    q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(col, table));
    while (q.next())
        values << q.value(0).toString();
    return values;
}

} // namespace JournalFixture
