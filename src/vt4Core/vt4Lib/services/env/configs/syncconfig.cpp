/*
 * Carries the sync settings between JSON and typed members under the same three keys. A
 * default-built object and one read from an empty record differ in the interval, 30000 against 0,
 * but agree on the rest.
 */
#include "syncconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

SyncConfig::SyncConfig(const QJsonObject &json)
    : enabled(toBool(json, QStringLiteral("enabled"), true))
    , http_sync_ms(toInt(json, QStringLiteral("http_sync_ms"), 0))
    , rows_to_sent(toInt(json, QStringLiteral("rows_to_sent"), 100))
{
}

QJsonObject SyncConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("http_sync_ms"), http_sync_ms},
        {QStringLiteral("rows_to_sent"), rows_to_sent},
    };
}
