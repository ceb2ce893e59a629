#include "localsyncconfig.h"

#include "services/env/jsonread.h"

LocalSyncConfig::LocalSyncConfig(const QJsonObject &json)
    : type(JsonRead::toString(json, QStringLiteral("type"), QStringLiteral("websocket")))
{
}

QJsonObject LocalSyncConfig::toJSON() const
{
    return QJsonObject{{QStringLiteral("type"), type}};
}
