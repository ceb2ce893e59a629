#pragma once

#include <QJsonValue>
#include <QString>

// What the warehouse document flows share.
namespace WarehouseApiSupport {

// The document kinds the cloud sync has a resource for: "warehouse_writeoff",
// "warehouse_invoice", "warehouse_inventory".
bool isKnownTable(const QString &tableName);

// A cloud document id: a whole JSON number, or a decimal integer sent as text; anything
// else (missing, fractional, out of range) reads as 0.
int documentId(const QJsonValue &value);

// A local date text in `format` as Unix seconds; missing, empty or malformed gives 0.
qint64 localSeconds(const QJsonValue &text, const QString &format);

} // namespace WarehouseApiSupport
