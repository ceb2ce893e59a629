#pragma once

#include "entities/baseentity.h"

// One barcode of a menu item (read only); the code is kept as raw bytes.
class Barcode : public BaseEntity
{
public:
    int id = 0;
    int menu_id = 0;
    QByteArray barcode;
    quint64 created_at = 0;
    quint64 updated_at = 0;
    quint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("barcode"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
