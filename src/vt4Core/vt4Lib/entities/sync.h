#pragma once

#include "entities/baseentity.h"

// One row of the sync journal (tables `sync` and `http_sync`): one change to one record.
class Sync : public BaseEntity
{
public:
    quint64 id = 0;
    QString uuid;
    QString entity_uuid;
    QString name; // tableName() of the changed record
    QJsonObject body; // the change, usually the record's changedToJson()
    bool is_sync = false;
    int updated_by = 0;
    qint64 updated_at = 0;

    QString tableName() const override { return QStringLiteral("sync"); }
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }

    // Every field is set: a missing key or a value of another kind gives the default.
    void fromJson(const QJsonObject &object);
    // "id" is written as a decimal string.
    QJsonObject toJson() const;
};
