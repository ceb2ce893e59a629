#pragma once

#include "entities/baseentity.h"
#include "kkt/registerrow.h"

namespace Kkt {

class IDevice;

// A register's row of table kkt as it is written and journalled: a copy of the register's
// record, taken when the register list stores a change. The row and its JSON are the
// RegisterRow forms the register itself has; the record's uuid is the row's.
class SyncKktDevice : public SyncEntity
{
public:
    static const QString staticTableName;

    // Everything but the uuid, which is SyncEntity's.
    RegisterRow row;

    QString tableName() const override { return staticTableName; }
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return !uuid.isEmpty(); }
    QStringList columns() const override;
    // "(v1, v2, …)" of RegisterRow::literals().
    QString toRow() const override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &json) override;
    QVariantList rowValues() const override;

    void fromIKktDevice(const IDevice *device);

private:
    RegisterRow current() const;
    void take(const RegisterRow &from);
};

} // namespace Kkt
