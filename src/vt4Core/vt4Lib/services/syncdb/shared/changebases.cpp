#include "services/syncdb/shared/changebases.h"

#include "shared/sqlstatement.h"

#include <QDateTime>
#include <QJsonArray>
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

void ChangeBases::Before::add(const QString &field, const QJsonValue &value)
{
    if (m_text.isEmpty())
        m_text.reserve(256);
    m_text += m_text.isEmpty() ? '{' : ',';
    appendString(m_text, field);
    m_text += ":[";
    appendValue(m_text, value);
    m_text += ']';
}

QByteArray ChangeBases::Before::text() const
{
    return m_text.isEmpty() ? QByteArrayLiteral("{}") : m_text + '}';
}

void ChangeBases::note(const QString &table, const QString &uuid, Version at, const QJsonObject &change,
                       const QJsonObject &held, bool byCloud, const Maker &maker)
{
    note(table, uuid, at, change, [&held](const QString &field) { return held.value(field); }, byCloud, maker);
}

namespace {

// Values of one note in its statement.
constexpr int kNoteValues = 8;

// One keyed write per note, over the entry of the record's latest version:
// - a change of a later second starts the entry anew;
// - one of the same second adds the fields not noted yet (the earlier values stay), and one of a
//   later place in that second's order becomes the latest version;
// - an earlier one leaves the entry.
// `own_at` tells the latest version is this terminal's: it stays while its own changes follow
// it, another place's change the record took (a later version, or a tie it won) clears it, one
// it did not take leaves it. `settled_at` tells the cloud handed the latest version. `own_rows`
// keeps the digests of the waiters' rows taken in the latest second, up to kMostRowsNoted.
// ?1 is the maker's kind (ChangeMaker::Kind) of every note of the statement; each note is
// kNoteValues values after it. SQLite runs the rows of one statement one after another, each over
// what the ones before it left.
QString noteUpsertText(int notes)
{
    QString sql = QStringLiteral(
        "INSERT INTO change_base (table_name, uuid, time, seq, before, settled_at, own_at, own_rows) VALUES ");
    for (int i = 0; i < notes; ++i) {
        const int first = 2 + i * kNoteValues;
        sql += i ? QStringLiteral(", (") : QStringLiteral("(");
        for (int v = 0; v < kNoteValues; ++v)
            sql += QStringLiteral("%1?%2").arg(v ? QStringLiteral(", ") : QString()).arg(first + v);
        sql += QLatin1Char(')');
    }
    sql += QStringLiteral(
        " ON CONFLICT (table_name, uuid) DO UPDATE SET"
        " before = CASE WHEN excluded.time > change_base.time THEN excluded.before"
        " ELSE json_patch(excluded.before, change_base.before) END,"
        " own_at = CASE WHEN excluded.time > change_base.time OR excluded.seq > change_base.seq THEN excluded.own_at"
        " WHEN ?1 = 2 THEN change_base.own_at"
        " WHEN ?1 = 1 THEN coalesce(excluded.own_at, change_base.own_at) END,"
        " settled_at = CASE WHEN excluded.time > change_base.time OR excluded.seq > change_base.seq"
        " THEN excluded.settled_at ELSE coalesce(excluded.settled_at, change_base.settled_at) END,"
        " own_rows = CASE WHEN excluded.time > change_base.time THEN excluded.own_rows"
        " WHEN excluded.own_rows IS NULL THEN change_base.own_rows"
        " WHEN change_base.own_rows IS NULL"
        " OR (SELECT count(*) FROM json_each(change_base.own_rows)) >= %1 THEN excluded.own_rows"
        " ELSE json_patch(change_base.own_rows, excluded.own_rows) END,"
        " seq = CASE WHEN excluded.time > change_base.time THEN excluded.seq"
        " ELSE max(excluded.seq, change_base.seq) END,"
        " time = excluded.time"
        " WHERE excluded.time > change_base.time"
        " OR (excluded.time = change_base.time AND excluded.seq >= change_base.seq)")
               .arg(ChangeBases::kMostRowsNoted);
    return sql;
}

// Notes per statement: powers of two up to kMostNotesPerStatement (kNoteValues values each, under
// SQLite's 999).
constexpr int kNoteStatementSizes = 7;
constexpr int kMostNotesPerStatement = 1 << (kNoteStatementSizes - 1);
static_assert(kMostNotesPerStatement * kNoteValues + 1 < 999);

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

} // namespace

namespace {

struct HeldNote
{
    QString table;
    QString uuid;
    ChangeBases::Version at;
    QByteArray before;
    bool byCloud = false;
    ChangeMaker maker;
};

// Notes held before they are written: eight statements' worth.
constexpr std::size_t kMostNotesHeld = 8 * kMostNotesPerStatement;

// The notes held by this thread's open batch; null when none is open.
thread_local std::vector<HeldNote> *t_heldNotes = nullptr;

// A waiter's row noted as taken at `seq`: the JSON object own_rows is patched with.
QByteArray ownRowText(const QByteArray &digest, qint64 seq)
{
    QByteArray text = "{\"";
    text += digest;
    text += "\":";
    appendJsonInteger(text, seq);
    text += '}';
    return text;
}

void writeNotes(const HeldNote *notes, std::size_t count)
{
    std::optional<SqlStatement> upsert;
    int prepared = -1;
    std::size_t at = 0;
    while (at < count) {
        // A run of one maker kind, written in the order the notes came.
        const ChangeMaker::Kind kind = notes[at].maker.kind;
        std::size_t runEnd = at + 1;
        while (runEnd < count && notes[runEnd].maker.kind == kind)
            ++runEnd;
        while (at < runEnd) {
            int sizeIndex = kNoteStatementSizes - 1;
            while ((std::size_t(1) << sizeIndex) > runEnd - at)
                --sizeIndex;
            const int rows = 1 << sizeIndex;
            if (sizeIndex != prepared) {
                upsert.reset();
                upsert.emplace(noteUpsertOf(sizeIndex));
                prepared = sizeIndex;
            }
            upsert->bind(0, int(kind));
            for (int i = 0; i < rows; ++i) {
                const HeldNote &note = notes[at + i];
                const int first = 1 + i * kNoteValues;
                upsert->bind(first, note.table);
                upsert->bind(first + 1, note.uuid);
                upsert->bind(first + 2, note.at.time);
                upsert->bind(first + 3, note.at.seq);
                upsert->bindUtf8(first + 4, note.before);
                if (note.byCloud)
                    upsert->bind(first + 5, note.at.time);
                else
                    upsert->bindNull(first + 5);
                const bool own = note.maker.kind == ChangeMaker::Kind::Own;
                if (own)
                    upsert->bind(first + 6, note.maker.stampedAt);
                else
                    upsert->bindNull(first + 6);
                if (own && !note.maker.digest.isEmpty())
                    upsert->bindUtf8(first + 7, ownRowText(note.maker.digest, note.at.seq));
                else
                    upsert->bindNull(first + 7);
            }
            upsert->exec();
            upsert->reset();
            at += rows;
        }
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

void ChangeBases::write(const QString &table, const QString &uuid, Version at, const Before &before, bool byCloud,
                        const Maker &maker)
{
    HeldNote note{table, uuid, at, before.text(), byCloud, maker};
    if (!t_heldNotes) {
        writeNotes(&note, 1);
        return;
    }
    t_heldNotes->push_back(std::move(note));
    if (t_heldNotes->size() >= kMostNotesHeld)
        flushHeld();
}

void ChangeBases::settle(const QString &table, const QString &uuid, Version at)
{
    if (uuid.isEmpty() || at.time <= 0)
        return;
    write(table, uuid, at, Before(), true, Maker());
}

ChangeBases::Latest ChangeBases::latest(const QString &table, const QString &uuid, qint64 time)
{
    Latest latest;
    if (uuid.isEmpty() || time <= 0)
        return latest;
    flushHeld();
    SqlStatement read(QStringLiteral(
        "SELECT seq, before, settled_at, own_at, own_rows FROM change_base WHERE table_name = ? AND uuid = ? AND time = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    read.bind(2, time);
    if (!read.next())
        return latest;
    const SqlRow row = read.row();
    latest.noted = true;
    latest.seq = row.toInt64(0);
    latest.fields = QJsonDocument::fromJson(row.utf8(1)).object().keys();
    latest.settled = !row.isNull(2) && row.toInt64(2) == time;
    latest.own = !row.isNull(3);
    if (!row.isNull(4)) {
        const QJsonObject rows = QJsonDocument::fromJson(row.utf8(4)).object();
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
            latest.ownRows.insert(it.key().toLatin1(), it.value().toInteger());
    }
    read.reset();
    return latest;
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

QJsonObject ChangeBases::before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record)
{
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT before FROM change_base WHERE table_name = ? AND uuid = ? AND time = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    read.bind(2, time);
    if (!read.next())
        return record;
    const QJsonObject noted = QJsonDocument::fromJson(read.row().utf8(0)).object();
    read.reset();
    QJsonObject base = record;
    for (auto it = noted.constBegin(); it != noted.constEnd(); ++it) {
        if (base.contains(it.key()))
            base.insert(it.key(), it.value().toArray().at(0));
    }
    return base;
}

ChangeBases::OwnChange ChangeBases::noteBeforeWrite(const QString &table, const QString &uuid, qint64 time,
                                                    const QJsonObject &change)
{
    OwnChange own{{time, 0}, {}};
    if (uuid.isEmpty() || time <= 0 || change.isEmpty())
        return own;
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT * FROM ") + SqlStatement::quotedName(table) + QStringLiteral(" WHERE uuid = ?"));
    read.bind(0, uuid);
    if (!read.next()) {
        // Made here: a change of it in the same second follows it.
        write(table, uuid, own.at, Before(), false, Maker::own(time));
        return own;
    }
    const SqlRow row = read.row();
    Before before;
    qint64 storedTime = 0;
    for (int c = 0; c < row.columnCount(); ++c) {
        const QString column = row.columnName(c);
        if (column == QLatin1String("updated_at") && row.type(c) == SqlRow::Type::Integer)
            storedTime = row.toInt64(c);
        if (column != QLatin1String("uuid") && change.contains(column))
            before.add(column, row.jsonValue(c));
    }
    read.reset();
    if (time <= storedTime) {
        // Made on the stored version within its second, or on one stamped ahead of this clock.
        const Latest latest = ChangeBases::latest(table, uuid, storedTime);
        own.at = {storedTime, latest.seq + 1};
        own.fields = latest.fields;
    }
    write(table, uuid, own.at, before, false, Maker::own(time));
    return own;
}
int ChangeBases::prune(const QSqlDatabase &db, qint64 before)
{
    flushHeld();
    SqlStatement remove(db, QStringLiteral("DELETE FROM change_base WHERE time < ?"));
    remove.bind(0, before);
    return qMax(0, remove.exec());
}
