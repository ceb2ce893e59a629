#pragma once

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>

// One order in work as the order cards show it: the order, its table, hall and author, and
// the counts of its items in work.
struct SqlOrder
{
    // Positions of the columns in one result, looked up once per load.
    struct Columns
    {
        explicit Columns(const QSqlRecord &record);
        int uuid, number, created_at, table_name, hall_name, user_firstname, user_lastname, status, ri_count,
            ri_ready_count, ri_preparing_count;
    };

    static SqlOrder fromRow(const QSqlQuery &query, const Columns &columns);

    // The order's card follows its order from load to load.
    QString key() const { return uuid; }
    bool operator==(const SqlOrder &) const = default;

    QString uuid;
    qint32 number = 0;
    qint64 created_at = 0;
    QString table_name;
    QString hall_name;
    QString user_firstname;
    QString user_lastname;
    QString status;
    qint32 ri_count = 0;
    qint32 ri_ready_count = 0;
    qint32 ri_preparing_count = 0;
};
