#include "services/kkt/synckktdevice.h"

#include "kkt/idevice.h"

#include <QJsonDocument>
#include <QSqlRecord>

namespace Kkt {

const QString SyncKktDevice::staticTableName = QStringLiteral("kkt");

namespace {

QString indented(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

QJsonDocument parsed(const QJsonValue &value)
{
    return QJsonDocument::fromJson(value.toString().toUtf8());
}

} // namespace

QStringList SyncKktDevice::columns() const
{
    return IDevice::columns();
}

// The literal form of rowValues(): NULL, a quoted text or a number, so the two never drift.
QStringList SyncKktDevice::rowTexts() const
{
    QStringList texts;
    for (const QVariant &value : rowValues()) {
        if (value.isNull())
            texts << QStringLiteral("NULL");
        else if (value.typeId() == QMetaType::QString)
            texts << EntityValues::quoted(value.toString());
        else
            texts << QString::number(value.toLongLong());
    }
    return texts;
}

QString SyncKktDevice::toRow() const
{
    return QLatin1Char('(') + rowTexts().join(QStringLiteral(", ")) + QLatin1Char(')');
}

QVariantList SyncKktDevice::rowValues() const
{
    auto number = [](qint64 value) { return value == 0 ? QVariant() : QVariant(value); };
    auto text = [](const QString &value) { return value.isEmpty() ? QVariant() : QVariant(value); };
    auto always = [](const QString &value) { return QVariant(value.isNull() ? QStringLiteral("") : value); };
    return {always(uuid),
            number(terminal_user_id),
            number(legal_entity_id),
            number(fiscal_user_id),
            always(name),
            always(type),
            always(indented(QJsonDocument(data))),
            text(configuration_version),
            text(serial_number),
            text(model_name),
            text(ffd_version),
            text(fn_version),
            text(fn_number),
            number(fn_validity_date),
            text(organization_name),
            text(organization_inn),
            text(organization_address),
            text(registration_number),
            text(ofd_name),
            always(indented(QJsonDocument(taxation_types))),
            number(last_success_connection_at),
            number(not_sent_first_doc_number),
            QVariant(not_sent_count),
            text(network_error),
            text(ofd_error),
            text(fn_error),
            QVariant(created_at),
            QVariant(updated_at),
            number(deleted_at)};
}

QJsonObject SyncKktDevice::toJson() const
{
    auto number = [](qint64 value) { return EntityValues::jsonValue(value); };
    auto text = [](const QString &value) { return EntityValues::jsonValue(value); };
    return {
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("terminal_user_id"), number(terminal_user_id)},
        {QStringLiteral("legal_entity_id"), legal_entity_id},
        {QStringLiteral("fiscal_user_id"), number(fiscal_user_id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("type"), type},
        {QStringLiteral("data"), indented(QJsonDocument(data))},
        {QStringLiteral("configuration_version"), text(configuration_version)},
        {QStringLiteral("serial_number"), text(serial_number)},
        {QStringLiteral("model_name"), text(model_name)},
        {QStringLiteral("ffd_version"), text(ffd_version)},
        {QStringLiteral("fn_version"), text(fn_version)},
        {QStringLiteral("fn_number"), text(fn_number)},
        {QStringLiteral("fn_validity_date"), number(fn_validity_date)},
        {QStringLiteral("organization_name"), text(organization_name)},
        {QStringLiteral("organization_inn"), text(organization_inn)},
        {QStringLiteral("organization_address"), text(organization_address)},
        {QStringLiteral("registration_number"), text(registration_number)},
        {QStringLiteral("ofd_name"), text(ofd_name)},
        {QStringLiteral("taxation_types"), indented(QJsonDocument(taxation_types))},
        {QStringLiteral("last_success_connection_at"), number(last_success_connection_at)},
        {QStringLiteral("not_sent_first_doc_number"), number(not_sent_first_doc_number)},
        {QStringLiteral("not_sent_count"), not_sent_count},
        {QStringLiteral("network_error"), text(network_error)},
        {QStringLiteral("ofd_error"), text(ofd_error)},
        {QStringLiteral("fn_error"), text(fn_error)},
        {QStringLiteral("created_at"), created_at},
        {QStringLiteral("updated_at"), updated_at},
        {QStringLiteral("deleted_at"), number(deleted_at)},
    };
}

void SyncKktDevice::fromRow(const QSqlQuery &query)
{
    const QSqlRecord row = query.record();
    auto text = [&row](const char *column) { return row.value(QLatin1String(column)).toString(); };
    auto number = [&row](const char *column) { return row.value(QLatin1String(column)).toLongLong(); };
    uuid = text("uuid");
    terminal_user_id = int(number("terminal_user_id"));
    legal_entity_id = int(number("legal_entity_id"));
    fiscal_user_id = int(number("fiscal_user_id"));
    name = text("name");
    type = text("type");
    data = QJsonDocument::fromJson(row.value(QLatin1String("data")).toByteArray()).object();
    configuration_version = text("configuration_version");
    serial_number = text("serial_number");
    model_name = text("model_name");
    ffd_version = text("ffd_version");
    fn_number = text("fn_number");
    fn_validity_date = number("fn_validity_date");
    fn_version = text("fn_version");
    organization_name = text("organization_name");
    organization_inn = text("organization_inn");
    organization_address = text("organization_address");
    registration_number = text("registration_number");
    ofd_name = text("ofd_name");
    taxation_types = QJsonDocument::fromJson(row.value(QLatin1String("taxation_types")).toByteArray()).array();
    last_success_connection_at = number("last_success_connection_at");
    not_sent_first_doc_number = number("not_sent_first_doc_number");
    not_sent_count = number("not_sent_count");
    network_error = text("network_error");
    ofd_error = text("ofd_error");
    fn_error = text("fn_error");
    created_at = number("created_at");
    updated_at = number("updated_at");
    deleted_at = number("deleted_at");
}

void SyncKktDevice::fromJson(const QJsonObject &json)
{
    auto text = [&json](const char *key) { return json.value(QLatin1String(key)).toString(); };
    auto number = [&json](const char *key) { return json.value(QLatin1String(key)).toInteger(); };
    const QJsonValue dataValue = json.value(QLatin1String("data"));
    const QJsonValue taxationValue = json.value(QLatin1String("taxation_types"));
    uuid = text("uuid");
    terminal_user_id = json.value(QLatin1String("terminal_user_id")).toInt();
    legal_entity_id = json.value(QLatin1String("legal_entity_id")).toInt();
    fiscal_user_id = json.value(QLatin1String("fiscal_user_id")).toInt();
    name = text("name");
    type = text("type");
    data = dataValue.isString() ? parsed(dataValue).object() : dataValue.toObject();
    configuration_version = text("configuration_version");
    serial_number = text("serial_number");
    model_name = text("model_name");
    ffd_version = text("ffd_version");
    fn_number = text("fn_number");
    fn_validity_date = number("fn_validity_date");
    fn_version = text("fn_version");
    organization_name = text("organization_name");
    organization_inn = text("organization_inn");
    organization_address = text("organization_address");
    registration_number = text("registration_number");
    ofd_name = text("ofd_name");
    taxation_types = taxationValue.isString() ? parsed(taxationValue).array() : taxationValue.toArray();
    last_success_connection_at = number("last_success_connection_at");
    not_sent_first_doc_number = number("not_sent_first_doc_number");
    not_sent_count = number("not_sent_count");
    network_error = text("network_error");
    ofd_error = text("ofd_error");
    fn_error = text("fn_error");
    created_at = number("created_at");
    updated_at = number("updated_at");
    deleted_at = number("deleted_at");
}

void SyncKktDevice::fromIKktDevice(const IDevice *device)
{
    uuid = device->uuid;
    terminal_user_id = device->terminal_user_id;
    legal_entity_id = device->legal_entity_id;
    fiscal_user_id = device->fiscal_user_id;
    name = device->name;
    type = device->type;
    data = device->data;
    configuration_version = device->configuration_version;
    serial_number = device->serial_number;
    model_name = device->model_name;
    ffd_version = device->ffd_version;
    fn_number = device->fn_number;
    fn_validity_date = device->fn_validity_date;
    fn_version = device->fn_version;
    organization_name = device->organization_name;
    organization_inn = device->organization_inn;
    organization_address = device->organization_address;
    registration_number = device->registration_number;
    ofd_name = device->ofd_name;
    taxation_types = device->taxation_types;
    last_success_connection_at = device->last_success_connection_at;
    not_sent_first_doc_number = device->not_sent_first_doc_number;
    not_sent_count = device->not_sent_count;
    network_error = device->network_error;
    ofd_error = device->ofd_error;
    fn_error = device->fn_error;
    created_at = device->created_at;
    updated_at = device->updated_at;
    deleted_at = device->deleted_at;
}

} // namespace Kkt
