/*
 * Loads halls and tables from query rows by column name, and expands the reflective implementation
 * macro for the two booking entities.
 */
#include "entities/tablebooking.h"
#include "entities/tablebookingtotable.h"
#include "entities/hall.h"
#include "entities/table.h"

void Hall::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    name = query.value(QStringLiteral("name")).toString();
}

void Table::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    // Ties the table to its hall by uuid, not by the integer id that Hall::isValid() checks.
    hall_uuid = query.value(QStringLiteral("hall_uuid")).toString();
    name = query.value(QStringLiteral("name")).toString();
    // Position and size are read as doubles, so fractional coordinates such as 10.5 survive.
    x = query.value(QStringLiteral("x")).toDouble();
    y = query.value(QStringLiteral("y")).toDouble();
    width = query.value(QStringLiteral("width")).toDouble();
    height = query.value(QStringLiteral("height")).toDouble();
    shape = query.value(QStringLiteral("shape")).toString();
    max_guests = query.value(QStringLiteral("max_guests")).toInt();
}

// Both booking types pass true as the second argument, unlike Keg, KegAction, Menu and Client,
// which pass false.
VT_REFLECTIVE_ENTITY_IMPL(TableBooking, true)
VT_REFLECTIVE_ENTITY_IMPL(TableBookingToTable, true)
