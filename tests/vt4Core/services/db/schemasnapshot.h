/*
 * Turns a SQLite database into plain Qt values and text that tests can compare directly.
 * schemaOf() walks the tables and collects columns and keys for each, giving a structured view
 * that ignores how the SQL was written; dump() gives the literal SQL and all rows as one text. The
 * functions read through the connection they are given and keep no state. Most query errors are
 * not reported: a failed query simply yields an empty result.
 */
#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

// Readable snapshots of a SQLite database, for comparing schemas and contents.
namespace SchemaSnapshot {

// One column as SQLite describes it. pk is 0 outside the primary key and otherwise the column's
// place in it, counted from 1; defaultValue holds the SQL text of the default.
struct Column
{
    QString name;
    QString type;
    bool notNull = false;
    QString defaultValue;
    int pk = 0;
};

// Table names cannot be bound as parameters, and names such as order or table are SQL keywords.
// Inner quotes are doubled, so a"b becomes "a""b".
inline QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

inline QStringList tables(const QSqlDatabase &db)
{
    QStringList names;
    QSqlQuery q(db);
    // Leaves out SQLite's internal tables, such as sqlite_sequence. dump() has its own query and
    // does include them.
    q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    while (q.next())
        names << q.value(0).toString();
    return names;
}

inline QList<Column> columns(const QSqlDatabase &db, const QString &table)
{
    QList<Column> result;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"));
    q.addBindValue(table);
    q.exec();
    while (q.next()) {
        // "<null>" marks a column without a default, so it differs from one whose default text is
        // empty.
        result.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toBool(),
                       q.value(3).isNull() ? QStringLiteral("<null>") : q.value(3).toString(), q.value(4).toInt()});
    }
    return result;
}

// The unique rules and keys of a table, as "origin unique: columns".
inline QStringList keys(const QSqlDatabase &db, const QString &table)
{
    QStringList result;
    QSqlQuery q(db);
    // The origin is pk for a primary key, u for a UNIQUE rule and c for CREATE INDEX. An INTEGER
    // PRIMARY KEY has no index and shows up only in Column::pk.
    q.prepare(QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list(?)"));
    q.addBindValue(table);
    q.exec();
    while (q.next()) {
        QStringList cols;
        QSqlQuery info(db);
        info.prepare(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"));
        info.addBindValue(q.value(0));
        info.exec();
        while (info.next())
            cols << info.value(0).toString();
        // A UNIQUE rule on uuid reads "u 1: uuid". The index name is left out, so indexes that
        // differ only in name compare as equal.
        result << QStringLiteral("%1 %2: %3").arg(q.value(2).toString(), q.value(1).toString(), cols.join(u','));
    }
    // Sorted so that the order in which indexes were created does not matter.
    result.sort();
    return result;
}

// Both maps have the table name as key, so the order in which tables were created plays no part;
// the order of columns within a table does.
struct Schema
{
    QMap<QString, QList<Column>> columns;
    QMap<QString, QStringList> keys;
};

inline Schema schemaOf(const QSqlDatabase &db)
{
    Schema schema;
    for (const QString &table : tables(db)) {
        schema.columns.insert(table, columns(db, table));
        schema.keys.insert(table, keys(db, table));
    }
    return schema;
}

// Every object of the schema with its SQL, then every row of every table in rowid order.
inline QString dump(const QSqlDatabase &db)
{
    QString out;
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
    // Table names are gathered first, so the rows follow after the complete list of objects.
    QStringList rowTables;
    while (q.next()) {
        out += QStringLiteral("%1 %2: %3\n").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
        if (q.value(0).toString() == QLatin1String("table"))
            rowTables << q.value(1).toString();
    }
    for (const QString &table : rowTables) {
        QSqlQuery rows(db);
        const bool withRowid = table != QLatin1String("sqlite_sequence");
        // Sorting by rowid makes the text repeatable. It needs a table that has a rowid; for one
        // created WITHOUT ROWID the query fails and no rows are printed.
        rows.exec(QStringLiteral("SELECT * FROM %1%2").arg(quoted(table), withRowid ? QStringLiteral(" ORDER BY rowid") : QString()));
        while (rows.next()) {
            QStringList values;
            for (int i = 0; i < rows.record().count(); ++i) {
                const QVariant v = rows.value(i);
                // Keeps a NULL distinguishable from an empty string, as both would give an empty
                // text.
                values << (v.isNull() ? QStringLiteral("NULL") : v.toString());
            }
            out += table + QLatin1String(" | ") + values.join(QLatin1String(" | ")) + QLatin1Char('\n');
        }
    }
    return out;
}

// SQLite answers "ok" for a sound database. Otherwise this is the first problem found, or
// "<failed>" if the check could not run.
inline QString integrity(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA integrity_check")) || !q.next())
        return QStringLiteral("<failed>");
    return q.value(0).toString();
}

inline QStringList recordedNames(const QSqlDatabase &db)
{
    QStringList names;
    QSqlQuery q(db);
    // In order of id, so the list also shows the sequence in which the migrations were recorded.
    // Without a migrations table it is empty.
    q.exec(QStringLiteral("SELECT name FROM migrations ORDER BY id"));
    while (q.next())
        names << q.value(0).toString();
    return names;
}

} // namespace SchemaSnapshot
