/*
 * Declares a cash movement as a reflective record whose properties give ReflectiveMapping its
 * columns, bound values and JSON keys. Adding a field takes both a member and a Q_PROPERTY line
 * with the same name.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One cash movement inside a shift: an expense or a replenishment.
class ShiftTransaction : public SyncEntityV2
{
    // STORED false decides how a zero integer is written. A processed_at of 0 goes out as 0, but a
    // deleted_at of 0 goes out as NULL; likewise finance_category_id 0 means no category while
    // payment_type_id 0 is kept as a number.
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString shift_uuid MEMBER shift_uuid FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(int finance_category_id MEMBER finance_category_id FINAL)
    Q_PROPERTY(bool is_fiscal MEMBER is_fiscal STORED false FINAL)
    Q_PROPERTY(int amount MEMBER amount STORED false FINAL)
    Q_PROPERTY(QString comment MEMBER comment FINAL)
    Q_PROPERTY(int legal_entity_id MEMBER legal_entity_id STORED false FINAL)
    Q_PROPERTY(int created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(int payment_type_id MEMBER payment_type_id STORED false FINAL)
    Q_PROPERTY(qint64 processed_at MEMBER processed_at STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ShiftTransaction)

public:
    static inline const QString staticTableName = QStringLiteral("shift_transaction");
    static inline const QString TYPE_EXPENSE = QStringLiteral("expense");
    static inline const QString TYPE_REPLENISHMENT = QStringLiteral("replenishment");

    int id = 0;
    QString shift_uuid;
    QString type;
    int finance_category_id = 0;
    bool is_fiscal = false;
    int amount = 0;
    QString comment;
    int legal_entity_id = 0;
    int created_by = 0;
    int payment_type_id = 0;
    qint64 processed_at = 0;
    qint64 deleted_at = 0;
};
