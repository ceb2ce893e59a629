/*
 * Reads the fields of a warehouse document defensively, turning an unusable id or date into 0
 * instead of raising an error.
 */
#include "flows/warehouseapi/warehouseapisupport.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace WarehouseApiSupport {

bool isKnownTable(const QString &tableName)
{
    return tableName == QLatin1String("warehouse_writeoff") || tableName == QLatin1String("warehouse_invoice")
        || tableName == QLatin1String("warehouse_inventory");
}

int documentId(const QJsonValue &value)
{
    // Text is trimmed and read in base 10, so " 42 " gives 42 while "0x2A" and "4.5" give 0.
    if (value.isString()) {
        bool ok = false;
        const int id = value.toString().trimmed().toInt(&ok, 10);
        return ok ? id : 0;
    }
    return value.toInt(0);
}

qint64 localSeconds(const QJsonValue &text, const QString &format)
{
    const QDateTime time = QDateTime::fromString(text.toString(), format);
    return time.isValid() ? time.toUTC().toSecsSinceEpoch() : 0;
}

} // namespace WarehouseApiSupport
