/*
 * Reads one booking and, separately, its links to tables, both bound to the same uuid.
 */
#include "tablebookinglogic.h"

#include "shared/querylogic.h"

QFuture<TableBooking> TableBookingLogic::tableBooking()
{
    return QueryLogic::record<TableBooking>(QStringLiteral(" SELECT tb.*  FROM table_booking tb  WHERE tb.uuid = ?"),
                                            {QueryLogic::text(m_uuid)});
}

// Returns link rows, not tables; soft-deleted links are left out, though tableBooking() applies no
// such filter.
QFuture<QList<TableBookingToTable>> TableBookingLogic::tableBookingsToTable()
{
    return QueryLogic::list<TableBookingToTable>(
        QStringLiteral(" SELECT * from `table_booking_to_table` WHERE  table_booking_uuid = ? AND deleted_at IS NULL"),
        {QueryLogic::text(m_uuid)});
}
