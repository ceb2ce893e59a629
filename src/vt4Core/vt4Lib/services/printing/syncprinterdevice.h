#pragma once

#include "entities/baseentity.h"

#include <QJsonObject>

namespace Printing {

class IPrinterDevice;

// The stored form of one printer: its row in `printer` and its journal body. The settings
// are written as indented JSON text in both.
class SyncPrinterDevice : public SyncEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("printer");

    QString tableName() const override { return staticTableName; }
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return !uuid.isEmpty(); }
    QStringList columns() const override;
    QString toRow() const override;
    QJsonObject toJson() const override;
    // "data" given as an object or as the JSON text toJson() writes.
    void fromJson(const QJsonObject &object) override;
    QVariantList rowValues() const override;

    void fromIPrinterDevice(const IPrinterDevice &device);

    int terminal_user_id = 0; // 0: shared by every terminal
    QString type;
    QString name;
    QJsonObject data;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

private:
    QString dataText() const;
};

} // namespace Printing
