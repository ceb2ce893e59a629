/*
 * Loads the sync transport name and the two device limits, and writes them back under the same
 * keys.
 */
#include "localsyncconfig.h"

#include "services/env/jsonread.h"

// Limits below 1 are raised, so 0 or -5 becomes 1; the type is not checked.
LocalSyncConfig::LocalSyncConfig(const QJsonObject &json)
    : type(JsonRead::toString(json, QStringLiteral("type"), QStringLiteral("websocket")))
    , max_waiters(qMax(1, JsonRead::toInt(json, QStringLiteral("max_waiters"), 64)))
    , max_peers(qMax(1, JsonRead::toInt(json, QStringLiteral("max_peers"), 64)))
{
}

QJsonObject LocalSyncConfig::toJSON() const
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("max_waiters"), max_waiters},
                       {QStringLiteral("max_peers"), max_peers}};
}
