#include "services/syncdb/shared/changebases.h"

#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QHash>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// JSON text of `text` as a string, quotes included.
void appendString(QByteArray &out, QStringView text)
{
    // Plain ASCII, as field names and most values are, is copied as it is, without a UTF-8 copy.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\';
    });
    if (plain) {
        const qsizetype at = out.size();
        out.resize(at + text.size() + 2);
        char *to = out.data() + at;
        *to++ = '"';
        for (const QChar c : text)
            *to++ = char(c.unicode());
        *to = '"';
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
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

void appendJsonInteger(QByteArray &out, qint64 value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// JSON text of one value as QJsonDocument writes it; undefined is null.
void appendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            out += "null";
        else if (std::trunc(d) == d && std::abs(d) < 9.0e15)
            appendJsonInteger(out, qint64(d));
        else
            out += QByteArray::number(d, 'g', 17);
        return;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Array:
        out += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        return;
    case QJsonValue::Object:
        out += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        return;
    default:
        out += "null";
    }
}

} // namespace

namespace {

// The base as the `before` column keeps it: a JSON object of one-element arrays (a null stays
// a value).
QByteArray beforeText(const QJsonObject &base)
{
    QByteArray text;
    text.reserve(64 + int(base.size()) * 24);
    text += '{';
    for (auto it = base.constBegin(); it != base.constEnd(); ++it) {
        if (it != base.constBegin())
            text += ',';
        appendString(text, it.key());
        text += ":[";
        appendValue(text, *it);
        text += ']';
    }
    text += '}';
    return text;
}

QJsonObject baseOf(const QByteArray &text)
{
    QJsonObject base;
    const QJsonObject noted = QJsonDocument::fromJson(text).object();
    for (auto it = noted.constBegin(); it != noted.constEnd(); ++it)
        base.insert(it.key(), it->toArray().at(0));
    return base;
}

RecordRule::Holdings holdingsOf(const QJsonObject &object)
{
    RecordRule::Holdings holds;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        holds.insert(it.key(), it->toInteger());
    return holds;
}

RecordRule::Candidate candidateOf(const QJsonObject &object)
{
    return {RecordRule::versionOf({{QLatin1String(RecordRule::kChangesKey), object.value(QLatin1String("v"))}}, false),
            object.value(QLatin1String("f")).toObject()};
}

// The members `"name":count` of a map of counts, each after a comma but the first when `first`.
template <typename Counts>
void appendCounts(QByteArray &out, const Counts &counts, bool first)
{
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendJsonInteger(out, it.value());
    }
}

void appendHoldings(QByteArray &out, const RecordRule::Holdings &holds)
{
    out += '{';
    appendCounts(out, holds, true);
    out += '}';
}

void appendVersion(QByteArray &out, const RecordRule::Version &version)
{
    out += "{\"by\":";
    appendString(out, version.by);
    appendCounts(out, version.holds, false);
    out += '}';
}

void appendCandidate(QByteArray &out, const RecordRule::Candidate &candidate)
{
    out += "{\"v\":";
    appendVersion(out, candidate.version);
    out += ",\"f\":";
    out += QJsonDocument(candidate.fields).toJson(QJsonDocument::Compact);
    out += '}';
}

// The `versions` column: every change of the second seen, the version the record holds, the
// ones that lost to it, this terminal's own latest, the waiters' rows taken, and when each field
// was set since when. Written by hand: one is written for every change a terminal takes.
QByteArray versionsText(const ChangeBases::Kept &kept)
{
    QByteArray text;
    text.reserve(128);
    text += "{\"winner\":";
    appendVersion(text, kept.second.winner);
    // Every change seen, when it is more than the winner holds.
    if (kept.second.known != kept.second.winner.holds) {
        text += ",\"known\":";
        appendHoldings(text, kept.second.known);
    }
    if (!kept.second.losers.isEmpty()) {
        text += ",\"losers\":[";
        for (qsizetype i = 0; i < kept.second.losers.size(); ++i) {
            if (i)
                text += ',';
            appendCandidate(text, kept.second.losers.at(i));
        }
        text += ']';
    }
    if (kept.own) {
        text += ",\"own\":";
        appendCandidate(text, *kept.own);
    }
    // A stream of one waiter's rows: past kMostRowsNoted none are kept, and the latest ones are
    // known again.
    if (!kept.rows.isEmpty() && kept.rows.size() <= ChangeBases::kMostRowsNoted) {
        text += ",\"rows\":[";
        bool first = true;
        for (const QByteArray &digest : kept.rows) {
            if (!first)
                text += ',';
            first = false;
            appendString(text, QString::fromLatin1(digest));
        }
        text += ']';
    }
    if (!kept.set.isEmpty()) {
        text += ",\"set\":{";
        appendCounts(text, kept.set, true);
        text += '}';
    }
    if (kept.since > 0) {
        text += ",\"since\":";
        appendJsonInteger(text, kept.since);
    }
    text += '}';
    return text;
}

constexpr int kNoteValues = 5;

// One keyed write per note: the entry of the record's latest second, replaced by the note of
// that second or a later one; a note of an earlier second leaves it. SQLite runs the rows of one
// statement one after another, each over what the ones before it left.
QString noteUpsertText(int notes)
{
    QString sql = QStringLiteral("INSERT INTO change_base (table_name, uuid, time, before, versions) VALUES ");
    for (int i = 0; i < notes; ++i) {
        const int first = 1 + i * kNoteValues;
        sql += QStringLiteral("%1(?%2, ?%3, ?%4, ?%5, ?%6)")
                   .arg(i ? QStringLiteral(", ") : QString())
                   .arg(first)
                   .arg(first + 1)
                   .arg(first + 2)
                   .arg(first + 3)
                   .arg(first + 4);
    }
    // A later second keeps when each field was set (the fields of the second it follows, at that
    // second), and since when that is known.
    sql += QStringLiteral(
        " ON CONFLICT (table_name, uuid) DO UPDATE SET time = excluded.time, before = excluded.before,"
        " versions = CASE WHEN excluded.time > change_base.time AND json_valid(change_base.versions)"
        " THEN json_set(excluded.versions,"
        " '$.set', json_patch(json_patch(coalesce(json_extract(change_base.versions, '$.set'), '{}'),"
        " (SELECT json_group_object(key, change_base.time) FROM json_each(change_base.before))),"
        " coalesce(json_extract(excluded.versions, '$.set'), '{}')),"
        " '$.since', coalesce(json_extract(change_base.versions, '$.since'), json_extract(excluded.versions, '$.since'), 0))"
        " ELSE excluded.versions END,"
        " settled_at = NULL, own_at = NULL"
        " WHERE excluded.time >= change_base.time");
    return sql;
}

// Notes per statement: powers of two up to kMostNotesPerStatement (kNoteValues values each, under
// SQLite's 999).
constexpr int kNoteStatementSizes = 8;
constexpr int kMostNotesPerStatement = 1 << (kNoteStatementSizes - 1);
static_assert(kMostNotesPerStatement * kNoteValues < 999);

const QString &noteUpsertOf(int sizeIndex)
{
    static const std::array<QString, kNoteStatementSizes> texts = [] {
        std::array<QString, kNoteStatementSizes> all;
        for (int i = 0; i < kNoteStatementSizes; ++i)
            all[i] = noteUpsertText(1 << i);
        return all;
    }();
    return texts[sizeIndex];
}

struct HeldNote
{
    QString table;
    QString uuid;
    qint64 time = 0;
    QByteArray before;
    QByteArray versions;
};

// Notes held before they are written: eight statements' worth.
constexpr std::size_t kMostNotesHeld = 8 * kMostNotesPerStatement;

// The notes held by this thread's open batch; null when none is open.
thread_local std::vector<HeldNote> *t_heldNotes = nullptr;

void writeNotes(const HeldNote *notes, std::size_t count)
{
    std::optional<SqlStatement> upsert;
    int prepared = -1;
    std::size_t at = 0;
    while (at < count) {
        int sizeIndex = kNoteStatementSizes - 1;
        while ((std::size_t(1) << sizeIndex) > count - at)
            --sizeIndex;
        const int rows = 1 << sizeIndex;
        if (sizeIndex != prepared) {
            upsert.reset();
            upsert.emplace(noteUpsertOf(sizeIndex));
            prepared = sizeIndex;
        }
        for (int i = 0; i < rows; ++i) {
            const HeldNote &note = notes[at + i];
            const int first = i * kNoteValues;
            upsert->bind(first, note.table);
            upsert->bind(first + 1, note.uuid);
            upsert->bind(first + 2, note.time);
            upsert->bindUtf8(first + 3, note.before);
            upsert->bindUtf8(first + 4, note.versions);
        }
        upsert->exec();
        upsert->reset();
        at += rows;
    }
}

// Writes the notes the thread's batch holds.
void flushHeld()
{
    if (!t_heldNotes || t_heldNotes->empty())
        return;
    // Taken out first: after a failure nothing is held, and the transaction rolls back.
    std::vector<HeldNote> notes;
    notes.swap(*t_heldNotes);
    writeNotes(notes.data(), notes.size());
}

// A note, held by the thread's open batch, else written at once.
void hold(HeldNote note)
{
    if (!t_heldNotes) {
        writeNotes(&note, 1);
        return;
    }
    t_heldNotes->push_back(std::move(note));
    if (t_heldNotes->size() >= kMostNotesHeld)
        flushHeld();
}

} // namespace

ChangeBases::Batch::Batch()
{
    if (t_heldNotes)
        return;
    t_heldNotes = new std::vector<HeldNote>();
    m_owner = true;
}

ChangeBases::Batch::~Batch()
{
    if (!m_owner)
        return;
    delete t_heldNotes;
    t_heldNotes = nullptr;
}

void ChangeBases::Batch::flush()
{
    flushHeld();
}

void ChangeBases::start(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
                        const QJsonObject &held, const RecordRule::Version &version, const Maker &maker)
{
    start(table, uuid, time, change, [&held](const QString &field) { return held.value(field); }, version, maker);
}

void ChangeBases::Opening::addBase(const QString &field, const QJsonValue &value)
{
    before += before.isEmpty() ? '{' : ',';
    appendString(before, field);
    before += ":[";
    appendValue(before, value);
    before += ']';
}

void ChangeBases::open(const QString &table, const QString &uuid, qint64 time, const Opening &opening,
                       const RecordRule::Version &version, const Maker &maker)
{
    Kept kept;
    kept.second.known = version.holds;
    kept.second.winner = version;
    kept.since = opening.since;
    if (maker.isOwn()) {
        kept.own = RecordRule::Candidate{version, opening.own};
        if (!maker.digest.isEmpty())
            kept.rows.insert(maker.digest);
    }
    hold({table, uuid, time, opening.before.isEmpty() ? QByteArrayLiteral("{}") : opening.before + '}',
          versionsText(kept)});
}

QString ChangeBases::place()
{
    // Asked for every own change: kept per database file on each thread.
    thread_local QHash<QString, QString> places;
    const QSqlDatabase db = ThreadStorage::instance()->database();
    const QString file = db.databaseName();
    const auto known = places.constFind(file);
    if (known != places.cend())
        return *known;
    SqlStatement read(QStringLiteral("SELECT place FROM change_base_since WHERE id = 1"));
    QString place = read.next() ? read.row().text(0) : QString();
    read.reset();
    if (place.isEmpty()) {
        // A file that lost its row (hand-edited) gets one: notes are kept from now on.
        SqlStatement row(QStringLiteral("INSERT OR IGNORE INTO change_base_since (id, since) VALUES (1, ?)"));
        row.bind(0, QDateTime::currentSecsSinceEpoch());
        row.exec();
        SqlStatement make(QStringLiteral("UPDATE change_base_since SET place = lower(hex(randomblob(8))) WHERE id = 1"
                                         " AND place IS NULL"));
        make.exec();
        SqlStatement again(QStringLiteral("SELECT place FROM change_base_since WHERE id = 1"));
        if (again.next())
            place = again.row().text(0);
        again.reset();
    }
    places.insert(file, place);
    return place;
}

ChangeBases::Kept ChangeBases::kept(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record)
{
    Kept kept;
    kept.time = time;
    flushHeld();
    if (!uuid.isEmpty() && time > 0) {
        SqlStatement read(
            QStringLiteral("SELECT before, versions FROM change_base WHERE table_name = ? AND uuid = ? AND time = ?"));
        read.bind(0, table);
        read.bind(1, uuid);
        read.bind(2, time);
        if (read.next()) {
            const SqlRow row = read.row();
            kept.noted = true;
            kept.second.base = baseOf(row.utf8(0));
            if (!row.isNull(1)) {
                const QJsonObject versions = QJsonDocument::fromJson(row.utf8(1)).object();
                kept.second.winner = RecordRule::versionOf(
                    {{QLatin1String(RecordRule::kChangesKey), versions.value(QLatin1String("winner"))}}, false);
                kept.second.known = versions.contains(QLatin1String("known"))
                    ? holdingsOf(versions.value(QLatin1String("known")).toObject())
                    : kept.second.winner.holds;
                for (const QJsonValue &loser : versions.value(QLatin1String("losers")).toArray())
                    kept.second.losers.append(candidateOf(loser.toObject()));
                if (versions.contains(QLatin1String("own")))
                    kept.own = candidateOf(versions.value(QLatin1String("own")).toObject());
                for (const QJsonValue &digest : versions.value(QLatin1String("rows")).toArray())
                    kept.rows.insert(digest.toString().toLatin1());
                const QJsonObject set = versions.value(QLatin1String("set")).toObject();
                for (auto it = set.constBegin(); it != set.constEnd(); ++it)
                    kept.set.insert(it.key(), it->toInteger());
                kept.since = versions.value(QLatin1String("since")).toInteger();
            }
        }
        read.reset();
    }
    if (!kept.second.winner.isValid() || kept.second.known.isEmpty()) {
        // A version of its own: what made it is not known (kept from before such notes, or the
        // note is gone).
        kept.second.winner = RecordRule::versionOf(record, false);
        RecordRule::join(kept.second.known, kept.second.winner.holds);
    }
    return kept;
}

void ChangeBases::keep(const QString &table, const QString &uuid, qint64 time, const Kept &kept)
{
    if (uuid.isEmpty() || time <= 0)
        return;
    hold({table, uuid, time, beforeText(kept.second.base), versionsText(kept)});
}

bool ChangeBases::forgotten(const QString &table, const QString &uuid, qint64 time)
{
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT time FROM change_base WHERE table_name = ? AND uuid = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    const bool noted = read.next() && read.row().toInt64(0) == time;
    read.reset();
    if (noted)
        return false;
    if (time < QDateTime::currentSecsSinceEpoch() - kKeptSeconds)
        return true;
    SqlStatement since(QStringLiteral("SELECT since FROM change_base_since WHERE id = 1"));
    const bool before = since.next() && time < since.row().toInt64(0);
    since.reset();
    return before;
}

ChangeBases::OwnChange ChangeBases::noteBeforeWrite(const QString &table, const QString &uuid, qint64 time,
                                                    const QJsonObject &change)
{
    OwnChange own;
    own.time = time;
    if (uuid.isEmpty() || time <= 0 || change.isEmpty())
        return own;
    const QString here = place();
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT * FROM ") + SqlStatement::quotedName(table) + QStringLiteral(" WHERE uuid = ?"));
    read.bind(0, uuid);
    QJsonObject stored;
    const bool exists = read.next();
    if (exists) {
        const SqlRow row = read.row();
        for (int c = 0; c < row.columnCount(); ++c)
            stored.insert(row.columnName(c), row.jsonValue(c));
    }
    read.reset();
    const qint64 storedTime = stored.value(QLatin1String("updated_at")).toInteger();
    if (!exists || time > storedTime) {
        // The first change of its second here.
        own.version = RecordRule::firstOf(here);
        start(table, uuid, time, change, exists ? stored : QJsonObject(), own.version, Maker::own());
        return own;
    }
    // Made on the stored version within its second, or on one stamped ahead of this clock: it
    // holds every change of the second seen, and so stands over all of them.
    Kept kept = ChangeBases::kept(table, uuid, storedTime, stored);
    own.time = storedTime;
    RecordRule::Holdings holds = kept.second.known;
    holds[here] = holds.value(here) + 1;
    own.version = {here, holds};
    RecordRule::noteBase(kept.second, stored, change);
    QJsonObject fields;
    for (auto it = kept.second.base.constBegin(); it != kept.second.base.constEnd(); ++it) {
        fields.insert(it.key(), change.contains(it.key()) ? change.value(it.key()) : stored.value(it.key()));
        if (!change.contains(it.key()))
            own.fields.append(it.key());
    }
    kept.second.known = holds;
    kept.second.winner = own.version;
    kept.second.losers.clear();
    kept.own = RecordRule::Candidate{own.version, fields};
    keep(table, uuid, storedTime, kept);
    return own;
}

int ChangeBases::prune(const QSqlDatabase &db, qint64 before)
{
    flushHeld();
    SqlStatement remove(db, QStringLiteral("DELETE FROM change_base WHERE time < ?"));
    remove.bind(0, before);
    return qMax(0, remove.exec());
}
