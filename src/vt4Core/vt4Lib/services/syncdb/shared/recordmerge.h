#pragma once

#include "services/syncdb/shared/changebases.h"
#include "services/syncdb/shared/partialrecords.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class SqlStatement;

// Which of two rows of a record wins: the one rule of every path that writes another's row over
// a stored record (other terminals' rows, the cloud's download, another terminal's whole
// tables). It judges a record by the values it holds (RecordRule, which the cloud stand-in
// shares); a null (or a missing field, or empty text) is no value, and values equal as numbers
// are equal whatever their JSON type (1 and true, 0 and false, 5 and 5.0).
//
// For each field a row carries, over the stored record of the same uuid:
// - A null never takes the place of a value in a field the record keeps once set (setOnce()),
//   nor in any field while the record is remembered as hollow (PartialRecords): a row that lacks
//   such a value has nothing to say of it. Nor does a null of a whole row (every column) with
//   no value in a column every created record holds: its source holds the record hollow
//   (mergeWholeRow()).
// - A value fills a set-once field the record holds none in, whatever the row's time.
// - Otherwise the versions decide (RecordRule::kChangesKey; ChangeBases): a row of a later second
//   is later; a change of an earlier second is older, and sets only the fields no later change
//   set (when each was set is kept), so a change that reaches a view after a later one of other
//   fields ends on that view as on the others (a whole row, the state of its source, sets none);
//   of the record's own second, a version that holds
//   every other standing one is later, and of two that tie (two places' changes of one second,
//   neither made on the other) one stands whole, never a field from each: the cloud's own change,
//   else the version further on in its kind's progress (an order handed out over one packed, a
//   line ready over one started), else the greater field by field; each judged as it left the
//   record the second began on (ChangeBases), so the one that stands keeps nothing the other
//   set. The versions that lost are kept with the second and stand again should the one that
//   beat them be followed by one that does not hold them. What a second needs is kept in
//   point.db, so a restart between the rows settles it the same way, and every view ends on the
//   same record whatever order the rows reach it in. A version already seen changes nothing; a
//   row sent again (repeat) takes the place only of versions it holds.
// - A remembered (hollow) record is completed field by field instead: it takes a field from any
//   row later than the latest change that set that field, and every field of a row that holds
//   every change of its second seen.
// The record keeps the later of the two times.
//
// A record is hollow while it lacks a value in a field every created record of its table has
// (isRequired()): written from a row that was not its creation, it is remembered until it holds
// every such value or its creating row came, whatever the rows' shapes and sources. Fields that
// are rightly empty for the record's kind do not count: a booking's order (one a live
// `table_booking` names) has no number and no shift until the booking is opened.
//
// One instance serves one table inside the caller's transaction on the calling thread's
// connection (PartialRecords' rules). Throws DBException.
class RecordMerge
{
public:
    // Who hands the rows: another terminal (its changes, its whole tables) or the cloud.
    enum class Source { Terminal, Cloud };

    RecordMerge(const QString &table, PartialRecords &partial, Source source = Source::Terminal);
    ~RecordMerge();

    // Whether `value` is a value: not null, not missing, not empty text.
    static bool isValue(const QJsonValue &value);
    // Whether two values are the same for the rule: no value and no value, or equal once
    // booleans read as 0 and 1 and whole numbers as integers.
    static bool sameValue(const QJsonValue &a, const QJsonValue &b);
    // Of two versions of one record of the same time, whether `a` stands over `b`: the one
    // further on in its kind's progress, else the one greater at the first field (by name)
    // where they differ, a value over none.
    static bool standsOver(const QString &table, const QJsonObject &a, const QJsonObject &b);
    // A field every created record of `table` holds (an order's number and shift, say).
    static bool isRequired(const QString &table, const QString &field);
    // A field a record keeps once it holds a value: the required ones, its id and who created
    // it, and moments that happen once (a kitchen line's start and ready time).
    static bool isSetOnce(const QString &table, const QString &field);
    // Whether `record` holds a value in every required field of `table`.
    static bool holdsRequired(const QString &table, const QJsonObject &record);

    enum class Outcome {
        Refused,   // nothing of the row is taken: it is older, or sent again
        Unchanged, // the row is of the record's time or later and changes no value
        Changed,   // `record` is what the record becomes
    };
    // `row` over `stored` (the stored record, each column with its value, null for none).
    // `record` gets the record as it should stand: `stored` with the fields the row wins.
    // Notes on a remembered record what the row set, and forgets it once it is whole. `own`:
    // the row is this terminal's own change (a waiter's it takes), made so; null for another
    // place's.
    Outcome merge(const QJsonObject &row, const QJsonObject &stored, bool repeat, QJsonObject *record,
                  const ChangeMaker *own = nullptr);
    // merge() of a whole row (every column, null where its source has none), as the cloud and
    // another terminal's whole tables hand them: a row with no value in a column every created
    // record holds comes from a source that holds the record hollow, and its nulls are no word
    // on the record; it never empties a value of it, in either arrival order.
    Outcome mergeWholeRow(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record);

    // A record newly written from `row`: its version noted (`own`: this terminal's, made so),
    // and remembered when it is hollow and the row is not its creation, with the fields the row
    // gave a value.
    void created(const QString &uuid, const QJsonObject &row, const ChangeMaker *own = nullptr);
    // `row` laid over a stored record as it came (tables whose rows replace the stored ones),
    // `record` what the record became: a remembered record notes the fields the row gave a
    // value, and is forgotten once it is whole.
    void laidOver(const QJsonObject &row, const QJsonObject &record);

    // For the common case without reading the stored record: whether a row later than the
    // stored record (which is not remembered) is taken as it is carried, every field it
    // carries winning. False when it holds a null in a set-once field.
    bool laysOver(const QJsonObject &row) const;
    // Whether a row not later than the record can change anything of an ordinary record: only
    // a value for a set-once field can (filling one the record holds none in).
    bool mayFill(const QJsonObject &row) const;

    // Rows of the table as the cloud or another terminal's whole tables bring them. The row
    // to write for `row`: the row as it came for a record not stored yet (`isNew` set: call
    // created() once it is written), the merged record (every column) for a stored one that
    // changes, nothing when the stored one stands (mergeWholeRow()). With `comparesTimes` false (tables whose
    // rows replace the stored ones whatever their age) an ordinary stored record takes the row
    // as it came; a remembered one is merged.
    std::optional<QJsonObject> toWrite(const QJsonObject &row, bool comparesTimes, bool *isNew);

private:
    // Where a row stands against the stored version of its record, field by field (a hollow
    // record).
    struct Order
    {
        qint64 rowTime = 0;
        bool later = false; // of a later second, or holding every change of the second seen
        bool tie = false;   // of the same second, neither holding the other, not sent again
    };
    RecordRule::Version versionOf(const QJsonObject &row) const;
    // merge(); `isChange`: the row is a change (a terminal's journal row), not the state of a
    // view (a whole row).
    Outcome mergeRow(const QJsonObject &row, const QJsonObject &stored, bool repeat, QJsonObject *record,
                     const ChangeMaker *own, bool isChange);
    // This terminal's own latest version of the second, when `own` made `row`.
    static void noteOwn(ChangeBases::Kept *kept, const QJsonObject &row, const QJsonObject &stored,
                        const RecordRule::Version &version, const ChangeMaker *own);
    // What a whole row (every column, null where its source has none) says of a stored record:
    // the row itself, or only its values when its source holds the record hollow.
    QJsonObject wordsOf(const QJsonObject &row);
    Outcome mergeHollow(const QJsonObject &row, const QJsonObject &stored, bool repeat,
                        const PartialRecords::FieldTimes *known, QJsonObject *record, const ChangeMaker *own);
    // Whether two versions of a record hold the same values (sameValue()) in the same fields.
    static bool sameRecord(const QJsonObject &a, const QJsonObject &b);
    // A booking's order: its empty number and shift are rightly so.
    bool isRightlyHollow(const QString &uuid);
    // Notes on a remembered record the fields `set` took from `row`, and forgets it once it
    // holds what every created record holds or `row` created it.
    void settle(const QString &uuid, const QStringList &set, const QJsonObject &row, const QJsonObject &record);
    bool takes(const QString &field, const QJsonValue &value, const QJsonValue &held, const Order &order,
               const PartialRecords::FieldTimes *known) const;

    // isSetOnce() and isRequired() of m_table, by field, as asked.
    bool keepsOnce(const QString &field) const;
    bool needs(const QString &field) const;

    QString m_table;
    mutable QHash<QString, bool> m_setOnce;
    mutable QHash<QString, bool> m_required;
    PartialRecords &m_partial;
    Source m_source;
    std::unique_ptr<SqlStatement> m_read;
    std::unique_ptr<SqlStatement> m_booking;
};
