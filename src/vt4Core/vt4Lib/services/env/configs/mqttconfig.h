#pragma once

#include "services/env/iconfig.h"

// The MQTT transport of the inter-terminal sync; row "mqtt-config".
class MqttConfig : public IConfig
{
public:
    MqttConfig() = default;
    explicit MqttConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("mqtt-config"); }
    QJsonObject toJSON() const override;

    // What a stored record without the key falls back to.
    static QString defaultHost() { return QStringLiteral("mqtt.vantaro.local"); }
    static int defaultPort() { return 1883; }
    static QString defaultLogin() { return QStringLiteral("admin"); }
    static QString defaultPassword() { return QStringLiteral("Kwelmor7"); }

    bool enabled = false;
    QString host;
    int port = defaultPort();
    QString login;
    QString password;
    int offline_check_timeout = 30000;
};
