/*
 * Records one payment towards a receipt, which it names by uuid, so several payments can share a
 * receipt, each with its own amount and payment type.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One payment made against a receipt.
class ReceiptPayment : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(int payment_type_id MEMBER payment_type_id FINAL)
    Q_PROPERTY(QString receipt_uuid MEMBER receipt_uuid FINAL)
    Q_PROPERTY(QString system_uuid MEMBER system_uuid FINAL)
    Q_PROPERTY(QString slip_text MEMBER slip_text FINAL)
    Q_PROPERTY(int amount MEMBER amount STORED false FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptPayment)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_payment");

    int id = 0;
    // Matches the int id of PaymentType; the default of 0 is an id that PaymentType::isValid()
    // rejects.
    int payment_type_id = 0;
    QString receipt_uuid;
    QString system_uuid;
    QString slip_text;
    int amount = 0;
    int created_by = 0;
    qint64 deleted_at = 0;
};
