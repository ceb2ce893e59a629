#pragma once

#include <QString>

// The answer of a business rule. Callers decide by `allowed` alone; an allowed answer carries
// an empty message, a refusal the text shown to the operator.
struct AccessAnswer
{
    QString message;
    bool allowed = false;

    static AccessAnswer allow() { return AccessAnswer{QString(), true}; }
    static AccessAnswer refuse(const QString &message) { return AccessAnswer{message, false}; }
};
