/*
 * Declares a plain settings holder whose public members are read and changed directly, while the
 * JSON constructor and toJSON() carry them to and from a record.
 */
#pragma once

#include "services/env/iconfig.h"

// What a pre-check prints below its totals; row "print-config".
class PrintConfig : public IConfig
{
public:
    PrintConfig() = default;
    explicit PrintConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("print-config"); }
    QJsonObject toJSON() const override;

    bool is_print_point_name = false;
    bool is_print_point_address = false;
    bool is_print_wifi = false;
    QString wifi_name;
    QString wifi_password;
};
