#pragma once

#include "entities/baseentity.h"

// Delivery details of an order (read only).
class OrderDelivery : public BaseEntity
{
public:
    int id = 0;
    QString uuid;
    QString order_uuid;
    quint64 arrivement_date = 0;
    QString additional_phone_numbers;
    QString client_name;
    QString phone_number;
    QString pickup_code;
    QString real_phone_number;
    quint64 created_at = 0;
    quint64 updated_at = 0;
    quint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("order_delivery"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
