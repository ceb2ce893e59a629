#pragma once

#include "kkt/kktsellresult.h"

namespace Mitsu {

// Reads the fiscal details of a receipt out of a Mitsu answer document ({"xml": ...}).
// Stateless; any thread may use it.
class AnswerParser : public IKktAnswereParser
{
public:
    AnswerParser() = default;

    // Missing details give zeros, an empty sign and the current time. The total is in
    // kopecks (the register gives roubles).
    KktSellResult sellAnswereParser(const QJsonObject &answer) override;
};

} // namespace Mitsu
