#pragma once

#include <QJsonObject>
#include <QString>

// The fiscal data of a registered receipt, as every driver's answer parser gives it.
struct KktSellResult {
    qint64 dateTime = 0; // Unix seconds of the fiscal document
    int documentNumber = 0;
    QString documentSign;
    int receiptNumber = 0;
    double total = 0; // a whole number of kopecks
    int shiftNumber = 0;
};

// Reads a driver's answer to a sale task; one per register maker.
class IKktAnswereParser
{
public:
    virtual ~IKktAnswereParser() = default;
    virtual KktSellResult sellAnswereParser(const QJsonObject &answer) = 0;
};

namespace Kkt {
using SellAnswer = ::KktSellResult;
} // namespace Kkt
