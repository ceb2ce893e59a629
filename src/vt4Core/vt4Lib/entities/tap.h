#pragma once

#include "entities/baseentity.h"

// One tap a keg can be attached to, keyed by its id (held as text); the inherited uuid is unused.
class Tap : public SyncEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("tap");

    QString id;
    QString name;
    int created_by = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return staticTableName; }
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return !id.isEmpty(); }
    QStringList columns() const override;
    QString toRow() const override;
    QJsonObject toJson() const override;
    // Reads all six keys: a missing key resets its field.
    void fromJson(const QJsonObject &object) override;
    QVariantList rowValues() const override;
};
