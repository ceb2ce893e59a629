#pragma once

#include "entities/tablebooking.h"
#include "entities/tablebookingtotable.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of one table booking by its uuid.
class TableBookingLogic
{
public:
    explicit TableBookingLogic(const QString &uuid) : m_uuid(uuid) {}

    // Retired bookings are found too.
    QFuture<TableBooking> tableBooking();
    // The live links of the key to its tables, whether or not the booking itself exists.
    QFuture<QList<TableBookingToTable>> tableBookingsToTable();

private:
    QString m_uuid;
};
