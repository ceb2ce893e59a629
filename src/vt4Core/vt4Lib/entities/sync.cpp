/*
 * Converts a journal entry between its table row, its JSON form and the Sync object. The body is
 * text in the table but a nested object in JSON, so only the row reader has to parse it.
 */
#include "entities/sync.h"

#include <QJsonDocument>

void Sync::fromRow(const QSqlQuery &query)
{
    id = quint64(query.value(QStringLiteral("id")).toInt());
    uuid = query.value(QStringLiteral("uuid")).toString();
    entity_uuid = query.value(QStringLiteral("entity_uuid")).toString();
    name = query.value(QStringLiteral("name")).toString();
    // The parser takes UTF-8 bytes, hence the conversion. Text that is empty, malformed or holds
    // an array gives an empty object, with no error reported.
    body = QJsonDocument::fromJson(query.value(QStringLiteral("body")).toString().toUtf8()).object();
    is_sync = query.value(QStringLiteral("is_sync")).toBool();
    updated_by = query.value(QStringLiteral("updated_by")).toInt();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
}

void Sync::fromJson(const QJsonObject &object)
{
    id = quint64(object.value(QLatin1String("id")).toInt(0));
    uuid = object.value(QLatin1String("uuid")).toString();
    entity_uuid = object.value(QLatin1String("entity_uuid")).toString();
    name = object.value(QLatin1String("name")).toString();
    body = object.value(QLatin1String("body")).toObject();
    // Only a JSON true or false counts here: a number 1 gives the default false, whereas fromRow()
    // turns a column value of 1 into true.
    is_sync = object.value(QLatin1String("is_sync")).toBool(false);
    updated_by = object.value(QLatin1String("updated_by")).toInt(0);
    // toInteger() keeps the full 64-bit range, which toInt() would not; milliseconds such as
    // 1700000000000 exceed an int.
    updated_at = object.value(QLatin1String("updated_at")).toInteger(0);
}

QJsonObject Sync::toJson() const
{
    return {{QStringLiteral("id"), QString::number(id)},
            {QStringLiteral("uuid"), EntityValues::nonNull(uuid)},
            {QStringLiteral("entity_uuid"), EntityValues::nonNull(entity_uuid)},
            {QStringLiteral("name"), EntityValues::nonNull(name)},
            {QStringLiteral("body"), body},
            {QStringLiteral("is_sync"), is_sync},
            {QStringLiteral("updated_by"), updated_by},
            {QStringLiteral("updated_at"), updated_at}};
}
