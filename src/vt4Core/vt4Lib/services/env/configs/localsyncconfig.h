#pragma once

#include "services/env/iconfig.h"

// Which transport the inter-terminal sync uses; row "local-sync-config".
class LocalSyncConfig : public IConfig
{
public:
    LocalSyncConfig() = default;
    explicit LocalSyncConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("local-sync-config"); }
    QJsonObject toJSON() const override;

    QString type = QStringLiteral("websocket"); // "websocket" or "mqtt"
    // Waiter devices the terminal serves at once ("max_waiters", at least 1).
    int max_waiters = 64;
    // Terminals of the point the mesh keeps registered at once ("max_peers", at least 1).
    int max_peers = 64;
};
