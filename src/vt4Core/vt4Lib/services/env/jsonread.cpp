/*
 * Each reader tests the JSON type of the looked-up value before converting it; an absent key reads
 * as Undefined, fails that test and takes the same default path.
 */
#include "jsonread.h"

#include <cmath>
#include <limits>

namespace JsonRead {

int toInt(const QJsonObject &obj, const QString &key, int fallback)
{
    const QJsonValue v = obj.value(key);
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // Only whole numbers pass: 3.0 gives 3, while 3.5 gives the fallback.
    if (!std::isfinite(d) || std::trunc(d) != d)
        return fallback;
    // Must precede the cast, which is undefined for a double outside int: 2147483648 gives the
    // fallback.
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(d);
}

bool toBool(const QJsonObject &obj, const QString &key, bool fallback)
{
    const QJsonValue v = obj.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

QString toString(const QJsonObject &obj, const QString &key, const QString &fallback)
{
    const QJsonValue v = obj.value(key);
    return v.isString() ? v.toString() : fallback;
}

QJsonArray toArray(const QJsonObject &obj, const QString &key)
{
    const QJsonValue v = obj.value(key);
    return v.isArray() ? v.toArray() : QJsonArray();
}

QJsonObject toObject(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace JsonRead
