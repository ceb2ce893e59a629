#pragma once

#include <QJsonObject>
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
// Of two values of one field from rows of the same time, whether `value` replaces `held`: a
// value over none, and of two values the greater compact JSON text.
bool winsAtTheSameTime(const QJsonValue &value, const QJsonValue &held);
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

// Changes of one record made one on another within one second keep that second as their time
// ("updated_at") and carry their order beside it under this key: 0 (or no key, or null) for the
// first, and one more for each change made on the one before it. Of two versions the later is
// the one of the later second, and of one second the one further in that order.
inline constexpr char kSeqKey[] = "updated_seq";
// A row's place in its second's order: 0 when it carries none (or not a whole number from 0).
qint64 seqOf(const QJsonObject &row);

} // namespace RecordRule
