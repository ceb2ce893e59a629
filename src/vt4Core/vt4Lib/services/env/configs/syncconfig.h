#pragma once

#include "services/env/iconfig.h"

// The cloud sync settings; row "sync-config".
class SyncConfig : public IConfig
{
public:
    SyncConfig() = default;
    explicit SyncConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("sync-config"); }
    QJsonObject toJSON() const override;

    bool enabled = true;
    int http_sync_ms = 30000; // 0 when read from JSON without the key
    int rows_to_sent = 100;
};
