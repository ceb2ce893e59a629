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

void RecordMerge::noteOwn(ChangeBases::Kept *kept, const QJsonObject &row, const QJsonObject &stored,
                          const RecordRule::Version &version, const ChangeMaker *own)
{
    if (!own)
        return;
    QJsonObject fields;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (stored.contains(it.key()) && it.key() != kMergeUuid && it.key() != kMergeUpdatedAt)
            fields.insert(it.key(), *it);
    }
    kept->own = RecordRule::Candidate{version, fields};
    if (!own->digest.isEmpty())
        kept->rows.insert(own->digest);
}

RecordRule::Version RecordMerge::versionOf(const QJsonObject &row) const
{
    return RecordRule::versionOf(row, m_source == Source::Cloud);
}

RecordMerge::Outcome RecordMerge::mergeHollow(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                              const PartialRecords::FieldTimes *known, QJsonObject *record,
                                              const ChangeMaker *own)
{
    const QString uuid = row.value(kMergeUuid).toString();
    const qint64 storedTime = PartialRecords::timeOf(stored.value(kMergeUpdatedAt));
    Order order;
    order.rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const RecordRule::Version version = versionOf(row);
    std::optional<ChangeBases::Kept> kept;
    if (order.rowTime > storedTime) {
        order.later = true;
    } else if (order.rowTime == storedTime) {
        // Field by field here: a version that holds every change of the second seen is later, one
        // that ties with them settles each field; one already seen changes nothing.
        kept = ChangeBases::kept(m_table, uuid, storedTime, stored);
        const bool seen = RecordRule::holdsAll(kept->second.known, version.holds);
        order.later = !seen && RecordRule::holdsAll(version.holds, kept->second.known);
        order.tie = !seen && !order.later && !repeat;
    }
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
        ChangeBases::start(m_table, uuid, order.rowTime, row, stored, version, own ? *own : ChangeMaker());
    } else if (kept && (order.later || order.tie)) {
        RecordRule::join(kept->second.known, version.holds);
        if (order.later) {
            kept->second.winner = version;
            kept->second.losers.clear();
        }
        RecordRule::noteBase(kept->second, stored, row);
        noteOwn(&*kept, row, stored, version, own);
        ChangeBases::keep(m_table, uuid, storedTime, *kept);
    }
    settle(uuid, set, row, *record);
    if (changed)
        return Outcome::Changed;
    return order.later || order.tie ? Outcome::Unchanged : Outcome::Refused;
}

RecordMerge::Outcome RecordMerge::merge(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                        QJsonObject *record, const ChangeMaker *own)
{
    return mergeRow(row, stored, repeat, record, own, true);
}

RecordMerge::Outcome RecordMerge::mergeRow(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                                           QJsonObject *record, const ChangeMaker *own, bool isChange)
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
        return mergeHollow(row, stored, repeat, known, record, own);

    // The set-once values the record lacks come from a row of any time.
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const auto at = stored.constFind(it.key());
        if (at != stored.constEnd() && keepsOnce(it.key()) && RecordRule::holdsOnce(it.key(), *it)
            && !RecordRule::holdsOnce(it.key(), *at))
            record->insert(it.key(), *it);
    }
    if (rowTime < storedTime) {
        // A change of an earlier second sets the fields no later change set (a whole row is the
        // state of its source, not a change: it sets none).
        if (isChange) {
            ChangeBases::Kept kept = ChangeBases::kept(m_table, uuid, storedTime, stored);
            bool took = false;
            for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
                const QString &field = it.key();
                if (field == kMergeUuid || field == kMergeUpdatedAt || !stored.contains(field) || keepsOnce(field)
                    || !kept.setBefore(field, rowTime))
                    continue;
                record->insert(field, *it);
                kept.set.insert(field, rowTime);
                took = true;
            }
            if (took)
                ChangeBases::keep(m_table, uuid, storedTime, kept);
        }
        return sameRecord(*record, stored) ? Outcome::Refused : Outcome::Changed;
    }

    const RecordRule::Version version = versionOf(row);
    if (rowTime > storedTime) {
        // A later second: every field the row carries, less a null over a value kept once set.
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            const QString field = it.key();
            if (field == kMergeUuid || field == kMergeUpdatedAt || !stored.contains(field))
                continue;
            if (keepsOnce(field) && !RecordRule::holdsOnce(field, *it))
                continue; // never emptied
            record->insert(field, *it);
        }
        record->insert(kMergeUpdatedAt, rowTime);
        ChangeBases::start(m_table, uuid, rowTime, row, stored, version, own ? *own : ChangeMaker());
        return sameRecord(*record, stored) ? Outcome::Unchanged : Outcome::Changed;
    }

    // The record's own second: the version that stands of those of the second that hold no
    // other. A row sent again to catch up takes the place only of versions it holds.
    ChangeBases::Kept kept = ChangeBases::kept(m_table, uuid, storedTime, stored);
    if (repeat && !RecordRule::holdsAll(version.holds, kept.second.winner.holds))
        return sameRecord(*record, stored) ? Outcome::Refused : Outcome::Changed;
    QJsonObject laid;
    if (!RecordRule::laySameSecond(m_table, *record, kept.second, row, version, &laid))
        return sameRecord(*record, stored) ? Outcome::Refused : Outcome::Changed;
    *record = laid;
    record->insert(kMergeUpdatedAt, storedTime);
    noteOwn(&kept, row, stored, version, own);
    ChangeBases::keep(m_table, uuid, storedTime, kept);
    return sameRecord(*record, stored) ? Outcome::Unchanged : Outcome::Changed;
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

void RecordMerge::created(const QString &uuid, const QJsonObject &row, const ChangeMaker *own)
{
    // Each value is looked up once: this runs for every new record of a batch.
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    // The first version of its second here: a later one of that second holds it or ties with it.
    // A terminal's row that names no version (an earlier version's) ties with every other of its
    // second anyway: nothing need be kept of it.
    if (m_source == Source::Cloud || own || row.value(QLatin1String(RecordRule::kChangesKey)).isObject())
        ChangeBases::start(m_table, uuid, rowTime, row, QJsonObject(), versionOf(row), own ? *own : ChangeMaker());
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
    return mergeRow(wordsOf(row), stored, false, record, nullptr, false);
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
