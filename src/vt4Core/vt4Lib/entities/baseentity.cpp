/*
 * Renders numbers and texts as SQL literals or JSON values; rowValue() and jsonValue() turn zero
 * and empty text into null, so neither keeps a value of its own.
 */
#include "entities/baseentity.h"

QString EntityValues::rowValue(qint64 v)
{
    return v == 0 ? QStringLiteral("NULL") : QString::number(v);
}

QString EntityValues::rowValue(const QString &s)
{
    return s.isEmpty() ? QStringLiteral("NULL") : quoted(s);
}

QJsonValue EntityValues::jsonValue(qint64 v)
{
    return v == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
}

QJsonValue EntityValues::jsonValue(const QString &s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

QString EntityValues::escapeSql(const QString &s)
{
    QString out = s;
    // replace() edits in place, hence the copy: O'Neil becomes O''Neil, and the outer quotes are
    // left to quoted().
    return out.replace(QLatin1Char('\''), QLatin1String("''"));
}

QString EntityValues::quoted(const QString &s)
{
    return QLatin1Char('\'') + escapeSql(s) + QLatin1Char('\'');
}

QString EntityValues::nonNull(const QString &s)
{
    // A null QString binds as SQL NULL; a literal empty one binds as ''.
    return s.isNull() ? QStringLiteral("") : s;
}

#include "moc_baseentity.cpp"
