#include "services/syncdb/shared/changebases.h"

#include "shared/sqlstatement.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// JSON text of `text` as a string, quotes included.
void appendString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool plain = std::none_of(utf8.cbegin(), utf8.cend(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    out += '"';
    if (plain) {
        out += utf8;
        out += '"';
        return;
    }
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
            out += QByteArray::number(qint64(d));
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

void ChangeBases::write(const QString &table, const QString &uuid, qint64 time, const Before &before, bool byCloud,
                        Maker maker)
{
    // One keyed write: a later change starts the entry anew, one of its second adds the fields
    // not noted yet (the earlier values stay), an older one leaves it. `own_at` stays only while
    // every change of the second is this terminal's: another place's change the record took
    // clears it, one it did not take leaves it.
    SqlStatement upsert(QStringLiteral(
        "INSERT INTO change_base (table_name, uuid, time, before, settled_at, own_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
        " ON CONFLICT (table_name, uuid) DO UPDATE SET"
        " before = CASE WHEN excluded.time > change_base.time THEN excluded.before"
        " ELSE json_patch(excluded.before, change_base.before) END,"
        " own_at = CASE WHEN excluded.time > change_base.time THEN excluded.own_at"
        " WHEN ?7 = 2 THEN change_base.own_at"
        " WHEN ?7 = 1 THEN max(change_base.own_at, excluded.own_at) END,"
        " time = excluded.time,"
        " settled_at = coalesce(excluded.settled_at, change_base.settled_at)"
        " WHERE excluded.time >= change_base.time"));
    upsert.bind(0, table);
    upsert.bind(1, uuid);
    upsert.bind(2, time);
    upsert.bindUtf8(3, before.text());
    if (byCloud)
        upsert.bind(4, time);
    else
        upsert.bindNull(4);
    if (maker.kind == Maker::Kind::Own)
        upsert.bind(5, maker.stampedAt);
    else
        upsert.bindNull(5);
    upsert.bind(6, int(maker.kind));
    upsert.exec();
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
    SqlStatement read(QStringLiteral("SELECT settled_at FROM change_base WHERE table_name = ? AND uuid = ?"));
    read.bind(0, table);
    read.bind(1, uuid);
    const bool settled = read.next() && !read.row().isNull(0) && read.row().toInt64(0) == time;
    read.reset();
    return settled;
}

QJsonObject ChangeBases::before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record)
{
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
    SqlStatement remove(db, QStringLiteral("DELETE FROM change_base WHERE time < ?"));
    remove.bind(0, before);
    return qMax(0, remove.exec());
}
