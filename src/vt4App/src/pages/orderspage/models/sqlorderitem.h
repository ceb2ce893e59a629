#pragma once

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>

// One line of an order card: an item in work, or a group of equal items summed.
struct SqlOrderItem
{
    // Positions of the columns in one result, looked up once per load; where a result has two
    // columns of one name, the first is read.
    struct Columns
    {
        explicit Columns(const QSqlRecord &record);
        int uuid, quantity, group_quantity, created_at, name, color, status, measurement, recipe_name, comment,
            group_id, recipe_id;
    };

    static SqlOrderItem fromRow(const QSqlQuery &query, const Columns &columns);

    // A line of the plain listing is its item; a summed line is its group (dish or lone item,
    // recipe and state), whichever of the group's items the database happens to name it by.
    QString key() const { return group.isEmpty() ? uuid : group; }
    bool operator==(const SqlOrderItem &) const = default;

    QString uuid;
    double quantity = 0;
    double group_quantity = 0;
    qint64 created_at = 0;
    QString name;
    QString color;
    QString status;
    QString measurement;
    QString recipe_name;
    QString comment;
    // The summed line's group; empty in the plain listing.
    QString group;
};
