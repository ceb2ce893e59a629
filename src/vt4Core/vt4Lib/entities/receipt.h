/*
 * Holds one receipt as plain public fields and publishes them as Qt gadget properties, so that
 * code working from the meta-object can read and write them by name. deepEqual builds on that
 * list: it checks uuid and then has mapping() compare the declared properties, leaving out
 * updated_at. A field added without a Q_PROPERTY still compiles but takes no part in that
 * comparison. Two receipts that differ only in updated_at are therefore equal, while a different
 * closed_at makes them unequal.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One receipt of an order: a sale or a return. Declares its own created_at and updated_at.
class Receipt : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString legal_entity_uuid MEMBER legal_entity_uuid FINAL)
    Q_PROPERTY(QString taxation MEMBER taxation FINAL)
    Q_PROPERTY(QString shift_uuid MEMBER shift_uuid FINAL)
    Q_PROPERTY(QString order_uuid MEMBER order_uuid FINAL)
    Q_PROPERTY(int total_amount MEMBER total_amount STORED false FINAL)
    Q_PROPERTY(int reset_amount MEMBER reset_amount STORED false FINAL)
    Q_PROPERTY(int discount_base_sum MEMBER discount_base_sum STORED false FINAL)
    Q_PROPERTY(int discount_base_percent MEMBER discount_base_percent STORED false FINAL)
    Q_PROPERTY(int discount_amount MEMBER discount_amount STORED false FINAL)
    Q_PROPERTY(int discount_id MEMBER discount_id FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(bool is_paid MEMBER is_paid FINAL)
    Q_PROPERTY(bool is_fiscal MEMBER is_fiscal FINAL)
    Q_PROPERTY(bool is_printed MEMBER is_printed FINAL)
    Q_PROPERTY(bool waiting_correction MEMBER waiting_correction FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    Q_PROPERTY(qint64 created_at MEMBER created_at FINAL)
    Q_PROPERTY(qint64 closed_at MEMBER closed_at FINAL)
    Q_PROPERTY(qint64 updated_at MEMBER updated_at FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(Receipt)

public:
    static inline const QString staticTableName = QStringLiteral("receipt");
    // The type field starts empty, so a new receipt matches neither of these constants until its
    // type is set.
    static inline const QString TYPE_FULL = QStringLiteral("full");
    static inline const QString TYPE_RETURN = QStringLiteral("return");

    int id = 0;
    QString legal_entity_uuid;
    QString taxation;
    QString shift_uuid;
    QString order_uuid;
    int total_amount = 0;
    int reset_amount = 0;
    int discount_base_sum = 0;
    // Whole percent only, while ReceiptItem keeps its field of the same name as a double:
    // assigning 7.5 from a line to this field would leave 7.
    int discount_base_percent = 0;
    int discount_amount = 0;
    int discount_id = 0;
    QString type;
    bool is_paid = false;
    bool is_fiscal = false;
    bool is_printed = false;
    bool waiting_correction = false;
    int created_by = 0;
    // An own member, as is updated_at below: it hides any base member of the same name, so code
    // working through a SyncEntityV2 reference does not reach it.
    qint64 created_at = 0;
    qint64 closed_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    // uuid and every declared property except updated_at equal; the mask is ignored.
    bool deepEqual(const Receipt &other) const;
};
