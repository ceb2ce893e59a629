/*
 * Moves the tips settings between JSON and typed members under the same four keys; the block
 * counts as inactive when the record does not mention "is_active", just as in a default-built
 * object.
 */
#include "tipsconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

TipsConfig::TipsConfig(const QJsonObject &json)
    : is_active(toBool(json, QStringLiteral("is_active"), false))
    , type(toString(json, QStringLiteral("type")))
    , general_code(toString(json, QStringLiteral("general_code")))
    , command_code(toString(json, QStringLiteral("command_code")))
{
}

QJsonObject TipsConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("is_active"), is_active},
        {QStringLiteral("type"), type},
        {QStringLiteral("general_code"), general_code},
        {QStringLiteral("command_code"), command_code},
    };
}
