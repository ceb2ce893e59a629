#pragma once

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QString>
#include <QStringList>

// Records this terminal first wrote from a row that lacked some of their fields: a change of
// another terminal that overtook the row creating its record, or a kitchen step that knew only
// part of its record. For each, the fields that rows and this terminal's own changes have set
// since and the time of the latest change that set each, kept in point.db (`partial_record`)
// so that a restart forgets none.
//
// While a record is remembered, a row of any time fills each field that no change of its time
// or later has set, and leaves the others as they are: what completes the record may well be
// older than what changed it (the cloud's row of a new order, after another terminal's status
// change of it). A record is forgotten, and so is an ordinary one again whose older rows are
// refused, once it has what it lacked: every field that rows of its table carry (requiredIn())
// set, whichever rows set them, or the row that created it taken (nothing older exists). A row
// that lacks a field the record lacks ends nothing, whatever its source: the cloud may hold the
// record as hollow as this terminal does. A row that creates its record is never remembered
// for what it lacks. At most kBound records are kept, the least recently touched going first.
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

    // Fields of a record by their places in the table's columns (as given when built; a name
    // listed twice is known by its first place).
    class FieldSet
    {
    public:
        static constexpr int kCapacity = 128;
        void add(int place)
        {
            Q_ASSERT(place < kCapacity);
            if (place >= 0 && place < kCapacity)
                m_bits[place / 64] |= quint64(1) << (place % 64);
        }
        bool has(int place) const { return place >= 0 && place < kCapacity && (m_bits[place / 64] >> (place % 64) & 1); }

    private:
        quint64 m_bits[2] = {0, 0};
    };

    // Reads the remembered records of `table`, a name from the code; `columns` are its fields.
    // Entries an earlier version kept for records that have every required field go, once
    // per table and database in a run.
    PartialRecords(const QString &table, const QStringList &columns);

    // Whether a record of `table` needs `column` to be whole. Rows of no source need carry the
    // cloud's own numbering (`id`) or a removal's time (`deleted_at`), and the cloud's order rows
    // lack the discount bases: a record lacking only these has all that any row will bring.
    static bool requiredIn(const QString &table, const QString &column);

    bool isEmpty() const { return m_entries.isEmpty(); }
    // The fields set on a remembered record, or null for any other record. Valid until the
    // record is remembered anew or forgotten.
    const FieldTimes *find(const QString &uuid);
    // When a row last set `field`; -1 when none has.
    static qint64 setAt(const FieldTimes &times, const QString &field);

    // Whether `row` is the one that created its record: nothing of it can be older. Any other
    // row (or one that does not tell when its record was created) may have overtaken it.
    static bool createsItsRecord(const QJsonObject &row);

    // Starts remembering a record written from a row of `time` that carried only `fields`.
    void remember(const QString &uuid, const FieldSet &fields, qint64 time);
    // The record has what it lacked: it is an ordinary one from now on.
    void forget(const QString &uuid);
    // Forgets a remembered record whose first row was the one that created it (`createdAt`, the
    // record's creation time), as earlier versions remembered them too; true when it did.
    bool wasCreatedWhole(const QString &uuid, qint64 createdAt);
    // A row of `time` set `fields` of a remembered record (a field set by a later row keeps
    // that row's time); nothing for a record that is not remembered.
    void note(const QString &uuid, const QStringList &fields, qint64 time);

    // Rows of the table as the cloud or another terminal's whole tables bring them, to be
    // written over the stored records. The row of a remembered record becomes what the record
    // should hold: the row's value of every column no later change has set, the stored value
    // of the others (and of columns the row lacks), and the later of the two times; the fields
    // the row carried are noted as a peer's row's are, and the record is forgotten once it has
    // what it lacked. Other rows, and rows without a time, stay as they are.
    QJsonArray completed(const QJsonArray &rows);

    // Writes the entries changed since the read: a record with every column set is forgotten.
    // Then the oldest entries past kBound go.
    void save();

    // This terminal's own change of `time` set `fields` of a record of `table`: no row older
    // than it replaces them. Nothing for a record that is not remembered. Runs on the calling
    // thread's connection, inside the caller's transaction. Throws DBException.
    static void noteOwnChange(const QString &table, const QString &uuid, const QStringList &fields, qint64 time);
    // This terminal wrote a record of `table` that it knew only `fields` of, at `time`: it is
    // remembered as one first written from another terminal's partial row is (or, remembered
    // already, noted as noteOwnChange() does). The same thread and transaction rules.
    static void rememberOwn(const QString &table, const QString &uuid, const QStringList &fields, qint64 time);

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
    QList<int> m_first;
    // The places of the columns a whole record has (requiredIn()), first places only.
    QList<int> m_required;
    QHash<QString, Entry> m_entries;
    // The records changed since the read, in the order they were first changed.
    QList<QString> m_touched;
    QSet<QString> m_touchedSet;
};
