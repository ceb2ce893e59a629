#pragma once

#include "services/env/iconfig.h"

#include <QHash>

// The marking-code check services, per named instance; row "ru-marking-config".
// The API key, login and password come only from the stored JSON.
class RuMarkingConfig : public IConfig
{
public:
    struct LmChzConfig {
        bool is_active = false;
        QString url;
        int port = 5995;
        QString login;
        QString password;
    };

    struct TsPiotConfig {
        bool is_active = false;
        QString url = QStringLiteral("127.0.0.1");
        int port = 51401;
        int api_version = 3;
    };

    struct InstanceConfig {
        bool is_active = false;
        QString x_api_key;
        bool is_test = false;
        int timeout = 1500;
        LmChzConfig lmchz;
        TsPiotConfig tspiot;
    };

    RuMarkingConfig() = default;
    explicit RuMarkingConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("ru-marking-config"); }
    // Not the stored form: the sections are named "online", "offline" and "ts_piot".
    QJsonObject toJSON() const override;

    QHash<QString, InstanceConfig> instances;
    bool is_rr_active = false;
    bool is_lmchz_active = false;
    bool is_tspiot_active = false;
};
