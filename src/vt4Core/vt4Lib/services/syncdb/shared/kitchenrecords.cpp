/*
 * Keeps the receipt_item_status_at records usable after rows arrive: times that cannot be real
 * become null, a line with several live records is folded into one, and a line that turns ready
 * gets its ready time. ReadySteps works in two halves around the writing of the line rows: its
 * constructor compares them with the stored state, and complete() afterwards writes the times
 * still lacking. Folding and completing share one order of records, staysBefore(), and hand their
 * changes to SyncModel::store() with the changed fields marked. The clearing of stored times is a
 * plain UPDATE that bypasses the journal and leaves updated_at alone.
 */
#include "services/syncdb/shared/kitchenrecords.h"
#include "services/syncdb/shared/recordhistory.h"

#include "entities/receiptitemstatus.h"
#include "entities/receiptitemstatusat.h"
#include "models/syncmodel.h"
#include "services/syncdb/shared/partialrecords.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

// How far past this terminal's clock a time may be.
constexpr qint64 kTimeSlackSeconds = 86400;

// The record that stays of a line's records: one made elsewhere rather than the ready step's
// own, then the earliest, then the smaller id, so that every terminal keeps the same one.
bool staysBefore(const ReceiptItemStatusAt &a, const ReceiptItemStatusAt &b)
{
    // A record is the ready step's own when its id equals the one derived from its line. Such a
    // record yields even when it is older: own with created_at 100 against another with created_at
    // 200 keeps the other.
    const bool aOwn = a.uuid == ReceiptItemStatusAt::uuidFor(a.receipt_item_uuid);
    const bool bOwn = b.uuid == ReceiptItemStatusAt::uuidFor(b.receipt_item_uuid);
    if (aOwn != bOwn)
        return !aOwn;
    if (a.created_at != b.created_at)
        return a.created_at < b.created_at;
    return a.uuid < b.uuid;
}

// Every row journalled of a record carries its line, its creator and the real times it holds
// (uuid, created_at and updated_at always go): a view that lacks the record, or holds it without
// a start or a creator, gets them from this row, which may be the only one it ever gets of the
// record.
void markHeld(ReceiptItemStatusAt &record, qint64 now)
{
    record.mark("receipt_item_uuid");
    KitchenRecords::markAuthor(record);
    if (KitchenRecords::isTime(record.preparing_at, now))
        record.mark("preparing_at");
    if (KitchenRecords::isTime(record.ready_at, now))
        record.mark("ready_at");
}

// The ids travel as one JSON text, so a single bound parameter read by json_each() serves a list
// of any length.
QByteArray uuidsJson(const QList<QString> &values)
{
    QJsonArray array;
    for (const QString &value : values)
        array.append(value);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

bool KitchenRecords::isTime(qint64 value, qint64 now)
{
    // Zero and negative values count as no time, and the upper limit is inclusive: with now at
    // 1000000, 1086400 passes and 1086401 does not.
    return value > 0 && value <= now + kTimeSlackSeconds;
}

void KitchenRecords::markAuthor(ReceiptItemStatusAt &record)
{
    // A creator of zero or less counts as unknown and is left unmarked.
    if (record.created_by > 0)
        record.mark("created_by");
}

// Returns the rows in their order, none dropped, with refused times set to null. It also changes
// the database: the same two fields are cleared in the stored records that have the uuids of these
// rows.
QJsonArray KitchenRecords::withRealTimes(const QJsonArray &rows)
{
    static const QLatin1String times[] = {QLatin1String("preparing_at"), QLatin1String("ready_at")};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonArray real;
    QJsonArray uuids;
    for (const QJsonValue &value : rows) {
        QJsonObject row = value.toObject();
        const auto clean = [&](QJsonObject &fields) {
            for (const QLatin1String &field : times) {
                // A field the row lacks is not added, since a key with null would say something
                // about a field the row never mentioned.
                const auto at = fields.find(field);
                if (at != fields.end() && !at->isNull() && !isTime(PartialRecords::timeOf(*at), now))
                    *at = QJsonValue(QJsonValue::Null);
            }
        };
        clean(row);
        // The changes the row carries set them too.
        const auto carried = row.find(QLatin1String(RecordHistory::kSecondsKey));
        if (carried != row.end() && carried->isArray()) {
            // Qt's JSON containers are values, so every level taken out here is a copy. Each one
            // has to be put back into its parent after cleaning (fields, change, changes, second,
            // seconds), or the cleaned times would be lost.
            QJsonArray seconds = carried->toArray();
            for (qsizetype s = 0; s < seconds.size(); ++s) {
                QJsonObject second = seconds.at(s).toObject();
                QJsonArray changes = second.value(QLatin1String("c")).toArray();
                for (qsizetype c = 0; c < changes.size(); ++c) {
                    QJsonObject change = changes.at(c).toObject();
                    QJsonObject fields = change.value(QLatin1String("f")).toObject();
                    clean(fields);
                    change.insert(QLatin1String("f"), fields);
                    changes.replace(c, change);
                }
                second.insert(QLatin1String("c"), changes);
                seconds.replace(s, second);
            }
            *carried = seconds;
        }
        // A row without a text uuid is still cleaned and returned; it just names no stored record
        // to clear.
        const QJsonValue uuid = row.value(QStringLiteral("uuid"));
        if (uuid.isString())
            uuids.append(uuid);
        real.append(row);
    }
    if (uuids.isEmpty())
        return real;
    // What isTime() refuses, in SQL: not a whole number, not after 1970, past the slack.
    SqlStatement clear(QStringLiteral(
        "UPDATE receipt_item_status_at SET"
        " preparing_at = CASE WHEN typeof(preparing_at) <> 'integer' OR preparing_at <= 0 OR preparing_at > ?1"
        " THEN NULL ELSE preparing_at END,"
        " ready_at = CASE WHEN typeof(ready_at) <> 'integer' OR ready_at <= 0 OR ready_at > ?1"
        " THEN NULL ELSE ready_at END"
        " WHERE uuid IN (SELECT value FROM json_each(?2))"
        " AND ((preparing_at IS NOT NULL AND (typeof(preparing_at) <> 'integer' OR preparing_at <= 0 OR preparing_at > ?1))"
        " OR (ready_at IS NOT NULL AND (typeof(ready_at) <> 'integer' OR ready_at <= 0 OR ready_at > ?1)))"));
    // Bind positions count from zero: 0 fills every ?1 and 1 fills ?2. The limit is the one
    // isTime() uses and must stay in step with it. The WHERE clause repeats the tests so that
    // records whose times are fine are not rewritten.
    clear.bind(0, now + kTimeSlackSeconds);
    clear.bindUtf8(1, QJsonDocument(uuids).toJson(QJsonDocument::Compact));
    clear.exec();
    return real;
}

// Finds the lines through the stored records of the given uuids, so the rows must be in the table
// before this runs. A uuid with no stored record leads to no line. Surplus records are not erased
// but get a deleted_at, so that their removal can be journalled like any other change.
void KitchenRecords::foldLinesOf(const QJsonArray &rows, SyncModel *journal)
{
    QJsonArray uuids;
    for (const QJsonValue &row : rows) {
        const QJsonValue uuid = row.toObject().value(QStringLiteral("uuid"));
        if (uuid.isString() && !uuid.toString().isEmpty())
            uuids.append(uuid);
    }
    if (uuids.isEmpty())
        return;
    // The live records of every line of the rows that has more than one, line by line; each
    // step one pass over the table (no index on the line), however many rows came.
    SqlStatement read(QStringLiteral(
        "WITH batch(line) AS (SELECT receipt_item_uuid FROM receipt_item_status_at"
        " WHERE uuid IN (SELECT value FROM json_each(?))),"
        " doubled(line) AS (SELECT receipt_item_uuid FROM receipt_item_status_at WHERE deleted_at IS NULL"
        " AND receipt_item_uuid IN (SELECT line FROM batch) GROUP BY receipt_item_uuid HAVING count(*) > 1)"
        " SELECT * FROM receipt_item_status_at WHERE deleted_at IS NULL"
        " AND receipt_item_uuid IN (SELECT line FROM doubled) ORDER BY receipt_item_uuid"));
    read.bindUtf8(0, QJsonDocument(uuids).toJson(QJsonDocument::Compact));
    QList<QList<ReceiptItemStatusAt>> lines;
    while (read.next()) {
        ReceiptItemStatusAt record;
        record.fromRow(read.row());
        // The query's ORDER BY puts the records of a line next to each other, so comparing with
        // the last group is enough. A new group gets its first record at once, which keeps first()
        // valid.
        if (lines.isEmpty() || lines.last().first().receipt_item_uuid != record.receipt_item_uuid)
            lines.append(QList<ReceiptItemStatusAt>());
        lines.last().append(record);
    }
    if (lines.isEmpty())
        return;

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<ReceiptItemStatusAt> changed;
    for (QList<ReceiptItemStatusAt> &records : lines) {
        std::sort(records.begin(), records.end(), staysBefore);
        ReceiptItemStatusAt kept = records.first();
        bool taken = false;
        // Records are tried in staysBefore() order, and a time once filled is not replaced, so the
        // first real one wins. If the kept record has no preparing_at and ready_at 500, and the
        // next has 300 and 450, the result is 300 and 500.
        for (qsizetype i = 1; i < records.size(); ++i) {
            ReceiptItemStatusAt gone = records.at(i);
            // A time that cannot be one is none: a real one replaces it.
            if (!isTime(kept.preparing_at, now) && isTime(gone.preparing_at, now)) {
                kept.preparing_at = gone.preparing_at;
                kept.mark("preparing_at");
                taken = true;
            }
            if (!isTime(kept.ready_at, now) && isTime(gone.ready_at, now)) {
                kept.ready_at = gone.ready_at;
                kept.mark("ready_at");
                taken = true;
            }
            gone.deleted_at = now;
            // The time of a record never moves back, even if it was stamped ahead of this clock:
            // stored 1050 with now at 1000 stays 1050.
            gone.updated_at = std::max(now, gone.updated_at);
            gone.mark({"deleted_at", "updated_at"});
            markHeld(gone, now);
            changed.append(gone);
        }
        // A kept record that gained nothing is not written, so its updated_at does not move
        // without a change.
        if (taken) {
            kept.updated_at = std::max(now, kept.updated_at);
            kept.mark("updated_at");
            markHeld(kept, now);
            changed.append(kept);
        }
        LOG_INFO(QStringLiteral("[SYNC] op=foldKitchenTimes line=%1 kept=%2 removed=%3")
                     .arg(kept.receipt_item_uuid, kept.uuid)
                     .arg(records.size() - 1));
    }
    // The removals and the filled records of all lines go out in one call, and the function
    // returns once that has finished.
    journal->store(changed).waitForFinished();
}

// Has to run before lineRows are written: it looks for lines whose stored status is not yet ready,
// and after the write they would already read as ready and be passed over.
KitchenRecords::ReadySteps::ReadySteps(const QJsonArray &lineRows)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The rows that carry the ready state, by line: the earliest is the one that made it ready.
    QHash<QString, qint64> ready;
    for (const QJsonValue &value : lineRows) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("status")).toString() != ReceiptItemStatus::READY_STATUS)
            continue;
        const QString uuid = row.value(QStringLiteral("uuid")).toString();
        const qint64 seconds = PartialRecords::timeOf(row.value(QStringLiteral("updated_at")));
        if (uuid.isEmpty() || !isTime(seconds, now))
            continue;
        // Several rows may carry the ready state of one line; with times 700 and 650, 650 is
        // noted.
        const auto found = ready.find(uuid);
        if (found == ready.end())
            ready.insert(uuid, seconds);
        else
            *found = std::min(*found, seconds);
    }
    if (ready.isEmpty())
        return;
    const QByteArray uuids = uuidsJson(ready.keys());

    // A line missing from this map is not stored here, which the choice below treats apart from a
    // line stored in another state.
    QHash<QString, QString> states;
    SqlStatement lines(QStringLiteral("SELECT uuid, status FROM receipt_item WHERE uuid IN (SELECT value FROM json_each(?))"));
    lines.bindUtf8(0, uuids);
    while (lines.next())
        states.insert(lines.row().text(0), lines.row().text(1));
    // One pass over the records (no index on the line).
    QSet<QString> recorded;
    SqlStatement records(QStringLiteral(
        "SELECT DISTINCT receipt_item_uuid FROM receipt_item_status_at WHERE deleted_at IS NULL"
        " AND receipt_item_uuid IN (SELECT value FROM json_each(?))"));
    records.bindUtf8(0, uuids);
    while (records.next())
        recorded.insert(records.row().text(0));

    for (auto it = ready.cbegin(); it != ready.cend(); ++it) {
        const auto state = states.constFind(it.key());
        // A stored line takes the step if its status was not ready. A line not stored yet counts
        // only if a live record of it exists; one that arrives already ready and has no record is
        // left alone.
        const bool steps = state != states.cend() ? *state != ReceiptItemStatus::READY_STATUS : recorded.contains(it.key());
        if (steps)
            m_lines.insert(it.key(), it.value());
    }
}

// Runs after the line rows have been written, and acts only on noted lines whose stored status is
// ready by then.
void KitchenRecords::ReadySteps::complete(SyncModel *journal) const
{
    if (m_lines.isEmpty())
        return;
    // An immediate transaction takes the write lock before the first read, so no other connection
    // can change the lines or records between these reads and the commit. The early returns below
    // have written nothing and need no commit.
    SqlTransaction transaction(SqlTransaction::Mode::Immediate);
    const QByteArray uuids = uuidsJson(m_lines.keys());
    // The lines that stand ready now (a row may have lost to a newer one), with their author.
    QHash<QString, qint64> authors;
    SqlStatement lines(QStringLiteral(
        "SELECT uuid, created_by FROM receipt_item WHERE status = ? AND uuid IN (SELECT value FROM json_each(?))"));
    lines.bind(0, ReceiptItemStatus::READY_STATUS);
    lines.bindUtf8(1, uuids);
    while (lines.next())
        authors.insert(lines.row().text(0), lines.row().toInt64(1));
    if (authors.isEmpty())
        return;

    QHash<QString, QList<ReceiptItemStatusAt>> recordsOf;
    SqlStatement read(QStringLiteral(
        "SELECT * FROM receipt_item_status_at WHERE deleted_at IS NULL"
        " AND receipt_item_uuid IN (SELECT value FROM json_each(?))"));
    read.bindUtf8(0, uuidsJson(authors.keys()));
    while (read.next()) {
        ReceiptItemStatusAt record;
        record.fromRow(read.row());
        recordsOf[record.receipt_item_uuid].append(record);
    }

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<ReceiptItemStatusAt> changed;
    for (auto it = authors.cbegin(); it != authors.cend(); ++it) {
        const QString &line = it.key();
        const qint64 at = m_lines.value(line);
        QList<ReceiptItemStatusAt> records = recordsOf.value(line);
        // One real ready time on any live record settles the line, even if that record is not the
        // one folding would keep.
        if (std::any_of(records.cbegin(), records.cend(),
                        [now](const ReceiptItemStatusAt &record) { return isTime(record.ready_at, now); }))
            continue;
        ReceiptItemStatusAt record;
        if (!records.isEmpty()) {
            // The time goes on the record foldLinesOf() would keep, so a later fold does not have
            // to move it.
            std::sort(records.begin(), records.end(), staysBefore);
            record = records.first();
            record.ready_at = at;
            record.updated_at = std::max(now, record.updated_at);
            record.mark({"ready_at", "updated_at"});
        } else {
            // The start is not known here: it stays null until a row that knows it comes.
            record.uuid = ReceiptItemStatusAt::uuidFor(line);
            record.receipt_item_uuid = line;
            record.created_by = it.value();
            // The record dates from the ready time but counts as changed now: at 900 with now at
            // 1000 gives created_at 900 and updated_at 1000. If the row's clock runs ahead, at
            // 1100, both are 1100.
            record.created_at = at;
            record.updated_at = std::max(now, at);
            record.ready_at = at;
            // The line and the creator are set above but marked by markHeld() below, the creator
            // only when it is known.
            record.mark({"uuid", "created_at", "updated_at", "ready_at"});
        }
        markHeld(record, now);
        changed.append(record);
        LOG_INFO(QStringLiteral("[SYNC] op=readyTime line=%1 record=%2 ready_at=%3").arg(line, record.uuid).arg(at));
    }
    if (changed.isEmpty())
        return;
    // The store has to finish before the commit, which closes the transaction holding the reads it
    // was based on.
    journal->store(changed).waitForFinished();
    transaction.commit();
}
