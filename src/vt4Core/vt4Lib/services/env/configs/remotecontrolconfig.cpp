/*
 * Reads the remote-support settings from a JSON object and writes them back. The fallbacks for the
 * switch, the port and the connection type are repeated here and in the member initializers of the
 * class, so a changed default has to be changed in both places. Host and token take theirs from
 * shared functions.
 */
#include "remotecontrolconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

RemoteControlConfig::RemoteControlConfig(const QJsonObject &json)
    : enabled(toBool(json, QStringLiteral("enabled"), true))
    , host(toString(json, QStringLiteral("host"), defaultHost()))
    // Written back as "apiToken": a saved record keeps its token when read again.
    , token(toString(json, QStringLiteral("token"), toString(json, QStringLiteral("apiToken"), defaultToken())))
    , udp_port(toInt(json, QStringLiteral("udp_port"), 5000))
    , type_connection(toString(json, QStringLiteral("type_connection"), QStringLiteral("udp")))
{
}

QJsonObject RemoteControlConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("host"), host},
        {QStringLiteral("apiToken"), token},
        {QStringLiteral("udp_port"), udp_port},
        {QStringLiteral("type_connection"), type_connection},
    };
}
