#pragma once

#include "entities/baseentity.h"

// A hall of the point (read only).
class Hall : public BaseEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("hall");

    int id = 0;
    QString uuid;
    QString name;

    QString tableName() const override { return staticTableName; }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
