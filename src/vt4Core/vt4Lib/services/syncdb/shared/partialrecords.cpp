#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/recordmerge.h"

#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

// A field name as it stands in JSON without escaping: the names of the code's columns.
bool isPlainName(const QString &name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return !name.isEmpty();
}

// A field's name as an entry's text writes it, colon included: "name":
QByteArray keyText(const QString &name)
{
    if (isPlainName(name))
        return '"' + name.toLatin1() + "\":";
    const QByteArray object = QJsonDocument(QJsonObject{{name, 0}}).toJson(QJsonDocument::Compact);
    return object.mid(1, object.size() - 3); // {"name":0}
}

// The stored form of an entry, {"field":time,...}. Written by hand: a batch of thousands of new
// records would otherwise spend more on JSON objects than on its writes.
QByteArray timesText(const PartialRecords::FieldTimes &times)
{
    QByteArray text;
    text.reserve(int(times.size()) * 24 + 2);
    text += '{';
    for (auto it = times.constBegin(); it != times.constEnd(); ++it) {
        if (text.size() > 1)
            text += ',';
        text += keyText(it.key());
        text += QByteArray::number(it.value());
    }
    text += '}';
    return text;
}

// An entry as stored (timesText()).
PartialRecords::FieldTimes timesOf(const QByteArray &text)
{
    const QJsonObject fields = QJsonDocument::fromJson(text).object();
    PartialRecords::FieldTimes times;
    times.reserve(fields.size());
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        times.insert(it.key(), PartialRecords::timeOf(it.value()));
    return times;
}

// A change of `time` set `fields`: each takes that time unless a later change set it. True
// when any time moved.
bool setLater(PartialRecords::FieldTimes &times, const QStringList &fields, qint64 time)
{
    bool changed = false;
    for (const QString &field : fields) {
        if (PartialRecords::setAt(times, field) < time) {
            times.insert(field, time);
            changed = true;
        }
    }
    return changed;
}

// True the first time a run meets the table in this database file.
bool firstMeeting(const QString &table)
{
    static QMutex lock;
    static QSet<QString> met;
    const QString key = ThreadStorage::instance()->database().databaseName() + QLatin1Char('\n') + table;
    QMutexLocker locker(&lock);
    if (met.contains(key))
        return false;
    met.insert(key);
    return true;
}

// Drops the oldest entries past `bound`. A replaced row takes a new rowid: the highest rowids
// are the records touched last.
void trimTo(qsizetype bound)
{
    SqlStatement trim(QStringLiteral("DELETE FROM partial_record WHERE rowid IN"
                                     " (SELECT rowid FROM partial_record ORDER BY rowid DESC LIMIT -1 OFFSET ?)"));
    trim.bind(0, qint64(bound));
    trim.exec();
}

// Records written or dropped per statement: powers of two up to 128, so a table needs a few
// statement texts at most.
constexpr int kPartialStatementSizes = 8;

int partialChunkRows(qsizetype remaining)
{
    int rows = 1;
    while (rows < (1 << (kPartialStatementSizes - 1)) && rows * 2 <= remaining)
        rows *= 2;
    return rows;
}

int partialSizeIndex(int rows)
{
    int index = 0;
    while ((1 << index) < rows)
        ++index;
    return index;
}

// The table is ?1; each record its uuid and fields after it.
const QString &partialPutText(int rows)
{
    static const std::array<QString, kPartialStatementSizes> texts = [] {
        std::array<QString, kPartialStatementSizes> all;
        for (int s = 0; s < kPartialStatementSizes; ++s) {
            QString sql = QStringLiteral("INSERT OR REPLACE INTO partial_record (table_name, uuid, fields) VALUES ");
            for (int i = 0; i < (1 << s); ++i)
                sql += QStringLiteral("%1(?1, ?%2, ?%3)").arg(i ? QStringLiteral(", ") : QString()).arg(2 + 2 * i).arg(3 + 2 * i);
            all[s] = sql;
        }
        return all;
    }();
    return texts[partialSizeIndex(rows)];
}

const QString &partialDropText(int rows)
{
    static const std::array<QString, kPartialStatementSizes> texts = [] {
        std::array<QString, kPartialStatementSizes> all;
        for (int s = 0; s < kPartialStatementSizes; ++s) {
            QString sql = QStringLiteral("DELETE FROM partial_record WHERE table_name = ?1 AND uuid IN (");
            for (int i = 0; i < (1 << s); ++i)
                sql += QStringLiteral("%1?%2").arg(i ? QStringLiteral(", ") : QString()).arg(2 + i);
            all[s] = sql + QLatin1Char(')');
        }
        return all;
    }();
    return texts[partialSizeIndex(rows)];
}

} // namespace

PartialRecords::PartialRecords(const QString &table, const QStringList &columns)
    : m_table(table)
    , m_columns(columns)
{
    m_keyTexts.reserve(columns.size());
    for (int place = 0; place < int(columns.size()); ++place) {
        const QString &column = columns.at(place);
        m_keyTexts.append(keyText(column));
        // A name listed twice is one field, known by its first place.
        if (m_places.contains(column))
            continue;
        m_places.insert(column, place);
        if (RecordMerge::isRequired(table, column))
            m_required.append(place);
    }
    SqlStatement read(QStringLiteral("SELECT uuid, fields FROM partial_record WHERE table_name = ?"));
    read.bind(0, table);
    while (read.next()) {
        const SqlRow row = read.row();
        m_entries.insert(row.text(0), Entry{row.utf8(1), {}, false});
    }
    if (!m_entries.isEmpty() && firstMeeting(table))
        sweepWholeEntries();
}

void PartialRecords::sweepWholeEntries()
{
    const QStringList uuids = m_entries.keys();
    for (const QString &uuid : uuids)
        entry(uuid);
}

PartialRecords::Entry *PartialRecords::entry(const QString &uuid)
{
    const auto found = m_entries.find(uuid);
    if (found == m_entries.end())
        return nullptr;
    if (!found->parsed) {
        found->times = timesOf(found->text);
        found->parsed = true;
        if (isWhole(*found)) {
            forget(uuid);
            return nullptr;
        }
    }
    return &*found;
}

const PartialRecords::FieldTimes *PartialRecords::find(const QString &uuid)
{
    const Entry *found = entry(uuid);
    return found ? &found->times : nullptr;
}

qint64 PartialRecords::timeOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!(std::abs(d) < 9.0e15) || std::trunc(d) != d)
        return 0;
    return qint64(d);
}

qint64 PartialRecords::setAt(const FieldTimes &times, const QString &field)
{
    return times.value(field, -1);
}

void PartialRecords::touch(const QString &uuid)
{
    if (!m_touchedSet.contains(uuid)) {
        m_touchedSet.insert(uuid);
        m_touched.append(uuid);
    }
}

bool PartialRecords::createsItsRecord(const QJsonObject &row)
{
    return createsItsRecord(timeOf(row.value(QLatin1String("created_at"))),
                            timeOf(row.value(QLatin1String("updated_at"))));
}

bool PartialRecords::createsItsRecord(qint64 createdAt, qint64 updatedAt)
{
    return createdAt > 0 && updatedAt <= createdAt;
}

void PartialRecords::remember(const QString &uuid, const QJsonObject &row, qint64 time)
{
    char number[24];
    const qsizetype numberSize = std::to_chars(number, number + sizeof number, time).ptr - number;
    QByteArray text;
    text.reserve(int(row.size()) * 24 + 2);
    text += '{';
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        // A null sets nothing (RecordMerge::isValue()).
        const QJsonValue::Type type = it->type();
        if (type == QJsonValue::Null || type == QJsonValue::Undefined)
            continue;
        const int place = m_places.value(it.key(), -1);
        // A name listed twice is one field, known by its first place.
        if (place < 0 || (type == QJsonValue::String && !RecordMerge::isValue(*it)))
            continue;
        if (text.size() > 1)
            text += ',';
        const QByteArray &key = m_keyTexts.at(place);
        text.append(key.constData(), key.size());
        text.append(number, numberSize);
    }
    text += '}';
    m_entries.insert(uuid, Entry{text, {}, false});
    touch(uuid);
}

void PartialRecords::forget(const QString &uuid)
{
    if (m_entries.remove(uuid))
        touch(uuid);
}

bool PartialRecords::wasCreatedWhole(const QString &uuid, qint64 createdAt)
{
    const Entry *found = entry(uuid);
    if (!found || createdAt <= 0 || found->times.isEmpty())
        return false;
    // Every field of the first row carries its time; later rows only move times on.
    const qint64 first = *std::min_element(found->times.cbegin(), found->times.cend());
    if (first > createdAt)
        return false;
    forget(uuid);
    return true;
}

void PartialRecords::note(const QString &uuid, const QStringList &fields, qint64 time)
{
    Entry *found = entry(uuid);
    if (!found)
        return;
    if (setLater(found->times, fields, time)) {
        found->text.clear();
        touch(uuid);
    }
}

bool PartialRecords::isWhole(const Entry &entry) const
{
    // An entry not read since it was remembered lacks a field: remember() keeps no other.
    return entry.parsed && std::all_of(m_required.cbegin(), m_required.cend(), [this, &entry](int place) {
               return entry.times.contains(m_columns.at(place));
           });
}

void PartialRecords::save()
{
    if (m_touched.isEmpty())
        return;
    // Of more than kBound records to keep, the first ones would go with the trim below anyway.
    qsizetype kept = 0;
    for (auto it = m_touched.crbegin(); it != m_touched.crend(); ++it) {
        const auto found = m_entries.find(*it);
        if (found == m_entries.end())
            continue;
        if (isWhole(*found) || kept == kBound)
            m_entries.erase(found);
        else
            ++kept;
    }
    // Each record is touched once: the drops and the writes meet no record twice. The writes
    // keep the order they were touched in, which the rowids (and so the trim) follow.
    QList<const QString *> drops;
    QList<std::pair<const QString *, const QByteArray *>> puts;
    puts.reserve(kept);
    for (const QString &uuid : std::as_const(m_touched)) {
        const auto found = m_entries.find(uuid);
        if (found == m_entries.end()) {
            drops.append(&uuid);
            continue;
        }
        if (found->parsed && found->text.isEmpty())
            found->text = timesText(found->times);
        puts.append({&uuid, &found->text});
    }
    for (qsizetype at = 0; at < drops.size();) {
        const int rows = partialChunkRows(drops.size() - at);
        SqlStatement drop(partialDropText(rows));
        drop.bind(0, m_table);
        for (int i = 0; i < rows; ++i)
            drop.bind(1 + i, *drops.at(at + i));
        drop.exec();
        at += rows;
    }
    for (qsizetype at = 0; at < puts.size();) {
        const int rows = partialChunkRows(puts.size() - at);
        SqlStatement put(partialPutText(rows));
        put.bind(0, m_table);
        for (int i = 0; i < rows; ++i) {
            put.bind(1 + 2 * i, *puts.at(at + i).first);
            put.bindUtf8(2 + 2 * i, *puts.at(at + i).second);
        }
        put.exec();
        at += rows;
    }
    m_touched.clear();
    m_touchedSet.clear();
    trimTo(kBound);
}

QHash<QString, QHash<QString, qint64>> PartialRecords::remembered(const QStringList &tables)
{
    QJsonArray names;
    for (const QString &table : tables)
        names.append(table);
    SqlStatement read(QStringLiteral(
        "SELECT table_name, uuid, fields FROM partial_record WHERE table_name IN (SELECT value FROM json_each(?))"));
    read.bindUtf8(0, QJsonDocument(names).toJson(QJsonDocument::Compact));
    QHash<QString, QHash<QString, qint64>> records;
    while (read.next()) {
        const SqlRow row = read.row();
        const FieldTimes times = timesOf(row.utf8(2));
        const qint64 earliest = times.isEmpty() ? 0 : *std::min_element(times.cbegin(), times.cend());
        records[row.text(0)].insert(row.text(1), qMax<qint64>(0, earliest));
    }
    return records;
}

void PartialRecords::noteOwnChange(const QString &table, const QString &uuid, const QStringList &fields, qint64 time)
{
    SqlStatement read(QStringLiteral("SELECT fields FROM partial_record WHERE table_name = ? AND uuid = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    if (!read.next())
        return;
    FieldTimes times = timesOf(read.row().utf8(0));
    read.reset();
    if (!setLater(times, fields, time))
        return;
    SqlStatement put(QStringLiteral("UPDATE partial_record SET fields = ? WHERE table_name = ? AND uuid = ?"));
    put.bindUtf8(0, timesText(times));
    put.bind(1, table);
    put.bind(2, uuid);
    put.exec();
}
