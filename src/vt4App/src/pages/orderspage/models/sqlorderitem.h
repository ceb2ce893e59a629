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
        int uuid, quantity, group_quantity, created_at, name, color, status, measurement, recipe_name, comment;
    };

    static SqlOrderItem fromRow(const QSqlQuery &query, const Columns &columns);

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
};
