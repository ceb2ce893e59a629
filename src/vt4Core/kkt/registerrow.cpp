/*
 * Converts a register's record between its struct, SQL values, SQL literals and JSON. On the way
 * out everything starts from values(), whose order matches columns() position by position;
 * literals() and toJson() only restate those values. On the way in, fromJson() and fromRecord()
 * find each field by name, so order plays no part there. A new column therefore has to be added to
 * columns(), values() and both readers, at the same position in the first two.
 */
#include "registerrow.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>

namespace Kkt {

namespace {

// Position of legal_entity_id in columns(), counted from 0. It has to follow if a column is put in
// before it, or toJson() would treat another column as the exception.
constexpr int kRowLegalEntityColumn = 2;

QString rowIndentedJson(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

// Text that is not valid JSON, the empty text included, gives a null document, whose object() and
// array() are empty. Readers thus end with empty settings and not with an error.
QJsonDocument rowParsedJson(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8());
}

// 0 means "not set" here, so a real 0 can't be told from a missing value after storing.
QVariant rowOptionalNumber(qint64 value)
{
    return value == 0 ? QVariant() : QVariant(value);
}

QVariant rowOptionalText(const QString &value)
{
    return value.isEmpty() ? QVariant() : QVariant(value);
}

// A null QString can reach the database as NULL; an empty one stays a text, which uuid, name and
// type must be.
QVariant rowText(const QString &value)
{
    return QVariant(value.isNull() ? QStringLiteral("") : value);
}

// The inner quotes are doubled before the outer ones are added, or the outer ones would be doubled
// too: a'b becomes 'a''b'.
QString rowQuoted(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace

// The order is a contract with values(), not with the struct: fn_version stands before fn_number
// here but after fn_validity_date in the members.
QStringList RegisterRow::columns()
{
    return {QStringLiteral("uuid"),
            QStringLiteral("terminal_user_id"),
            QStringLiteral("legal_entity_id"),
            QStringLiteral("fiscal_user_id"),
            QStringLiteral("name"),
            QStringLiteral("type"),
            QStringLiteral("data"),
            QStringLiteral("configuration_version"),
            QStringLiteral("serial_number"),
            QStringLiteral("model_name"),
            QStringLiteral("ffd_version"),
            QStringLiteral("fn_version"),
            QStringLiteral("fn_number"),
            QStringLiteral("fn_validity_date"),
            QStringLiteral("organization_name"),
            QStringLiteral("organization_inn"),
            QStringLiteral("organization_address"),
            QStringLiteral("registration_number"),
            QStringLiteral("ofd_name"),
            QStringLiteral("taxation_types"),
            QStringLiteral("last_success_connection_at"),
            QStringLiteral("not_sent_first_doc_number"),
            QStringLiteral("not_sent_count"),
            QStringLiteral("network_error"),
            QStringLiteral("ofd_error"),
            QStringLiteral("fn_error"),
            QStringLiteral("created_at"),
            QStringLiteral("updated_at"),
            QStringLiteral("deleted_at")};
}

// Must give one entry for each name in columns(), in the same order; a swapped pair would be
// stored under the wrong names without any error. Empty settings still give the JSON text of an
// empty object and not NULL, and not_sent_count keeps its 0 because it bypasses rowOptionalNumber.
QVariantList RegisterRow::values() const
{
    return {rowText(uuid),
            rowOptionalNumber(terminal_user_id),
            rowOptionalNumber(legal_entity_id),
            rowOptionalNumber(fiscal_user_id),
            rowText(name),
            rowText(type),
            QVariant(rowIndentedJson(QJsonDocument(data))),
            rowOptionalText(configuration_version),
            rowOptionalText(serial_number),
            rowOptionalText(model_name),
            rowOptionalText(ffd_version),
            rowOptionalText(fn_version),
            rowOptionalText(fn_number),
            rowOptionalNumber(fn_validity_date),
            rowOptionalText(organization_name),
            rowOptionalText(organization_inn),
            rowOptionalText(organization_address),
            rowOptionalText(registration_number),
            rowOptionalText(ofd_name),
            QVariant(rowIndentedJson(QJsonDocument(taxation_types))),
            rowOptionalNumber(last_success_connection_at),
            rowOptionalNumber(not_sent_first_doc_number),
            QVariant(not_sent_count),
            rowOptionalText(network_error),
            rowOptionalText(ofd_error),
            rowOptionalText(fn_error),
            QVariant(created_at),
            QVariant(updated_at),
            rowOptionalNumber(deleted_at)};
}

// Each value is one of three kinds: null, text or whole number. A value of another kind, such as a
// double, would lose its fraction in the last branch.
QStringList RegisterRow::literals() const
{
    QStringList out;
    for (const QVariant &value : values()) {
        // Null is tested first: a null variant has no text type and would otherwise fall through
        // to the number branch and be written as 0.
        if (value.isNull())
            out << QStringLiteral("NULL");
        else if (value.typeId() == QMetaType::QString)
            out << rowQuoted(value.toString());
        else
            out << QString::number(value.toLongLong());
    }
    return out;
}

// Pairs names and values by index, so data and taxation_types go out as JSON text inside the JSON,
// not as nested objects.
QJsonObject RegisterRow::toJson() const
{
    const QStringList names = columns();
    const QVariantList row = values();
    QJsonObject json;
    for (int i = 0; i < names.size(); ++i) {
        const QVariant &value = row.at(i);
        // Comes before the null test because values() already holds null for 0. With both ids at
        // 0, legal_entity_id is written as 0 and terminal_user_id as null.
        if (i == kRowLegalEntityColumn)
            json.insert(names.at(i), legal_entity_id);
        else if (value.isNull())
            json.insert(names.at(i), QJsonValue(QJsonValue::Null));
        else if (value.typeId() == QMetaType::QString)
            json.insert(names.at(i), value.toString());
        else
            json.insert(names.at(i), value.toLongLong());
    }
    return json;
}

// Overwrites every field, so nothing of an earlier row remains. A null reads like a missing key,
// which turns the nulls of toJson() back into empty texts and zeros.
void RegisterRow::fromJson(const QJsonObject &json)
{
    auto textOf = [&json](const char *key) { return json.value(QLatin1String(key)).toString(); };
    // toInteger keeps the full 64-bit range for times and counts; a number given as text reads as
    // 0.
    auto integer = [&json](const char *key) { return json.value(QLatin1String(key)).toInteger(); };
    const QJsonValue dataValue = json.value(QLatin1String("data"));
    const QJsonValue taxationValue = json.value(QLatin1String("taxation_types"));
    uuid = textOf("uuid");
    // The ids are ints: a number that doesn't fit reads as 0.
    terminal_user_id = json.value(QLatin1String("terminal_user_id")).toInt();
    legal_entity_id = json.value(QLatin1String("legal_entity_id")).toInt();
    fiscal_user_id = json.value(QLatin1String("fiscal_user_id")).toInt();
    name = textOf("name");
    type = textOf("type");
    // A string is parsed as JSON text and anything else is taken as an object, so both forms give
    // the same settings; a value of another kind gives an empty object.
    data = dataValue.isString() ? rowParsedJson(dataValue.toString()).object() : dataValue.toObject();
    configuration_version = textOf("configuration_version");
    serial_number = textOf("serial_number");
    model_name = textOf("model_name");
    ffd_version = textOf("ffd_version");
    fn_version = textOf("fn_version");
    fn_number = textOf("fn_number");
    fn_validity_date = integer("fn_validity_date");
    organization_name = textOf("organization_name");
    organization_inn = textOf("organization_inn");
    organization_address = textOf("organization_address");
    registration_number = textOf("registration_number");
    ofd_name = textOf("ofd_name");
    taxation_types = taxationValue.isString() ? rowParsedJson(taxationValue.toString()).array() : taxationValue.toArray();
    last_success_connection_at = integer("last_success_connection_at");
    not_sent_first_doc_number = integer("not_sent_first_doc_number");
    not_sent_count = integer("not_sent_count");
    network_error = textOf("network_error");
    ofd_error = textOf("ofd_error");
    fn_error = textOf("fn_error");
    created_at = integer("created_at");
    updated_at = integer("updated_at");
    deleted_at = integer("deleted_at");
}

// Here the values are variants, so a number stored as text is still converted, unlike in
// fromJson().
void RegisterRow::fromRecord(const QSqlRecord &record)
{
    // The index is checked first, so a query that selects only some columns still works. NULL
    // becomes an empty text here and 0 in the helper for numbers.
    auto textOf = [&record](const char *column) {
        const int index = record.indexOf(QLatin1String(column));
        return index < 0 ? QString() : record.value(index).toString();
    };
    auto integer = [&record](const char *column) {
        const int index = record.indexOf(QLatin1String(column));
        return index < 0 ? qint64(0) : record.value(index).toLongLong();
    };
    uuid = textOf("uuid");
    terminal_user_id = int(integer("terminal_user_id"));
    legal_entity_id = int(integer("legal_entity_id"));
    fiscal_user_id = int(integer("fiscal_user_id"));
    name = textOf("name");
    type = textOf("type");
    // A column holds only the text form, so there is no object case as in fromJson(); NULL gives
    // an empty object.
    data = rowParsedJson(textOf("data")).object();
    configuration_version = textOf("configuration_version");
    serial_number = textOf("serial_number");
    model_name = textOf("model_name");
    ffd_version = textOf("ffd_version");
    fn_version = textOf("fn_version");
    fn_number = textOf("fn_number");
    fn_validity_date = integer("fn_validity_date");
    organization_name = textOf("organization_name");
    organization_inn = textOf("organization_inn");
    organization_address = textOf("organization_address");
    registration_number = textOf("registration_number");
    ofd_name = textOf("ofd_name");
    // Needs an array at the top level: text holding an object gives an empty array.
    taxation_types = rowParsedJson(textOf("taxation_types")).array();
    last_success_connection_at = integer("last_success_connection_at");
    not_sent_first_doc_number = integer("not_sent_first_doc_number");
    not_sent_count = integer("not_sent_count");
    network_error = textOf("network_error");
    ofd_error = textOf("ofd_error");
    fn_error = textOf("fn_error");
    created_at = integer("created_at");
    updated_at = integer("updated_at");
    // 0 stands for a row that is not deleted; values() turns it back into NULL, so reading and
    // storing keeps the mark as it was.
    deleted_at = integer("deleted_at");
}

} // namespace Kkt
