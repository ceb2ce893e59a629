#pragma once

#include "entities/baseentity.h"

// One step of a stepped discount (read only).
class DiscountStep : public BaseEntity
{
public:
    int id = 0;
    int discount_id = 0;
    int step = 0;
    int percent = 0;
    int up_amount = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;

    QString tableName() const override { return QStringLiteral("discount_step"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
