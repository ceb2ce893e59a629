#pragma once

#include "services/syncdb/shared/recordhistory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Who made a change: this terminal (its flows, or a waiter's row it takes as its own; `digest`
// names a waiter's row as it came, to know it when it is sent again), or another place.
struct ChangeMaker
{
    enum class Kind { Other, Own };
    Kind kind = Kind::Other;
    QByteArray digest;

    static ChangeMaker own(const QByteArray &digest = QByteArray()) { return {Kind::Own, digest}; }
    bool isOwn() const { return kind == Kind::Own; }
};

// What a terminal keeps of each record's changes (RecordHistory), so that it lays every change
// of a record as every other view does, whatever order they come in; and this database's place
// among the point's, which names its changes.
//
// A change this terminal makes is made on the record as it stands: within the record's latest
// second (or one stamped ahead of this clock) it keeps that second and holds every change of it
// seen; later, it starts its own second. So one place's quick changes end in the order it made
// them on every view, without moving a record's time ahead of the clock, and another place's
// change of a later second stands over them.
//
// Kept in point.db (`change_base`, one row per record: its latest second in `time`, the history
// in `versions`), written in the transaction of the write it belongs to, so a restart forgets
// nothing and a rollback takes a note back. A record whose latest change is older than
// kKeptSeconds loses its note with the journal's pruning; without a note the stored version is
// one of its own (RecordHistory::ofStored()). Notes an earlier version wrote (of the latest second
// alone) are read as one kept second.
//
// Any thread, on the calling thread's connection to point.db, inside whatever transaction is
// open there. Throws DBException.
class ChangeBases
{
public:
    // How long a record's note is kept after its latest change: rows from other terminals come
    // later than that only through a catch-up, which a week covers.
    static constexpr qint64 kKeptSeconds = 7 * 86400;

    using Maker = ChangeMaker;

    // While one lives, the notes this thread writes are held and written together, several to
    // a statement: when many are held, and at flush(), which the owner calls before it commits;
    // a note held is read as held. Notes still held when it goes are dropped: the transaction
    // they belong to is rolling back. One opened while another lives on the thread joins it.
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

    // This database's place among the point's: a name kept in point.db, made with it.
    static QString place();

    // What is kept of the record of `table` and `uuid`, stored with the time `storedTime` (0:
    // not stored): without a note (or with one older than the stored version, which a path that
    // notes nothing wrote since), one whose stored version is one of its own. `noted`: whether
    // the note was read.
    static RecordHistory history(const QString &table, const QString &uuid, qint64 storedTime, bool *noted = nullptr);
    // Whether a note is kept of the record.
    static bool noted(const QString &table, const QString &uuid);
    // Keeps `history` as the record's.
    static void keep(const QString &table, const QString &uuid, const RecordHistory &history);

    // A change this terminal makes itself, about to be written over the stored version of a
    // record of `table`.
    struct OwnChange
    {
        qint64 time = 0;
        RecordRule::Version version;
        // The other fields the changes of its second set: they travel with it.
        QStringList fields;
    };
    // The change, stamped `time` by its maker, is made on the stored version (see above) and
    // laid into the record's note. `change` holds the fields it sets with their new values.
    static OwnChange noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

    // Removes the notes of records whose latest change is before `before` (Unix seconds) on
    // `db`; returns how many.
    static int prune(const QSqlDatabase &db, qint64 before);
};
