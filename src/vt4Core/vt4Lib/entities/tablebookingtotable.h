#pragma once

#include "entities/reflectivemapping.h"

// The link of a booking to one of its tables. Declares its key uuid itself.
class TableBookingToTable : public SyncEntityV3
{
    Q_GADGET
    Q_PROPERTY(QString uuid MEMBER uuid FINAL)
    Q_PROPERTY(QString table_booking_uuid MEMBER table_booking_uuid FINAL)
    Q_PROPERTY(QString table_uuid MEMBER table_uuid FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    Q_PROPERTY(QString deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(TableBookingToTable)

public:
    static inline const QString staticTableName = QStringLiteral("table_booking_to_table");

    QString uuid;
    QString table_booking_uuid;
    QString table_uuid;
    int created_by = 0;
    QString deleted_at;
};
