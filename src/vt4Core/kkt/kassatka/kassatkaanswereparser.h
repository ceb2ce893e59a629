#pragma once

#include "kkt/kktsellresult.h"

// Reads the fiscal fields of a Kassatka register's answer to a receipt ("Complex").
// Stateless; any thread may use it.
class KassatkaAnswereParser : public IKktAnswereParser
{
public:
    KassatkaAnswereParser() = default;

    // Missing or mistyped members give zeros and the sign "0"; receiptNumber is always 0.
    KktSellResult sellAnswereParser(const QJsonObject &answer) override;
};
