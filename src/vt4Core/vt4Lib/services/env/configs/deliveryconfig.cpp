/*
 * Reads a JSON array of delivery sources into a hash keyed by source, noting whether one of them
 * is active, and writes the hash back as an object.
 */
#include "deliveryconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

DeliveryConfig::DeliveryConfig(const QJsonArray &json)
{
    for (const QJsonValue &element : json) {
        const QJsonObject obj = toObject(element);
        InstanceConfig instance;
        instance.source = toString(obj, QStringLiteral("source"));
        instance.is_active = toBool(obj, QStringLiteral("is_active"), false);
        instance.title = toString(obj, QStringLiteral("title"));
        instance.image = toString(obj, QStringLiteral("image"));
        // A later element with the same source overwrites the earlier one.
        instances.insert(instance.source, instance);
        if (instance.is_active)
            is_any_active = true;
    }
}

// The result is an object keyed by source, not the array the constructor takes, and the array's
// order is not kept.
QJsonObject DeliveryConfig::toJSON() const
{
    QJsonObject result;
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        result.insert(it.key(), QJsonObject{
                                    {QStringLiteral("title"), it->title},
                                    {QStringLiteral("source"), it->source},
                                    {QStringLiteral("image"), it->image},
                                    {QStringLiteral("is_active"), it->is_active},
                                });
    }
    return result;
}
