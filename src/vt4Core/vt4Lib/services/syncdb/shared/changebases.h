#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QString>

// Who made a change ChangeBases notes: this terminal (stamped `stampedAt` by its maker), another
// place whose change the record took, or another place whose change left the record as it was.
struct ChangeMaker
{
    enum class Kind { Other, Own, Lost };
    Kind kind = Kind::Other;
    qint64 stampedAt = 0;

    static ChangeMaker own(qint64 stampedAt) { return {Kind::Own, stampedAt}; }
    static ChangeMaker lost() { return {Kind::Lost, 0}; }
};

// What each record held, for the fields they set, before the changes of its latest second, and
// whether the cloud settled that second. Two changes of one second are made in two places from
// the same record: each stands or falls as it left that record (RecordMerge), so the one that
// stands never keeps a field the other set, in whichever order they come; and a second the
// cloud settled keeps the cloud's version against another terminal's change of it.
//
// Kept in point.db (`change_base`, one row per record), written in the transaction of the write
// it belongs to, so a restart forgets nothing a tie needs and a rollback takes its note back.
// Each note is one keyed write, whatever the database holds. Entries of changes older than
// kKeptSeconds go with the journal's pruning. Without an entry a change is judged as laid over
// the record as it is.
//
// Changes one place makes one after another are no tie, however close. This terminal is one
// place: its flows, and the waiters' changes it takes as its own. An own change made on a
// record whose latest second holds only this terminal's own changes goes with the next second
// (ownTime()), so every view, the cloud and terminals of earlier versions too, takes it as the
// later change by the times alone.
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

    // A change of `time` sets the fields of `change` (all but its uuid) on a record that held
    // `held(field)` in them (a QJsonValue, undefined or null for none): they are noted with
    // those values, unless a change of that time set them already. A change of a later time
    // starts the record's entry anew; one of an earlier time is not noted. `byCloud`: the
    // cloud handed the change, and so settled its second.
    template <typename Held>
    static void note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change, Held held,
                     bool byCloud = false, Maker maker = {});
    static void note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
                     const QJsonObject &held, bool byCloud = false, Maker maker = {});
    // The time to write an own change stamped `stampedAt` with, over a record whose latest
    // change is of `storedTime`: the next second when that second holds only this terminal's own
    // changes, none stamped later than this one (it was made on top of them); else `stampedAt`.
    static qint64 ownTime(const QString &table, const QString &uuid, qint64 stampedAt, qint64 storedTime);
    // Whether the record's changes of `time` may have been noted and the note is gone: it holds
    // none of that second, which is from before the notes were kept or older than they are
    // kept. Such a tie is not this terminal's to settle.
    static bool forgotten(const QString &table, const QString &uuid, qint64 time);
    // The cloud handed a record's version of `time` that created it here.
    static void settle(const QString &table, const QString &uuid, qint64 time);
    // Whether the cloud settled the record's changes of `time`.
    static bool settled(const QString &table, const QString &uuid, qint64 time);
    // The record as it stood before the changes of `time`: `record` with the fields they set
    // taken back to their earlier values; `record` itself when none are known.
    static QJsonObject before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record);

    // A change of a record of `table` stamped `time`, about to be written over the stored one by
    // this terminal itself: the stored values of the fields it sets are noted, and the time to
    // write it with returned (ownTime()). A record not stored yet is noted as this terminal's.
    static qint64 noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

    // Removes the entries of changes before `before` (Unix seconds) on `db`; returns how many.
    static int prune(const QSqlDatabase &db, qint64 before);

private:
    static void write(const QString &table, const QString &uuid, qint64 time, const Before &before, bool byCloud,
                      Maker maker);
};

template <typename Held>
void ChangeBases::note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change, Held held,
                       bool byCloud, Maker maker)
{
    if (uuid.isEmpty() || time <= 0)
        return;
    Before before;
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        if (it.key() != QLatin1String("uuid"))
            before.add(it.key(), held(it.key()));
    }
    write(table, uuid, time, before, byCloud, maker);
}
