#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QQueue>
#include <QString>

// What each record held, for the fields they set, before the changes of its latest second. Two
// changes of one second are made in two places from the same record: each stands or falls as it
// left that record (RecordMerge), so the one that stands never keeps a field the other set, in
// whichever order they come. Kept in memory by database file, the newest kBound records; without
// an entry (after a restart, say) a change is judged as laid over the record as it is.
//
// Any thread; the database is the calling thread's connection's file.
class ChangeBases
{
public:
    static ChangeBases &instance();

    // A change of `time` sets the fields of `change` on a record that held `held` (its stored
    // record, or at least those fields): they are noted with their earlier values, unless a change
    // of that time set them already. A change of a later time starts the record's entry anew; one
    // of an earlier time is not noted.
    void note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
              const QJsonObject &held);
    // The record as it stood before the changes of `time`: `record` with the fields they set
    // taken back to their earlier values; `record` itself when none are known.
    QJsonObject before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record);

    // A change of a record of `table` about to be written over the stored one (this terminal's
    // own, or another's the merge let through): the stored values of the fields it sets are
    // noted. Reads on the calling thread's connection, unless note() would keep nothing of it
    // (the merge that judged the row noted its fields already); a record not stored yet is not
    // noted. Throws DBException.
    static void noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

private:
    static constexpr qsizetype kBound = 16384;
    struct Entry
    {
        qint64 time = 0;
        QJsonObject before;
    };
    static QString keyOf(const QString &table, const QString &uuid);
    // Whether note() would add nothing for this change: the record's entry is of a later time,
    // or of that time with every field the change sets.
    bool holds(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

    QMutex m_lock;
    QHash<QString, Entry> m_entries;
    QQueue<QString> m_order;
};
