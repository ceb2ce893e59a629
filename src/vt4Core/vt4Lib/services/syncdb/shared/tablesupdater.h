#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// Writes whole tables received from another terminal (the answer to an "initDB" request)
// into the local database, and holds the fixed map of the table names one terminal may ask
// another for. Only mapped tables are touched; the columns come from the local schema (the
// pragma argument bound), a row's keys that name no column are ignored, and every value is
// bound. Four tables (order, receipt, receipt_item, receipt_item_recipe_change) are upserted:
// a stored row with the same uuid takes the received values only when the received
// "updated_at" is not older. Each table is written in one transaction: a failed row rolls the
// whole table back. Works on the calling thread's own connection.
class TablesUpdater
{
public:
    TablesUpdater();

    // Requested name -> local table name (49 entries, each to itself).
    QMap<QString, QString> getRemoteToLocalTableNames() const { return m_names; }
    // The local table for a requested name; empty when the name is not mapped.
    QString localTableName(const QString &name) const { return m_names.value(name); }

    // The table's columns in schema order; empty when there is no such table. Throws DBException.
    QStringList tableColumnNames(const QString &table) const;

    // Writes the rows; does nothing for an empty list, an unmapped name or a missing table.
    // Throws DBException when the columns cannot be read and a plain AppException (after
    // logging the cause and rolling the table back) when a row cannot be written.
    void updateTable(const QString &table, const QJsonArray &rows) const;

    // The bound form of a JSON value: text, a 64-bit integer for an integral number, a double
    // for any other number (full precision), 1/0 for booleans, NULL for null or a missing key,
    // and the compact JSON text for arrays and objects.
    static QVariant boundValue(const QJsonValue &value);

private:
    QMap<QString, QString> m_names;
};
