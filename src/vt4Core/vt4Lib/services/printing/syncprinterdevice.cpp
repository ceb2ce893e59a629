/*
 * Carries one printer between the in-memory device, its SQL row and its JSON body. The settings
 * object becomes text through dataText() on the way out and is parsed by objectOf() on the way in.
 * columns(), toRow() and rowValues() are parallel lists with the same eight fields in the same
 * order, so a field added or moved in one has to be changed in all three, and in the readers.
 */
#include "syncprinterdevice.h"

#include "printing/iprinterdevice.h"

#include <QJsonDocument>
#include <QVariant>

namespace Printing {

namespace {

// Text that is not JSON, or whose top level is an array, gives an empty object, so damaged
// settings load as none instead of failing.
QJsonObject objectOf(const QByteArray &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

QString SyncPrinterDevice::dataText() const
{
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented));
}

void SyncPrinterDevice::fromRow(const QSqlQuery &query)
{
    // Values are looked up by column name, so the query may select them in any order. SQL NULL
    // reads as 0 or an empty string, which undoes the NULLs that rowValues() writes.
    uuid = query.value(QStringLiteral("uuid")).toString();
    terminal_user_id = query.value(QStringLiteral("terminal_user_id")).toInt();
    type = query.value(QStringLiteral("type")).toString();
    name = query.value(QStringLiteral("name")).toString();
    data = objectOf(query.value(QStringLiteral("data")).toString().toUtf8());
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

QStringList SyncPrinterDevice::columns() const
{
    return {QStringLiteral("uuid"),       QStringLiteral("terminal_user_id"), QStringLiteral("type"),
            QStringLiteral("name"),       QStringLiteral("data"),             QStringLiteral("created_at"),
            QStringLiteral("updated_at"), QStringLiteral("deleted_at")};
}

QString SyncPrinterDevice::toRow() const
{
    const QStringList values{EntityValues::quoted(uuid),
                             rowValue(qint64(terminal_user_id)),
                             EntityValues::quoted(type),
                             EntityValues::quoted(name),
                             EntityValues::quoted(dataText()),
                             QString::number(created_at),
                             QString::number(updated_at),
                             rowValue(deleted_at)};
    return QLatin1Char('(') + values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QVariantList SyncPrinterDevice::rowValues() const
{
    // Zero means unset for terminal_user_id and deleted_at and is bound as NULL; the two other
    // times are bound as they are, zero included.
    auto orNull = [](qint64 v) { return v == 0 ? QVariant() : QVariant(v); };
    return {uuid, orNull(terminal_user_id), type, name, dataText(), created_at, updated_at, orNull(deleted_at)};
}

QJsonObject SyncPrinterDevice::toJson() const
{
    return {{QStringLiteral("uuid"), uuid},
            {QStringLiteral("terminal_user_id"), jsonValue(qint64(terminal_user_id))},
            {QStringLiteral("type"), type},
            {QStringLiteral("name"), name},
            {QStringLiteral("data"), dataText()},
            {QStringLiteral("created_at"), jsonValue(created_at)},
            {QStringLiteral("updated_at"), jsonValue(updated_at)},
            {QStringLiteral("deleted_at"), jsonValue(deleted_at)}};
}

void SyncPrinterDevice::fromJson(const QJsonObject &object)
{
    // Every field is overwritten: a key missing from the object resets its field to empty or 0, so
    // a partial body does not work as a patch. A missing uuid leaves isValid() false.
    uuid = object.value(QStringLiteral("uuid")).toString();
    terminal_user_id = object.value(QStringLiteral("terminal_user_id")).toInt();
    type = object.value(QStringLiteral("type")).toString();
    name = object.value(QStringLiteral("name")).toString();
    const QJsonValue settings = object.value(QStringLiteral("data"));
    // Peers send the settings as the text toJson() writes.
    data = settings.isString() ? objectOf(settings.toString().toUtf8()) : settings.toObject();
    created_at = object.value(QStringLiteral("created_at")).toInteger();
    updated_at = object.value(QStringLiteral("updated_at")).toInteger();
    deleted_at = object.value(QStringLiteral("deleted_at")).toInteger();
}

void SyncPrinterDevice::fromIPrinterDevice(const IPrinterDevice &device)
{
    uuid = device.uuid;
    terminal_user_id = device.terminal_user_id;
    type = device.type;
    name = device.name;
    data = device.data;
    created_at = device.created_at;
    updated_at = device.updated_at;
    deleted_at = device.deleted_at;
}

} // namespace Printing
