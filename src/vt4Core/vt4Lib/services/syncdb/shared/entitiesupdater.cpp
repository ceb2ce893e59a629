#include "services/syncdb/shared/entitiesupdater.h"
#include "services/syncdb/shared/changebases.h"
#include "services/syncdb/shared/kitchenrecords.h"
#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/recordmerge.h"

#include "appenv.h"
#include "entities/client.h"
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptitemstatusat.h"
#include "entities/receiptpayment.h"
#include "entities/shift.h"
#include "entities/shifttransaction.h"
#include "models/shiftmodel.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/logtext.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>

namespace {

// Peers send this value: a huge, infinite or fractional one is unset.
qint64 updatedAt(const QJsonObject &row)
{
    return PartialRecords::timeOf(row.value(QStringLiteral("updated_at")));
}

// How far past this terminal's clock a row's time may be: beyond it the row would make every
// later change of its record look older.
constexpr qint64 kFutureSlackSeconds = 86400;

QString quotedForLog(const QString &text)
{
    return LogText::quoted(text);
}

// The latest "updated_at" a row may carry now.
double presentLimit()
{
    return double(QDateTime::currentSecsSinceEpoch() + kFutureSlackSeconds);
}

// Whether the row's "updated_at" is not past `limit`; a row that is is logged.
bool isOfThePresent(const char *op, const QString &table, const QJsonObject &row, double limit)
{
    const QJsonValue time = row.value(QStringLiteral("updated_at"));
    if (!time.isDouble() || time.toDouble() <= limit)
        return true;
    Logger::debugInfo(QStringLiteral("[SYNCDB] op=%1 status=refused reason=future-time table=").arg(QLatin1String(op))
                          + quotedForLog(table) + QStringLiteral(" uuid=")
                          + quotedForLog(row.value(QStringLiteral("uuid")).toString()) + QStringLiteral(" updated_at=")
                          + QString::number(time.toDouble(), 'g', 17),
                      "entitiesupdater.cpp", op, __LINE__, 2);
    return false;
}

// The rows whose "updated_at" is not too far ahead of this terminal's clock; the others are
// logged and dropped.
QJsonArray rowsOfThePresent(const char *op, const QString &table, const QJsonArray &rows)
{
    const double limit = presentLimit();
    QJsonArray kept;
    for (const QJsonValue &value : rows) {
        if (isOfThePresent(op, table, value.toObject(), limit))
            kept.append(value);
    }
    return kept;
}

// The stored JSON with the row's values for the keys it shares with it, times not compared.
QJsonObject overlay(const QJsonObject &row, const QJsonObject &stored)
{
    QJsonObject result = stored;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (stored.contains(it.key()))
            result.insert(it.key(), it.value());
    }
    return result;
}

// What the master journals onward for an applied row: the keys the row carried that name a
// column (and the record's key and times), each with the value as stored, plus the row's
// author and version. Built from the record without its whole JSON; a row that reads so already (a
// sender's journal row, as a rule) travels as it came. The row's keys are noted one by one
// with how each compares with the record (ReflectiveMapping::JsonMatch), then body() builds
// the copy.
class Onward
{
public:
    void note(const QString &key, const QJsonValue &value, ReflectiveMapping::JsonMatch match)
    {
        for (const QLatin1String &name : kBaseKeys)
            m_baseCarried += key == name;
        // The row's version is no field of the record; what travels carries it (body()).
        if (!m_same || key == QLatin1String(RecordRule::kChangesKey))
            return;
        if (key == kAuthor && value.isDouble())
            m_same = QJsonValue(value.toInteger()) == value;
        else
            m_same = match == ReflectiveMapping::JsonMatch::Equal;
    }

    template <typename T>
    QJsonObject body(const QJsonObject &row, const T &record) const
    {
        const ReflectiveMapping &mapping = T::mapping();
        if (m_same && m_baseCarried == 3)
            return row;
        const ReflectiveMapping::BaseRef base = ReflectiveMapping::baseOf(record);
        QJsonObject body;
        for (const QLatin1String &name : kBaseKeys) {
            const QString key = name;
            body.insert(key, mapping.jsonValue(&record, base, key));
        }
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            const QString key = it.key();
            // The row's version travels with it.
            if (key == QLatin1String(RecordRule::kChangesKey)) {
                body.insert(key, *it);
                continue;
            }
            const QJsonValue stored = mapping.jsonValue(&record, base, key);
            if (!stored.isUndefined())
                body.insert(key, stored);
        }
        const QJsonValue value = row.value(kAuthor);
        if (value.isDouble())
            body.insert(kAuthor, value.toInteger());
        return body;
    }

private:
    static constexpr QLatin1String kAuthor{"updated_by"};
    static constexpr QLatin1String kBaseKeys[] = {QLatin1String("uuid"), QLatin1String("created_at"),
                                                  QLatin1String("updated_at")};
    int m_baseCarried = 0;
    bool m_same = true;
};

// The onward copy of a row over a record as it stands.
template <typename T>
QJsonObject asStored(const QJsonObject &row, const T &record)
{
    const ReflectiveMapping &mapping = T::mapping();
    const ReflectiveMapping::BaseRef base = ReflectiveMapping::baseOf(record);
    Onward onward;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        onward.note(key, value, mapping.compareJson(&record, base, key, value));
    }
    return onward.body(row, record);
}

// The row as it is laid over a stored record: a null it carries for an integer whose 0 is "no
// value" clears it (a reopened order's closing time), where reading JSON alone keeps it.
template <typename T>
QJsonObject withClears(const QJsonObject &row)
{
    const ReflectiveMapping &mapping = T::mapping();
    QJsonObject laid = row;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (!it->isNull())
            continue;
        const int index = mapping.propertyIndex(it.key().toLatin1().constData());
        if (index < 0 || index >= mapping.properties().size())
            continue;
        const ReflectiveMapping::Property &property = mapping.properties().at(index);
        if (property.stored
            && (property.kind == ReflectiveMapping::Kind::Int || property.kind == ReflectiveMapping::Kind::LongLong))
            laid.insert(it.key(), 0);
    }
    return laid;
}

// The row's values set on the record, and the onward copy (as asStored()), in one walk.
template <typename T>
QJsonObject applyRow(const QJsonObject &row, T &record)
{
    Onward onward;
    T::mapping().fromJsonSeen(&record, ReflectiveMapping::baseOf(record), withClears<T>(row),
                              [&onward](const QString &key, const QJsonValue &value, ReflectiveMapping::JsonMatch match,
                                        int) { onward.note(key, value, match); });
    return onward.body(row, record);
}

// What a stored record holds in the fields `row` carries, and its time: all a change of a later
// second is laid over (RecordMerge::noteLater()).
template <typename T>
QJsonObject heldFor(const QJsonObject &row, const T &stored)
{
    const ReflectiveMapping &mapping = T::mapping();
    const auto base = ReflectiveMapping::baseOf(stored);
    QJsonObject held;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QJsonValue value = mapping.jsonValue(&stored, base, it.key());
        if (!value.isUndefined())
            held.insert(it.key(), value);
    }
    held.insert(QStringLiteral("updated_at"), stored.updated_at);
    return held;
}

// Names a waiter's row as it came, to know it when it comes again.
QByteArray digestOf(const QJsonObject &row)
{
    return QCryptographicHash::hash(QJsonDocument(row).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1)
        .toHex()
        .left(16);
}

// How a waiter's row stands over the stored version of its record as this terminal takes it.
enum class OwnRow {
    Take,   // a change made here, to lay as its version says
    Same,   // it changes no value, or only ones a later change set since: nothing to do
    Repeat, // a change this terminal took already, sent again
};

// A waiter's row as this terminal takes it, over a stored record: a change this terminal makes
// now by its own clock (RecordHistory::madeHere()), of the fields the row sets to another value,
// but those another place's change later than the row set since (the waiter had not seen it). Within the
// record's latest second (or one stamped ahead of this clock) it holds every change of it and
// keeps that second; later, it starts its own. The very row taken before is that change sent
// again: it lands over nothing made after it.
template <typename T>
OwnRow takeAsOwn(const QString &table, const T &stored, const QByteArray &digest, QJsonObject *row)
{
    row->remove(QLatin1String(RecordRule::kChangesKey));
    row->remove(QLatin1String(RecordHistory::kSecondsKey));
    const RecordHistory history = ChangeBases::history(table, stored.uuid, stored.updated_at);
    if (history.took(digest))
        return OwnRow::Repeat;
    const qint64 stamped = updatedAt(*row);
    const QString here = ChangeBases::place();
    if (PartialRecords::createsItsRecord(*row)) {
        // Its record's creation, come after a later change: laid at its own time (never ahead of
        // this clock), it sets what no later change set.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (stamped > now)
            row->insert(QStringLiteral("updated_at"), now);
        row->insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson(RecordRule::firstOf(here)));
        return OwnRow::Take;
    }
    const QJsonObject storedJson = stored.toJson();
    QJsonObject fields;
    for (auto it = row->constBegin(); it != row->constEnd(); ++it) {
        const QString &field = it.key();
        if (field == QLatin1String("uuid") || field == QLatin1String("updated_at")
            || field == QLatin1String("updated_by"))
            continue;
        const auto held = storedJson.constFind(field);
        if (held == storedJson.constEnd() || RecordMerge::sameValue(*it, *held))
            continue;
        // A value another place changed after the row was made: the waiter had not seen it.
        if (stamped > 0 && history.lastSetElsewhere(field, here) > stamped)
            continue;
        fields.insert(field, *it);
    }
    if (fields.isEmpty())
        return OwnRow::Same;
    const RecordHistory::Change made =
        history.madeHere(storedJson, here, QDateTime::currentSecsSinceEpoch(), fields);
    QJsonObject taken = made.fields;
    // What a view that lacks the record needs to write it: the values it keeps once set.
    for (auto it = row->constBegin(); it != row->constEnd(); ++it) {
        if (!taken.contains(it.key()) && RecordMerge::isSetOnce(table, it.key()) && storedJson.contains(it.key())
            && RecordRule::holdsOnce(it.key(), *it))
            taken.insert(it.key(), storedJson.value(it.key()));
    }
    taken.insert(QStringLiteral("uuid"), stored.uuid);
    taken.insert(QStringLiteral("updated_at"), made.time);
    taken.insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson(made.version));
    const QJsonValue author = row->value(QStringLiteral("updated_by"));
    if (!author.isUndefined())
        taken.insert(QStringLiteral("updated_by"), author);
    *row = taken;
    return OwnRow::Take;
}

// Journals the rows of `table` that a waiter handed over and that changed a record, each as it
// travels on, as this terminal's own changes: inside the transaction open on this thread, so
// that they count and are announced only once it commits. A row that changes nothing was
// journalled with the change it repeats (or lost to the stored value): it is not journalled
// again. Throws what the write threw.
void journalOwn(SyncModel *journal, const QString &table, const QJsonArray &bodies)
{
    QList<Sync> rows;
    rows.reserve(bodies.size());
    for (const QJsonValue &value : bodies) {
        const QJsonObject body = value.toObject();
        Sync row;
        row.uuid = SyncRepo::newUuid();
        row.entity_uuid = body.value(QStringLiteral("uuid")).toString();
        row.name = table;
        row.body = body;
        row.is_sync = false;
        // The waiter's user made the change, at the row's time.
        row.updated_by = body.value(QStringLiteral("updated_by")).toInt();
        const qint64 time = updatedAt(body);
        row.updated_at = time > 0 ? time : QDateTime::currentSecsSinceEpoch();
        rows.append(row);
    }
    if (!rows.isEmpty())
        journal->insertOwn(rows).waitForFinished();
}

void logFailure(const char *op, const AppException &e)
{
    const QString message = QStringLiteral("[SYNCDB] op=%1 status=error msg=").arg(QLatin1String(op))
        + quotedForLog(e.message()) + QStringLiteral(" desc=") + quotedForLog(logDescription(e));
    Logger::debugInfo(message, "entitiesupdater.cpp", op, __LINE__, 2);
}

} // namespace

// Shared between the updater and its batch tasks, so a task never touches a dead updater.
struct EntitiesUpdater::State
{
    AppEnv *env = nullptr;
    LogicService *logic = nullptr;

    QMutex lock;
    EntitiesUpdater *owner = nullptr; // null once the updater is gone
    struct Job
    {
        QJsonObject batch;
        Arrival arrival = Arrival::Live;
        Journal journal = Journal::Received;
        std::shared_ptr<QPromise<QJsonObject>> promise;
    };
    std::deque<Job> queue;
    bool running = false;

    // Runs `emitter` on the updater's thread, if the updater still lives.
    void post(std::function<void(EntitiesUpdater *)> emitter)
    {
        QMutexLocker locker(&lock);
        if (!owner)
            return;
        EntitiesUpdater *target = owner;
        QMetaObject::invokeMethod(
            target, [target, emitter = std::move(emitter)] { emitter(target); }, Qt::QueuedConnection);
    }

    bool alive()
    {
        QMutexLocker locker(&lock);
        return owner != nullptr;
    }

    void drain();
    // `applied`: what needBackSync carries.
    QStringList apply(const QJsonObject &batch, Arrival arrival, Journal journal, QJsonObject *applied);

    // --- appliers; each returns false after a logged failure -----------------------------
    // Each appends the rows it applied, as stored, to `applied`; `repeat`: rows sent again
    // (Arrival::Repeat); `own`: those rows are journalled here too (Journal::Own).
    template <typename T>
    bool family(const char *op, const QJsonArray &rows, bool repeat, bool own, QJsonArray *applied,
                bool *newItems = nullptr);
    bool recipeChanges(const QJsonArray &rows, bool repeat, bool own, QJsonArray *applied);
    bool shifts(const QJsonArray &rows, bool repeat, bool own, Shift *generalAfter, QJsonArray *applied);
};

namespace {

// Rows written per store() call: the records of a large batch are not all held at once.
constexpr qsizetype kWriteChunk = 256;

struct FoldedRow
{
    QString uuid;
    QJsonObject body;
};

// The rows of the present (above) folded by uuid: a later row's keys win over the earlier ones',
// where the later may be laid over the earlier as one (RecordRule::foldsInto()).
QList<FoldedRow> foldRows(const char *op, const QString &table, const QJsonArray &rows)
{
    const double limit = presentLimit();
    QList<FoldedRow> folded;
    folded.reserve(rows.size());
    QHash<QString, qsizetype> at;
    at.reserve(rows.size());
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (!isOfThePresent(op, table, row, limit))
            continue;
        QString uuid = row.value(QStringLiteral("uuid")).toString();
        const auto found = at.constFind(uuid);
        if (found == at.constEnd()) {
            at.insert(uuid, folded.size());
            folded.append({std::move(uuid), row});
            continue;
        }
        QJsonObject &held = folded[*found].body;
        // Two versions of one second that tie stay two rows, merged in turn.
        if (!RecordRule::foldsInto(held, row)) {
            at.insert(uuid, folded.size());
            folded.append({std::move(uuid), row});
            continue;
        }
        for (auto it = row.constBegin(); it != row.constEnd(); ++it)
            held.insert(it.key(), it.value());
        // Its version goes with its time.
        if (!row.contains(QLatin1String(RecordRule::kChangesKey)))
            held.remove(QLatin1String(RecordRule::kChangesKey));
    }
    return folded;
}

} // namespace

template <typename T>
bool EntitiesUpdater::State::family(const char *op, const QJsonArray &rows, bool repeat, bool own,
                                    QJsonArray *applied, bool *newItems)
{
    try {
        const QString table = T::staticTableName;
        const ReflectiveMapping &mapping = T::mapping();
        QList<T> records;
        bool written = false;
        // Journalled by the terminal that made them: written and announced only. The table is
        // announced once after the commit however many calls wrote it.
        // The records of the rows taken and not written yet: a second row of one of them reads
        // it written.
        QSet<QString> unwritten;
        const auto write = [this, &records, &written, &unwritten] {
            env->syncModel->store(SyncModel::Journal::Received, records).waitForFinished();
            records.clear();
            unwritten.clear();
            written = true;
        };
        QJsonArray bodies;
        // Of a waiter's batch, the rows that change a record: journalled here.
        QJsonArray changed;
        // The reads and the write in one write-locked transaction: each row is merged over
        // what is stored when it is written, and the reads do not lock the file one by one.
        SqlTransaction transaction(SqlTransaction::Mode::Immediate);
        // The change notes of the rows go several to a statement, before the commit.
        ChangeBases::Batch notes;
        QList<FoldedRow> folded;
        if constexpr (std::is_same_v<T, ReceiptItemStatusAt>)
            folded = foldRows(op, table, KitchenRecords::withRealTimes(rows));
        else
            folded = foldRows(op, table, rows);
        records.reserve(qMin(folded.size(), kWriteChunk));
        PartialRecords partial(table, mapping.columns());
        RecordMerge merge(table, partial);
        // One prepared point read serves every row of the table.
        SqlStatement read(QStringLiteral("SELECT * FROM `") + table + QStringLiteral("` WHERE uuid = ?"));
        for (const FoldedRow &entry : folded) {
            QJsonObject row = entry.body;
            const QString &uuid = entry.uuid;
            if (uuid.isEmpty())
                continue;
            if (unwritten.contains(uuid))
                write();
            T stored;
            read.bind(0, uuid);
            if (read.next())
                stored.fromRow(read.row());
            read.reset();
            T record;
            QJsonObject body; // what travels on, when already built
            // The row as a waiter sent it.
            const QByteArray digest = own ? digestOf(row) : QByteArray();
            const ChangeBases::Maker maker = own ? ChangeBases::Maker::own(digest) : ChangeBases::Maker();
            if (!stored.uuid.isEmpty()) {
                if (own && takeAsOwn(table, stored, digest, &row) != OwnRow::Take)
                    continue;
                const qint64 rowTime = updatedAt(row);
                bool known = partial.find(uuid) != nullptr;
                if constexpr (std::is_same_v<decltype(stored.created_at), qint64>) {
                    // Remembered by an earlier version from the row that created it.
                    if (known && partial.wasCreatedWhole(uuid, stored.created_at))
                        known = false;
                }
                // The common case without the stored record's JSON: a row of a later second over
                // an ordinary record is laid over as carried.
                if (!known && rowTime > stored.updated_at && merge.laysOver(row)) {
                    merge.noteLater(row, heldFor(row, stored), own ? &maker : nullptr);
                    if (merge.placedVersion())
                        row.insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson(*merge.placedVersion()));
                    record = stored;
                    body = applyRow(row, record);
                } else {
                    const QJsonObject storedJson = stored.toJson();
                    QJsonObject merged;
                    const RecordMerge::Outcome outcome = merge.merge(row, storedJson, &merged, own ? &maker : nullptr);
                    if (outcome == RecordMerge::Outcome::Refused)
                        continue;
                    if (merge.placedVersion())
                        row.insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson(*merge.placedVersion()));
                    // Kept here, it travels on as it was made, whatever of it stands: every view
                    // lays it as this one did.
                    T made = stored;
                    bodies.append(applyRow(row, made));
                    if (own)
                        changed.append(bodies.last());
                    if (outcome == RecordMerge::Outcome::Unchanged)
                        continue;
                    record.fromJson(merged);
                    if (record.toJson() == storedJson)
                        continue;
                    body = bodies.last().toObject();
                    bodies.removeLast();
                    if (own)
                        changed.removeLast();
                }
            } else {
                // A waiter's new record is the first version of it here, never dated ahead of
                // this clock.
                if (own) {
                    row.remove(QLatin1String(RecordHistory::kSecondsKey));
                    const qint64 now = QDateTime::currentSecsSinceEpoch();
                    if (updatedAt(row) > now)
                        row.insert(QStringLiteral("updated_at"), now);
                    row.insert(QLatin1String(RecordRule::kChangesKey),
                               RecordRule::toJson(RecordRule::firstOf(ChangeBases::place())));
                }
                body = applyRow(row, record);
                merge.created(uuid, row, own ? &maker : nullptr);
            }
            if (record.uuid.isEmpty())
                continue;
            if constexpr (std::is_same_v<T, ReceiptItem>) {
                if (newItems && record.in_work && (stored.uuid.isEmpty() || !stored.in_work))
                    *newItems = true;
            }
            bodies.append(body.isEmpty() ? asStored(row, record) : body);
            if (own)
                changed.append(bodies.last());
            unwritten.insert(uuid);
            records.append(std::move(record));
            if (records.size() == kWriteChunk)
                write();
        }
        if (!records.isEmpty() || !written)
            write();
        if constexpr (std::is_same_v<T, ReceiptItemStatusAt>)
            KitchenRecords::foldLinesOf(rows, env->syncModel);
        if (own)
            journalOwn(env->syncModel, table, changed);
        partial.save();
        notes.flush();
        if (newItems && *newItems)
            SqlTransaction::afterCommit([env = env] { env->hasNewReceiptItems.set(true); });
        transaction.commit();
        if (applied->isEmpty()) {
            *applied = std::move(bodies);
        } else {
            for (const QJsonValue &body : std::as_const(bodies))
                applied->append(body);
        }
        return true;
    } catch (const AppException &e) {
        logFailure(op, e);
        return false;
    }
}

bool EntitiesUpdater::State::recipeChanges(const QJsonArray &rows, bool repeat, bool own, QJsonArray *applied)
{
    try {
        const QString table = ReceiptItemRecipeChange::staticTableName;
        const ReflectiveMapping &mapping = ReceiptItemRecipeChange::mapping();
        QList<ReceiptItemRecipeChange> records;
        QJsonArray bodies;
        QJsonArray changed;
        // The records and what is remembered of hollow ones commit together.
        SqlTransaction transaction(SqlTransaction::Mode::Immediate);
        PartialRecords partial(table, mapping.columns());
        RecordMerge merge(table, partial);
        // The live stored change of the row's uuid (a soft-deleted one counts as none): found by
        // its uuid, as a row carries only what changed, its line maybe not.
        SqlStatement read(QStringLiteral("SELECT * FROM receipt_item_recipe_change WHERE uuid = ? AND deleted_at IS NULL"));
        for (const QJsonValue &value : rowsOfThePresent("updateReceiptItemRecipeChange", table, rows)) {
            const QJsonObject row = value.toObject();
            const QString uuid = row.value(QStringLiteral("uuid")).toString();
            if (uuid.isEmpty())
                continue;
            ReceiptItemRecipeChange stored;
            read.bind(0, uuid);
            if (read.next())
                stored.fromRow(read.row());
            read.reset();
            ReceiptItemRecipeChange record;
            // Merged without comparing times, unless sent again: then an older row gives only
            // a value the change lacks.
            if (repeat && stored.isValid() && updatedAt(row) <= stored.updated_at) {
                const QJsonObject storedJson = stored.toJson();
                QJsonObject merged = storedJson;
                for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
                    const auto held = storedJson.constFind(it.key());
                    if (held != storedJson.constEnd() && it.key() != QLatin1String("updated_at")
                        && !RecordMerge::isValue(*held) && RecordMerge::isValue(*it))
                        merged.insert(it.key(), *it);
                }
                if (merged == storedJson)
                    continue;
                merge.laidOver(row, merged);
                record.fromJson(merged);
                bodies.append(asStored(row, record));
                if (own)
                    changed.append(bodies.last());
                records.append(record);
                continue;
            }
            if (stored.isValid()) {
                const QJsonObject storedJson = stored.toJson();
                const QJsonObject merged = overlay(row, storedJson);
                merge.laidOver(row, merged);
                if (merged == storedJson) {
                    bodies.append(asStored(row, stored));
                    continue;
                }
                record.fromJson(merged);
            } else {
                record.fromJson(row);
                merge.created(uuid, row);
            }
            if (!record.uuid.isEmpty()) {
                bodies.append(asStored(row, record));
                if (own)
                    changed.append(bodies.last());
                records.append(record);
            }
        }
        env->syncModel->store(SyncModel::Journal::Received, records).waitForFinished();
        if (own)
            journalOwn(env->syncModel, table, changed);
        partial.save();
        transaction.commit();
        for (const QJsonValue &body : std::as_const(bodies))
            applied->append(body);
        return true;
    } catch (const AppException &e) {
        logFailure("updateReceiptItemRecipeChange", e);
        return false;
    }
}

bool EntitiesUpdater::State::shifts(const QJsonArray &rows, bool repeat, bool own, Shift *generalAfter,
                                    QJsonArray *applied)
{
    try {
        QList<Shift> records;
        QJsonArray bodies;
        QJsonArray changed;
        for (const QJsonValue &value : rowsOfThePresent("updateShift", Shift::staticTableName, rows)) {
            const QJsonObject row = value.toObject();
            const QString uuid = row.value(QStringLiteral("uuid")).toString();
            const QString type = row.value(QStringLiteral("type")).toString();
            const Shift general = logic->shift(QString()).shift().result();
            const Shift local = uuid.isEmpty() ? Shift() : logic->personalShift(uuid).shift().result();
            // Merged without comparing times: a close made elsewhere must land even when that
            // terminal's clock is behind. A row sent again may still close the shift, whatever
            // its time (closing is one way), but changes it otherwise only when newer, and never
            // opens it again: an opening row repeated after the close would.
            const bool older = repeat && !local.uuid.isEmpty() && updatedAt(row) <= local.updated_at;
            Shift record;
            if (local.uuid.isEmpty()) {
                record.fromJson(row);
            } else if (local.type != Shift::GENERAL_TYPE) {
                record.fromJson(overlay(row, local.toJson()));
            } else if (!general.uuid.isEmpty() && general.uuid == uuid) {
                record.fromJson(overlay(row, general.toJson()));
            } else if (type == Shift::GENERAL_TYPE && (general.uuid.isEmpty() || !general.isOpened())) {
                record.fromJson(row);
            } else {
                continue;
            }
            if (repeat && !local.uuid.isEmpty()) {
                const bool closes = local.isOpened() && !record.isOpened();
                const bool opens = !local.isOpened() && record.isOpened();
                if (opens || (older && !closes))
                    continue;
            }
            if (!record.uuid.isEmpty()) {
                bodies.append(asStored(row, record));
                if (own && (local.uuid.isEmpty() || record.toJson() != local.toJson()))
                    changed.append(bodies.last());
                records.append(record);
            }
        }
        if (records.isEmpty())
            return true;
        // Written and committed here, with their journal rows when a waiter handed them over, so
        // the next row of a later batch reads what this one wrote; the model shows them after
        // that, on its own thread.
        SqlTransaction transaction(SqlTransaction::Mode::Immediate);
        env->shiftModel.insert(records).waitForFinished();
        if (own)
            journalOwn(env->syncModel, Shift::staticTableName, changed);
        transaction.commit();
        for (const QJsonValue &body : std::as_const(bodies))
            applied->append(body);
        const bool holdsPersonal = !env->personalShift.get().uuid.isEmpty();
        for (const Shift &shift : std::as_const(records)) {
            if (shift.type == Shift::GENERAL_TYPE) {
                env->generalShift.set(shift);
                *generalAfter = shift;
            } else if (shift.type == Shift::PERSONAL_TYPE && holdsPersonal) {
                env->personalShift.set(shift);
            }
        }
        return true;
    } catch (const AppException &e) {
        logFailure("updateShift", e);
        return false;
    }
}

QStringList EntitiesUpdater::State::apply(const QJsonObject &batch, Arrival arrival, Journal journal,
                                          QJsonObject *appliedOut)
{
    const bool repeat = arrival == Arrival::Repeat;
    const bool own = journal == Journal::Own;
    QStringList failed;
    // The rows applied, as stored, by table: what the master journals onward.
    QJsonObject applied;
    const auto check = [&failed, &applied](bool ok, const QString &table, const QJsonArray &rows) {
        if (!ok)
            failed.append(table);
        if (!rows.isEmpty())
            applied.insert(table, rows);
    };
    // Read before the batch is written: the lines it makes ready, completed after every table.
    std::optional<KitchenRecords::ReadySteps> ready;
    try {
        ready.emplace(batch.value(ReceiptItem::staticTableName).toArray());
    } catch (const AppException &e) {
        logFailure("updateReceiptItemStatusAt", e);
    }
    // QJsonObject keys come in ascending order already.
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
        const QString &key = it.key();
        const QJsonArray rows = it.value().toArray();
        if (rows.isEmpty())
            continue;
        QJsonArray done;
        if (key == Client::staticTableName) {
            check(family<Client>("updateClient", rows, repeat, own, &done), key, done);
        } else if (key == Keg::staticTableName) {
            check(family<Keg>("updateKeg", rows, repeat, own, &done), key, done);
        } else if (key == KegAction::staticTableName) {
            check(family<KegAction>("updateKegAction", rows, repeat, own, &done), key, done);
        } else if (key == Order::staticTableName) {
            check(family<Order>("updateOrder", rows, repeat, own, &done), key, done);
            post([key](EntitiesUpdater *u) { Q_EMIT u->updateEnvEntity(key); });
        } else if (key == Receipt::staticTableName) {
            check(family<Receipt>("updateReceipt", rows, repeat, own, &done), key, done);
        } else if (key == ReceiptItem::staticTableName) {
            bool newItems = false;
            const bool kitchen = env->shortAppName.get() == QLatin1String("kt");
            check(family<ReceiptItem>("updateReceiptItem", rows, repeat, own, &done, kitchen ? &newItems : nullptr), key, done);
        } else if (key == ReceiptItemRecipeChange::staticTableName) {
            check(recipeChanges(rows, repeat, own, &done), key, done);
        } else if (key == ReceiptItemStatusAt::staticTableName) {
            check(family<ReceiptItemStatusAt>("updateReceiptItemStatusAt", rows, repeat, own, &done), key, done);
        } else if (key == ReceiptPayment::staticTableName) {
            check(family<ReceiptPayment>("updateReceiptPayment", rows, repeat, own, &done), key, done);
        } else if (key == Shift::staticTableName) {
            const Shift before = env->generalShift.get();
            Shift after = before;
            check(shifts(rows, repeat, own, &after, &done), key, done);
            if (before.isOpened() != after.isOpened()) {
                if (after.isOpened())
                    post([](EntitiesUpdater *u) { Q_EMIT u->generalShiftOpen(); });
                else
                    post([](EntitiesUpdater *u) { Q_EMIT u->generealShiftClose(); });
            }
            post([key](EntitiesUpdater *u) { Q_EMIT u->updateEnvEntity(key); });
        } else if (key == ShiftTransaction::staticTableName) {
            check(family<ShiftTransaction>("updateShiftTransactions", rows, repeat, own, &done), key, done);
        } else {
            Logger::debugInfo(QStringLiteral("[SYNCDB] op=update status=skipped table=") + quotedForLog(key)
                                  + QStringLiteral(" reason=not-synchronised rows=") + QString::number(rows.size()),
                              "entitiesupdater.cpp", "apply", __LINE__, 2);
        }
    }
    try {
        if (ready)
            ready->complete(env->syncModel);
    } catch (const AppException &e) {
        logFailure("updateReceiptItemStatusAt", e);
    }
    post([applied](EntitiesUpdater *u) { Q_EMIT u->needBackSync(applied); });
    *appliedOut = applied;
    return failed;
}

void EntitiesUpdater::State::drain()
{
    for (;;) {
        Job job;
        {
            QMutexLocker locker(&lock);
            if (queue.empty() || !owner) {
                running = false;
                queue.clear();
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
        }
        job.promise->start();
        try {
            QJsonObject applied;
            const QStringList failed = apply(job.batch, job.arrival, job.journal, &applied);
            if (!failed.isEmpty()) {
                const QString message = QCoreApplication::translate("EntitiesUpdater", "Не удалось записать изменения");
                job.promise->setException(TextException(message, failed.join(QLatin1Char(','))));
            } else {
                job.promise->addResult(applied);
            }
        } catch (const AppException &e) {
            job.promise->setException(e);
        } catch (...) {
            job.promise->setException(std::current_exception());
        }
        job.promise->finish();
    }
}

EntitiesUpdater::EntitiesUpdater(AppEnv *env, LogicService *logic, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->env = env;
    m_state->logic = logic;
    m_state->owner = this;
}

EntitiesUpdater::~EntitiesUpdater()
{
    std::deque<State::Job> dropped;
    QMutexLocker locker(&m_state->lock);
    m_state->owner = nullptr;
    dropped.swap(m_state->queue);
    locker.unlock();
    // Their promises cancel as they go, outside the lock: a continuation may run right here.
}

void EntitiesUpdater::discardQueued()
{
    std::deque<State::Job> dropped;
    QMutexLocker locker(&m_state->lock);
    dropped.swap(m_state->queue);
    locker.unlock();
}

const QStringList &EntitiesUpdater::tables()
{
    static const QStringList names = {
        Client::staticTableName,     Keg::staticTableName,
        KegAction::staticTableName,  Order::staticTableName,
        Receipt::staticTableName,    ReceiptItem::staticTableName,
        ReceiptItemRecipeChange::staticTableName, ReceiptItemStatusAt::staticTableName,
        ReceiptPayment::staticTableName, Shift::staticTableName,
        ShiftTransaction::staticTableName,
    };
    return names;
}

namespace {

// The mapping that reads the rows of a table of EntitiesUpdater::tables().
const ReflectiveMapping *mappingOf(const QString &table)
{
    static const QHash<QString, const ReflectiveMapping *> mappings = {
        {Client::staticTableName, &Client::mapping()},
        {Keg::staticTableName, &Keg::mapping()},
        {KegAction::staticTableName, &KegAction::mapping()},
        {Order::staticTableName, &Order::mapping()},
        {Receipt::staticTableName, &Receipt::mapping()},
        {ReceiptItem::staticTableName, &ReceiptItem::mapping()},
        {ReceiptItemRecipeChange::staticTableName, &ReceiptItemRecipeChange::mapping()},
        {ReceiptItemStatusAt::staticTableName, &ReceiptItemStatusAt::mapping()},
        {ReceiptPayment::staticTableName, &ReceiptPayment::mapping()},
        {Shift::staticTableName, &Shift::mapping()},
        {ShiftTransaction::staticTableName, &ShiftTransaction::mapping()},
    };
    return mappings.value(table);
}

const char *kindWords(ReflectiveMapping::Kind kind)
{
    switch (kind) {
    case ReflectiveMapping::Kind::Text:
        return "a text";
    case ReflectiveMapping::Kind::Int:
    case ReflectiveMapping::Kind::LongLong:
        return "a whole number";
    case ReflectiveMapping::Kind::Double:
        return "a number";
    case ReflectiveMapping::Kind::Bool:
        return "true or false";
    case ReflectiveMapping::Kind::Other:
        break;
    }
    return "of its type";
}

} // namespace

EntitiesUpdater::Refusal EntitiesUpdater::refusalOf(const QJsonObject &batch)
{
    const double limit = presentLimit();
    const auto refuse = [](const char *reason, const char *message, const QString &description) {
        return Refusal{QLatin1String(reason), QCoreApplication::translate("EntitiesUpdater", message), description};
    };
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
        const QJsonArray rows = it.value().toArray();
        const QString table = LogText::cut(it.key());
        if (rows.isEmpty())
            continue;
        const ReflectiveMapping *mapping = mappingOf(it.key());
        if (!mapping) {
            return refuse("table", "Таблица не синхронизируется",
                          QStringLiteral("table %1 is not synchronised").arg(table));
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows.at(i).toObject();
            const QJsonValue uuid = row.value(QStringLiteral("uuid"));
            const QString place = QStringLiteral("table %1 row %2").arg(table).arg(i);
            if (!uuid.isString() || uuid.toString().isEmpty())
                return refuse("uuid", "Изменение без uuid", place + QStringLiteral(" has no uuid"));
            const QJsonValue time = row.value(QStringLiteral("updated_at"));
            const char *fault = nullptr;
            if (time.isUndefined())
                fault = "is missing";
            else if (time.isDouble() && time.toDouble() > limit)
                fault = "is more than a day ahead of this terminal's clock";
            else if (PartialRecords::timeOf(time) <= 0) // 0 too: older than any stored record
                fault = "is not a whole number of seconds after 1970";
            if (fault) {
                return refuse("time", "Недопустимое время изменения",
                              place + QStringLiteral(" (uuid %1): updated_at ").arg(LogText::cut(uuid.toString()))
                                  + QLatin1String(fault));
            }
            // A value its field cannot hold would be left out, and the rest taken: the change
            // would not be kept whole.
            for (auto field = row.constBegin(); field != row.constEnd(); ++field) {
                ReflectiveMapping::Kind kind = ReflectiveMapping::Kind::Other;
                if (mapping->readsJson(field.key(), field.value(), &kind))
                    continue;
                return refuse("field", "Недопустимое значение поля",
                              place + QStringLiteral(" (uuid %1): field %2 is not %3")
                                          .arg(LogText::cut(uuid.toString()), field.key(), QLatin1String(kindWords(kind))));
            }
        }
    }
    return {};
}

QFuture<QJsonObject> EntitiesUpdater::update(const QJsonObject &batch, Arrival arrival, Journal journal)
{
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    QFuture<QJsonObject> future = promise->future();
    bool start = false;
    {
        QMutexLocker locker(&m_state->lock);
        m_state->queue.push_back({batch, arrival, journal, promise});
        if (!m_state->running) {
            m_state->running = true;
            start = true;
        }
    }
    if (start) {
        std::shared_ptr<State> state = m_state;
        QThreadPool::globalInstance()->start([state] { state->drain(); });
    }
    return future;
}

#include "moc_entitiesupdater.cpp"
