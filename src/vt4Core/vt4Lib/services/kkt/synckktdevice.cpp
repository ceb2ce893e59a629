/*
 * Converts a register's record between its database row, JSON and live device forms by way of
 * RegisterRow. The uuid lives in the base entity as well as in the row, so input goes through
 * take(), which sets both, and output through current(), which joins them.
 */
#include "services/kkt/synckktdevice.h"

#include "kkt/idevice.h"

#include <QSqlRecord>

namespace Kkt {

const QString SyncKktDevice::staticTableName = QStringLiteral("kkt");

RegisterRow SyncKktDevice::current() const
{
    // The base's uuid overrides the one in the row, so a uuid assigned through the base reaches
    // the output.
    RegisterRow copy = row;
    copy.uuid = uuid;
    return copy;
}

void SyncKktDevice::take(const RegisterRow &from)
{
    row = from;
    uuid = from.uuid;
}

QStringList SyncKktDevice::columns() const
{
    return RegisterRow::columns();
}

QString SyncKktDevice::toRow() const
{
    return QLatin1Char('(') + current().literals().join(QStringLiteral(", ")) + QLatin1Char(')');
}

QVariantList SyncKktDevice::rowValues() const
{
    return current().values();
}

QJsonObject SyncKktDevice::toJson() const
{
    return current().toJson();
}

void SyncKktDevice::fromRow(const QSqlQuery &query)
{
    // Reading into a fresh row keeps earlier contents from showing through. The query must stand
    // on a valid row.
    RegisterRow read;
    read.fromRecord(query.record());
    take(read);
}

void SyncKktDevice::fromJson(const QJsonObject &json)
{
    RegisterRow read;
    read.fromJson(json);
    take(read);
}

void SyncKktDevice::fromIKktDevice(const IDevice *device)
{
    // The device is dereferenced unchecked, so it must not be null.
    take(*device);
}

} // namespace Kkt
