/*
 * Turns the register's answer to a sale into the common receipt record. The text is unescaped, cut
 * down to the one element with the receipt's details, and the attributes are then read from that
 * piece alone, so equal names elsewhere in the answer can't interfere.
 */
#include "mitsuanswerparser.h"

#include "kkt/mitsu/mitsuidriver.h"

#include <QDateTime>

#include <cmath>

namespace Mitsu {

KktSellResult AnswerParser::sellAnswereParser(const QJsonObject &answer)
{
    QString text = answer.value(QLatin1String("xml")).toString();
    // Stored answers carry doubled apostrophes, which the attribute pattern can't read:
    // CHECK=''12'' has to become CHECK='12' first.
    text.replace(QStringLiteral("''"), QStringLiteral("'"));

    KktSellResult result;
    result.dateTime = QDateTime::currentSecsSinceEpoch();
    // The receipt's details sit in the first "<OK CHECK=" element only.
    const int start = text.indexOf(QLatin1String("<OK CHECK="));
    if (start < 0)
        return result;
    int end = text.indexOf(QLatin1Char('>'), start);
    const QString element = text.mid(start, end < 0 ? -1 : end - start + 1);

    // The word boundary keeps a short name from matching the tail of a longer one.
    auto attribute = [&element](const char *name) {
        return MitsuParserHelper::extractAttribute(QLatin1String("\\b") + QLatin1String(name), element);
    };
    auto integer = [](const QString &value) {
        bool ok = false;
        const int number = value.toInt(&ok, 10);
        return ok ? number : 0;
    };
    result.receiptNumber = integer(attribute("CHECK"));
    result.documentNumber = integer(attribute("FD"));
    result.documentSign = attribute("FP");
    result.shiftNumber = integer(attribute("SHIFT"));
    bool ok = false;
    const double roubles = attribute("TOTAL").toDouble(&ok);
    // Rounding removes the binary fraction: "1.15" times 100 is slightly below 115 as a double.
    result.total = ok && std::isfinite(roubles) ? std::round(roubles * 100.0) : 0.0;

    const QString date = attribute("DATE");
    const QString time = attribute("TIME");
    if (!date.isEmpty() && !time.isEmpty()) {
        const QString stamp = date + QLatin1Char(' ') + time;
        QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The seconds are optional in the answer.
        if (!when.isValid())
            when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm"));
        result.dateTime = when.isValid() ? when.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
    }
    return result;
}

} // namespace Mitsu
