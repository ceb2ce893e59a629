#pragma once

#include "entities/baseentity.h"

// A category that a cash movement is booked under (read only).
class FinanceCategory : public BaseEntity
{
public:
    int id = 0;
    int parent_id = 0;
    QString name;
    bool is_active = false;
    bool allow_replenishment = false;
    bool allow_expense = false;
    bool allow_transfer = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("finance_category"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
