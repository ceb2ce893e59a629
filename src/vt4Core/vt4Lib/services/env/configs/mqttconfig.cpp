/*
 * Maps the MQTT connection settings between JSON and typed fields, with the same six keys both
 * ways.
 */
#include "mqttconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

// Missing host, login and password take the class defaults here, whereas a default-constructed
// object leaves those three empty; the port is 1883 either way.
MqttConfig::MqttConfig(const QJsonObject &json)
    : enabled(toBool(json, QStringLiteral("enabled"), false))
    , host(toString(json, QStringLiteral("host"), defaultHost()))
    , port(toInt(json, QStringLiteral("port"), defaultPort()))
    , login(toString(json, QStringLiteral("login"), defaultLogin()))
    , password(toString(json, QStringLiteral("password"), defaultPassword()))
    , offline_check_timeout(toInt(json, QStringLiteral("offline_check_timeout"), 30000))
{
}

QJsonObject MqttConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("login"), login},
        {QStringLiteral("password"), password},
        {QStringLiteral("offline_check_timeout"), offline_check_timeout},
    };
}
