#pragma once

#include "kkt/kktsellresult.h"

// Reads the "fiscalParams" of an ATOL register's (or the mock's) answer to a receipt.
// Stateless; any thread may use it.
class AtolAnswereParser : public IKktAnswereParser
{
public:
    AtolAnswereParser() = default;

    // Missing or mistyped members give zeros and an empty sign; dateTime is 0 when the time
    // is missing or unreadable.
    KktSellResult sellAnswereParser(const QJsonObject &answer) override;
};
