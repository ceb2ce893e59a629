#pragma once

#include "entities/baseentity.h"

#include <QDateTime>

// One promotional picture with its display period and schedule (read only), keyed by uuid.
class PromoImage : public BaseEntity
{
public:
    QString uuid;
    QString name;
    bool is_active = false;
    QString image;
    bool is_order_screen = false;
    bool is_queue = false;
    QDateTime start_at;
    QDateTime end_at;
    QJsonObject schedule;
    int created_by = 0;
    QDateTime created_at;
    QDateTime updated_at;
    QDateTime deleted_at;
    int timeout = 0;

    QString tableName() const override { return QStringLiteral("promo_image"); }
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return !uuid.isEmpty(); }
    // Fourteen keys, never null: invalid times give "".
    QJsonObject toJson() const;
};
