/*
 * Maps the log settings between JSON and typed fields, using the same five keys in both
 * directions.
 */
#include "logconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

// Numbers are taken as given, without range checks, so code using the period or the keep days must
// cope with zero and negative values.
LogConfig::LogConfig(const QJsonObject &json)
    : enabled(toBool(json, QStringLiteral("enabled"), true))
    , push_lvl(toInt(json, QStringLiteral("push_lvl"), 2))
    , period_push_ms(toInt(json, QStringLiteral("period_push_ms"), 0))
    , url(toString(json, QStringLiteral("url")))
    , unsent_keep_days(toInt(json, QStringLiteral("unsent_keep_days"), 14))
{
}

QJsonObject LogConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("push_lvl"), push_lvl},
        {QStringLiteral("period_push_ms"), period_push_ms},
        {QStringLiteral("url"), url},
        {QStringLiteral("unsent_keep_days"), unsent_keep_days},
    };
}
