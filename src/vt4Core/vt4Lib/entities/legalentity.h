#pragma once

#include "entities/baseentity.h"

// An organisation of the point (read only); valid by its integer id.
class LegalEntity : public BaseEntity
{
public:
    int id = 0;
    QString uuid;
    int parent_id = 0;
    QString type;
    QString taxation;
    QString name;
    QString reverse_name;
    QString inn;
    QString kpp;
    QString legal_address;
    QString post_address;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("legal_entity"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
