/*
 * Turns the stored "common" JSON object into typed fields and back. The constructor reads most
 * values directly through JsonRead, while three helpers parse values that arrive packed in
 * strings: a date, a digit count and a JSON array. toJSON writes the parsed forms, so its output
 * differs from the stored format in those three fields.
 */
#include "commonconfig.h"

#include "services/env/jsonread.h"

#include <QDateTime>
#include <QJsonDocument>

using namespace JsonRead;

namespace {

// Seconds since the epoch at local midnight of the given day, or 0 when the text is not a valid
// yyyy-MM-dd date. "1970-01-02" gives 86400 in UTC but 75600 in a UTC+3 zone.
qint64 closingDate(const QJsonObject &json)
{
    const QDateTime date = QDateTime::fromString(toString(json, QStringLiteral("date_closing_financial_transactions")),
                                                 QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

// Text that is not a whole decimal number counts as 0: "2" gives 2, "2.5" gives 0. The sign is not
// checked.
int digits(const QJsonObject &json)
{
    bool ok = false;
    const int value = toString(json, QStringLiteral("currency_digits")).toInt(&ok, 10);
    return ok ? value : 0;
}

// The list arrives as a string that itself contains JSON, so it is parsed a second time. A value
// that is not a string, malformed text, or JSON other than an array all yield an empty list.
QJsonArray phoneCountries(const QJsonObject &json)
{
    const QJsonValue v = json.value(QStringLiteral("available_phone_countries"));
    if (!v.isString())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
    return doc.isArray() ? doc.array() : QJsonArray();
}

} // namespace

CommonConfig::CommonConfig(const QJsonObject &json)
    : available_phone_countries(phoneCountries(json))
    , client_id(toInt(json, QStringLiteral("client_id"), -1))
    , domain_id(toInt(json, QStringLiteral("domain_id"), -1))
    , partner_email(toString(json, QStringLiteral("partner_email")))
    , partner_name(toString(json, QStringLiteral("partner_name")))
    , partner_phone(toString(json, QStringLiteral("partner_phone")))
    , receipt_image_base64(toString(json, QStringLiteral("receipt_image_base64")))
    , support_phone(toString(json, QStringLiteral("support_phone"), defaultSupportPhone()))
    , logo(toString(json, QStringLiteral("logo")))
    , date_closing_financial_transactions(closingDate(json))
    , currency_code(toString(json, QStringLiteral("currency_code")))
    , currency_name(toString(json, QStringLiteral("currency_name")))
    , currency_symbol(toString(json, QStringLiteral("currency_symbol")))
    , currency_digits(digits(json))
{
}

// The countries go out as a real array and the closing date as epoch seconds, unlike the strings
// the constructor parses.
QJsonObject CommonConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("available_phone_countries"), available_phone_countries},
        {QStringLiteral("client_id"), client_id},
        {QStringLiteral("domain_id"), domain_id},
        {QStringLiteral("partner_email"), partner_email},
        {QStringLiteral("partner_name"), partner_name},
        {QStringLiteral("partner_phone"), partner_phone},
        {QStringLiteral("receipt_image_base64"), receipt_image_base64},
        {QStringLiteral("support_phone"), support_phone},
        {QStringLiteral("logo"), logo},
        {QStringLiteral("date_closing_financial_transactions"), date_closing_financial_transactions},
        {QStringLiteral("currency_code"), currency_code},
        {QStringLiteral("currency_name"), currency_name},
        {QStringLiteral("currency_symbol"), currency_symbol},
        {QStringLiteral("currency_digits"), currency_digits},
    };
}
