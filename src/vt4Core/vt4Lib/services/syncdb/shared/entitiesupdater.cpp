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

// A row of a later second laid over a stored record without the merge: the record's entry of
// that second starts with it, with what the fields it sets held before it (ChangeBases).
template <typename T>
void noteChange(const QString &table, qint64 time, const QJsonObject &row, const T &stored,
                const ChangeBases::Maker &maker)
{
    const ReflectiveMapping &mapping = T::mapping();
    const auto base = ReflectiveMapping::baseOf(stored);
    ChangeBases::start(
        table, stored.uuid, time, row, [&](const QString &field) { return mapping.jsonValue(&stored, base, field); },
        RecordRule::versionOf(row, false), maker);
}

QJsonObject withTime(QJsonObject body, qint64 time)
{
    body.insert(QStringLiteral("updated_at"), time);
    return body;
}

// Names a waiter's row as it came, to know it when it comes again.
QByteArray digestOf(const QJsonObject &row)
{
    return QCryptographicHash::hash(QJsonDocument(row).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1)
        .toHex()
        .left(16);
}

// Whether a row sets a field of the stored record to another value; fields the record does not
// keep change nothing.
template <typename T>
bool changesStored(const T &stored, const QJsonObject &row)
{
    const ReflectiveMapping &mapping = T::mapping();
    const auto base = ReflectiveMapping::baseOf(stored);
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (it.key() == QLatin1String("updated_at"))
            continue;
        const QJsonValue held = mapping.jsonValue(&stored, base, it.key());
        if (!held.isUndefined() && !RecordMerge::sameValue(*it, held))
            return true;
    }
    return false;
}

// How a waiter's row stands over the stored version of its record as this terminal takes it.
enum class OwnRow {
    Take,     // merged as its version says
    Same,     // of the stored version's second, it changes no value: nothing to do
    Repeat,   // a change this terminal took already in that second, sent again
    Unnoted,  // a tie with another place's change of a second this terminal keeps no note of
};

// A waiter's row as this terminal takes it, over a stored record, with its version set
// (RecordRule::kChangesKey): of a later second the first of it; of an earlier one older. Of the
// stored version's own second it is made on this terminal's own latest version of that second
// (none: on the record as that second began), which it follows, carrying that version's fields
// of the second; it ties with any other place's change of the second it does not hold, which
// this terminal settles only with the note of that second (the master and the cloud settle it
// otherwise). The very row taken before in that second is that change sent again: it lands over
// nothing made after it.
template <typename T>
OwnRow takeAsOwn(const QString &table, const T &stored, const QByteArray &digest, QJsonObject *row)
{
    row->remove(QLatin1String(RecordRule::kChangesKey));
    const qint64 storedTime = stored.updated_at;
    const qint64 stamped = updatedAt(*row);
    const QString here = ChangeBases::place();
    if (stamped > storedTime) {
        row->insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson(RecordRule::firstOf(here)));
        return OwnRow::Take;
    }
    if (stamped < storedTime)
        return OwnRow::Take;
    if (!changesStored(stored, *row))
        return OwnRow::Same;
    const ChangeBases::Kept kept = ChangeBases::kept(table, stored.uuid, storedTime, stored.toJson());
    if (kept.rows.contains(digest))
        return OwnRow::Repeat;
    if (!kept.noted && ChangeBases::forgotten(table, stored.uuid, storedTime))
        return OwnRow::Unnoted;
    RecordRule::Holdings holds;
    if (kept.own) {
        holds = kept.own->version.holds;
        for (auto it = kept.own->fields.constBegin(); it != kept.own->fields.constEnd(); ++it) {
            if (!row->contains(it.key()))
                row->insert(it.key(), *it);
        }
    }
    holds[here] = kept.second.known.value(here) + 1;
    row->insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson({here, holds}));
    return OwnRow::Take;
}

void logUnnotedTie(const QString &table, const QString &uuid, qint64 time)
{
    Logger::debugInfo(QStringLiteral("[SYNCDB] op=update status=refused reason=unnoted-tie table=") + quotedForLog(table)
                          + QStringLiteral(" uuid=") + quotedForLog(uuid) + QStringLiteral(" updated_at=")
                          + QString::number(time),
                      "entitiesupdater.cpp", "takeAsOwn", __LINE__, 1);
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

// The first of a waiter's rows of `T` that ties with another place's change of a second this
// terminal keeps no note of, as the refusal describes it; nothing when none does. Read on the
// calling thread's connection, before anything of the batch is written. Throws DBException.
template <typename T>
std::optional<QString> unnotedTieIn(const QJsonArray &rows)
{
    const QString table = T::staticTableName;
    SqlStatement read(QStringLiteral("SELECT * FROM `") + table + QStringLiteral("` WHERE uuid = ?"));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i).toObject();
        const QString uuid = row.value(QStringLiteral("uuid")).toString();
        if (uuid.isEmpty())
            continue;
        T stored;
        read.bind(0, uuid);
        if (read.next())
            stored.fromRow(read.row());
        read.reset();
        if (stored.uuid.isEmpty())
            continue;
        if (takeAsOwn(table, stored, digestOf(row), &row) == OwnRow::Unnoted) {
            return QStringLiteral("table %1 row %2 (uuid %3): a change of a second whose earlier changes this terminal "
                                  "keeps no note of; the master and the cloud settle it")
                .arg(table)
                .arg(i)
                .arg(LogText::cut(uuid));
        }
    }
    return std::nullopt;
}

// The same over a waiter's whole batch, the tables the merge takes.
std::optional<QString> unnotedTieIn(const QJsonObject &batch)
{
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
        const QJsonArray rows = it.value().toArray();
        std::optional<QString> found;
        if (it.key() == Client::staticTableName)
            found = unnotedTieIn<Client>(rows);
        else if (it.key() == Keg::staticTableName)
            found = unnotedTieIn<Keg>(rows);
        else if (it.key() == KegAction::staticTableName)
            found = unnotedTieIn<KegAction>(rows);
        else if (it.key() == Order::staticTableName)
            found = unnotedTieIn<Order>(rows);
        else if (it.key() == Receipt::staticTableName)
            found = unnotedTieIn<Receipt>(rows);
        else if (it.key() == ReceiptItem::staticTableName)
            found = unnotedTieIn<ReceiptItem>(rows);
        else if (it.key() == ReceiptItemStatusAt::staticTableName)
            found = unnotedTieIn<ReceiptItemStatusAt>(rows);
        else if (it.key() == ReceiptPayment::staticTableName)
            found = unnotedTieIn<ReceiptPayment>(rows);
        else if (it.key() == ShiftTransaction::staticTableName)
            found = unnotedTieIn<ShiftTransaction>(rows);
        if (found)
            return found;
    }
    return std::nullopt;
}

} // namespace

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
            // A change of an earlier second over an ordinary record: it sets what no later one set.
            bool older = false;
            const ChangeBases::Maker maker = own ? ChangeBases::Maker::own(digest) : ChangeBases::Maker();
            if (!stored.uuid.isEmpty()) {
                if (own && !repeat) {
                    const OwnRow taken = takeAsOwn(table, stored, digest, &row);
                    if (taken == OwnRow::Unnoted)
                        logUnnotedTie(table, uuid, updatedAt(row));
                    if (taken != OwnRow::Take)
                        continue;
                }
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
                    noteChange(table, rowTime, row, stored, maker);
                    record = stored;
                    body = applyRow(row, record);
                } else {
                    older = !known && rowTime < stored.updated_at;
                    const QJsonObject storedJson = stored.toJson();
                    QJsonObject merged;
                    const RecordMerge::Outcome outcome =
                        merge.merge(row, storedJson, repeat, &merged, own ? &maker : nullptr);
                    if (outcome == RecordMerge::Outcome::Refused)
                        continue;
                    if (outcome == RecordMerge::Outcome::Changed)
                        record.fromJson(merged);
                    if (outcome == RecordMerge::Outcome::Unchanged || record.toJson() == storedJson) {
                        // Nothing changes; a version of the record's own second still travels
                        // on (and a waiter's is kept): it may stand once the one that beat it is
                        // followed by another.
                        if (rowTime == stored.updated_at && !repeat) {
                            bodies.append(asStored(row, stored));
                            if (own)
                                changed.append(bodies.last());
                        }
                        continue;
                    }
                }
            } else {
                // A waiter's new record is the first version of it here.
                if (own)
                    row.insert(QLatin1String(RecordRule::kChangesKey),
                               RecordRule::toJson(RecordRule::firstOf(ChangeBases::place())));
                body = applyRow(row, record);
                merge.created(uuid, row, own ? &maker : nullptr);
            }
            if (record.uuid.isEmpty())
                continue;
            if constexpr (std::is_same_v<T, ReceiptItem>) {
                if (newItems && record.in_work && (stored.uuid.isEmpty() || !stored.in_work))
                    *newItems = true;
            }
            QJsonObject travels = body.isEmpty() ? asStored(row, record) : body;
            // It travels with its own time: it set only what no later change had.
            if (older)
                travels = withTime(travels, updatedAt(row));
            bodies.append(travels);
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
            // what the one rule takes of it (a value the change lacks).
            if (repeat && stored.isValid() && updatedAt(row) <= stored.updated_at) {
                QJsonObject merged;
                if (merge.merge(row, stored.toJson(), true, &merged) != RecordMerge::Outcome::Changed)
                    continue;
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
    // A waiter counts its rows kept on "ok": one this terminal cannot settle refuses the batch
    // before anything of it is written, and the waiter hears why.
    if (own) {
        if (const std::optional<QString> tie = unnotedTieIn(batch)) {
            throw TextException(QCoreApplication::translate("EntitiesUpdater", "Изменение не принято"), *tie);
        }
    }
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
