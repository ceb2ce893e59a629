#pragma once

#include "services/env/iconfig.h"

// The log settings; row "log-config".
class LogConfig : public IConfig
{
public:
    LogConfig() = default;
    explicit LogConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("log-config"); }
    QJsonObject toJSON() const override;

    bool enabled = true;
    int push_lvl = 2;           // records from this level on go to the log database
    int period_push_ms = 30000; // 0 when read from JSON without the key
    QString url;
    // Unsent log rows older than this many days are dropped by the retention pass all the same.
    int unsent_keep_days = 14;
};
