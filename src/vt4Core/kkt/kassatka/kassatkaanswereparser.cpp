/*
 * Turns a register's JSON answer to a receipt into a KktSellResult. Each member is read with a
 * fallback, so a damaged answer still yields a result and the caller has to judge it by its zeros.
 */
#include "kassatkaanswereparser.h"

#include <QDateTime>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

int wholeNumber(const QJsonValue &value)
{
    return value.toInt(); // 0 for texts and numbers that are not whole
}

} // namespace

KktSellResult KassatkaAnswereParser::sellAnswereParser(const QJsonObject &answer)
{
    KktSellResult result;
    const QJsonObject when = answer.value(QLatin1String("Date")).toObject();
    const QJsonObject date = when.value(QLatin1String("Date")).toObject();
    const QJsonObject time = when.value(QLatin1String("Time")).toObject();
    // The year comes without its century: 24 becomes 2024. The clock reading is taken as UTC, with
    // no shift. A missing date gives month 0 and day 0, an invalid stamp, and so the time 0; a
    // missing time alone counts as midnight.
    const QDateTime stamp(QDate(wholeNumber(date.value(QLatin1String("Year"))) + 2000,
                                wholeNumber(date.value(QLatin1String("Month"))),
                                wholeNumber(date.value(QLatin1String("Day")))),
                          QTime(wholeNumber(time.value(QLatin1String("Hour"))),
                                wholeNumber(time.value(QLatin1String("Minute"))),
                                wholeNumber(time.value(QLatin1String("Second")))),
                          QTimeZone::utc());
    result.dateTime = stamp.isValid() ? stamp.toSecsSinceEpoch() : 0;
    result.documentNumber = wholeNumber(answer.value(QLatin1String("FiscalDocNumber")));

    // The sign is a code, not a quantity: a text keeps its leading zeros.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QJsonValue sign = answer.value(QLatin1String("FiscalSign"));
    result.documentSign = QStringLiteral("0");
    if (sign.isString() && digits.match(sign.toString()).hasMatch()) {
        result.documentSign = sign.toString();
    } else if (sign.isDouble()) {
        const double number = sign.toDouble();
        // The upper bound lies just under the qint64 maximum of about 9.22e18, so the conversion
        // below stays in range. Negative or fractional numbers keep the sign "0".
        if (std::isfinite(number) && number >= 0 && number < 9.2e18 && number == std::floor(number))
            result.documentSign = QString::number(qint64(number));
    }

    result.receiptNumber = 0;
    const double total = answer.value(QLatin1String("GrandTotal")).toDouble();
    result.total = std::isfinite(total) ? total : 0.0;
    result.shiftNumber = wholeNumber(answer.value(QLatin1String("TurnNumber")));
    return result;
}
