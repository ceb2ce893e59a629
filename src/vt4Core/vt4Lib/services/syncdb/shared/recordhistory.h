#pragma once

#include "services/syncdb/shared/recordrule.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a view keeps of one record's changes, and the one way a change is laid over the record.
// Every view of a point (each terminal, the cloud stand-in) lays changes so, and the record it
// ends on depends on the set of changes it got alone, not on their order, on how often one came,
// nor on which rows carried versions.
//
// A change is of a second (its "updated_at"), is a version of that second (RecordRule::Version:
// the place that made it and the changes of the second it was made on) and sets fields: those it
// changed, with the values it left in those the earlier changes of its second it holds set. Of
// one second's changes, those no other holds stand, and the one that stands over the others
// (RecordRule::standsOverInATie(), each as it leaves the record that second began on) is the
// second's change, whole: a field only another change of the second set keeps what it held before
// the second. The record is then, field by field, what the latest second whose change set the
// field gave it. A change that sets no field is none: it moves the record's time on, nothing else.
//
// The kMostSeconds latest seconds of the record's changes are kept whole (their changes that
// stand, and what the record held before each), so a change of one of them lands in its place
// however late it comes. A change of an older second sets the fields no later change set: when
// each was last set (the second, then the place of the change in it) is kept of the seconds let
// go. Fields set once (RecordRule::isSetOnce()) are never emptied, and take a value from a change
// of any time where the record holds none.
//
// A whole row without versions of its changes (a cloud that keeps none, another terminal's
// table) is the state of its source at its second. Of a second this view knows a change of, it
// tells something only where it holds a value the record never held in the seconds kept and no
// change of theirs set; else it is known already. Of another second it is a change of that
// second setting every field it carries, until a change of that second comes that shows all it
// holds known: it was that change (or a state of the record the view knows).
//
// Plain data on Qt Core alone; any thread.
class RecordHistory
{
public:
    // Seconds of a record's changes kept whole.
    static constexpr int kMostSeconds = 8;
    // Versions of one second that later ones hold, kept to know whole rows that are one of them.
    static constexpr int kMostSeen = 16;
    // Rows taken here as this view's own in one second, kept to know one sent again.
    static constexpr int kMostTaken = 32;
    // `since`: fields no change noted set were never set; any change sets them.
    static constexpr qint64 kNever = -1;
    // The key under which a row carries the changes that stand in its kept seconds
    // (standingChanges()).
    static constexpr char kSecondsKey[] = "updated_seconds";

    struct Candidate
    {
        RecordRule::Version version;
        // The fields it sets, with their values; none for the stored version of a record noted
        // by none.
        QJsonObject fields;
        // A whole row without a version of its own: the state of its source.
        bool whole = false;
    };
    struct Second
    {
        qint64 time = 0;
        // What the record held before this second, in every field a change of it sets.
        QJsonObject base;
        // Every change of the second seen.
        RecordRule::Holdings known;
        // The changes no other holds; the first is the one that stands.
        QList<Candidate> standing;
        // What the versions a later one holds set (the latest kMostSeen).
        QList<QJsonObject> seen;
        // Rows this view took as its own in this second, by their digest.
        QList<QByteArray> taken;
    };
    // When a field was last set, in seconds let go: the second, then the change's place in it.
    struct Stamp
    {
        qint64 time = 0;
        qint64 rank = 0;
        QString tag;
        bool operator<(const Stamp &other) const;
    };
    struct Change
    {
        qint64 time = 0;
        RecordRule::Version version;
        // The fields it sets (no key, time or version among them).
        QJsonObject fields;
        bool whole = false;
    };

    // Ascending by time.
    QList<Second> seconds;
    QHash<QString, Stamp> setAt;
    // The latest second let go (0: none): changes of it and before go field by field.
    qint64 floor = 0;
    // When the fields no kept second and no stamp name were set: kNever for never (a record first
    // known from a change that did not create it, or a new one), 0 for not known (a change of a
    // second let go sets none of them).
    qint64 since = kNever;

    // The history of a stored record that no view noted: its version of its own second (`time`)
    // is one of its own, which a change made here on it holds; older changes set none of its
    // fields.
    static RecordHistory ofStored(qint64 time);
    // The stored version's name in ofStored(): a change made on it holds it on every view.
    static RecordRule::Version storedVersion();

    // Lays `change` over `record` (its fields, every column of it; "updated_at" its time).
    // Returns whether the record or what is kept of it changed: false when the change was seen,
    // or was older in every field it sets.
    bool lay(const QString &table, QJsonObject &record, const Change &change);

    // The values of fields set once (RecordRule::isSetOnce()) that `row` holds and the record
    // lacks, whatever the row's time; whether any was taken.
    bool fills(const QString &table, QJsonObject &record, const QJsonObject &row);
    // `value` in `field` where the record (or a kept second's base) holds none; whether the
    // record took it.
    bool fillOnce(QJsonObject &record, const QString &field, const QJsonValue &value);

    // A change this view makes now (`now`, its clock) on the record as it stands, setting
    // `fields`: of the record's latest second when that is not before `now` (it holds every
    // change of that second seen and carries the fields they set), else the first of the second
    // `now`. Not laid: lay() it.
    Change madeHere(const QJsonObject &record, const QString &place, qint64 now, const QJsonObject &fields) const;

    // The second of the latest change known to have set `field`; kNever when none is.
    qint64 lastSet(const QString &field) const;
    // The same, kNever too when `place` made that change (of the seconds kept).
    qint64 lastSetElsewhere(const QString &field, const QString &place) const;
    // Whether the row of `digest` was taken here as this view's own, in a second kept.
    bool took(const QByteArray &digest) const;
    // Notes the row of `digest` taken as this view's own in second `time`.
    void noteTaken(qint64 time, const QByteArray &digest);
    // The kept second of `time`; null when none is kept.
    const Second *secondOf(qint64 time) const;
    // The latest second kept; 0 when none.
    qint64 latestTime() const { return seconds.isEmpty() ? 0 : seconds.last().time; }
    bool isEmpty() const { return seconds.isEmpty() && setAt.isEmpty() && floor == 0; }

    // The changes that stand in the kept seconds, in time order, as a row can carry them
    // ([{"t": second, "c": [{"v": version, "f": fields}, ...]}, ...]).
    QJsonArray standingChanges() const;
    // Those changes again, as a row carried them; nothing from anything else.
    static QList<Change> changesOf(const QJsonValue &carried);

    QByteArray toText() const;
    // Nothing when `text` is not a history.
    static std::optional<RecordHistory> fromText(const QByteArray &text);

private:
    // What the record held before the kept second at `index` (or a new one placed there) in
    // `field`: the base of the first kept second from there on that a change set it in, else
    // the record's value.
    QJsonValue valueBefore(qsizetype index, const QString &field, const QJsonObject &record) const;
    // Adds `candidate` to the second at `index`; false when it was seen.
    bool add(qsizetype index, const QJsonObject &record, const Candidate &candidate);
    // The bases, the change that stands of each second and the record, from the kept seconds.
    void settle(const QString &table, QJsonObject &record);
    // A change of a second let go: field by field.
    bool layOld(const QString &table, QJsonObject &record, const Change &change);
    void letGoOldest();
    // Whether every value of the whole row `fields` of the second at `index` is one the record
    // held when that second began or in the kept seconds, or one a change of theirs seen set: it
    // tells nothing this view does not know.
    bool explained(qsizetype index, const QJsonObject &fields, const QJsonObject &record) const;
    // Drops the whole rows of the second at `index` that tell nothing; whether any went.
    bool dropKnownWholes(qsizetype index, const QJsonObject &record);
    // Keeps what a version a later one holds set; false when it is kept already.
    static bool noteSeen(Second &second, const QJsonObject &fields);
};
