/*
 * Formats amounts with integers, and computes discounts and rounding in floating point.
 */
#include "money.h"

#include <QLatin1Char>
#include <cmath>
#include <cstdlib>

QString Money::toString(int amount)
{
    // Integer arithmetic keeps every amount exact (a float quotient is off above 2^24 units).
    const qint64 value = amount;
    // Widened first: the smallest int has no positive counterpart in 32 bits.
    const qint64 magnitude = std::llabs(value);
    QString text = QString::number(magnitude / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
    if (value < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

double Money::toDecimal(int amount)
{
    return toString(amount).toDouble();
}

int Money::integerDiscount(double percent, int amount)
{
    const double x = percent / 100 * amount;
    // The first decimal decides: 15 % of 333 is 49.95, digit 9, giving 50; 10 % of 123 is 12.3,
    // digit 3, giving 12.
    const int firstDecimal = int(std::trunc((x - std::trunc(x)) * 10));
    return int(firstDecimal <= 4 ? std::floor(x) : std::ceil(x));
}

double Money::round(double value)
{
    return std::round(value * 100) / 100;
}
