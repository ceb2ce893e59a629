#pragma once

#include "entities/baseentity.h"

// One entry of the reference list of order states.
class OrderStatus : public BaseEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("order_status");

    int id = 0;
    QString name;
    QString title;
    QString color;
    bool is_active = false;
    quint64 created_at = 0;
    quint64 updated_at = 0;

    QString tableName() const override { return staticTableName; }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
