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
// tables). Every row is laid into what is kept of the record's changes (RecordHistory, noted by
// ChangeBases), as every other view lays it, so every view ends on the same record whatever rows
// reach it and in whatever order: a change of a later second stands; of one second, a change that
// holds the others stands over them and of two places' changes that tie one stands whole; a
// change that comes after a later one sets only the fields no later change set; a change seen
// already changes nothing, so a row sent again lands over nothing. A null (or a missing field, or
// empty text) is no value, and values equal as numbers are equal whatever their JSON type (1 and
// true, 0 and false, 5 and 5.0).
// - A field the record keeps once set (setOnce()) is never emptied and takes a value from a row
//   of any time.
// - A terminal's journal row is a change: its version (RecordRule::kChangesKey) names it. One
//   that names none (a terminal of an earlier version, a relay that strips it) is made on the
//   record as this view holds it, in its second: one place's changes end on its last as they
//   come (placedVersion()).
// - A whole row (every column, null where its source has none) is the state of its source: with
//   the changes its source keeps (RecordHistory::kSecondsKey), those are laid; without, it is the
//   state of its second, which tells only what the changes this view knows of it do not. One
//   with no value in a column every created record holds comes from a source that holds the
//   record hollow, and its nulls are no word on the record.
// - While a record is remembered as hollow (PartialRecords), a null of any row says nothing.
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
        Refused,   // nothing of the row is taken: it was seen, or is older in every field it sets
        Unchanged, // the row is kept of the record and changes no value (one that lost a tie)
        Changed,   // `record` is what the record becomes
    };
    // `row` (a change) over `stored` (the stored record, each column with its value, null for
    // none). `record` gets the record as it should stand. Notes on a remembered record what the
    // row set, and forgets it once it is whole. `own`: the row is this terminal's own change (a
    // waiter's it takes), made so; null for another place's.
    Outcome merge(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record,
                  const ChangeMaker *own = nullptr);
    // merge() of a whole row (every column, null where its source has none), as the cloud and
    // another terminal's whole tables hand them.
    Outcome mergeWholeRow(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record);

    // A record newly written from `row` (a change; `whole`: the state of its source): its change
    // noted (`own`: this terminal's, made so), and remembered when it is hollow and the row is
    // not its creation, with the fields the row gave a value.
    void created(const QString &uuid, const QJsonObject &row, const ChangeMaker *own = nullptr, bool whole = false);
    // `row` laid over a stored record as it came (tables whose rows replace the stored ones),
    // `record` what the record became: a remembered record notes the fields the row gave a
    // value, and is forgotten once it is whole.
    void laidOver(const QJsonObject &row, const QJsonObject &record);

    // For the common case without reading the stored record: whether a row later than the
    // stored record (which is not remembered) is taken as it is carried, every field it
    // carries winning. False when it holds a null in a set-once field.
    bool laysOver(const QJsonObject &row) const;
    // Notes such a row's change: `held` holds what the record held in the fields the row
    // carries, and its time.
    void noteLater(const QJsonObject &row, const QJsonObject &held, const ChangeMaker *own = nullptr);

    // Rows of the table as the cloud or another terminal's whole tables bring them. The row
    // to write for `row`: the row as it came for a record not stored yet (`isNew` set: call
    // createdWhole() once it is written), the merged record (every column) for a stored one
    // that changes, nothing when the stored one stands (mergeWholeRow()). With `comparesTimes`
    // false (tables whose rows replace the stored ones whatever their age) an ordinary stored
    // record takes the row as it came; a remembered one is merged.
    std::optional<QJsonObject> toWrite(const QJsonObject &row, bool comparesTimes, bool *isNew);
    // The version the last merge() or noteLater() gave a change that named none (an earlier
    // version's row): made on the record as this view held it. It travels on with the row, so
    // every view lays it as this one did.
    const std::optional<RecordRule::Version> &placedVersion() const { return m_placed; }

    // The record as it stands after the last toWrite() of a stored one; empty after any other.
    const QJsonObject &standing() const { return m_standing; }

    // created() of a record toWrite() found new.
    void createdWhole(const QString &uuid, const QJsonObject &row) { created(uuid, row, nullptr, true); }

private:
    Outcome mergeRow(const QJsonObject &row, const QJsonObject &stored, QJsonObject *record, const ChangeMaker *own,
                     bool whole);
    // The changes `row` brings (`whole`: the state of its source), as laid over a record of the
    // table; `hollow`: a null of it says nothing.
    QList<RecordHistory::Change> changesOf(const QJsonObject &row, bool whole, bool hollow) const;
    // What is kept of a stored record's changes; `known`: what a remembered one was set with.
    RecordHistory historyOf(const QString &uuid, qint64 storedTime, const PartialRecords::FieldTimes *known);
    // What a whole row (every column, null where its source has none) says of a stored record:
    // the row itself, or only its values when its source holds the record hollow.
    QJsonObject wordsOf(const QJsonObject &row);
    // Whether two versions of a record hold the same values (sameValue()) in the same fields.
    static bool sameRecord(const QJsonObject &a, const QJsonObject &b);
    // A booking's order: its empty number and shift are rightly so.
    bool isRightlyHollow(const QString &uuid);
    // Notes on a remembered record the fields `set` took from `row`, and forgets it once it
    // holds what every created record holds or `row` created it.
    void settle(const QString &uuid, const QStringList &set, const QJsonObject &row, const QJsonObject &record);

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
    std::optional<RecordRule::Version> m_placed;
    QJsonObject m_standing;
};
