#pragma once

#include "services/syncdb/shared/recordrule.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

// Who made a change ChangeBases notes: this terminal (its flows, or a waiter's row it takes as
// its own; `digest` names a waiter's row as it came, to know it when it is sent again), or
// another place.
struct ChangeMaker
{
    enum class Kind { Other, Own };
    Kind kind = Kind::Other;
    QByteArray digest;

    static ChangeMaker own(const QByteArray &digest = QByteArray()) { return {Kind::Own, digest}; }
    bool isOwn() const { return kind == Kind::Own; }
};

// What a terminal keeps of each record's latest second, so that every view settles its changes
// the same way whatever order they come in (RecordRule::Second): what the fields its changes set
// held before it, every change of it seen, the version the record holds and the versions that
// tie with it and lost; this terminal's own latest version of that second, and the waiters' rows
// it took in it.
//
// A change made on a version is later than it, whoever made it, and keeps the clock's second:
// made within the version's own second (or on a version stamped ahead of this clock), it takes
// that second and holds every change that version holds and one more of its maker's (this
// terminal's place, place()); made in a later second, it starts that second. So one place's
// quick changes end in the order it made them on every view, without moving a record's time
// ahead of the clock, and another place's change of a later second stands over them. A change
// of its version's second carries every field the changes of that second set, so each version
// says all it holds.
//
// Kept in point.db (`change_base`, one row per record), written in the transaction of the write
// it belongs to, so a restart forgets nothing a tie needs and a rollback takes its note back.
// Each note is one keyed write, whatever the database holds. Entries of changes older than
// kKeptSeconds go with the journal's pruning. Without an entry a record's version is one of its
// own, and a change is judged as laid over the record as it is.
//
// Any thread, on the calling thread's connection to point.db, inside whatever transaction is
// open there. Throws DBException.
class ChangeBases
{
public:
    // How long a change's base is kept: rows from other terminals come later than that only
    // through a catch-up, which a week covers.
    static constexpr qint64 kKeptSeconds = 7 * 86400;
    // The waiters' rows of one second whose digests are kept.
    static constexpr int kMostRowsNoted = 32;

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

    // What is kept of a record's second.
    struct Kept
    {
        // An entry of that second is kept.
        bool noted = false;
        RecordRule::Second second;
        // This terminal's latest version of that second, with the fields of the second it set.
        std::optional<RecordRule::Candidate> own;
        // The waiters' rows it took in that second.
        QSet<QByteArray> rows;
        // The second kept (the record's latest).
        qint64 time = 0;
        // The latest earlier second each field was set in, since the second the entry knows them
        // from (0: not known); the fields of the second kept were set in it (second.base), and a
        // field named nowhere was set before `since`, if ever.
        QHash<QString, qint64> set;
        qint64 since = 0;

        // Whether a change of `at` (an earlier second than the record's) is later than the
        // latest change that set `field`.
        bool setBefore(const QString &field, qint64 at) const
        {
            if (second.base.contains(field))
                return time < at;
            const auto found = set.constFind(field);
            return found != set.cend() ? *found < at : since > 0 && since < at;
        }
    };

    // This database's place among the point's: a name kept in point.db, made with it.
    static QString place();

    // What is kept of the record's second `time` (the stored record's). Without an entry: the
    // stored version `record` is one of its own, which holds no other.
    static Kept kept(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record);
    // Keeps `kept` as the record's second `time`.
    static void keep(const QString &table, const QString &uuid, qint64 time, const Kept &kept);
    // A version of a later second than the record's (or of a record not stored yet) that sets
    // the fields of `change` (all but its uuid) on a record that held `held(field)` in them (a
    // QJsonValue, undefined or null for none): the record's entry starts anew with it, keeping
    // when each field was set.
    template <typename Held>
    static void start(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change, Held held,
                      const RecordRule::Version &version, const Maker &maker = {});
    static void start(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
                      const QJsonObject &held, const RecordRule::Version &version, const Maker &maker = {});

    // Whether the record's changes of `time` may have been noted and the note is gone: it holds
    // none of that second, which is from before the notes were kept or older than they are
    // kept. Such a tie is not this terminal's to settle.
    static bool forgotten(const QString &table, const QString &uuid, qint64 time);

    // A change this terminal makes itself, about to be written over the stored version of a
    // record of `table`.
    struct OwnChange
    {
        qint64 time = 0;
        RecordRule::Version version;
        // The other fields the changes of that second set: they travel with it.
        QStringList fields;
    };
    // The change, stamped `time` by its maker, is made on the stored version (see above); what
    // it is is noted. `change` holds the fields it sets with their new values.
    static OwnChange noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change);

    // Removes the entries of changes before `before` (Unix seconds) on `db`; returns how many.
    static int prune(const QSqlDatabase &db, qint64 before);

private:
    // What start() notes of a second's first version, written as the note stores it.
    struct Opening
    {
        QByteArray before; // the base's text, as the note keeps it
        QJsonObject own;   // this terminal's fields of it, when it made it
        qint64 since = 0;
        void addBase(const QString &field, const QJsonValue &value);
    };
    static void open(const QString &table, const QString &uuid, qint64 time, const Opening &opening,
                     const RecordRule::Version &version, const Maker &maker);
};

template <typename Held>
void ChangeBases::start(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change, Held held,
                        const RecordRule::Version &version, const Maker &maker)
{
    if (uuid.isEmpty() || time <= 0)
        return;
    // The fields it does not set were set when the record last changed, if ever.
    const QJsonValue heldTime = held(QStringLiteral("updated_at"));
    const bool stored = heldTime.isDouble() && heldTime.toInteger() > 0;
    Opening opening;
    opening.since = stored && heldTime.toInteger() < time ? heldTime.toInteger() : time;
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        const QString &field = it.key();
        if (field == QLatin1String("uuid") || field == QLatin1String("updated_at")
            || field == QLatin1String(RecordRule::kChangesKey))
            continue;
        // A record not stored yet: its first second's changes are laid over it as it is first
        // written, and every field it has was set then (`since`).
        if (stored)
            opening.addBase(field, held(field));
        if (maker.isOwn())
            opening.own.insert(field, *it);
    }
    open(table, uuid, time, opening, version, maker);
}
