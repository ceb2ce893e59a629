/*
 * Expands the reflective implementation for Keg and KegAction, and converts Tap by hand to and
 * from SQL rows and JSON. For Tap, columns(), toRow() and rowValues() must list the same six
 * fields in the same order.
 */
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/tap.h"

VT_REFLECTIVE_ENTITY_IMPL(Keg, false)
VT_REFLECTIVE_ENTITY_IMPL(KegAction, false)

QStringList Tap::columns() const
{
    return {QStringLiteral("id"),         QStringLiteral("name"),       QStringLiteral("created_by"),
            QStringLiteral("created_at"), QStringLiteral("updated_at"), QStringLiteral("deleted_at")};
}

// Numbers are written bare and name is quoted, while id and deleted_at go through rowValue.
QString Tap::toRow() const
{
    const QStringList values{rowValue(id),
                             EntityValues::quoted(name),
                             QString::number(created_by),
                             QString::number(created_at),
                             QString::number(updated_at),
                             rowValue(deleted_at)};
    return QLatin1Char('(') + values.join(QLatin1String(", ")) + QLatin1Char(')');
}

QVariantList Tap::rowValues() const
{
    // An empty id and a deleted_at of 0 are given as NULL, and fromRow reads NULL back as an empty
    // string and 0, so the round trip keeps both values. The other numbers are passed on even when
    // they are 0.
    return {id.isEmpty() ? QVariant() : QVariant(id),
            EntityValues::nonNull(name),
            created_by,
            created_at,
            updated_at,
            deleted_at == 0 ? QVariant() : QVariant(deleted_at)};
}

QJsonObject Tap::toJson() const
{
    return {{QStringLiteral("id"), jsonValue(id)},
            {QStringLiteral("name"), EntityValues::nonNull(name)},
            {QStringLiteral("created_by"), created_by},
            {QStringLiteral("created_at"), created_at},
            {QStringLiteral("updated_at"), updated_at},
            {QStringLiteral("deleted_at"), jsonValue(deleted_at)}};
}

// A missing key or a JSON null gives an empty string or 0, so each field is replaced on every
// call. toInteger() keeps full 64-bit precision, but a number sent as text, such as "1500", falls
// back to 0.
void Tap::fromJson(const QJsonObject &object)
{
    id = object.value(QLatin1String("id")).toString();
    name = object.value(QLatin1String("name")).toString();
    created_by = object.value(QLatin1String("created_by")).toInt(0);
    created_at = object.value(QLatin1String("created_at")).toInteger(0);
    updated_at = object.value(QLatin1String("updated_at")).toInteger(0);
    deleted_at = object.value(QLatin1String("deleted_at")).toInteger(0);
}

void Tap::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toString();
    name = query.value(QStringLiteral("name")).toString();
    created_by = query.value(QStringLiteral("created_by")).toInt();
    // Read as unsigned, then cast to the signed type of the member; values up to the qint64
    // maximum come through unchanged.
    created_at = qint64(query.value(QStringLiteral("created_at")).toULongLong());
    updated_at = qint64(query.value(QStringLiteral("updated_at")).toULongLong());
    deleted_at = qint64(query.value(QStringLiteral("deleted_at")).toULongLong());
}
