#pragma once

#include "entities/sync.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

// The point database's current schema, journal tables included.
namespace JournalFixture {

inline bool applySchema(const TempDatabase &db)
{
    return CumulativeMigration().up(db.db());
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
