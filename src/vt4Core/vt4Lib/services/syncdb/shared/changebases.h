#pragma once

#include "services/syncdb/shared/recordrule.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Who made a change ChangeBases notes: this terminal (stamped `stampedAt` by its maker; `digest`
// names a waiter's row as it came, to know it when it is sent again), another place whose change
// the record took, or another place whose change left the record as it was.
struct ChangeMaker
{
    enum class Kind { Other, Own, Lost };
    Kind kind = Kind::Other;
    qint64 stampedAt = 0;
    QByteArray digest;

    static ChangeMaker own(qint64 stampedAt, const QByteArray &digest = QByteArray())
    {
        return {Kind::Own, stampedAt, digest};
    }
    static ChangeMaker lost() { return {Kind::Lost, 0, QByteArray()}; }
};

// What each record held, for the fields they set, before the changes of its latest second, the
// order of its latest version within that second, who made that version and whether the cloud
// handed it. Two changes of one second made in two places from the same record are a tie: each
// stands or falls as it left that record (RecordMerge), so the one that stands never keeps a
// field the other set, in whichever order they come; and a version the cloud handed keeps the
// cloud's choice against another terminal's change of the same place in the order.
//
// A change made on a version is later than it, whoever made it, and keeps the clock's second:
// made within the version's own second (or on a version stamped ahead of this clock), it takes
// that second and the next place in its order (RecordRule::kSeqKey); made in a later second, it
// takes that second and the first place. So one place's quick changes end in the order it made
// them on every view, without moving a record's time ahead of the clock, and another place's
// change of a later second stands over them. A change of a version's second carries every field
// the changes of that second set (version()), so the last of them says all its second did.
//
// Kept in point.db (`change_base`, one row per record), written in the transaction of the write
// it belongs to, so a restart forgets nothing a tie needs and a rollback takes its note back.
// Each note is one keyed write, whatever the database holds. Entries of changes older than
// kKeptSeconds go with the journal's pruning. Without an entry a record's version is the first
// of its second, and a change is judged as laid over the record as it is.
//
// Any thread, on the calling thread's connection to point.db, inside whatever transaction is
// open there. Throws DBException.
class ChangeBases
{
public:
    // How long a change's base is kept: rows from other terminals come later than that only
    // through a catch-up, which a week covers.
    static constexpr qint64 kKeptSeconds = 7 * 86400;

    // The earlier values of the fields a change sets, as note() takes them.
    class Before
    {
    public:
        // The field held `value` before the change.
        void add(const QString &field, const QJsonValue &value);
        // The values as stored: a JSON object of one-element arrays (a null stays a value).
        QByteArray text() const;

    private:
        QByteArray m_text;
    };

    using Maker = ChangeMaker;

    // Of a record's versions, the later: the one of the later second, of one second the one
    // further in that second's order.
    struct Version
    {
        qint64 time = 0;
        qint64 seq = 0;
        friend auto operator<=>(const Version &, const Version &) = default;
    };

    // What the notes hold of a record's latest version: the stored record's, of `time`.
    struct Latest
    {
        // A note of that second is kept; without one the version is the first of its second.
        bool noted = false;
        qint64 seq = 0;
        // This terminal made it (its flows, or a waiter's change it took as its own).
        bool own = false;
        // The cloud handed it.
        bool settled = false;
        // The fields the changes of that second set.
        QStringList fields;
        // The waiters' rows this terminal took in that second: digest -> their place in its
        // order; the latest kMostRowsNoted of them.
        QHash<QByteArray, qint64> ownRows;
    };
    static constexpr int kMostRowsNoted = 32;

    // While one lives, the notes this thread writes are held and written together, several to
    // a statement, in the order they came: before any note is read here, when many are held,
    // and at flush(), which the owner calls before it commits. Notes still held when it goes
    // are dropped: the transaction they belong to is rolling back. One opened while another
    // lives on the thread joins it.
    class Batch
    {
    public:
        Batch();
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        // Writes the notes held. Throws DBException.
        void flush();

    private:
        bool m_owner = false;
    };

    // A change of `time` at `seq` in its order sets the fields of `change` (all but its uuid)
    // on a record that held `held(field)` in them (a QJsonValue, undefined or null for none):
    // they are noted with those values, unless a change of that second set them already. A
    // change of a later second starts the record's entry anew; one of a later place in the same
    // second's order makes it the latest version; an earlier one is not noted. `byCloud`: the
    // cloud handed the change.
    template <typename Held>
    static void note(const QString &table, const QString &uuid, Version at, const QJsonObject &change, Held held,
                     bool byCloud = false, const Maker &maker = {});
    static void note(const QString &table, const QString &uuid, Version at, const QJsonObject &change,
                     const QJsonObject &held, bool byCloud = false, const Maker &maker = {});
    // What the notes hold of the latest version of a record whose stored time is `time`.
    static Latest latest(const QString &table, const QString &uuid, qint64 time);
    // Whether the record's changes of `time` may have been noted and the note is gone: it holds
    // none of that second, which is from before the notes were kept or older than they are
    // kept. Such a tie is not this terminal's to settle.
    static bool forgotten(const QString &table, const QString &uuid, qint64 time);
    // The cloud handed a record's version `at` that created it here.
    static void settle(const QString &table, const QString &uuid, Version at);
    // The record as it stood before the changes of `time`: `record` with the fields they set
    // taken back to their earlier values; `record` itself when none are known.
    static QJsonObject before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record);

    // A change this terminal makes itself, about to be written over the stored version of a
    // record of `table`.
    struct OwnChange
    {
        Version at;
        // The other fields the changes of that second set: they travel with it.
        QStringList fields;
    };
    // The change, stamped `time` by its maker, is made on the stored version: the stored values
    // of the fields it sets are noted, and it is later than that version (see above). A record
    // not stored yet is noted as this terminal's.
    static OwnChange noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

    // Removes the entries of changes before `before` (Unix seconds) on `db`; returns how many.
    static int prune(const QSqlDatabase &db, qint64 before);

private:
    static void write(const QString &table, const QString &uuid, Version at, const Before &before, bool byCloud,
                      const Maker &maker);
};

template <typename Held>
void ChangeBases::note(const QString &table, const QString &uuid, Version at, const QJsonObject &change, Held held,
                       bool byCloud, const Maker &maker)
{
    if (uuid.isEmpty() || at.time <= 0)
        return;
    Before before;
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        if (it.key() != QLatin1String("uuid") && it.key() != QLatin1String(RecordRule::kSeqKey))
            before.add(it.key(), held(it.key()));
    }
    write(table, uuid, at, before, byCloud, maker);
}
