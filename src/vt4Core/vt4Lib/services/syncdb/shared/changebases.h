#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QString>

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

    // A change of `time` sets the fields of `change` (all but its uuid) on a record that held
    // `held(field)` in them (a QJsonValue, undefined or null for none): they are noted with
    // those values, unless a change of that time set them already. A change of a later time
    // starts the record's entry anew; one of an earlier time is not noted. `byCloud`: the
    // cloud handed the change, and so settled its second.
    template <typename Held>
    static void note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change, Held held,
                     bool byCloud = false);
    static void note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
                     const QJsonObject &held, bool byCloud = false);
    // The cloud handed a record's version of `time` that created it here.
    static void settle(const QString &table, const QString &uuid, qint64 time);
    // Whether the cloud settled the record's changes of `time`.
    static bool settled(const QString &table, const QString &uuid, qint64 time);
    // The record as it stood before the changes of `time`: `record` with the fields they set
    // taken back to their earlier values; `record` itself when none are known.
    static QJsonObject before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record);

    // A change of a record of `table` about to be written over the stored one by this terminal
    // itself: the stored values of the fields it sets are noted. A record not stored yet is not
    // noted.
    static void noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

    // Removes the entries of changes before `before` (Unix seconds) on `db`; returns how many.
    static int prune(const QSqlDatabase &db, qint64 before);

private:
    static void write(const QString &table, const QString &uuid, qint64 time, const Before &before, bool byCloud);
};

template <typename Held>
void ChangeBases::note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change, Held held,
                       bool byCloud)
{
    if (uuid.isEmpty() || time <= 0)
        return;
    Before before;
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        if (it.key() != QLatin1String("uuid"))
            before.add(it.key(), held(it.key()));
    }
    write(table, uuid, time, before, byCloud);
}
