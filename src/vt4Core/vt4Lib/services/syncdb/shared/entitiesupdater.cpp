#include "services/syncdb/shared/entitiesupdater.h"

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
#include "repos/entityrepo.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QThreadPool>

#include <cmath>
#include <deque>
#include <functional>

namespace {

// Compact JSON text of one value: the order in which equal-time conflicts are settled.
QByteArray compactText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

qint64 updatedAt(const QJsonObject &row)
{
    const QJsonValue v = row.value(QStringLiteral("updated_at"));
    if (!v.isDouble())
        return 0;
    // Peers send this value: range-check before the cast (a huge or infinite one is unset).
    const double d = v.toDouble();
    if (!(std::abs(d) < 9.0e15))
        return 0;
    const qint64 i = qint64(d);
    return double(i) == d ? i : 0;
}

QString quotedForLog(const QString &text)
{
    // The debug stream quotes the text and escapes quotes, backslashes and control characters.
    QString out;
    QDebug(&out) << text;
    return out.trimmed();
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
        std::shared_ptr<QPromise<void>> promise;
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
    QStringList apply(const QJsonObject &batch);

    // --- appliers; each returns false after a logged failure -----------------------------
    template <typename T, typename Read>
    bool family(const char *op, const QJsonArray &rows, Read read, bool *newItems = nullptr);
    bool recipeChanges(const QJsonArray &rows);
    bool shifts(const QJsonArray &rows, Shift *generalAfter);
};

QJsonObject EntitiesUpdater::mergeRow(const QJsonObject &row, const QJsonObject &stored)
{
    if (stored.isEmpty())
        return row;
    const qint64 rowTime = updatedAt(row);
    const qint64 storedTime = updatedAt(stored);
    QJsonObject result = stored;
    if (rowTime < storedTime)
        return result;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (!stored.contains(it.key()))
            continue;
        if (rowTime > storedTime) {
            result.insert(it.key(), it.value());
        } else if (it.value() != stored.value(it.key())
                   && compactText(it.value()) > compactText(stored.value(it.key()))) {
            result.insert(it.key(), it.value());
        }
    }
    return result;
}

namespace {

// Rows of one table folded by uuid: a later row's keys win over the earlier ones'.
QList<QJsonObject> foldRows(const QJsonArray &rows)
{
    QList<QJsonObject> folded;
    folded.reserve(rows.size());
    QHash<QString, qsizetype> at;
    at.reserve(rows.size());
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QString uuid = row.value(QStringLiteral("uuid")).toString();
        const auto found = at.constFind(uuid);
        if (found == at.constEnd()) {
            at.insert(uuid, folded.size());
            folded.append(row);
            continue;
        }
        QJsonObject &held = folded[*found];
        for (auto it = row.constBegin(); it != row.constEnd(); ++it)
            held.insert(it.key(), it.value());
    }
    return folded;
}

ShiftTransaction readShiftTransaction(const QString &uuid)
{
    SqlStatement statement(QStringLiteral("SELECT * FROM shift_transaction WHERE uuid = ?"));
    statement.bind(0, uuid);
    ShiftTransaction record;
    if (statement.next())
        record.fromRow(statement.row());
    return record;
}

} // namespace

template <typename T, typename Read>
bool EntitiesUpdater::State::family(const char *op, const QJsonArray &rows, Read read, bool *newItems)
{
    try {
        const QList<QJsonObject> folded = foldRows(rows);
        QList<T> records;
        records.reserve(folded.size());
        // The reads and the write in one write-locked transaction: each row is merged over
        // what is stored when it is written, and the reads do not lock the file one by one.
        SqlTransaction transaction(SqlTransaction::Mode::Immediate);
        for (const QJsonObject &row : folded) {
            const QString uuid = row.value(QStringLiteral("uuid")).toString();
            if (uuid.isEmpty())
                continue;
            const T stored = read(uuid);
            T record;
            if (!stored.uuid.isEmpty()) {
                const qint64 rowTime = updatedAt(row);
                if (rowTime < stored.updated_at)
                    continue;
                if (rowTime > stored.updated_at) {
                    // A later row: its keys win outright, the rest stays as stored.
                    record = stored;
                    record.fromJson(row);
                } else {
                    const QJsonObject storedJson = stored.toJson();
                    const QJsonObject merged = EntitiesUpdater::mergeRow(row, storedJson);
                    if (merged == storedJson)
                        continue; // nothing changes
                    record.fromJson(merged);
                }
            } else {
                record.fromJson(row);
            }
            if (record.uuid.isEmpty())
                continue;
            if constexpr (std::is_same_v<T, ReceiptItem>) {
                if (newItems && record.in_work && (stored.uuid.isEmpty() || !stored.in_work))
                    *newItems = true;
            }
            records.append(std::move(record));
        }
        EntityRepo::insert(records).waitForFinished();
        transaction.commit();
        if (newItems && *newItems)
            env->hasNewReceiptItems.set(true);
        env->notifyTablesChanged<T>();
        return true;
    } catch (const AppException &e) {
        logFailure(op, e);
        return false;
    }
}

bool EntitiesUpdater::State::recipeChanges(const QJsonArray &rows)
{
    try {
        QList<ReceiptItemRecipeChange> records;
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            const QString uuid = row.value(QStringLiteral("uuid")).toString();
            if (uuid.isEmpty())
                continue;
            const QString itemUuid = row.value(QStringLiteral("receipt_item_uuid")).toString();
            const QList<ReceiptItemRecipeChange> live = logic->receiptItem(itemUuid).receiptItemRecipeChanges().result();
            ReceiptItemRecipeChange stored;
            for (const ReceiptItemRecipeChange &change : live) {
                if (change.isValid() && change.uuid == uuid) {
                    stored = change;
                    break;
                }
            }
            ReceiptItemRecipeChange record;
            if (stored.isValid()) {
                const QJsonObject storedJson = stored.toJson();
                const QJsonObject merged = EntitiesUpdater::mergeRow(row, storedJson);
                if (merged == storedJson)
                    continue;
                record.fromJson(merged);
            } else {
                record.fromJson(row);
            }
            if (!record.uuid.isEmpty())
                records.append(record);
        }
        EntityRepo::insert(records).waitForFinished();
        env->notifyTablesChanged<ReceiptItemRecipeChange>();
        return true;
    } catch (const AppException &e) {
        logFailure("updateReceiptItemRecipeChange", e);
        return false;
    }
}

bool EntitiesUpdater::State::shifts(const QJsonArray &rows, Shift *generalAfter)
{
    try {
        QList<Shift> records;
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            const QString uuid = row.value(QStringLiteral("uuid")).toString();
            const QString type = row.value(QStringLiteral("type")).toString();
            const Shift general = logic->shift(QString()).shift().result();
            const Shift local = uuid.isEmpty() ? Shift() : logic->personalShift(uuid).shift().result();
            Shift record;
            if (local.uuid.isEmpty()) {
                record.fromJson(row);
            } else if (local.type != Shift::GENERAL_TYPE) {
                record.fromJson(EntitiesUpdater::mergeRow(row, local.toJson()));
            } else if (!general.uuid.isEmpty() && general.uuid == uuid) {
                record.fromJson(EntitiesUpdater::mergeRow(row, general.toJson()));
            } else if (type == Shift::GENERAL_TYPE && (general.uuid.isEmpty() || !general.isOpened())) {
                record.fromJson(row);
            } else {
                continue;
            }
            if (!record.uuid.isEmpty())
                records.append(record);
        }
        if (records.isEmpty())
            return true;
        // The model installs the list on the main thread and writes the table; the worker
        // waits for both, so the next row of a later batch reads what this one wrote.
        env->shiftModel.insert(records).waitForFinished();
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

QStringList EntitiesUpdater::State::apply(const QJsonObject &batch)
{
    QStringList failed;
    const auto check = [&failed](bool ok, const QString &table) {
        if (!ok)
            failed.append(table);
    };
    // QJsonObject keys come in ascending order already.
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
        const QString &key = it.key();
        const QJsonArray rows = it.value().toArray();
        if (rows.isEmpty())
            continue;
        if (key == Client::staticTableName) {
            check(family<Client>("updateClient", rows, [this](const QString &u) { return logic->client(u).client().result(); }), key);
        } else if (key == Keg::staticTableName) {
            check(family<Keg>("updateKeg", rows, [this](const QString &u) { return logic->keg(u).keg().result(); }), key);
        } else if (key == KegAction::staticTableName) {
            check(family<KegAction>("updateKegAction", rows,
                                    [this](const QString &u) { return logic->kegAction(u).kegAction().result(); }),
                  key);
        } else if (key == Order::staticTableName) {
            check(family<Order>("updateOrder", rows, [this](const QString &u) { return logic->order(u).order().result(); }), key);
            post([key](EntitiesUpdater *u) { Q_EMIT u->updateEnvEntity(key); });
        } else if (key == Receipt::staticTableName) {
            check(family<Receipt>("updateReceipt", rows,
                                  [this](const QString &u) { return logic->receipt(u).receipt().result(); }),
                  key);
        } else if (key == ReceiptItem::staticTableName) {
            bool newItems = false;
            const bool kitchen = env->shortAppName.get() == QLatin1String("kt");
            check(family<ReceiptItem>(
                      "updateReceiptItem", rows, [this](const QString &u) { return logic->receiptItem(u).item().result(); },
                      kitchen ? &newItems : nullptr),
                  key);
        } else if (key == ReceiptItemRecipeChange::staticTableName) {
            check(recipeChanges(rows), key);
        } else if (key == ReceiptItemStatusAt::staticTableName) {
            check(family<ReceiptItemStatusAt>(
                      "updateReceiptItemStatusAt", rows,
                      [this](const QString &u) { return logic->receiptItemStatusAt(u).itemStatusAt().result(); }),
                  key);
        } else if (key == ReceiptPayment::staticTableName) {
            check(family<ReceiptPayment>(
                      "updateReceiptPayment", rows,
                      [this](const QString &u) { return logic->receiptPayment(u).receiptPayment().result(); }),
                  key);
        } else if (key == Shift::staticTableName) {
            const Shift before = env->generalShift.get();
            Shift after = before;
            check(shifts(rows, &after), key);
            if (before.isOpened() != after.isOpened()) {
                if (after.isOpened())
                    post([](EntitiesUpdater *u) { Q_EMIT u->generalShiftOpen(); });
                else
                    post([](EntitiesUpdater *u) { Q_EMIT u->generealShiftClose(); });
            }
            post([key](EntitiesUpdater *u) { Q_EMIT u->updateEnvEntity(key); });
        } else if (key == ShiftTransaction::staticTableName) {
            check(family<ShiftTransaction>("updateShiftTransactions", rows, &readShiftTransaction), key);
        } else {
            Logger::debugInfo(QStringLiteral("[SYNCDB] op=update status=skipped table=") + quotedForLog(key)
                                  + QStringLiteral(" reason=not-synchronised rows=") + QString::number(rows.size()),
                              "entitiesupdater.cpp", "apply", __LINE__, 2);
        }
    }
    post([batch](EntitiesUpdater *u) { Q_EMIT u->needBackSync(batch); });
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
            const QStringList failed = apply(job.batch);
            if (!failed.isEmpty()) {
                const QString message = QCoreApplication::translate("EntitiesUpdater", "Не удалось записать изменения");
                job.promise->setException(TextException(message, failed.join(QLatin1Char(','))));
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
    QMutexLocker locker(&m_state->lock);
    m_state->owner = nullptr;
    m_state->queue.clear(); // their promises cancel as they go
}

void EntitiesUpdater::discardQueued()
{
    QMutexLocker locker(&m_state->lock);
    m_state->queue.clear(); // their promises cancel as they go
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

QFuture<void> EntitiesUpdater::update(const QJsonObject &batch)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    bool start = false;
    {
        QMutexLocker locker(&m_state->lock);
        m_state->queue.push_back({batch, promise});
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
