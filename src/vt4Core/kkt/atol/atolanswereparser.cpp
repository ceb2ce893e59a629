#include "atolanswereparser.h"

#include <QDateTime>

#include <cmath>

KktSellResult AtolAnswereParser::sellAnswereParser(const QJsonObject &answer)
{
    const QJsonObject params = answer.value(QLatin1String("fiscalParams")).toObject();
    KktSellResult result;

    // Without an offset the time is the terminal's local time, as Qt reads it.
    const QDateTime when = QDateTime::fromString(params.value(QLatin1String("fiscalDocumentDateTime")).toString(),
                                                 Qt::ISODateWithMs);
    result.dateTime = when.isValid() ? when.toSecsSinceEpoch() : 0;

    // toInt gives 0 for strings and for numbers that are not whole.
    result.documentNumber = params.value(QLatin1String("fiscalDocumentNumber")).toInt();
    result.documentSign = params.value(QLatin1String("fiscalDocumentSign")).toString();
    result.receiptNumber = params.value(QLatin1String("fiscalReceiptNumber")).toInt();
    result.shiftNumber = params.value(QLatin1String("shiftNumber")).toInt();

    // Roubles as the register prints them; rounding keeps 0.29 at 29 kopecks.
    const double total = params.value(QLatin1String("total")).toDouble();
    result.total = std::isfinite(total) ? std::round(total * 100.0) : 0.0;
    return result;
}
