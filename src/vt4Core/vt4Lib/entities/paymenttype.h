#pragma once

#include "entities/baseentity.h"

// One kind of payment from the reference list (read only).
class PaymentType : public BaseEntity
{
public:
    int id = 0;
    QString type;
    QString name;
    bool is_fiscal = false;
    bool is_active = true;
    QString icon;
    QString image;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("payment_type"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
