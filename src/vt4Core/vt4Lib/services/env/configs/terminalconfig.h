#pragma once

#include "services/env/iconfig.h"

#include <QJsonArray>

// This terminal as registered in the cloud; row "terminal".
class TermianlConfig : public IConfig
{
public:
    TermianlConfig() = default;
    explicit TermianlConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("terminal"); }
    QJsonObject toJSON() const override;

    int user_id = -1;
    int point_id = -1;
    QString point_uuid;
    QString terminalName; // JSON "name" (name() is the row key)
    bool is_master = true;
    QString theme = QStringLiteral("dark");
    QString lang;
    int max_api_error = 10;
    int check_online_timeout = 60000;
    bool is_group_receipt_item = true;
    int rotation_days = 2; // not part of the JSON
    bool is_full_dump = false;
    bool is_winter_design = true;
    bool is_show_non_paid_orders = false;
    QJsonArray departmentsId;
    bool is_packaged = false;
    bool is_given = false;
};
