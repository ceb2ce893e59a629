/*
 * Declares a booking as a reflective record on the base with text times, so start_at, end_at and
 * deleted_at are strings too. Integers here lack STORED false: number_guests 0 is written as no
 * value, not as zero guests.
 */
#pragma once

#include "entities/reflectivemapping.h"

// A booking of one or more tables for an order. Declares its key uuid itself.
class TableBooking : public SyncEntityV3
{
    Q_GADGET
    Q_PROPERTY(QString uuid MEMBER uuid FINAL)
    Q_PROPERTY(QString order_uuid MEMBER order_uuid FINAL)
    Q_PROPERTY(int number_guests MEMBER number_guests FINAL)
    Q_PROPERTY(QString start_at MEMBER start_at FINAL)
    Q_PROPERTY(QString end_at MEMBER end_at FINAL)
    Q_PROPERTY(int min_order_amount MEMBER min_order_amount FINAL)
    Q_PROPERTY(QString phone_number MEMBER phone_number FINAL)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString comment MEMBER comment FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    Q_PROPERTY(QString deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(TableBooking)

public:
    static inline const QString staticTableName = QStringLiteral("table_booking");

    // Hides the uuid of the base. The generated isValid() tests this member, so code holding the
    // record must fill this one.
    QString uuid;
    QString order_uuid;
    int number_guests = 0;
    QString start_at;
    QString end_at;
    int min_order_amount = 0;
    QString phone_number;
    QString name;
    QString comment;
    int created_by = 0;
    QString deleted_at;
};
