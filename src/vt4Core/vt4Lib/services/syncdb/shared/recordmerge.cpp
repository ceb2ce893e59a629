#include "services/syncdb/shared/recordmerge.h"

#include "shared/sqlstatement.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

QJsonValue storedValue(const SqlRow &row, int column)
{
    switch (row.type(column)) {
    case SqlRow::Type::Integer:
        return QJsonValue(row.toInt64(column));
    case SqlRow::Type::Float:
        return QJsonValue(row.toDouble(column));
    case SqlRow::Type::Text:
        return QJsonValue(row.text(column));
    case SqlRow::Type::Blob:
        return QJsonValue(QString::fromUtf8(row.blob(column)));
    case SqlRow::Type::Null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

// Compact JSON text of one value: the order in which equal-time conflicts are settled.
QByteArray mergeText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Whether `value` replaces `held` in a merge of two rows of the same time: a value wins over
// none, and of two values the greater compact text.
bool winsAtTheSameTime(const QJsonValue &value, const QJsonValue &held)
{
    if (value == held)
        return false;
    const bool set = RecordMerge::isValue(value);
    const bool heldSet = RecordMerge::isValue(held);
    if (!set || !heldSet)
        return set;
    return mergeText(value) > mergeText(held);
}

const QLatin1String kMergeUuid("uuid");
const QLatin1String kMergeUpdatedAt("updated_at");
const QLatin1String kMergeCreatedAt("created_at");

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

} // namespace

RecordMerge::RecordMerge(const QString &table, PartialRecords &partial)
    : m_table(table)
    , m_partial(partial)
{
}

RecordMerge::~RecordMerge() = default;

bool RecordMerge::isValue(const QJsonValue &value)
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

bool RecordMerge::isRequired(const QString &table, const QString &field)
{
    if (field == kMergeCreatedAt)
        return true;
    const auto found = fieldsEveryRecordHolds().constFind(table);
    return found != fieldsEveryRecordHolds().cend() && found->contains(field);
}

bool RecordMerge::isSetOnce(const QString &table, const QString &field)
{
    if (table == QLatin1String("receipt_item_status_at")
        && (field == QLatin1String("preparing_at") || field == QLatin1String("ready_at")))
        return true;
    return isRequired(table, field);
}

bool RecordMerge::holdsRequired(const QString &table, const QJsonObject &record)
{
    if (!isValue(record.value(kMergeCreatedAt)))
        return false;
    const auto found = fieldsEveryRecordHolds().constFind(table);
    if (found == fieldsEveryRecordHolds().cend())
        return true;
    return std::all_of(found->cbegin(), found->cend(), [&record](const QString &field) { return isValue(record.value(field)); });
}

bool RecordMerge::takes(const QString &field, const QJsonValue &value, const QJsonValue &held, qint64 rowTime,
                        qint64 storedTime, const PartialRecords::FieldTimes *known, bool repeat) const
{
    const bool set = isValue(value);
    const bool heldSet = isValue(held);
    if (!set && heldSet && (known || isSetOnce(m_table, field)))
        return false;
    if (set && !heldSet && isSetOnce(m_table, field))
        return true;
    if (rowTime > storedTime)
        return true;
    if (known) {
        const qint64 at = PartialRecords::setAt(*known, field);
        if (at < rowTime)
            return true;
        return at == rowTime && !repeat && winsAtTheSameTime(value, held);
    }
    return rowTime == storedTime && !repeat && winsAtTheSameTime(value, held);
}

RecordMerge::Outcome RecordMerge::merge(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                        QJsonObject *record)
{
    const QString uuid = row.value(kMergeUuid).toString();
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const qint64 storedTime = PartialRecords::timeOf(stored.value(kMergeUpdatedAt));
    const PartialRecords::FieldTimes *known = m_partial.find(uuid);
    // Remembered by an earlier version from the row that created it: an ordinary record.
    if (known && m_partial.wasCreatedWhole(uuid, PartialRecords::timeOf(stored.value(kMergeCreatedAt))))
        known = nullptr;
    *record = stored;
    if (rowTime <= 0)
        return Outcome::Refused;
    QStringList set;
    bool changed = false;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString field = it.key();
        if (field == kMergeUuid || field == kMergeUpdatedAt)
            continue;
        const auto at = stored.constFind(field);
        if (at == stored.constEnd())
            continue; // not a field of the record
        if (!takes(field, *it, *at, rowTime, storedTime, known, repeat))
            continue;
        if (isValue(*it))
            set.append(field);
        if (*it != *at) {
            record->insert(field, *it);
            changed = true;
        }
    }
    if (rowTime > storedTime) {
        record->insert(kMergeUpdatedAt, rowTime);
        changed = true;
    }
    if (known)
        settle(uuid, set, row, *record);
    if (changed)
        return Outcome::Changed;
    return rowTime < storedTime || (repeat && rowTime == storedTime) ? Outcome::Refused : Outcome::Unchanged;
}

void RecordMerge::settle(const QString &uuid, const QStringList &set, const QJsonObject &row,
                         const QJsonObject &record)
{
    m_partial.note(uuid, set, PartialRecords::timeOf(row.value(kMergeUpdatedAt)));
    // Whole once it holds what every created record holds, whoever's rows brought it: the
    // cloud may have first heard of the record from this point's own hollow row.
    if (PartialRecords::createsItsRecord(row) || holdsRequired(m_table, record))
        m_partial.forget(uuid);
}

void RecordMerge::laidOver(const QJsonObject &row, const QJsonObject &record)
{
    const QString uuid = row.value(kMergeUuid).toString();
    if (!m_partial.find(uuid))
        return;
    QStringList set;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (record.contains(it.key()) && isValue(*it))
            set.append(it.key());
    }
    settle(uuid, set, row, record);
}

void RecordMerge::created(const QString &uuid, const QJsonObject &row)
{
    if (uuid.isEmpty() || holdsRequired(m_table, row) || PartialRecords::createsItsRecord(row))
        return;
    m_partial.remember(uuid, row, PartialRecords::timeOf(row.value(kMergeUpdatedAt)));
}

bool RecordMerge::laysOver(const QJsonObject &row) const
{
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (!isValue(*it) && isSetOnce(m_table, it.key()))
            return false;
    }
    return true;
}

bool RecordMerge::mayFill(const QJsonObject &row) const
{
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (isValue(*it) && isSetOnce(m_table, it.key()))
            return true;
    }
    return false;
}

std::optional<QJsonObject> RecordMerge::toWrite(const QJsonObject &row, bool comparesTimes, bool *isNew)
{
    *isNew = false;
    const QString uuid = row.value(kMergeUuid).toString();
    if (uuid.isEmpty())
        return row;
    if (!comparesTimes && !m_partial.find(uuid))
        return row;
    if (!m_read)
        m_read = std::make_unique<SqlStatement>(QStringLiteral("SELECT * FROM ") + SqlStatement::quotedName(m_table)
                                                + QStringLiteral(" WHERE uuid = ?"));
    m_read->bind(0, uuid);
    if (!m_read->next()) {
        m_read->reset();
        // Not stored (or removed meanwhile): the row writes it anew.
        m_partial.forget(uuid);
        *isNew = true;
        return row;
    }
    const SqlRow read = m_read->row();
    QJsonObject stored;
    for (int c = 0; c < read.columnCount(); ++c)
        stored.insert(read.columnName(c), storedValue(read, c));
    m_read->reset();
    QJsonObject record;
    if (merge(row, stored, false, &record) != Outcome::Changed)
        return std::nullopt;
    return record;
}
