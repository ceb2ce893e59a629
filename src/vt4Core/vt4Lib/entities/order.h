/*
 * Declares a guest order with its links, discount settings and state flags, each exposed as a Qt
 * property for the reflective mapping. Fields can be written directly, but set_status() also
 * records the change in the entity's mask. deepEqual() compares by declared properties, so a
 * member without one would be left out of the comparison.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One guest order of the point.
class Order : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString table_uuid MEMBER table_uuid FINAL)
    Q_PROPERTY(QString shift_uuid MEMBER shift_uuid FINAL)
    Q_PROPERTY(QString client_uuid MEMBER client_uuid FINAL)
    Q_PROPERTY(QString number MEMBER number FINAL)
    Q_PROPERTY(qint64 closed_at MEMBER closed_at FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    Q_PROPERTY(int discount_id MEMBER discount_id FINAL)
    Q_PROPERTY(int discount_base_sum MEMBER discount_base_sum FINAL)
    Q_PROPERTY(int discount_base_percent MEMBER discount_base_percent FINAL)
    Q_PROPERTY(QString comment MEMBER comment FINAL)
    Q_PROPERTY(int number_guests MEMBER number_guests FINAL)
    Q_PROPERTY(bool is_paid MEMBER is_paid STORED false FINAL)
    Q_PROPERTY(bool is_closed MEMBER is_closed STORED false FINAL)
    Q_PROPERTY(bool is_shipped MEMBER is_shipped STORED false FINAL)
    Q_PROPERTY(bool is_delivery MEMBER is_delivery STORED false FINAL)
    Q_PROPERTY(bool is_printed_predcheck MEMBER is_printed_predcheck STORED false FINAL)
    Q_PROPERTY(QString status MEMBER status FINAL)
    Q_PROPERTY(QString source MEMBER source FINAL)
    Q_PROPERTY(QString source_type MEMBER source_type FINAL)
    VT_REFLECTIVE_ENTITY(Order)

public:
    // ORDER is a reserved word in SQL, so this name has to be quoted wherever it goes into a
    // statement.
    static inline const QString staticTableName = QStringLiteral("order");
    static inline const QString SOURCE_LOCAL = QStringLiteral("local");
    static inline const QString SOURCE_TYPE_SELF = QStringLiteral("self");

    int id = 0;
    // table_uuid and number start empty but not null, while the other texts start null; isEmpty()
    // is true for both, but isNull() tells them apart.
    QString table_uuid = QStringLiteral("");
    QString shift_uuid;
    QString client_uuid;
    // The order number is text, so sorting it as it stands puts "10" before "9".
    QString number = QStringLiteral("");
    qint64 closed_at = 0;
    qint64 deleted_at = 0;
    int created_by = 0;
    int discount_id = 0;
    int discount_base_sum = 0;
    int discount_base_percent = 0;
    QString comment;
    int number_guests = 0;
    // These states are separate flags, and nothing here derives one from another: setting
    // is_closed fills neither closed_at nor is_paid.
    bool is_paid = false;
    bool is_closed = false;
    bool is_shipped = false;
    bool is_delivery = false;
    bool is_printed_predcheck = false;
    // Assigning this member directly changes the value without marking it as changed; use
    // set_status() when the change has to be tracked.
    QString status;
    QString source;
    QString source_type;

    // Assigns the status and marks it changed; no other bit moves.
    void set_status(const QString &status);
    // Every declared property, uuid and created_at equal; updated_at and the mask are ignored.
    bool deepEqual(const Order &other) const;
};
