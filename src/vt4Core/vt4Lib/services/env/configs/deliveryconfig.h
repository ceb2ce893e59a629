#pragma once

#include "services/env/iconfig.h"

#include <QHash>
#include <QJsonArray>

// The delivery sources of the point, one per "source"; row "delivery-config" (a JSON array).
class DeliveryConfig : public IConfig
{
public:
    struct InstanceConfig {
        QString title;
        QString image;
        QString source;
        bool is_active = false;
    };

    DeliveryConfig() = default;
    explicit DeliveryConfig(const QJsonArray &json);

    QString name() const override { return QStringLiteral("delivery-config"); }
    QJsonObject toJSON() const override;

    QHash<QString, InstanceConfig> instances;
    bool is_any_active = false; // derived; not part of the JSON
};
