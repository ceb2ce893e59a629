#include "services/syncdb/shared/recordmerge.h"
#include "services/syncdb/shared/changebases.h"
#include "services/syncdb/shared/recordrule.h"

#include "shared/appexception.h"
#include "shared/sqlstatement.h"

#include <algorithm>

namespace {

const QLatin1String kMergeUuid("uuid");
const QLatin1String kMergeUpdatedAt("updated_at");
const QLatin1String kMergeCreatedAt("created_at");

} // namespace

RecordMerge::RecordMerge(const QString &table, PartialRecords &partial, Source source)
    : m_table(table)
    , m_partial(partial)
    , m_source(source)
{
}

bool RecordMerge::keepsOnce(const QString &field) const
{
    // Asked for every field of every row: the answers of the table are kept as they come.
    const auto known = m_setOnce.constFind(field);
    if (known != m_setOnce.cend())
        return *known;
    return *m_setOnce.insert(field, isSetOnce(m_table, field));
}

bool RecordMerge::needs(const QString &field) const
{
    const auto known = m_required.constFind(field);
    if (known != m_required.cend())
        return *known;
    return *m_required.insert(field, isRequired(m_table, field));
}

RecordMerge::~RecordMerge() = default;

bool RecordMerge::isValue(const QJsonValue &value)
{
    return RecordRule::isValue(value);
}

bool RecordMerge::sameValue(const QJsonValue &a, const QJsonValue &b)
{
    return RecordRule::sameValue(a, b);
}

bool RecordMerge::standsOver(const QString &table, const QJsonObject &a, const QJsonObject &b)
{
    return RecordRule::standsOver(table, a, b);
}

bool RecordMerge::isRequired(const QString &table, const QString &field)
{
    return RecordRule::isRequired(table, field);
}

bool RecordMerge::isSetOnce(const QString &table, const QString &field)
{
    return RecordRule::isSetOnce(table, field);
}

bool RecordMerge::holdsRequired(const QString &table, const QJsonObject &record)
{
    return RecordRule::holdsRequired(table, record);
}

bool RecordMerge::takes(const QString &field, const QJsonValue &value, const QJsonValue &held, const Order &order,
                        const PartialRecords::FieldTimes *known) const
{
    const bool once = keepsOnce(field);
    const bool set = once ? RecordRule::holdsOnce(field, value) : isValue(value);
    const bool heldSet = once ? RecordRule::holdsOnce(field, held) : isValue(held);
    if (!set && heldSet)
        return false;
    if (set && !heldSet && once)
        return true;
    if (order.later)
        return true;
    const qint64 at = PartialRecords::setAt(*known, field);
    if (at < order.rowTime)
        return true;
    if (at != order.rowTime || !order.tie)
        return false;
    return m_source == Source::Cloud ? !sameValue(value, held) : RecordRule::winsAtTheSameTime(value, held);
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

RecordMerge::Order RecordMerge::orderOf(const QString &uuid, const QJsonObject &row, qint64 storedTime, bool repeat) const
{
    Order order;
    order.rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    order.rowSeq = RecordRule::seqOf(row);
    if (order.rowTime == storedTime)
        order.latest = ChangeBases::latest(m_table, uuid, storedTime);
    order.later = order.rowTime > storedTime || (order.rowTime == storedTime && order.rowSeq > order.latest.seq);
    order.tie = order.rowTime == storedTime && order.rowSeq == order.latest.seq && !repeat;
    return order;
}

void RecordMerge::noteVersion(const QString &uuid, const Order &order, const QJsonObject &row, const QJsonObject &stored,
                              const QJsonObject &record, const ChangeMaker *own)
{
    if (!order.later && !order.tie)
        return;
    // Who made the version the record now holds: a later change's maker, the one whose change
    // won a tie, or no one new when the record kept its own version.
    const bool changed = !sameRecord(record, stored);
    ChangeMaker maker;
    if (!order.later && !changed)
        maker = ChangeMaker::lost();
    else if (own)
        maker = *own;
    ChangeBases::note(m_table, uuid, {order.rowTime, order.rowSeq}, row, stored, m_source == Source::Cloud, maker);
}

RecordMerge::Outcome RecordMerge::mergeHollow(const QJsonObject &row, const QJsonObject &stored, const Order &order,
                                              const PartialRecords::FieldTimes *known, QJsonObject *record,
                                              const ChangeMaker *own)
{
    const QString uuid = row.value(kMergeUuid).toString();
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
        if (!takes(field, *it, *at, order, known))
            continue;
        if (isValue(*it))
            set.append(field);
        if (!sameValue(*it, *at)) {
            record->insert(field, *it);
            changed = true;
        }
    }
    if (order.rowTime > storedTime) {
        record->insert(kMergeUpdatedAt, order.rowTime);
        changed = true;
    }
    noteVersion(uuid, order, row, stored, *record, own);
    settle(uuid, set, row, *record);
    if (changed)
        return Outcome::Changed;
    return order.later || order.tie ? Outcome::Unchanged : Outcome::Refused;
}

RecordMerge::Outcome RecordMerge::merge(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                        QJsonObject *record, const ChangeMaker *own)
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
    const Order order = orderOf(uuid, row, storedTime, repeat);
    if (known)
        return mergeHollow(row, stored, order, known, record, own);

    // `record` takes the set-once values the record lacks whatever the row's order; `whole` is
    // the record as the row would make it, every field it carries taken. A change of another
    // terminal of the record's own second is the version its maker left from the one that
    // second began on: what the changes of that second set here goes back to what it was before
    // them (values kept once set stay), so the version that stands holds nothing of the other
    // change. It carries every field its own second's changes set.
    // This terminal's own change that follows the stored version was made on it.
    QJsonObject whole = stored;
    const bool follows = own && order.later;
    if ((order.later || order.tie) && rowTime == storedTime && m_source == Source::Terminal && !follows) {
        whole = ChangeBases::before(m_table, uuid, storedTime, stored);
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
            if ((keepsOnce(it.key()) && RecordRule::holdsOnce(it.key(), *it)) || it.key() == kMergeUpdatedAt)
                whole.insert(it.key(), *it);
        }
    }
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString field = it.key();
        if (field == kMergeUuid || field == kMergeUpdatedAt)
            continue;
        const auto at = stored.constFind(field);
        if (at == stored.constEnd())
            continue; // not a field of the record
        if (keepsOnce(field)) {
            if (!RecordRule::holdsOnce(field, *it))
                continue; // never emptied
            if (!RecordRule::holdsOnce(field, *at)) {
                record->insert(field, *it);
                whole.insert(field, *it);
                continue;
            }
        }
        if (!sameValue(*it, whole.value(field)))
            whole.insert(field, *it);
    }
    if (order.later) {
        *record = whole;
        record->insert(kMergeUpdatedAt, rowTime);
    } else if (order.tie && !sameRecord(whole, *record)) {
        const bool takesWhole =
            m_source == Source::Cloud ? true : !order.latest.settled && standsOver(m_table, whole, *record);
        if (takesWhole)
            *record = whole;
    }
    noteVersion(uuid, order, row, stored, *record, own);
    if (!sameRecord(*record, stored))
        return Outcome::Changed;
    return order.later || order.tie ? Outcome::Unchanged : Outcome::Refused;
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
    // Each value is looked up once: this runs for every new record of a batch.
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const qint64 rowSeq = RecordRule::seqOf(row);
    // Its place in its second's order, for the next changes of that second: a record without a
    // note is the first of its second.
    if (m_source == Source::Cloud)
        ChangeBases::settle(m_table, uuid, {rowTime, rowSeq});
    else if (rowSeq > 0)
        ChangeBases::note(m_table, uuid, {rowTime, rowSeq}, QJsonObject(), QJsonObject());
    if (uuid.isEmpty() || holdsRequired(m_table, row))
        return;
    const QJsonValue createdAt = row.value(kMergeCreatedAt);
    if (PartialRecords::createsItsRecord(PartialRecords::timeOf(createdAt), rowTime))
        return;
    if (isValue(createdAt) && isRightlyHollow(uuid))
        return;
    m_partial.remember(uuid, row, rowTime);
}

bool RecordMerge::laysOver(const QJsonObject &row) const
{
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (keepsOnce(it.key()) && !RecordRule::holdsOnce(it.key(), *it))
            return false;
    }
    return true;
}

bool RecordMerge::mayFill(const QJsonObject &row) const
{
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (keepsOnce(it.key()) && RecordRule::holdsOnce(it.key(), *it))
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
        stored.insert(read.columnName(c), read.jsonValue(c));
    m_read->reset();
    QJsonObject record;
    if (mergeWholeRow(row, stored, &record) != Outcome::Changed)
        return std::nullopt;
    return record;
}

RecordMerge::Outcome RecordMerge::mergeWholeRow(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record)
{
    return merge(wordsOf(row), stored, false, record);
}

QJsonObject RecordMerge::wordsOf(const QJsonObject &row)
{
    // A source that holds the record hollow itself hands it with every column, null where it has
    // no value, required ones too: those nulls say nothing of the record, whatever its time, and
    // never empty what it holds here. A row that leaves a required column out carries only what
    // changed, and its nulls are words; so are those of a record rightly hollow for its kind (a
    // booking's order).
    bool hollow = false;
    for (auto it = row.constBegin(); it != row.constEnd() && !hollow; ++it)
        hollow = !isValue(*it) && needs(it.key());
    if (!hollow)
        return row;
    const QString uuid = row.value(kMergeUuid).toString();
    if (isValue(row.value(kMergeCreatedAt)) && isRightlyHollow(uuid))
        return row;
    QJsonObject words;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (isValue(*it) || it.key() == kMergeUuid || it.key() == kMergeUpdatedAt)
            words.insert(it.key(), *it);
    }
    return words;
}
