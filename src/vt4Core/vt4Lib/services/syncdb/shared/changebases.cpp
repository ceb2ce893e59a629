/*
 * Stores the change history of each noted record in change_base and stamps this terminal's own
 * changes. noteBeforeWrite() reads the stored row and its history, lets the history make the
 * change under the name from place(), lays it in and hands the result to keep(). keep() writes at
 * once, or, while a Batch lives on the thread, puts the note in the thread's held list, which
 * flushHeld() writes in multi-row statements. Lookups try that list before the table, as a held
 * note is not in the database yet. The batch's owner has to call flush() before committing, or the
 * notes still held are lost.
 */
#include "services/syncdb/shared/changebases.h"

#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <optional>
#include <vector>

namespace {

// The values bound per note are table, uuid, time and versions; `before` is a literal in the
// statement and takes no parameter.
constexpr int kNoteValues = 4;

// One keyed write per note: a record's whole note, read and laid to before.
QString noteUpsertText(int notes)
{
    QString sql = QStringLiteral("INSERT INTO change_base (table_name, uuid, time, before, versions) VALUES ");
    for (int i = 0; i < notes; ++i) {
        // SQLite numbers parameters from 1, so the second note (i = 1) starts at 5 and reads (?5,
        // ?6, ?7, '{}', ?8). writeNotes() binds from 0, where the same note starts at 4.
        const int first = 1 + i * kNoteValues;
        sql += QStringLiteral("%1(?%2, ?%3, ?%4, '{}', ?%5)")
                   .arg(i ? QStringLiteral(", ") : QString())
                   .arg(first)
                   .arg(first + 1)
                   .arg(first + 2)
                   .arg(first + 3);
    }
    // An existing note is replaced whole: the history text carries everything, so `before` is
    // emptied, and settled_at and own_at go back to NULL with each new write.
    sql += QStringLiteral(" ON CONFLICT (table_name, uuid) DO UPDATE SET time = excluded.time, before = '{}',"
                          " versions = excluded.versions, settled_at = NULL, own_at = NULL");
    return sql;
}

// Notes per statement: powers of two up to kMostNotesPerStatement (kNoteValues values each, under
// SQLite's 999).
constexpr int kNoteStatementSizes = 8;
// 1 << 7 is 128 notes, or 512 values. One more doubling would need 1024 and fail the assertion
// below.
constexpr int kMostNotesPerStatement = 1 << (kNoteStatementSizes - 1);
static_assert(kMostNotesPerStatement * kNoteValues < 999);

const QString &noteUpsertOf(int sizeIndex)
{
    // Built once, on first use, and only read afterwards; initialisation of a local static is
    // thread-safe, so the threads can share the texts.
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
    RecordHistory history;
};

// Notes held before they are written: eight statements' worth.
constexpr std::size_t kMostNotesHeld = 8 * kMostNotesPerStatement;

// The notes held by this thread's open batch, in the order first held, and where each record's
// is; null when none is open.
struct Held
{
    // `at` holds positions in this vector. They stay right because notes are appended or replaced
    // in place, never removed singly; the two are emptied together.
    std::vector<HeldNote> notes;
    QHash<QString, std::size_t> at; // table + '\n' + uuid
};
thread_local Held *t_held = nullptr;

QString heldKey(const QString &table, const QString &uuid)
{
    // The separator keeps pairs apart that would otherwise join to the same text, such as "ab" +
    // "c" and "a" + "bc".
    return table + QLatin1Char('\n') + uuid;
}

void writeNotes(const HeldNote *notes, std::size_t count)
{
    std::optional<SqlStatement> upsert;
    int prepared = -1;
    std::size_t at = 0;
    // Takes the largest statement that still fits what is left: 300 notes go as 128, 128, 32, 8
    // and 4. The second 128 reuses the prepared statement. At least one note is left inside the
    // loop, so the size search stops at index 0 at the latest.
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
            upsert->bind(first + 2, note.history.latestTime());
            upsert->bindUtf8(first + 3, note.history.toText());
        }
        upsert->exec();
        // This is the statement's reset(), not the optional's: the statement stays in place for
        // the next chunk of the same size.
        upsert->reset();
        at += rows;
    }
}

// Writes the notes the thread's batch holds.
void flushHeld()
{
    if (!t_held || t_held->notes.empty())
        return;
    // Taken out first: after a failure nothing is held, and the transaction rolls back.
    std::vector<HeldNote> notes;
    notes.swap(t_held->notes);
    // The positions pointed into the list just taken away. The batch stays open, and later notes
    // fill it again from position 0.
    t_held->at.clear();
    writeNotes(notes.data(), notes.size());
}

// The base an earlier version kept: a JSON object of one-element arrays.
QJsonObject baseOf(const QByteArray &text)
{
    // {"status":["open"]} becomes {"status":"open"}. Text that does not parse gives an empty base,
    // and a field whose value is not an array, or is an empty one, is left out, since inserting an
    // undefined value adds no key.
    QJsonObject base;
    const QJsonObject noted = QJsonDocument::fromJson(text).object();
    for (auto it = noted.constBegin(); it != noted.constEnd(); ++it)
        base.insert(it.key(), it->toArray().at(0));
    return base;
}

RecordRule::Version versionAt(const QJsonValue &value)
{
    RecordRule::Version version;
    // An unreadable winner still needs a version to stand for the record, so it counts as the
    // stored one. Unreadable losers are simply passed over in fromEarlierNote().
    return RecordRule::readVersion(value, &version) ? version : RecordHistory::storedVersion();
}

// A note an earlier version wrote: the record's latest second (its base, every change of it
// seen, the one that stood, those that lost and the rows taken in it), when each field was set
// before it and since when that is known. Older changes go field by field.
RecordHistory fromEarlierNote(qint64 time, const QByteArray &before, const QByteArray &versionsText)
{
    RecordHistory history;
    RecordHistory::Second second;
    second.time = time;
    second.base = baseOf(before);
    const QJsonObject versions = QJsonDocument::fromJson(versionsText).object();
    const RecordRule::Version winner = versionAt(versions.value(QLatin1String("winner")));
    // The version the record holds: its values are the record's own.
    second.standing.append({winner, QJsonObject(), false});
    // Starts from what the winner holds and raises it by the noted values, the larger one standing
    // per key: {"a":5} with {"a":3,"b":7} gives {"a":5,"b":7}.
    second.known = winner.holds;
    const QJsonObject known = versions.value(QLatin1String("known")).toObject();
    for (auto it = known.constBegin(); it != known.constEnd(); ++it)
        second.known.insert(it.key(), std::max(second.known.value(it.key()), it->toInteger()));
    for (const QJsonValue &value : versions.value(QLatin1String("losers")).toArray()) {
        const QJsonObject loser = value.toObject();
        RecordRule::Version version;
        if (RecordRule::readVersion(loser.value(QLatin1String("v")), &version))
            second.standing.append({version, loser.value(QLatin1String("f")).toObject(), false});
    }
    for (const QJsonValue &digest : versions.value(QLatin1String("rows")).toArray())
        second.taken.append(digest.toString().toLatin1());
    history.seconds.append(second);
    const QJsonObject set = versions.value(QLatin1String("set")).toObject();
    for (auto it = set.constBegin(); it != set.constEnd(); ++it)
        history.setAt.insert(it.key(), {it->toInteger(), 0, QString()});
    // The floor lies directly below the one second this note describes: 1699 for a note of 1700.
    history.floor = time - 1;
    const qint64 since = versions.value(QLatin1String("since")).toInteger();
    // An absent or negative value becomes 0.
    history.since = since > 0 ? since : 0;
    return history;
}

} // namespace

ChangeBases::Batch::Batch()
{
    // A nested batch does not become the owner, so its end leaves the outer one's notes alone. Its
    // flush(), however, writes whatever the thread holds, the outer batch's notes included.
    if (t_held)
        return;
    t_held = new Held();
    m_owner = true;
}

ChangeBases::Batch::~Batch()
{
    if (!m_owner)
        return;
    // Nothing is written here: a destructor may run while an exception unwinds, and writing can
    // throw.
    delete t_held;
    t_held = nullptr;
}

void ChangeBases::Batch::flush()
{
    flushHeld();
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
    // The text is empty both when the row is absent and when its place is NULL; the statements
    // below handle the two cases in turn.
    SqlStatement read(QStringLiteral("SELECT place FROM change_base_since WHERE id = 1"));
    QString place = read.next() ? read.row().text(0) : QString();
    read.reset();
    if (place.isEmpty()) {
        // A file that lost its row (hand-edited) gets one: notes are kept from now on.
        SqlStatement row(QStringLiteral("INSERT OR IGNORE INTO change_base_since (id, since) VALUES (1, ?)"));
        row.bind(0, QDateTime::currentSecsSinceEpoch());
        row.exec();
        // The insert leaves an existing row as it is, and this fills the place only where it is
        // NULL, so a name once given is not replaced. Eight random bytes make 16 hex digits.
        // Reading it again returns the name that stands in the file.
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

RecordHistory ChangeBases::history(const QString &table, const QString &uuid, qint64 storedTime, bool *noted)
{
    if (noted)
        *noted = false;
    // Without a uuid there is no key to look up, so the stored version is all there is to go by.
    if (uuid.isEmpty())
        return RecordHistory::ofStored(storedTime);
    // A held note is later than the row in the table, which keeps the previous one until the
    // flush; reading the table first would lose the changes made in this batch.
    if (t_held) {
        const auto found = t_held->at.constFind(heldKey(table, uuid));
        if (found != t_held->at.cend() && t_held->notes.at(*found).history.latestTime() >= storedTime) {
            if (noted)
                *noted = true;
            return t_held->notes.at(*found).history;
        }
    }
    SqlStatement read(QStringLiteral("SELECT time, before, versions FROM change_base WHERE table_name = ? AND uuid = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    std::optional<RecordHistory> history;
    if (read.next()) {
        const SqlRow row = read.row();
        const QByteArray versions = row.isNull(2) ? QByteArray() : row.utf8(2);
        history = RecordHistory::fromText(versions);
        // Text that is not in the current form is read as the older note, whose time and base
        // stand in their own columns.
        if (!history)
            history = fromEarlierNote(row.toInt64(0), row.utf8(1), versions);
    }
    read.reset();
    // A record written since by a path that notes nothing: its stored version is one of its own.
    if (!history || history->latestTime() < storedTime)
        return RecordHistory::ofStored(storedTime);
    if (noted)
        *noted = true;
    return *history;
}

bool ChangeBases::noted(const QString &table, const QString &uuid)
{
    // Asks only whether a note exists. Unlike history(), it does not compare times, so a note
    // older than the stored record counts too.
    if (t_held && t_held->at.contains(heldKey(table, uuid)))
        return true;
    SqlStatement read(QStringLiteral("SELECT 1 FROM change_base WHERE table_name = ? AND uuid = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    const bool found = read.next();
    read.reset();
    return found;
}

void ChangeBases::keep(const QString &table, const QString &uuid, const RecordHistory &history)
{
    // A note needs a key and a time; without either the call is ignored silently.
    if (uuid.isEmpty() || history.latestTime() <= 0)
        return;
    if (!t_held) {
        const HeldNote note{table, uuid, history};
        writeNotes(&note, 1);
        return;
    }
    const QString key = heldKey(table, uuid);
    const auto found = t_held->at.constFind(key);
    if (found != t_held->at.cend()) {
        // Replaced at its position, so a record changed many times within a batch takes one place
        // and is written once per flush.
        t_held->notes[*found].history = history;
        return;
    }
    // The size before the append is the position the new note will get, so this line has to come
    // before push_back().
    t_held->at.insert(key, t_held->notes.size());
    t_held->notes.push_back({table, uuid, history});
    // At 1024 held notes they are written early to bound memory. They remain part of the open
    // transaction and go with its rollback.
    if (t_held->notes.size() >= kMostNotesHeld)
        flushHeld();
}

ChangeBases::OwnChange ChangeBases::noteBeforeWrite(const QString &table, const QString &uuid, qint64 time,
                                                    const QJsonObject &change)
{
    OwnChange own;
    own.time = time;
    // Nothing to note: the caller gets its own time back, with a default version and no further
    // fields.
    if (uuid.isEmpty() || time <= 0 || change.isEmpty())
        return own;
    // Has to run before the record is written, as the change is made on the row as it stands. A
    // table name cannot be bound as a parameter, so it is quoted into the text.
    SqlStatement read(QStringLiteral("SELECT * FROM ") + SqlStatement::quotedName(table) + QStringLiteral(" WHERE uuid = ?"));
    read.bind(0, uuid);
    QJsonObject stored;
    if (read.next()) {
        const SqlRow row = read.row();
        for (int c = 0; c < row.columnCount(); ++c)
            stored.insert(row.columnName(c), row.jsonValue(c));
    }
    read.reset();
    const qint64 storedTime = stored.value(QLatin1String("updated_at")).toInteger();
    RecordHistory history = stored.isEmpty() ? RecordHistory() : ChangeBases::history(table, uuid, storedTime);
    QJsonObject fields;
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        // These two identify and date the record; the time is passed to madeHere() separately.
        if (it.key() != QLatin1String("uuid") && it.key() != QLatin1String("updated_at"))
            fields.insert(it.key(), *it);
    }
    const RecordHistory::Change made = history.madeHere(stored, place(), time, fields);
    // The history may settle on another second than the one asked for, so the caller should write
    // the record with own.time and not with its own stamp.
    own.time = made.time;
    own.version = made.version;
    for (auto it = made.fields.constBegin(); it != made.fields.constEnd(); ++it) {
        // If an earlier change of the same second set "price" and this one sets "status", the
        // change made carries both and "price" is reported here, so that the caller can send it
        // along.
        if (!change.contains(it.key()))
            own.fields.append(it.key());
    }
    if (stored.isEmpty()) {
        // A new record: its fields were never set before.
        for (auto it = change.constBegin(); it != change.constEnd(); ++it)
            stored.insert(it.key(), QJsonValue::Null);
        stored.insert(QStringLiteral("uuid"), uuid);
    }
    // madeHere() has already worked out the change; this lays it into the history, which is then
    // kept before the record itself is written. Both belong in one transaction, so that neither
    // stands without the other.
    history.lay(table, stored, made);
    keep(table, uuid, history);
    return own;
}

int ChangeBases::prune(const QSqlDatabase &db, qint64 before)
{
    // Held notes are written first so that the DELETE sees them too; one older than the limit
    // would otherwise be written after the pruning.
    flushHeld();
    SqlStatement remove(db, QStringLiteral("DELETE FROM change_base WHERE time < ?"));
    remove.bind(0, before);
    // A note dated exactly `before` stays, as the comparison is strict. A negative result from
    // exec() is reported as 0.
    return qMax(0, remove.exec());
}
