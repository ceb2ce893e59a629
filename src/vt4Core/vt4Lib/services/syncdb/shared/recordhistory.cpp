/*
 * Lays timed changes onto a JSON record, in whatever order they arrive, by keeping its latest
 * seconds apart. Each kept second holds the values its fields had before it, the changes that
 * still stand in it and the counts of the changes known. lay() files a change under its second,
 * settle() then replays the seconds from oldest to newest into the record, and letGoOldest()
 * reduces a second past the bound to one stamp per field, which layOld() weighs late arrivals
 * against. The history and its record belong together: the calls that lay or fill change both, so
 * both must be kept. toText() and fromText() carry the history between runs.
 */
#include "services/syncdb/shared/recordhistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QLatin1String kUuid("uuid");
const QLatin1String kUpdatedAt("updated_at");

// Accepts whole numbers from 1 to 9.0e15 and gives 0 for the rest (text, fractions, negatives), so
// callers test for a usable time with one comparison. Up to that limit a double still holds each
// whole number exactly.
qint64 timeOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d <= 0 || d > 9.0e15 || std::trunc(d) != d)
        return 0;
    return qint64(d);
}

// Inserting an undefined value into a QJsonObject removes the key. As a null the key stays, so a
// base can tell "held nothing before" from "not set in this second".
QJsonValue orNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// Wrapped as a row that holds only the changes field, so that RecordRule's own reader parses the
// stored version.
RecordRule::Version versionFromJson(const QJsonValue &value)
{
    return RecordRule::versionOf({{QLatin1String(RecordRule::kChangesKey), value}}, false);
}

} // namespace

// Orders by time, then rank, then tag, so two stamps compare equal only when all three match. An
// equal stamp does not replace the one held.
bool RecordHistory::Stamp::operator<(const Stamp &other) const
{
    if (time != other.time)
        return time < other.time;
    if (rank != other.rank)
        return rank < other.rank;
    return tag < other.tag;
}

// Stands for a record whose changes are not known one by one. A change made on top of it carries
// "~" among its holdings, and that is how add() sees that the stored state gives way to it.
RecordRule::Version RecordHistory::storedVersion()
{
    return {QStringLiteral("~"), {{QStringLiteral("~"), 1}}};
}

// Starts a history for a record that has none. Stored at 1000, it gets one second at 1000, a floor
// of 999 and `since` 1000: a change of 999 goes to layOld(), which finds no stamp and leaves the
// field alone.
RecordHistory RecordHistory::ofStored(qint64 time)
{
    RecordHistory history;
    // Without a time nothing can be compared: `since` 0 makes layOld() pass over each field that
    // has no stamp yet.
    if (time <= 0) {
        history.since = 0;
        return history;
    }
    Second second;
    second.time = time;
    second.known = storedVersion().holds;
    // Its fields are empty because the second's base already describes it. If another change of
    // 1000 sets a price from 5 to 7, the base takes 5, and in settle() this entry contends with 5
    // against 7.
    second.standing.append({storedVersion(), QJsonObject(), false});
    history.seconds.append(second);
    // What it holds was set in that second or before: an older change sets none of it.
    history.floor = time - 1;
    history.since = time;
    return history;
}

// The pointer goes into `seconds` and holds only until that list changes; null when no second of
// that time is kept.
const RecordHistory::Second *RecordHistory::secondOf(qint64 time) const
{
    for (const Second &second : seconds) {
        if (second.time == time)
            return &second;
    }
    return nullptr;
}

// What `field` held when the second at `index` began. The first second from there on that has the
// field in its base tells it; if none has, nothing since has set the field and the record's own
// value is the answer. With seconds 100 and 200, where 200 has a base price of 5, a change of 150
// asks from index 1 and gets 5, not the price set at 200.
QJsonValue RecordHistory::valueBefore(qsizetype index, const QString &field, const QJsonObject &record) const
{
    for (qsizetype i = index; i < seconds.size(); ++i) {
        const auto found = seconds.at(i).base.constFind(field);
        if (found != seconds.at(i).base.constEnd())
            return *found;
    }
    return orNull(record.value(field));
}

// True when each field's value is already accounted for by the kept seconds, possibly a different
// one for each field. With a price of 5 before and a change to 7, a whole row with 7 or 5 is
// explained, one with 8 is news.
bool RecordHistory::explained(qsizetype index, const QJsonObject &fields, const QJsonObject &record) const
{
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const QString &field = it.key();
        const QJsonValue &value = *it;
        const auto same = [&](const QJsonObject &object) {
            const auto found = object.constFind(field);
            return found != object.constEnd() && RecordRule::sameValue(*found, value);
        };
        // What the record held when its second began (the record's own value where no change
        // of that second or after set the field).
        bool known = RecordRule::sameValue(valueBefore(index, field, record), value);
        for (qsizetype i = 0; !known && i < seconds.size(); ++i) {
            const Second &second = seconds.at(i);
            known = same(second.base);
            // Whole rows are left out here, or a standing one would explain itself and be dropped.
            for (qsizetype c = 0; !known && c < second.standing.size(); ++c)
                known = !second.standing.at(c).whole && same(second.standing.at(c).fields);
            for (qsizetype n = 0; !known && n < second.seen.size(); ++n)
                known = same(second.seen.at(n));
        }
        if (!known)
            return false;
    }
    return true;
}

// Keeps what a change set after it no longer stands, for explained() to look up. The list is
// bounded and its oldest entry goes first; a whole row that matches only a lost entry then counts
// as news.
bool RecordHistory::noteSeen(Second &second, const QJsonObject &fields)
{
    if (fields.isEmpty() || second.seen.contains(fields))
        return false;
    second.seen.append(fields);
    if (second.seen.size() > kMostSeen)
        second.seen.removeFirst();
    return true;
}

// Removes standing whole rows that tell nothing beyond the known changes, so that they do not
// contend with those changes in settle().
bool RecordHistory::dropKnownWholes(qsizetype index, const QJsonObject &record)
{
    // Only where a change of the second is known: a whole row alone in its second is news.
    if (seconds.at(index).known.isEmpty())
        return false;
    bool dropped = false;
    // Runs backwards so that a removal does not shift the entries still to be looked at.
    for (qsizetype i = seconds.at(index).standing.size() - 1; i >= 0; --i) {
        const Candidate &candidate = seconds.at(index).standing.at(i);
        if (candidate.whole && explained(index, candidate.fields, record)) {
            seconds[index].standing.removeAt(i);
            dropped = true;
        }
    }
    return dropped;
}

// Files a candidate in a second that exists already; true when what stands or is known in it
// changed, so that lay() must settle again. `record` has to be the record as the history last left
// it, since missing base values are read from it.
bool RecordHistory::add(qsizetype index, const QJsonObject &record, const Candidate &candidate)
{
    Second &second = seconds[index];
    if (candidate.whole) {
        // Judged again each time it comes: the changes known since may tell all it holds.
        const bool told = !second.known.isEmpty() && explained(index, candidate.fields, record);
        const bool same = std::any_of(second.standing.cbegin(), second.standing.cend(), [&](const Candidate &held) {
            return held.whole && held.fields == candidate.fields;
        });
        if (same && !told)
            return false;
        // A later state of its source: it takes the place of the one before.
        const qsizetype before = second.standing.size();
        // At most one whole row stands in a second: the newcomer replaces the one held, and if the
        // known changes explain it, it does not stand either.
        second.standing.removeIf([](const Candidate &held) { return held.whole; });
        const bool replaced = second.standing.size() != before;
        if (told)
            return replaced;
    } else if (RecordRule::holdsAll(second.known, candidate.version.holds)) {
        // Seen, or held by one seen: what it set is kept all the same, to know a whole row that
        // is it.
        const bool standing = std::any_of(second.standing.cbegin(), second.standing.cend(), [&](const Candidate &held) {
            return !held.whole && held.version == candidate.version;
        });
        if (standing || !noteSeen(second, candidate.fields))
            return false;
        return dropKnownWholes(index, record);
    } else {
        // The changes it holds give way to it; what they set is kept to know a whole row that
        // is one of them. One that sets nothing displaces nothing: it is only known.
        for (qsizetype i = candidate.fields.isEmpty() ? -1 : second.standing.size() - 1; i >= 0; --i) {
            // Holding {A:2, B:1} covers {A:1}, so that change leaves. A change with {C:1} is not
            // covered and stays as a rival for settle() to weigh.
            const Candidate &held = second.standing.at(i);
            if (held.whole || !RecordRule::holdsAll(candidate.version.holds, held.version.holds))
                continue;
            noteSeen(second, held.fields);
            second.standing.removeAt(i);
        }
        RecordRule::join(second.known, candidate.version.holds);
    }
    // The base has to cover each field any candidate sets, or settle() could not put the old value
    // back when that candidate loses. The search starts at the next second because this one has no
    // base for the field yet.
    for (auto it = candidate.fields.constBegin(); it != candidate.fields.constEnd(); ++it) {
        if (!second.base.contains(it.key()))
            second.base.insert(it.key(), valueBefore(index + 1, it.key(), record));
    }
    // A change that sets nothing stands for nothing: it is only known.
    if (!candidate.fields.isEmpty())
        second.standing.append(candidate);
    if (!candidate.whole)
        dropKnownWholes(index, record);
    return true;
}

// Recomputes the record from the seconds kept. Fields that none of them has in its base are left
// as they are.
void RecordHistory::settle(const QString &table, QJsonObject &record)
{
    // The values the seconds walked so far left, in the fields they set.
    QJsonObject after;
    // Oldest first: each second begins on what the ones before it left. If a late change of 100
    // moves a price from 5 to 7, the base of second 200 is corrected from 5 to 7 here, while a
    // price set at 200 itself still wins.
    for (Second &second : seconds) {
        for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
            const auto held = second.base.constFind(it.key());
            if (held != second.base.constEnd() && *held != *it)
                second.base.insert(it.key(), *it);
        }
        if (second.standing.isEmpty())
            continue;
        if (second.standing.size() == 1) {
            // One change stands: no tie to weigh.
            const QJsonObject &fields = second.standing.first().fields;
            // Walks the base, not the change: a field set only by a change that has since given
            // way returns to its value from before the second.
            for (auto it = second.base.constBegin(); it != second.base.constEnd(); ++it) {
                const auto set = fields.constFind(it.key());
                after.insert(it.key(), set != fields.constEnd() ? *set : *it);
            }
            continue;
        }
        // Each change as it leaves the record the second began on.
        QList<QJsonObject> wholes;
        wholes.reserve(second.standing.size());
        // Rivals are compared as full outcomes over the same fields, since the rule may look at a
        // field that only one of them set.
        for (const Candidate &candidate : std::as_const(second.standing)) {
            QJsonObject whole = second.base;
            for (auto it = candidate.fields.constBegin(); it != candidate.fields.constEnd(); ++it)
                whole.insert(it.key(), *it);
            wholes.append(whole);
        }
        qsizetype best = 0;
        for (qsizetype i = 1; i < second.standing.size(); ++i) {
            const Candidate &a = second.standing.at(i);
            const Candidate &b = second.standing.at(best);
            // The rule is asked both ways round, because a "no" one way may also mean that it has
            // no preference; only then do the tags decide.
            const bool over = RecordRule::standsOverInATie(table, wholes.at(i), a.version.by, wholes.at(best), b.version.by);
            const bool under = RecordRule::standsOverInATie(table, wholes.at(best), b.version.by, wholes.at(i), a.version.by);
            // Two that leave the record alike: the order of their names, so every view takes the same.
            if (over || (!under && RecordRule::tagOf(a.version) > RecordRule::tagOf(b.version)))
                best = i;
        }
        // The winner goes to the front: letGoOldest(), lastSet() and lastSetElsewhere() read the
        // first entry as the one that stands.
        if (best != 0)
            second.standing.move(best, 0);
        const QJsonObject &stands = wholes.at(best);
        for (auto it = second.base.constBegin(); it != second.base.constEnd(); ++it)
            after.insert(it.key(), stands.value(it.key()));
    }
    // A set-once field is written only when there is a value for it, so an empty base cannot wipe
    // one the record already holds.
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (!RecordRule::isSetOnce(table, it.key()) || RecordRule::holdsOnce(it.key(), *it))
            record.insert(it.key(), orNull(*it));
    }
}

// Needs a settled history, as it takes the first standing change for the winner. The record and
// the later bases already carry its values; what remains is a stamp for each field it set.
void RecordHistory::letGoOldest()
{
    const Second second = seconds.takeFirst();
    // From now on a change of this second or earlier goes to layOld(). The floor only moves up.
    floor = std::max(floor, second.time);
    if (second.standing.isEmpty())
        return;
    const Candidate &stands = second.standing.first();
    const Stamp stamp{second.time, RecordRule::rankOf(stands.version), RecordRule::tagOf(stands.version)};
    for (auto it = stands.fields.constBegin(); it != stands.fields.constEnd(); ++it) {
        Stamp &held = setAt[it.key()];
        if (held < stamp)
            held = stamp;
    }
}

// Places a change from at or before the floor, field by field, as its second is no longer kept.
// With `since` 1000 and a floor of 1500, a change of 1200 takes a field without a stamp, but not
// one stamped 1300; a change of 900 takes no unstamped field.
bool RecordHistory::layOld(const QString &table, QJsonObject &record, const Change &change)
{
    // A whole row has no version to rank, so it gets rank 0 and an empty tag, and yields to a
    // change of the same time with a higher rank.
    const Stamp stamp = change.whole
        ? Stamp{change.time, 0, QString()}
        : Stamp{change.time, RecordRule::rankOf(change.version), RecordRule::tagOf(change.version)};
    bool took = false;
    for (auto it = change.fields.constBegin(); it != change.fields.constEnd(); ++it) {
        const QString &field = it.key();
        const auto found = setAt.constFind(field);
        if (found != setAt.cend()) {
            if (!(*found < stamp))
                continue;
        } else if (since == 0) {
            continue; // not known: never older than what the record holds
        } else if (since != kNever && change.time <= since) {
            continue;
        }
        setAt.insert(field, stamp);
        // What the record held before the seconds kept.
        bool based = false;
        // Only the earliest base with the field is changed: settle() carries the value on from
        // there, and a later second that sets the field keeps its own. The record is written
        // directly only when no base has it.
        for (Second &second : seconds) {
            const auto held = second.base.find(field);
            if (held != second.base.end()) {
                *held = *it;
                based = true;
                break;
            }
        }
        if (!based)
            record.insert(field, *it);
        took = true;
    }
    if (took)
        settle(table, record);
    return took;
}

// Fills the gap in the bases as well as in the record, so a replay starts from the value too. The
// result speaks only of the record: it is false when just bases were filled.
bool RecordHistory::fillOnce(QJsonObject &record, const QString &field, const QJsonValue &value)
{
    for (Second &second : seconds) {
        const auto held = second.base.find(field);
        if (held != second.base.end() && !RecordRule::holdsOnce(field, *held))
            *held = value;
    }
    if (RecordRule::holdsOnce(field, record.value(field)))
        return false;
    record.insert(field, value);
    return true;
}

// Takes only set-once values from a row and needs no time for it, as they fill gaps and replace
// nothing.
bool RecordHistory::fills(const QString &table, QJsonObject &record, const QJsonObject &row)
{
    bool changed = false;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (it.key() != kUuid && RecordRule::isSetOnce(table, it.key()) && RecordRule::holdsOnce(it.key(), *it))
            changed = fillOnce(record, it.key(), *it) || changed;
    }
    return changed;
}

// The entry point for a change: true when the record or its history changed and needs storing.
// Set-once gaps are filled first, whatever the time; then the change is placed by its time, and
// the record is settled if that altered anything.
bool RecordHistory::lay(const QString &table, QJsonObject &record, const Change &change)
{
    bool changed = false;
    QJsonObject fields;
    for (auto it = change.fields.constBegin(); it != change.fields.constEnd(); ++it) {
        const QString &field = it.key();
        // These keys are bookkeeping and not values to merge; "updated_at" follows the change's
        // time below.
        if (field == kUuid || field == kUpdatedAt || field == QLatin1String(RecordRule::kChangesKey)
            || field == QLatin1String(kSecondsKey))
            continue;
        if (RecordRule::isSetOnce(table, field)) {
            // Never emptied; a value is taken from a change of any time where the record holds
            // none (and where it held none before a kept second), and is otherwise a change.
            if (!RecordRule::holdsOnce(field, *it))
                continue;
            changed = fillOnce(record, field, *it) || changed;
        }
        fields.insert(field, *it);
    }
    const qint64 time = change.time;
    if (time <= 0)
        return changed;
    // Moves forward only, and does so even if the change then loses in its second.
    if (time > timeOf(record.value(kUpdatedAt))) {
        record.insert(kUpdatedAt, time);
        changed = true;
    }
    // A change that sets nothing is known in its second, and nothing else.
    if (fields.isEmpty() && change.whole)
        return changed;
    // layOld() stands before `|| changed` on purpose: the other way round, a set-once fill would
    // skip it.
    if (floor > 0 && time <= floor)
        return (!fields.isEmpty() && layOld(table, record, {time, change.version, fields, change.whole})) || changed;
    qsizetype at = 0;
    // Stops at the first second not older than the change: either its own second or the place to
    // insert a new one, which keeps the list ascending.
    while (at < seconds.size() && seconds.at(at).time < time)
        ++at;
    const Candidate candidate{change.version, fields, change.whole};
    if (at < seconds.size() && seconds.at(at).time == time) {
        if (!add(at, record, candidate))
            return changed;
    } else {
        Second second;
        second.time = time;
        // The new second is not in the list yet, so `at` still points to the next later one, whose
        // base tells what the fields held at this time.
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
            second.base.insert(it.key(), valueBefore(at, it.key(), record));
        if (!candidate.whole)
            second.known = candidate.version.holds;
        if (!fields.isEmpty())
            second.standing.append(candidate);
        seconds.insert(at, second);
    }
    // Must come before the trim, which relies on the winner being first and on the later bases
    // being up to date.
    settle(table, record);
    while (seconds.size() > kMostSeconds)
        letGoOldest();
    return true;
}

// Builds a change of this terminal without laying it; the caller passes it to lay(). With a clock
// past the record's time it is simply the first change of a new second.
RecordHistory::Change RecordHistory::madeHere(const QJsonObject &record, const QString &place, qint64 now,
                                             const QJsonObject &fields) const
{
    Change change;
    change.fields = fields;
    const qint64 latest = timeOf(record.value(kUpdatedAt));
    if (latest <= 0 || now > latest) {
        change.time = now;
        change.version = RecordRule::firstOf(place);
        return change;
    }
    // Made on the record as it stands, within its second (or one stamped ahead of this clock):
    // later than every change of it seen, and keeping that second.
    change.time = latest;
    const Second *second = secondOf(latest);
    // Counts itself on top of all that is known in the second: with {A:2, B:1} known, a change
    // made at A holds {A:3, B:1}, so add() lets the earlier ones give way.
    RecordRule::Holdings holds = second ? second->known : RecordRule::Holdings();
    holds.insert(place, holds.value(place) + 1);
    change.version = {place, holds};
    if (second) {
        // Because those changes give way, their settled values must travel in this one; otherwise
        // settle() would return the fields to their values from before the second.
        for (auto it = second->base.constBegin(); it != second->base.constEnd(); ++it) {
            if (!change.fields.contains(it.key()))
                change.fields.insert(it.key(), orNull(record.value(it.key())));
        }
    }
    return change;
}

// Time of the latest standing change that set the field. Losing rivals do not count; for seconds
// no longer kept the stamps answer, and kNever means that no setter is known.
qint64 RecordHistory::lastSet(const QString &field) const
{
    for (qsizetype i = seconds.size() - 1; i >= 0; --i) {
        const Second &second = seconds.at(i);
        if (!second.standing.isEmpty() && second.standing.first().fields.contains(field))
            return second.time;
    }
    const auto found = setAt.constFind(field);
    return found != setAt.cend() ? found->time : kNever;
}

// Gives kNever when the latest kept setter is `place` itself, without looking further back. A
// stamp is not checked for its place, so its time is returned whoever made the change.
qint64 RecordHistory::lastSetElsewhere(const QString &field, const QString &place) const
{
    for (qsizetype i = seconds.size() - 1; i >= 0; --i) {
        const Second &second = seconds.at(i);
        if (!second.standing.isEmpty() && second.standing.first().fields.contains(field))
            return second.standing.first().version.by == place ? kNever : second.time;
    }
    const auto found = setAt.constFind(field);
    return found != setAt.cend() ? found->time : kNever;
}

bool RecordHistory::took(const QByteArray &digest) const
{
    return std::any_of(seconds.cbegin(), seconds.cend(),
                       [&digest](const Second &second) { return second.taken.contains(digest); });
}

// Does nothing when no second of that time is kept. The list is bounded, so took() can forget the
// oldest digests of a busy second.
void RecordHistory::noteTaken(qint64 time, const QByteArray &digest)
{
    for (Second &second : seconds) {
        if (second.time != time)
            continue;
        if (!second.taken.contains(digest)) {
            second.taken.append(digest);
            if (second.taken.size() > kMostTaken)
                second.taken.removeFirst();
        }
        return;
    }
}

// Leaves out whole rows, which have no change version to pass on, and changes that set nothing.
// Losing rivals are included, so that a receiver can weigh the same tie.
QJsonArray RecordHistory::standingChanges() const
{
    QJsonArray carried;
    for (const Second &second : seconds) {
        QJsonArray changes;
        for (const Candidate &candidate : second.standing) {
            if (candidate.whole || candidate.fields.isEmpty())
                continue;
            changes.append(QJsonObject{{QStringLiteral("v"), RecordRule::toJson(candidate.version)},
                                       {QStringLiteral("f"), candidate.fields}});
        }
        if (!changes.isEmpty())
            carried.append(QJsonObject{{QStringLiteral("t"), second.time}, {QStringLiteral("c"), changes}});
    }
    return carried;
}

// Reads what standingChanges() writes. Malformed entries are skipped one by one, and the total is
// capped so that an oversized list cannot grow the result without bound.
QList<RecordHistory::Change> RecordHistory::changesOf(const QJsonValue &carried)
{
    QList<Change> changes;
    if (!carried.isArray())
        return changes;
    for (const QJsonValue &value : carried.toArray()) {
        const QJsonObject second = value.toObject();
        const qint64 time = timeOf(second.value(QLatin1String("t")));
        if (time <= 0)
            continue;
        for (const QJsonValue &entry : second.value(QLatin1String("c")).toArray()) {
            const QJsonObject change = entry.toObject();
            const QJsonValue version = change.value(QLatin1String("v"));
            if (!version.isObject() || !change.value(QLatin1String("f")).isObject())
                continue;
            Change laid;
            laid.time = time;
            // A version that does not read as one names no change to place.
            if (!RecordRule::readVersion(version, &laid.version))
                continue;
            laid.fields = change.value(QLatin1String("f")).toObject();
            changes.append(laid);
            if (changes.size() >= kMostSeconds * kMostSeen)
                return changes;
        }
    }
    return changes;
}

namespace {

// The note is written by hand: building it as QJsonObjects first cost more than the rest of a
// row's merge. The text reads back with QJsonDocument (fromText()).
void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// JSON has no infinity or NaN, so those become null. Whole numbers are written without an
// exponent, and others with the fewest digits that read back as the same double.
void appendNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
    } else if (std::trunc(value) == value && std::fabs(value) < 9.0e15) {
        out += QByteArray::number(qint64(value));
    } else {
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
}

void appendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        appendNumber(out, value.toDouble());
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array:
        out += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        break;
    case QJsonValue::Object:
        out += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        break;
    default:
        out += "null";
    }
}

void appendObject(QByteArray &out, const QJsonObject &object)
{
    out += '{';
    bool first = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendValue(out, *it);
    }
    out += '}';
}

// With `by` the text is a version, its maker beside the counts, as in {"by":"A","A":2}; without
// it, the counts alone.
void appendHoldings(QByteArray &out, const RecordRule::Holdings &holds, const QString *by)
{
    out += '{';
    bool first = true;
    if (by) {
        out += "\"by\":";
        appendString(out, *by);
        first = false;
    }
    for (auto it = holds.constBegin(); it != holds.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        out += QByteArray::number(it.value());
    }
    out += '}';
}

} // namespace

// Lists, stamps, floor and `since` are left out when they hold their default, which keeps the
// usual note short. A price going from 5 to 7 gives a second such as
// {"t":100,"b":{"price":5},"k":{"A":1},"c":[{"v":{"by":"A","A":1},"f":{"price":7}}]}. The order of
// "c" matters: its first entry is the one that stands.
QByteArray RecordHistory::toText() const
{
    QByteArray out;
    out.reserve(256);
    out += "{\"h\":1,\"s\":[";
    for (qsizetype i = 0; i < seconds.size(); ++i) {
        const Second &second = seconds.at(i);
        if (i)
            out += ',';
        out += "{\"t\":";
        out += QByteArray::number(second.time);
        out += ",\"b\":";
        appendObject(out, second.base);
        out += ",\"k\":";
        appendHoldings(out, second.known, nullptr);
        out += ",\"c\":[";
        for (qsizetype c = 0; c < second.standing.size(); ++c) {
            const Candidate &candidate = second.standing.at(c);
            if (c)
                out += ',';
            out += "{\"v\":";
            appendHoldings(out, candidate.version.holds, &candidate.version.by);
            out += ",\"f\":";
            appendObject(out, candidate.fields);
            if (candidate.whole)
                out += ",\"w\":1";
            out += '}';
        }
        out += ']';
        if (!second.seen.isEmpty()) {
            out += ",\"n\":[";
            for (qsizetype n = 0; n < second.seen.size(); ++n) {
                if (n)
                    out += ',';
                appendObject(out, second.seen.at(n));
            }
            out += ']';
        }
        if (!second.taken.isEmpty()) {
            out += ",\"r\":[";
            for (qsizetype r = 0; r < second.taken.size(); ++r) {
                if (r)
                    out += ',';
                appendString(out, QString::fromLatin1(second.taken.at(r)));
            }
            out += ']';
        }
        out += '}';
    }
    out += ']';
    if (!setAt.isEmpty()) {
        out += ",\"a\":{";
        bool first = true;
        for (auto it = setAt.constBegin(); it != setAt.constEnd(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
            out += ":[";
            out += QByteArray::number(it->time);
            out += ',';
            out += QByteArray::number(it->rank);
            out += ',';
            appendString(out, it->tag);
            out += ']';
        }
        out += '}';
    }
    if (floor) {
        out += ",\"fl\":";
        out += QByteArray::number(floor);
    }
    // 0 is a meaning of its own here (time not known), so the value left out is kNever and not 0.
    if (since != kNever) {
        out += ",\"si\":";
        out += QByteArray::number(since);
    }
    out += '}';
    return out;
}

// Gives nothing for text that is not JSON or has another "h", which is different from an empty
// history.
std::optional<RecordHistory> RecordHistory::fromText(const QByteArray &text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    if (object.value(QLatin1String("h")).toInt() != 1)
        return std::nullopt;
    RecordHistory history;
    for (const QJsonValue &value : object.value(QLatin1String("s")).toArray()) {
        const QJsonObject entry = value.toObject();
        Second second;
        second.time = entry.value(QLatin1String("t")).toInteger();
        second.base = entry.value(QLatin1String("b")).toObject();
        const QJsonObject known = entry.value(QLatin1String("k")).toObject();
        for (auto it = known.constBegin(); it != known.constEnd(); ++it)
            second.known.insert(it.key(), it->toInteger());
        for (const QJsonValue &c : entry.value(QLatin1String("c")).toArray()) {
            const QJsonObject candidate = c.toObject();
            second.standing.append({versionFromJson(candidate.value(QLatin1String("v"))),
                                    candidate.value(QLatin1String("f")).toObject(),
                                    candidate.value(QLatin1String("w")).toInt() == 1});
        }
        for (const QJsonValue &seen : entry.value(QLatin1String("n")).toArray())
            second.seen.append(seen.toObject());
        for (const QJsonValue &r : entry.value(QLatin1String("r")).toArray())
            second.taken.append(r.toString().toLatin1());
        if (second.time > 0)
            history.seconds.append(second);
    }
    // The walks over `seconds` rely on ascending times, so the order is restored here and not
    // taken from the text.
    std::sort(history.seconds.begin(), history.seconds.end(),
              [](const Second &a, const Second &b) { return a.time < b.time; });
    const QJsonObject stamps = object.value(QLatin1String("a")).toObject();
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
        const QJsonArray stamp = it->toArray();
        history.setAt.insert(it.key(), {stamp.at(0).toInteger(), stamp.at(1).toInteger(), stamp.at(2).toString()});
    }
    history.floor = object.value(QLatin1String("fl")).toInteger();
    history.since = object.contains(QLatin1String("si")) ? object.value(QLatin1String("si")).toInteger() : kNever;
    return history;
}
