#pragma once

#include "entities/baseentity.h"

// One reason offered when stock is written off (read only).
class WarehouseWriteoffReason : public BaseEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("warehouse_writeoff_reason");

    int id = 0;
    QString uuid;
    QString name;
    bool for_writeoff = true;
    bool for_receipt_item = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return staticTableName; }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
