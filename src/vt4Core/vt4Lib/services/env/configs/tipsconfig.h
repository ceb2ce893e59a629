#pragma once

#include "services/env/iconfig.h"

// The tips QR block of pre-checks; row "tips-config".
class TipsConfig : public IConfig
{
public:
    TipsConfig() = default;
    explicit TipsConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("tips-config"); }
    QJsonObject toJSON() const override;

    bool is_active = false;
    QString type;
    QString general_code;
    QString command_code;
};
