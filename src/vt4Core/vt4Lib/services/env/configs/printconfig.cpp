/*
 * Turns the print settings into typed members and back. The constructor passes false as the
 * fallback for the three switches, matching the initializers in the class, so a default-built
 * object and one read from a record without those keys agree. Both directions use the same five
 * keys.
 */
#include "printconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

PrintConfig::PrintConfig(const QJsonObject &json)
    : is_print_point_name(toBool(json, QStringLiteral("is_print_point_name"), false))
    , is_print_point_address(toBool(json, QStringLiteral("is_print_point_address"), false))
    , is_print_wifi(toBool(json, QStringLiteral("is_print_wifi"), false))
    , wifi_name(toString(json, QStringLiteral("wifi_name")))
    , wifi_password(toString(json, QStringLiteral("wifi_password")))
{
}

QJsonObject PrintConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("is_print_point_name"), is_print_point_name},
        {QStringLiteral("is_print_point_address"), is_print_point_address},
        {QStringLiteral("is_print_wifi"), is_print_wifi},
        {QStringLiteral("wifi_name"), wifi_name},
        {QStringLiteral("wifi_password"), wifi_password},
    };
}
