/*
 * Turns one result row of either item listing into a SqlOrderItem. The two listings share this
 * reader and differ in one respect: whether the result has a group_id column, which decides if the
 * line gets a group and so what key() returns.
 */
#include "sqlorderitem.h"

#include <QVariant>

SqlOrderItem::Columns::Columns(const QSqlRecord &record)
    : uuid(record.indexOf(QStringLiteral("uuid")))
    , quantity(record.indexOf(QStringLiteral("quantity")))
    , group_quantity(record.indexOf(QStringLiteral("group_quantity")))
    , created_at(record.indexOf(QStringLiteral("created_at")))
    , name(record.indexOf(QStringLiteral("name")))
    , color(record.indexOf(QStringLiteral("color")))
    , status(record.indexOf(QStringLiteral("status")))
    , measurement(record.indexOf(QStringLiteral("measurement")))
    , recipe_name(record.indexOf(QStringLiteral("recipe_name")))
    , comment(record.indexOf(QStringLiteral("comment")))
    , group_id(record.indexOf(QStringLiteral("group_id")))
    , recipe_id(record.indexOf(QStringLiteral("recipe_id")))
{
}

SqlOrderItem SqlOrderItem::fromRow(const QSqlQuery &query, const Columns &c)
{
    SqlOrderItem row;
    row.uuid = query.value(c.uuid).toString();
    row.quantity = query.value(c.quantity).toDouble();
    row.group_quantity = query.value(c.group_quantity).toDouble();
    row.created_at = query.value(c.created_at).toLongLong();
    row.name = query.value(c.name).toString();
    row.color = query.value(c.color).toString();
    row.status = query.value(c.status).toString();
    row.measurement = query.value(c.measurement).toString();
    row.recipe_name = query.value(c.recipe_name).toString();
    row.comment = query.value(c.comment).toString();
    // The plain listing selects no group_id, so its position is -1 and the group stays empty. A
    // summed line with group_id 12, recipe 3 and status S gets "12/3/S"; without a recipe it gets
    // "12//S". The same three values form the statement's GROUP BY, so each summed line has its
    // own key. The status must have been read by now.
    if (c.group_id >= 0) {
        row.group = QStringLiteral("%1/%2/%3").arg(query.value(c.group_id).toString(),
                                                   query.value(c.recipe_id).toString(), row.status);
    }
    return row;
}
