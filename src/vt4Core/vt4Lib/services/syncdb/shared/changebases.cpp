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

void ChangeBases::note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
                       const QJsonObject &held, bool byCloud, Maker maker)
{
    note(table, uuid, time, change, [&held](const QString &field) { return held.value(field); }, byCloud, maker);
}

namespace {

// One keyed write per note: a later change starts the entry anew, one of its second adds the
// fields not noted yet (the earlier values stay), an older one leaves it. `own_at` stays only
// while every change of the second is this terminal's: another place's change the record took
// clears it, one it did not take leaves it. ?1 is the maker's kind (ChangeMaker::Kind) of every
// note of the statement; each note is six values after it. SQLite runs the rows of one
// statement one after another, each over what the ones before it left.
QString noteUpsertText(int notes)
{
    QString sql = QStringLiteral("INSERT INTO change_base (table_name, uuid, time, before, settled_at, own_at) VALUES ");
    for (int i = 0; i < notes; ++i) {
        const int first = 2 + i * 6;
        sql += QStringLiteral("%1(?%2, ?%3, ?%4, ?%5, ?%6, ?%7)")
                   .arg(i ? QStringLiteral(", ") : QString())
                   .arg(first)
                   .arg(first + 1)
                   .arg(first + 2)
                   .arg(first + 3)
                   .arg(first + 4)
                   .arg(first + 5);
    }
    sql += QStringLiteral(" ON CONFLICT (table_name, uuid) DO UPDATE SET"
                          " before = CASE WHEN excluded.time > change_base.time THEN excluded.before"
                          " ELSE json_patch(excluded.before, change_base.before) END,"
                          " own_at = CASE WHEN excluded.time > change_base.time THEN excluded.own_at"
                          " WHEN ?1 = 2 THEN change_base.own_at"
                          " WHEN ?1 = 1 THEN max(change_base.own_at, excluded.own_at) END,"
                          " time = excluded.time,"
                          " settled_at = coalesce(excluded.settled_at, change_base.settled_at)"
                          " WHERE excluded.time >= change_base.time");
    return sql;
}

// Notes per statement: powers of two up to kMostNotesPerStatement (6 values each, under SQLite's 999).
constexpr int kNoteStatementSizes = 8;
constexpr int kMostNotesPerStatement = 1 << (kNoteStatementSizes - 1);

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
    qint64 time = 0;
    QByteArray before;
    bool byCloud = false;
    ChangeMaker maker;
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
                const int first = 1 + i * 6;
                upsert->bind(first, note.table);
                upsert->bind(first + 1, note.uuid);
                upsert->bind(first + 2, note.time);
                upsert->bindUtf8(first + 3, note.before);
                if (note.byCloud)
                    upsert->bind(first + 4, note.time);
                else
                    upsert->bindNull(first + 4);
                if (note.maker.kind == ChangeMaker::Kind::Own)
                    upsert->bind(first + 5, note.maker.stampedAt);
                else
                    upsert->bindNull(first + 5);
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

void ChangeBases::write(const QString &table, const QString &uuid, qint64 time, const Before &before, bool byCloud,
                        Maker maker)
{
    HeldNote note{table, uuid, time, before.text(), byCloud, maker};
    if (!t_heldNotes) {
        writeNotes(&note, 1);
        return;
    }
    t_heldNotes->push_back(std::move(note));
    if (t_heldNotes->size() >= kMostNotesHeld)
        flushHeld();
}

void ChangeBases::settle(const QString &table, const QString &uuid, qint64 time)
{
    if (uuid.isEmpty() || time <= 0)
        return;
    write(table, uuid, time, Before(), true, Maker());
}

qint64 ChangeBases::ownTime(const QString &table, const QString &uuid, qint64 stampedAt, qint64 storedTime)
{
    if (uuid.isEmpty() || stampedAt <= 0 || stampedAt > storedTime)
        return stampedAt;
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT own_at FROM change_base WHERE table_name = ? AND uuid = ? AND time = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    read.bind(2, storedTime);
    const bool onTop = read.next() && !read.row().isNull(0) && read.row().toInt64(0) <= stampedAt;
    read.reset();
    return onTop ? storedTime + 1 : stampedAt;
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

bool ChangeBases::settled(const QString &table, const QString &uuid, qint64 time)
{
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT settled_at FROM change_base WHERE table_name = ? AND uuid = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    const bool settled = read.next() && !read.row().isNull(0) && read.row().toInt64(0) == time;
    read.reset();
    return settled;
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

qint64 ChangeBases::noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change)
{
    if (uuid.isEmpty() || time <= 0 || change.isEmpty())
        return time;
    flushHeld();
    SqlStatement read(QStringLiteral("SELECT * FROM ") + SqlStatement::quotedName(table) + QStringLiteral(" WHERE uuid = ?"));
    read.bind(0, uuid);
    if (!read.next()) {
        // Made here: a change of it in the same second is laid over it.
        write(table, uuid, time, Before(), false, Maker::own(time));
        return time;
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
    const qint64 at = ownTime(table, uuid, time, storedTime);
    write(table, uuid, at, before, false, Maker::own(time));
    return at;
}

int ChangeBases::prune(const QSqlDatabase &db, qint64 before)
{
    flushHeld();
    SqlStatement remove(db, QStringLiteral("DELETE FROM change_base WHERE time < ?"));
    remove.bind(0, before);
    return qMax(0, remove.exec());
}
