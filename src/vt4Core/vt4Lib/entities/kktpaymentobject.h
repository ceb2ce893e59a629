#pragma once

#include "entities/baseentity.h"

// One payment-object code of the fiscal registers (read only).
class KktPaymentObject : public BaseEntity
{
public:
    int id = 0;
    int system_code = 0;
    QString system_name;
    QString name;
    quint64 created_at = 0;
    quint64 updated_at = 0;

    QString tableName() const override { return QStringLiteral("kkt_payment_object"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
