#pragma once

#include "services/env/iconfig.h"

#include <QJsonArray>

// Settings common to the point's cloud account; row "common".
class CommonConfig : public IConfig
{
public:
    CommonConfig() = default;
    explicit CommonConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("common"); }
    QJsonObject toJSON() const override;

    static QString defaultSupportPhone() { return QStringLiteral("8 800 000-00-00"); }

    QJsonArray available_phone_countries; // stored as a string holding a JSON array
    int client_id = -1;
    int domain_id = -1;
    QString partner_email;
    QString partner_name;
    QString partner_phone;
    QString receipt_image_base64;
    QString support_phone = defaultSupportPhone();
    QString logo;
    qint64 date_closing_financial_transactions = 0; // stored as "yyyy-MM-dd", local midnight
    QString currency_code;
    QString currency_name;
    QString currency_symbol;
    int currency_digits = 0; // stored as a string of decimal digits
};
