/*
 * Turns one result row of the orders query into a SqlOrder. Columns is built once from the
 * result's record, and fromRow() then reads each row by those positions, without searching names
 * again.
 */
#include "sqlorder.h"

#include <QVariant>

// The names must match the column names or aliases of the SELECT. A name the result lacks gives
// -1.
SqlOrder::Columns::Columns(const QSqlRecord &record)
    : uuid(record.indexOf(QStringLiteral("uuid")))
    , number(record.indexOf(QStringLiteral("number")))
    , created_at(record.indexOf(QStringLiteral("created_at")))
    , table_name(record.indexOf(QStringLiteral("table_name")))
    , hall_name(record.indexOf(QStringLiteral("hall_name")))
    , user_firstname(record.indexOf(QStringLiteral("user_firstname")))
    , user_lastname(record.indexOf(QStringLiteral("user_lastname")))
    , status(record.indexOf(QStringLiteral("status")))
    , ri_count(record.indexOf(QStringLiteral("ri_count")))
    , ri_ready_count(record.indexOf(QStringLiteral("ri_ready_count")))
    , ri_preparing_count(record.indexOf(QStringLiteral("ri_preparing_count")))
{
}

// The query must already stand on a row, and the columns must come from the same result. A NULL
// ends as an empty string or 0, the same values a default SqlOrder holds.
SqlOrder SqlOrder::fromRow(const QSqlQuery &query, const Columns &c)
{
    SqlOrder row;
    row.uuid = query.value(c.uuid).toString();
    row.number = query.value(c.number).toInt(); // a number stored as text; 0 when it is none
    row.created_at = query.value(c.created_at).toLongLong();
    row.table_name = query.value(c.table_name).toString();
    row.hall_name = query.value(c.hall_name).toString();
    row.user_firstname = query.value(c.user_firstname).toString();
    row.user_lastname = query.value(c.user_lastname).toString();
    row.status = query.value(c.status).toString();
    row.ri_count = query.value(c.ri_count).toInt();
    row.ri_ready_count = query.value(c.ri_ready_count).toInt();
    row.ri_preparing_count = query.value(c.ri_preparing_count).toInt();
    return row;
}
