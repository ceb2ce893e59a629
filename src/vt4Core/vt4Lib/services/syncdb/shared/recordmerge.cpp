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

// The place of the changes placeUnversioned() makes.
constexpr char kPlacedBy[] = "~~";

// A terminal's change that names no version (an earlier version's, or one a relay stripped) after
// another such of its second is made on the record as this view holds it: it holds every change
// of its second seen, so one place's changes of one second end on its last as they come. One
// that sets what a change of its second seen set is that change again: false.
bool placeUnversioned(const QJsonObject &row, const RecordHistory &history, const QJsonObject &record,
                      RecordHistory::Change *change)
{
    if (change->whole || row.value(QLatin1String(RecordRule::kChangesKey)).isObject())
        return true;
    const RecordHistory::Second *second = history.secondOf(change->time);
    // The first of its second names itself by what it holds (RecordRule::versionOf()), as every
    // view names it: a tie with the others of that second. Those after it follow it.
    const auto unversioned = [](const QString &place) {
        return place.startsWith(QLatin1Char('~')) && place != RecordHistory::storedVersion().by;
    };
    if (!second || std::none_of(second->known.keyBegin(), second->known.keyEnd(), unversioned))
        return true;
    RecordRule::Holdings holds;
    {
        for (const RecordHistory::Candidate &held : second->standing) {
            if (!held.whole && held.fields == change->fields)
                return false;
        }
        if (second->seen.contains(change->fields))
            return false;
        holds = second->known;
        // It carries what the changes of its second it holds set, as this view holds them.
        for (auto it = second->base.constBegin(); it != second->base.constEnd(); ++it) {
            if (!change->fields.contains(it.key()))
                change->fields.insert(it.key(), record.value(it.key()));
        }
    }
    const QString place = QLatin1String(kPlacedBy);
    holds.insert(place, holds.value(place) + 1);
    change->version = {place, holds};
    return true;
}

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

QList<RecordHistory::Change> RecordMerge::changesOf(const QJsonObject &row, bool whole, bool hollow) const
{
    QList<RecordHistory::Change> changes;
    const qint64 time = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const QJsonValue carried = row.value(QLatin1String(RecordHistory::kSecondsKey));
    if (whole && carried.isArray()) {
        // The changes its source keeps: each laid as made (the set-once values it holds come
        // with mergeRow()).
        changes = RecordHistory::changesOf(carried);
    } else {
        RecordHistory::Change change;
        change.time = time;
        change.version = RecordRule::versionOf(row, m_source == Source::Cloud);
        change.whole = whole;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            const QString &field = it.key();
            if (field == kMergeUuid || field == kMergeUpdatedAt || field == QLatin1String(RecordRule::kChangesKey)
                || field == QLatin1String(RecordHistory::kSecondsKey))
                continue;
            if (hollow && !isValue(*it))
                continue;
            change.fields.insert(field, *it);
        }
        changes.append(change);
    }
    if (hollow) {
        for (RecordHistory::Change &change : changes) {
            for (auto it = change.fields.begin(); it != change.fields.end();)
                it = isValue(*it) ? it + 1 : change.fields.erase(it);
        }
    }
    return changes;
}

RecordHistory RecordMerge::historyOf(const QString &uuid, qint64 storedTime, const PartialRecords::FieldTimes *known)
{
    bool noted = false;
    RecordHistory kept = ChangeBases::history(m_table, uuid, storedTime, &noted);
    if (!known || noted)
        return kept;
    // A hollow record an earlier version wrote: what set each of its fields is all it knows;
    // the fields none set were never set.
    RecordHistory history;
    history.floor = storedTime;
    for (auto it = known->constBegin(); it != known->constEnd(); ++it)
        history.setAt.insert(it.key(), {it.value(), 0, QString()});
    return history;
}

RecordMerge::Outcome RecordMerge::merge(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record,
                                        const ChangeMaker *own)
{
    return mergeRow(row, stored, record, own, false);
}

RecordMerge::Outcome RecordMerge::mergeRow(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record,
                                           const ChangeMaker *own, bool whole)
{
    m_placed.reset();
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
    RecordHistory history = historyOf(uuid, storedTime, known);
    // Only the record's own fields: a row may carry others.
    QJsonObject laid = stored;
    bool took = false;
    for (RecordHistory::Change &change : changesOf(row, whole, known != nullptr)) {
        for (auto it = change.fields.begin(); it != change.fields.end();)
            it = stored.contains(it.key()) ? it + 1 : change.fields.erase(it);
        if (placeUnversioned(row, history, laid, &change)) {
            if (change.version.by == QLatin1String(kPlacedBy))
                m_placed = change.version;
            took = history.lay(m_table, laid, change) || took;
        }
    }
    if (whole)
        took = history.fills(m_table, laid, row) || took;
    // A hollow record takes what its source holds where no change it knows set a field (it holds
    // only a column's default there): the changes its source keeps may not reach back to the
    // record's first values.
    if (whole && known && row.value(QLatin1String(RecordHistory::kSecondsKey)).isArray()) {
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            if (it.key() == kMergeUuid || it.key() == kMergeUpdatedAt || !stored.contains(it.key()) || !isValue(*it)
                || sameValue(*it, laid.value(it.key())) || history.lastSet(it.key()) != RecordHistory::kNever)
                continue;
            laid.insert(it.key(), *it);
            took = true;
        }
    }
    if (!took)
        return Outcome::Refused;
    if (own && !own->digest.isEmpty())
        history.noteTaken(rowTime, own->digest);
    ChangeBases::keep(m_table, uuid, history);
    *record = laid;
    if (known) {
        QStringList set;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            if (it.key() != kMergeUuid && it.key() != kMergeUpdatedAt && isValue(*it) && laid.contains(it.key())
                && sameValue(*it, laid.value(it.key())))
                set.append(it.key());
        }
        settle(uuid, set, row, *record);
    }
    return sameRecord(*record, stored) ? Outcome::Unchanged : Outcome::Changed;
}

void RecordMerge::noteLater(const QJsonObject &row, const QJsonObject &held, const ChangeMaker *own)
{
    m_placed.reset();
    const QString uuid = row.value(kMergeUuid).toString();
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    if (uuid.isEmpty() || rowTime <= 0)
        return;
    RecordHistory history = ChangeBases::history(m_table, uuid, PartialRecords::timeOf(held.value(kMergeUpdatedAt)));
    // The record as far as the change reaches: a change of a later second than every kept one
    // touches nothing else.
    QJsonObject record = held;
    for (RecordHistory::Change &change : changesOf(row, false, false)) {
        for (auto it = change.fields.begin(); it != change.fields.end();)
            it = held.contains(it.key()) ? it + 1 : change.fields.erase(it);
        if (placeUnversioned(row, history, record, &change)) {
            if (change.version.by == QLatin1String(kPlacedBy))
                m_placed = change.version;
            history.lay(m_table, record, change);
        }
    }
    if (own && !own->digest.isEmpty())
        history.noteTaken(rowTime, own->digest);
    ChangeBases::keep(m_table, uuid, history);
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

void RecordMerge::created(const QString &uuid, const QJsonObject &row, const ChangeMaker *own, bool whole)
{
    if (uuid.isEmpty())
        return;
    const qint64 rowTime = PartialRecords::timeOf(row.value(kMergeUpdatedAt));
    const QJsonValue createdAt = row.value(kMergeCreatedAt);
    // Hollow and not its creation: remembered until it is whole.
    const bool hollow = !holdsRequired(m_table, row)
        && !PartialRecords::createsItsRecord(PartialRecords::timeOf(createdAt), rowTime)
        && !(isValue(createdAt) && isRightlyHollow(uuid));
    if (rowTime > 0) {
        // Its first change here; the fields no change set were never set.
        RecordHistory history;
        QJsonObject record;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it)
            record.insert(it.key(), QJsonValue::Null);
        record.insert(kMergeUuid, uuid);
        for (RecordHistory::Change change : changesOf(whole ? wordsOf(row) : row, whole, hollow)) {
            placeUnversioned(row, history, record, &change);
            history.lay(m_table, record, change);
        }
        // Its creation: nothing of it is older.
        if (!whole && PartialRecords::createsItsRecord(PartialRecords::timeOf(createdAt), rowTime)) {
            history.floor = rowTime - 1;
            history.since = rowTime;
        }
        if (own && !own->digest.isEmpty())
            history.noteTaken(rowTime, own->digest);
        ChangeBases::keep(m_table, uuid, history);
    }
    if (hollow)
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

std::optional<QJsonObject> RecordMerge::toWrite(const QJsonObject &row, bool comparesTimes, bool *isNew)
{
    *isNew = false;
    m_standing = QJsonObject();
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
    const Outcome outcome = mergeWholeRow(row, stored, &record);
    m_standing = outcome == Outcome::Changed ? record : stored;
    if (outcome != Outcome::Changed)
        return std::nullopt;
    return record;
}

RecordMerge::Outcome RecordMerge::mergeWholeRow(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record)
{
    return mergeRow(wordsOf(row), stored, record, nullptr, true);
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
