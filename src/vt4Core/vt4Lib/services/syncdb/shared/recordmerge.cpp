#include "services/syncdb/shared/recordmerge.h"

#include "shared/appexception.h"
#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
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

// Whether `value` replaces `held` in a merge of two rows of the same time: a value wins over
// none, and of two values the greater compact text.
bool winsAtTheSameTime(const QJsonValue &value, const QJsonValue &held)
{
    if (RecordMerge::sameValue(value, held))
        return false;
    const bool set = RecordMerge::isValue(value);
    const bool heldSet = RecordMerge::isValue(held);
    if (!set || !heldSet)
        return set;
    return mergeText(value) > mergeText(held);
}

// How far a record of the kinds whose state moves one way has come: of two changes of one
// second the one further on stands (an order handed out over one packed). 0 for any other.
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

// The times at which the cloud settled records of this run: a record written from the cloud's
// row keeps it against another terminal's row of that very time, whichever came first, as the
// cloud's row would have won over that one. Kept in memory, by database file, the newest
// kBound; after a restart the progress-and-values order alone settles such a pair, which the
// master's upload then carries to the cloud.
class SettledTimes
{
public:
    static SettledTimes &instance()
    {
        static SettledTimes times;
        return times;
    }

    void note(const QString &table, const QString &uuid, qint64 time)
    {
        const QString key = keyOf(table, uuid);
        QMutexLocker locker(&m_lock);
        const auto found = m_times.find(key);
        if (found != m_times.end()) {
            *found = time;
            return;
        }
        m_times.insert(key, time);
        m_order.enqueue(key);
        while (m_order.size() > kBound)
            m_times.remove(m_order.dequeue());
    }

    bool settled(const QString &table, const QString &uuid, qint64 time)
    {
        const QString key = keyOf(table, uuid);
        QMutexLocker locker(&m_lock);
        const auto found = m_times.constFind(key);
        return found != m_times.cend() && *found == time;
    }

private:
    static constexpr qsizetype kBound = 16384;

    static QString keyOf(const QString &table, const QString &uuid)
    {
        return ThreadStorage::instance()->database().databaseName() + QLatin1Char('\n') + table + QLatin1Char('\n')
            + uuid;
    }

    QMutex m_lock;
    QHash<QString, qint64> m_times;
    QQueue<QString> m_order;
};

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

RecordMerge::RecordMerge(const QString &table, PartialRecords &partial, Source source)
    : m_table(table)
    , m_partial(partial)
    , m_source(source)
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

bool RecordMerge::sameValue(const QJsonValue &a, const QJsonValue &b)
{
    return comparable(a) == comparable(b);
}

bool RecordMerge::standsOver(const QString &table, const QJsonObject &a, const QJsonObject &b)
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
    if (!set && heldSet)
        return false;
    if (set && !heldSet && isSetOnce(m_table, field))
        return true;
    if (rowTime > storedTime)
        return true;
    const qint64 at = PartialRecords::setAt(*known, field);
    if (at < rowTime)
        return true;
    if (at != rowTime || repeat)
        return false;
    return m_source == Source::Cloud ? !sameValue(value, held) : winsAtTheSameTime(value, held);
}

bool RecordMerge::isRightlyHollow(const QString &uuid)
{
    if (m_table != QLatin1String("order"))
        return false;
    if (!m_booking) {
        try {
            m_booking = std::make_unique<SqlStatement>(
                QStringLiteral("SELECT 1 FROM table_booking WHERE order_uuid = ? AND deleted_at IS NULL LIMIT 1"));
        } catch (const DBException &) {
            return false; // a database without bookings
        }
    }
    m_booking->bind(0, uuid);
    const bool booked = m_booking->next();
    m_booking->reset();
    return booked;
}

RecordMerge::Outcome RecordMerge::mergeHollow(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                              const PartialRecords::FieldTimes *known, QJsonObject *record)
{
    const QString uuid = row.value(kMergeUuid).toString();
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const qint64 storedTime = PartialRecords::timeOf(stored.value(kMergeUpdatedAt));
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
        if (!sameValue(*it, *at)) {
            record->insert(field, *it);
            changed = true;
        }
    }
    if (rowTime > storedTime) {
        record->insert(kMergeUpdatedAt, rowTime);
        changed = true;
    }
    settle(uuid, set, row, *record);
    if (changed)
        return Outcome::Changed;
    return rowTime < storedTime || (repeat && rowTime == storedTime) ? Outcome::Refused : Outcome::Unchanged;
}

RecordMerge::Outcome RecordMerge::merge(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                        QJsonObject *record)
{
    const QString uuid = row.value(kMergeUuid).toString();
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const qint64 storedTime = PartialRecords::timeOf(stored.value(kMergeUpdatedAt));
    const PartialRecords::FieldTimes *known = m_partial.find(uuid);
    // Remembered by an earlier version from the row that created it, or a record whose empty
    // fields are rightly empty for its kind: an ordinary record.
    if (known
        && (m_partial.wasCreatedWhole(uuid, PartialRecords::timeOf(stored.value(kMergeCreatedAt)))
            || (isValue(stored.value(kMergeCreatedAt)) && isRightlyHollow(uuid)))) {
        m_partial.forget(uuid);
        known = nullptr;
    }
    *record = stored;
    if (rowTime <= 0)
        return Outcome::Refused;
    if (known)
        return mergeHollow(row, stored, repeat, known, record);

    // `record` takes the set-once values the record lacks whatever the row's time; `whole` is
    // the record as the row would make it, every field it carries taken.
    QJsonObject whole = stored;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString field = it.key();
        if (field == kMergeUuid || field == kMergeUpdatedAt)
            continue;
        const auto at = stored.constFind(field);
        if (at == stored.constEnd() || sameValue(*it, *at))
            continue; // not a field of the record, or nothing new
        if (isSetOnce(m_table, field)) {
            if (!isValue(*it))
                continue; // never emptied
            if (!isValue(*at)) {
                record->insert(field, *it);
                whole.insert(field, *it);
                continue;
            }
        }
        whole.insert(field, *it);
    }
    const bool later = rowTime > storedTime;
    const bool tie = rowTime == storedTime && !repeat;
    if (later) {
        *record = whole;
        record->insert(kMergeUpdatedAt, rowTime);
    } else if (tie && !sameRecord(whole, *record)) {
        const bool takesWhole = m_source == Source::Cloud
            ? true
            : !SettledTimes::instance().settled(m_table, uuid, storedTime) && standsOver(m_table, whole, *record);
        if (takesWhole)
            *record = whole;
    }
    if (m_source == Source::Cloud && (later || tie))
        SettledTimes::instance().note(m_table, uuid, std::max(rowTime, storedTime));
    if (!sameRecord(*record, stored))
        return Outcome::Changed;
    return rowTime < storedTime || (repeat && rowTime == storedTime) ? Outcome::Refused : Outcome::Unchanged;
}

bool RecordMerge::sameRecord(const QJsonObject &a, const QJsonObject &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || !sameValue(*it, *other))
            return false;
    }
    return true;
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
    if (m_source == Source::Cloud && !uuid.isEmpty())
        SettledTimes::instance().note(m_table, uuid, PartialRecords::timeOf(row.value(kMergeUpdatedAt)));
    if (uuid.isEmpty() || holdsRequired(m_table, row) || PartialRecords::createsItsRecord(row))
        return;
    if (isValue(row.value(kMergeCreatedAt)) && isRightlyHollow(uuid))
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
