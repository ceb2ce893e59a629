#pragma once

#include "entities/baseentity.h"

// A table on the plan of a hall (read only). The table name is an SQL keyword: quote it in
// backquotes.
class Table : public BaseEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("table");

    int id = 0;
    QString uuid;
    QString hall_uuid;
    QString name;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    QString shape;
    int max_guests = 0;

    QString tableName() const override { return staticTableName; }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
