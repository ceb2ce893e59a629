#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QJsonValue>
#include <QString>

// The judgements on values and versions that decide which of two rows of a record stands
// (RecordMerge holds the whole rule). Plain functions on JSON, with Qt Core alone, so that every
// view of a point, the cloud stand-in included, settles a tie the same way.
//
// A null, a missing field and empty text are no value; values equal as numbers are equal
// whatever their JSON type (1 and true, 0 and false, 5 and 5.0).
namespace RecordRule {

// Whether `value` is a value: not null, not missing, not empty text.
bool isValue(const QJsonValue &value);
// Whether two values are the same: no value and no value, or equal once booleans read as 0 and
// 1 and whole numbers as integers.
bool sameValue(const QJsonValue &a, const QJsonValue &b);
// Of two versions of one record of the same time, whether `a` stands over `b`: the one further
// on in its kind's progress (an order handed out over one packed, a line ready over one
// started), else the one greater at the first field (by name) where they differ, a value over
// none. So both arrival orders settle on the same version, whole.
bool standsOver(const QString &table, const QJsonObject &a, const QJsonObject &b);
// A field every created record of `table` holds (an order's number and shift, say).
bool isRequired(const QString &table, const QString &field);
// A field a record keeps once it holds a value, whatever later rows say: the required ones,
// what a record holds from its creation for good (its id, who created it), and moments that
// happen once (a kitchen line's start and ready time).
bool isSetOnce(const QString &table, const QString &field);
// Whether a set-once `field` holds a value in `value`: a value, and for who created a record
// not 0, which names no user (what a terminal writes that made the record without knowing).
bool holdsOnce(const QString &field, const QJsonValue &value);
// Whether `record` holds a value in every required field of `table`.
bool holdsRequired(const QString &table, const QJsonObject &record);

// The versions of a record within one second. A change keeps the clock's second as its time
// ("updated_at"); beside it every row carries, under kChangesKey, who made it (a place: a
// terminal's database, or the cloud) and the changes of that second it was made on, counted by
// place ({"by": place, place: count, ...}). A change made on a version holds all that version
// holds and one more of its maker's. Of two versions of one second, one that holds the other is
// the later; two that do not (two places' changes, neither made on the other) are a tie, which
// the rule settles as one whole version: the cloud's own change over a terminal's, else the one
// further on in its kind's progress, else the greater field by field (standsOverInATie()). So
// one place's quick changes follow each other in the order it made them, and a tie is settled
// the same way whatever the number of changes each place made in that second.
inline constexpr char kChangesKey[] = "updated_changes";
inline constexpr char kCloudPlace[] = "cloud";

// Per place, how many of its changes of the second a version holds.
using Holdings = QMap<QString, qint64>;

struct Version
{
    QString by;
    Holdings holds;
    bool isValid() const { return !by.isEmpty(); }
    bool operator==(const Version &other) const { return by == other.by && holds == other.holds; }
};

// The version a row carries (kChangesKey). A row without one (from an earlier version, or a
// cloud that keeps none) is a version of its own, named by its content: made by the cloud when
// `fromCloud`, else by no place known; it holds no other.
Version versionOf(const QJsonObject &row, bool fromCloud);
// Reads a version as toJson() writes it; false (and `version` untouched) when `value` is not one.
bool readVersion(const QJsonValue &value, Version *version);
// The value a row carries under kChangesKey.
QJsonObject toJson(const Version &version);
// The changes of its second a version holds, counted: one that holds another holds more.
qint64 rankOf(const Version &version);
// The compact text of a version (toJson()): the same version, the same text.
QString tagOf(const Version &version);
// Whether `a` holds every change `b` holds.
bool holdsAll(const Holdings &a, const Holdings &b);
// `into` with every change `other` holds.
void join(Holdings &into, const Holdings &other);
// Of two versions of one record of one second that tie, whether `a` (made by `byA`) stands
// over `b`: the cloud's own change first, then standsOver().
bool standsOverInATie(const QString &table, const QJsonObject &a, const QString &byA, const QJsonObject &b,
                      const QString &byB);

// Whether two rows of one record, `later` after `earlier`, may be laid over it as one (the keys
// of the later winning): of the same second, the later made on the earlier. Two versions of one
// second that tie are two changes, and so are rows of two seconds.
bool foldsInto(const QJsonObject &earlier, const QJsonObject &later);

// A place's first change of a second: it holds itself alone.
Version firstOf(const QString &place);

} // namespace RecordRule
