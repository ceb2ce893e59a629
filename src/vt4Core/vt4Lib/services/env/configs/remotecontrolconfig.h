#pragma once

#include "services/env/iconfig.h"

// The remote-support server; row "remote-control-config". The token is read from "token",
// else "apiToken", and written as "apiToken".
class RemoteControlConfig : public IConfig
{
public:
    RemoteControlConfig() = default;
    explicit RemoteControlConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("remote-control-config"); }
    QJsonObject toJSON() const override;

    static QString defaultHost() { return QStringLiteral("https://remote.vantaro.local:8090"); }
    static QString defaultToken() { return QStringLiteral("VnRyUmVtb3RlU3VwcG9ydEtleTA="); }

    bool enabled = true;
    QString host = defaultHost();
    QString token = defaultToken();
    int udp_port = 5000;
    QString type_connection = QStringLiteral("udp");
};
