#include "services/syncdb/shared/recordrule.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// A value as the rule compares it: a boolean as 0 or 1, a whole number as an integer, an empty
// text (or a missing field) as null.
QJsonValue comparable(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QJsonValue(qint64(value.toBool() ? 1 : 0));
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && std::abs(d) < 9.0e15 && std::trunc(d) == d)
            return QJsonValue(qint64(d));
        return value;
    }
    case QJsonValue::String:
        return value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : value;
    case QJsonValue::Undefined:
        return QJsonValue(QJsonValue::Null);
    default:
        return value;
    }
}

// Compact JSON text of one value as compared: the order in which equal-time conflicts settle.
QByteArray mergeText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{comparable(value)}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// How far a record of the kinds whose state moves one way has come. 0 for any other.
int progressOf(const QString &table, const QJsonObject &record)
{
    static const QHash<QString, QHash<QString, int>> steps = {
        {QStringLiteral("order"),
         {{QStringLiteral("created"), 1}, {QStringLiteral("production"), 2}, {QStringLiteral("preparation"), 3},
          {QStringLiteral("produced"), 4}, {QStringLiteral("packaged"), 5}, {QStringLiteral("to_client"), 6},
          {QStringLiteral("given"), 7}, {QStringLiteral("closed"), 8}}},
        {QStringLiteral("receipt_item"),
         {{QStringLiteral("pending"), 1}, {QStringLiteral("preparing"), 2}, {QStringLiteral("ready"), 3}}},
    };
    const auto found = steps.constFind(table);
    if (found == steps.cend())
        return 0;
    return found->value(record.value(QLatin1String("status")).toString(), 0);
}

// Fields every created record holds, by table; created_at for every table besides.
const QHash<QString, QStringList> &fieldsEveryRecordHolds()
{
    static const QHash<QString, QStringList> fields = {
        {QStringLiteral("order"), {QStringLiteral("number"), QStringLiteral("shift_uuid")}},
        {QStringLiteral("receipt"),
         {QStringLiteral("shift_uuid"), QStringLiteral("order_uuid"), QStringLiteral("type"), QStringLiteral("taxation")}},
        {QStringLiteral("receipt_item"), {QStringLiteral("receipt_uuid"), QStringLiteral("status")}},
        {QStringLiteral("receipt_item_recipe_change"), {QStringLiteral("receipt_item_uuid")}},
        {QStringLiteral("receipt_item_status_at"), {QStringLiteral("receipt_item_uuid")}},
        {QStringLiteral("receipt_payment"), {QStringLiteral("receipt_uuid"), QStringLiteral("payment_type_id")}},
        {QStringLiteral("shift"), {QStringLiteral("type")}},
        {QStringLiteral("shift_transaction"), {QStringLiteral("shift_uuid"), QStringLiteral("type")}},
        {QStringLiteral("keg_action"), {QStringLiteral("keg_uuid"), QStringLiteral("type")}},
    };
    return fields;
}

const QLatin1String kCreatedAt("created_at");

} // namespace

namespace RecordRule {

bool isValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    case QJsonValue::String:
        return !value.toString().isEmpty();
    default:
        return true;
    }
}

bool sameValue(const QJsonValue &a, const QJsonValue &b)
{
    return comparable(a) == comparable(b);
}

bool winsAtTheSameTime(const QJsonValue &value, const QJsonValue &held)
{
    if (sameValue(value, held))
        return false;
    const bool set = isValue(value);
    const bool heldSet = isValue(held);
    if (!set || !heldSet)
        return set;
    return mergeText(value) > mergeText(held);
}

bool standsOver(const QString &table, const QJsonObject &a, const QJsonObject &b)
{
    const int progressA = progressOf(table, a);
    const int progressB = progressOf(table, b);
    if (progressA != progressB)
        return progressA > progressB;
    QStringList fields = a.keys();
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        if (!a.contains(it.key()))
            fields.append(it.key());
    }
    std::sort(fields.begin(), fields.end());
    for (const QString &field : std::as_const(fields)) {
        const QJsonValue valueA = a.value(field);
        const QJsonValue valueB = b.value(field);
        if (sameValue(valueA, valueB))
            continue;
        if (isValue(valueA) != isValue(valueB))
            return isValue(valueA);
        return mergeText(valueA) > mergeText(valueB);
    }
    return false;
}

bool isRequired(const QString &table, const QString &field)
{
    if (field == kCreatedAt)
        return true;
    const auto found = fieldsEveryRecordHolds().constFind(table);
    return found != fieldsEveryRecordHolds().cend() && found->contains(field);
}

bool isSetOnce(const QString &table, const QString &field)
{
    if (field == QLatin1String("id") || field == QLatin1String("created_by"))
        return true;
    if (table == QLatin1String("receipt_item_status_at")
        && (field == QLatin1String("preparing_at") || field == QLatin1String("ready_at")))
        return true;
    return isRequired(table, field);
}

bool holdsOnce(const QString &field, const QJsonValue &value)
{
    if (!isValue(value))
        return false;
    return field != QLatin1String("created_by") || !sameValue(value, QJsonValue(0));
}

qint64 seqOf(const QJsonObject &row)
{
    const QJsonValue value = row.value(QLatin1String(kSeqKey));
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < 0 || d > 9.0e15 || std::trunc(d) != d)
        return 0;
    return qint64(d);
}

bool holdsRequired(const QString &table, const QJsonObject &record)
{
    if (!isValue(record.value(kCreatedAt)))
        return false;
    const auto found = fieldsEveryRecordHolds().constFind(table);
    if (found == fieldsEveryRecordHolds().cend())
        return true;
    return std::all_of(found->cbegin(), found->cend(), [&record](const QString &field) { return isValue(record.value(field)); });
}

} // namespace RecordRule
