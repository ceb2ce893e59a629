#pragma once

#include "entities/baseentity.h"

// One kitchen or bar department that prepares items (read only).
class Department : public BaseEntity
{
public:
    int id = 0;
    QString name;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("department"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
