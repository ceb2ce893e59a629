#pragma once

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

// Records this terminal first wrote from a row that was not their creation and lacked a value
// every created record of their table holds (RecordMerge::isRequired()): a change of another
// terminal that overtook the row creating its record, or the cloud's row of a record it holds
// as hollow. For each, the fields that rows and this terminal's own changes have given a value
// since and the time of the latest change that set each, kept in point.db (`partial_record`) so
// that a restart forgets none. RecordMerge decides with them which fields a row may still fill,
// and forgets a record once it holds every required value or its creating row came. At most
// kBound records are kept, the least recently touched going first.
//
// One instance serves one table inside one transaction on the calling thread's connection to
// point.db: it reads the table's entries when built (each is parsed only when it is used) and
// writes what changed in save(), before the caller commits (a rollback undoes both). Throws
// DBException.
class PartialRecords
{
public:
    static constexpr qsizetype kBound = 4096;
    // Field name -> time ("updated_at") of the latest row that set it.
    using FieldTimes = QHash<QString, qint64>;

    // Reads the remembered records of `table`, a name from the code; `columns` are its fields.
    // Entries an earlier version kept for records that have been given every required field go,
    // once per table and database in a run.
    PartialRecords(const QString &table, const QStringList &columns);

    bool isEmpty() const { return m_entries.isEmpty(); }
    // The fields set on a remembered record, or null for any other record. Valid until the
    // record is remembered anew or forgotten.
    const FieldTimes *find(const QString &uuid);
    // A row's time ("updated_at", "created_at") as whole seconds; 0 when it has none (or not a
    // plain number).
    static qint64 timeOf(const QJsonValue &value);
    // When a row last set `field`; -1 when none has.
    static qint64 setAt(const FieldTimes &times, const QString &field);

    // Whether `row` is the one that created its record: nothing of it can be older. Any other
    // row (or one that does not tell when its record was created) may have overtaken it.
    static bool createsItsRecord(const QJsonObject &row);
    // The same from the row's times as timeOf() reads them.
    static bool createsItsRecord(qint64 createdAt, qint64 updatedAt);

    // Starts remembering a record written from `row` of `time`: the fields it gave a value.
    void remember(const QString &uuid, const QJsonObject &row, qint64 time);
    // The record has what it lacked: it is an ordinary one from now on.
    void forget(const QString &uuid);
    // Forgets a remembered record whose first row was the one that created it (`createdAt`, the
    // record's creation time), as earlier versions remembered them too; true when it did.
    bool wasCreatedWhole(const QString &uuid, qint64 createdAt);
    // A row of `time` set `fields` of a remembered record (a field set by a later row keeps
    // that row's time); nothing for a record that is not remembered.
    void note(const QString &uuid, const QStringList &fields, qint64 time);

    // Writes the entries changed since the read: a record given every required field is
    // forgotten.
    // Then the oldest entries past kBound go.
    void save();

    // The records remembered of `tables` (names from the code), by table: uuid -> the time of
    // the earliest change noted of it (0 when none tells). Read on the calling thread's
    // connection. Throws DBException.
    static QHash<QString, QHash<QString, qint64>> remembered(const QStringList &tables);

    // This terminal's own change of `time` set `fields` of a record of `table`: no row older
    // than it replaces them. Nothing for a record that is not remembered. Runs on the calling
    // thread's connection, inside the caller's transaction. Throws DBException.
    static void noteOwnChange(const QString &table, const QString &uuid, const QStringList &fields, qint64 time);

private:
    // A remembered record: its stored text, read into `times` when first used. A batch of
    // thousands of new hollow records keeps only their texts, as it would write them.
    struct Entry
    {
        QByteArray text;
        FieldTimes times;
        bool parsed = false; // `times` holds the entry, `text` is stale once it changed
    };

    // The remembered record, parsed; null for any other, and for one that has every required
    // field (forgotten here: an earlier version kept it).
    Entry *entry(const QString &uuid);
    bool isWhole(const Entry &entry) const;
    void touch(const QString &uuid);
    void sweepWholeEntries();

    QString m_table;
    QStringList m_columns;
    // Each column's name as an entry's text begins it: "name":
    QList<QByteArray> m_keyTexts;
    // Each column's first place among the columns: a name may be listed twice.
    QHash<QString, int> m_places;
    // The places of the fields every created record holds (RecordMerge::isRequired()).
    QList<int> m_required;
    QHash<QString, Entry> m_entries;
    // The records changed since the read, in the order they were first changed.
    QList<QString> m_touched;
    QSet<QString> m_touchedSet;
};
