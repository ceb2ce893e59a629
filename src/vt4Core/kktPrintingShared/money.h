#pragma once

#include <QString>

// Amounts are integers in minor currency units (kopecks, cents).
class Money
{
public:
    Money() = default;

    // The amount in major units, read back from toString().
    static double toDecimal(int amount);
    // Two decimals, "." as the point, no grouping: 12345 gives "123.45", -5 gives "-0.05".
    static QString toString(int amount);
    // percent is a plain percentage (15 means 15 %); the result is whole minor units.
    static int integerDiscount(double percent, int amount);
    // Two decimal places, halves away from zero.
    static double round(double value);
};

namespace KktPrintingShared {
using Money = ::Money;
} // namespace KktPrintingShared
