#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/shared/changebases.h"
#include "services/syncdb/shared/recordrule.h"

#include "appenv.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemstatusat.h"
#include "kktPrintingShared/futurechain.h"
#include "models/syncmodel.h"
#include "repos/envrepo.h"
#include "repos/syncrepo.h"
#include "services/env/configs/syncconfig.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/shared/kitchenrecords.h"
#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/recordmerge.h"
#include "services/syncdb/syncreplyrows.h"
#include "services/syncdb/vtapi.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Tables whose incoming row replaces the local one only when it is not older.
const QSet<QString> &upsertTables()
{
    static const QSet<QString> tables = {
        QStringLiteral("order"),
        QStringLiteral("receipt"),
        QStringLiteral("receipt_item"),
        QStringLiteral("receipt_item_recipe_change"),
        QStringLiteral("receipt_item_status_at"),
    };
    return tables;
}

QString failureText(const char *prefix, const AppException &e)
{
    QString text;
    QDebug(&text).nospace() << prefix << e.message() << " desc=" << logDescription(e);
    return text;
}

bool isRefusal(const AppException &e)
{
    const auto *cloud = dynamic_cast<const VTAPIException *>(&e);
    return cloud && cloud->isRefusal();
}

// The cloud answered that this document can never be taken as it is (a 4xx other than an
// expired token, a time-out or a rate limit): sending it again now would change nothing.
bool isPermanentRefusal(const VTAPIException &e)
{
    const int status = e.httpStatus();
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// Binds one JSON value as SQLite should keep it: no rounding, no splicing.
void bindJson(SqlStatement &statement, int index, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        statement.bind(index, value.toString());
        return;
    case QJsonValue::Bool:
        statement.bind(index, qint64(value.toBool() ? 1 : 0));
        return;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // 2^63 is the first double past the 64-bit range.
        if (std::trunc(number) == number && std::fabs(number) < 9223372036854775808.0) {
            statement.bind(index, value.toInteger());
            return;
        }
        statement.bind(index, number);
        return;
    }
    case QJsonValue::Array:
        statement.bindUtf8(index, QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        return;
    case QJsonValue::Object:
        statement.bindUtf8(index, QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        statement.bindNull(index);
        return;
    }
}

// The `config` rows that are this terminal's own: the point whose data the database holds, the
// database's identity and the time of the last exchange. The cloud's rows never replace them.
QJsonArray withoutOwnConfig(const QJsonArray &rows)
{
    QJsonArray kept;
    for (const QJsonValue &row : rows) {
        const QString key = row.toObject().value(QLatin1String("key")).toString();
        if (key == QLatin1String("domain") || key == QLatin1String("database_id") || key == QLatin1String("last_update")) {
            QString text;
            QDebug(&text).nospace() << "[SYNC] op=download status=skip table=config key=" << key
                                    << " msg=the terminal's own row";
            LOG_WARNING(text);
            continue;
        }
        kept.append(row);
    }
    return kept;
}

void logSkippedRow(const QString &table, const QString &key, const QJsonObject &row, qsizetype index,
                   const DBException &e)
{
    QString text;
    {
        QDebug debug(&text);
        debug.nospace() << "[SYNC] op=updateTable status=skip table=" << table;
        if (key.isEmpty())
            debug << " row=" << index;
        else
            debug << ' ' << key.toLatin1().constData() << '=' << row.value(key).toVariant().toString();
        debug << " constraint=" << e.error().databaseText();
    }
    LOG_WARNING(text);
}

// Waits on the calling thread, serving its event loop (user input excluded), until every
// future has finished or the time is up. True when all have finished.
bool waitServing(const QList<QFuture<void>> &futures, int timeoutMs)
{
    auto allDone = [&futures] {
        for (const QFuture<void> &f : futures) {
            if (!f.isFinished())
                return false;
        }
        return true;
    };
    if (allDone())
        return true;
    if (timeoutMs <= 0)
        return false;
    QEventLoop loop;
    QList<QFutureWatcher<void> *> watchers;
    for (const QFuture<void> &f : futures) {
        auto *watcher = new QFutureWatcher<void>(&loop);
        QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, [&loop, &allDone] {
            if (allDone())
                loop.quit();
        });
        watcher->setFuture(f);
        watchers.append(watcher);
    }
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!allDone())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return allDone();
}

} // namespace

BackSyncDBService::BackSyncDBService(VTAPI *api, AppEnv *env, QObject *parent)
    : ISyncDBService(env, parent)
    , api(api)
    , m_kitchenAskBack(VTAPI::RequestTimeoutMs, AskBack::Until::Answered)
    , m_hollowAskBack(VTAPI::RequestTimeoutMs, AskBack::Until::Whole)
{
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &BackSyncDBService::update);
    connect(&env->isOnline, &PrivateEnvVariable::changed, this, &BackSyncDBService::onlineChanged);
}

BackSyncDBService::~BackSyncDBService()
{
    // The jobs use this object; they must be over before it goes.
    timer.stop();
    m_askBackStop->stop();
    waitForJobs(m_stopWaitMs);
}

const QList<QString> &BackSyncDBService::backSyncTables()
{
    static const QList<QString> tables = {
        QStringLiteral("shift"), QStringLiteral("shift_amount"), QStringLiteral("shift_transaction"),
        QStringLiteral("order"), QStringLiteral("receipt"), QStringLiteral("receipt_item"),
        QStringLiteral("receipt_item_status_at"), QStringLiteral("receipt_item_recipe_change"),
        QStringLiteral("receipt_payment"), QStringLiteral("client"), QStringLiteral("menu"),
        QStringLiteral("keg"), QStringLiteral("keg_action"), QStringLiteral("kkt"), QStringLiteral("kkt_task"),
        QStringLiteral("printer"), QStringLiteral("acquiring"), QStringLiteral("scanner"),
        QStringLiteral("scale"), QStringLiteral("order_screen_app"),
    };
    return tables;
}

const QMap<QString, QString> &BackSyncDBService::syncTables()
{
    static const QMap<QString, QString> tables = [] {
        static const char *const names[] = {
            "acquiring", "barcode", "client", "config", "department", "discount", "discount_step",
            "finance_category", "hall", "keg", "keg_action", "kkt", "kkt_payment_object", "kkt_task",
            "legal_entity", "menu", "menu_category", "nomenclature", "nomenclature_category",
            "nomenclature_packaging", "order", "order_screen_app", "order_status", "payment_type", "printer",
            "promo_image", "receipt", "receipt_fiscal", "receipt_item", "receipt_item_recipe_change",
            // Kitchen times come back too: a terminal that holds a line's status but not its
            // record would lose the time of the line's next step.
            "receipt_item_status_at", "receipt_manual", "receipt_manual_item", "receipt_payment", "recipe",
            "recipe_change", "recipe_change_group", "recipe_change_group_rule", "recipe_change_to",
            "recipe_change_to_size", "recipe_item", "recipe_size", "scale", "scanner", "shift", "shift_amount",
            "shift_transaction", "supplier", "table", "table_booking", "table_booking_to_table", "tap", "user_general",
            "warehouse", "warehouse_remaining", "warehouse_writeoff_reason",
        };
        QMap<QString, QString> map;
        for (const char *name : names)
            map.insert(QString::fromLatin1(name), QString::fromLatin1(name));
        return map;
    }();
    return tables;
}

const QMap<QString, QString> &BackSyncDBService::httpPaths()
{
    static const QMap<QString, QString> paths = {
        {QStringLiteral("orders"), QStringLiteral("/orders")},
        {QStringLiteral("warehouse_writeoff"), QStringLiteral("/warehouse/writeoffs")},
        {QStringLiteral("warehouse_invoice"), QStringLiteral("/warehouse/invoices")},
        {QStringLiteral("warehouse_inventory"), QStringLiteral("/warehouse/inventories")},
    };
    return paths;
}

bool BackSyncDBService::isConnect() const
{
    return env->isOnline.get();
}

bool BackSyncDBService::isFirstSyncPending() const
{
    QMutexLocker locker(&m_lock);
    return firstSync;
}

bool BackSyncDBService::isStarted() const
{
    QMutexLocker locker(&m_lock);
    return m_started;
}

int BackSyncDBService::syncErrors() const
{
    QMutexLocker locker(&m_lock);
    return syncErrorCount;
}

int BackSyncDBService::httpErrors() const
{
    QMutexLocker locker(&m_lock);
    return httpErrorCount;
}

std::shared_ptr<const AppException> BackSyncDBService::lastExchangeFailure() const
{
    QMutexLocker locker(&m_lock);
    return m_lastExchangeFailure;
}

void BackSyncDBService::setStopWaitMs(int ms)
{
    m_stopWaitMs = ms;
}

QFuture<void> BackSyncDBService::askBack() const
{
    QMutexLocker locker(&m_lock);
    return m_askBackFuture;
}

void BackSyncDBService::setAskBackBudgetMs(int ms)
{
    QMutexLocker locker(&m_lock);
    m_kitchenAskBack.setFirstBudgetMs(ms);
    m_hollowAskBack.setFirstBudgetMs(ms);
}

int BackSyncDBService::periodMs() const
{
    return qMax(MinPeriodMs, env->syncConfig.get().http_sync_ms);
}

bool BackSyncDBService::takeFirstSync()
{
    QMutexLocker locker(&m_lock);
    const bool pending = firstSync;
    firstSync = false;
    return pending;
}

// ---- scheduling ---------------------------------------------------------------------------

void BackSyncDBService::run()
{
    m_askBackStop->resume();
    {
        QMutexLocker locker(&m_lock);
        m_started = true;
        if (m_firstSyncAgain) {
            m_firstSyncAgain = false;
            firstSync = true;
        }
    }
    if (!env->isOnline.get()) {
        timer.stop();
        if (takeFirstSync())
            emit firstSyncFinished();
        emit syncFinished();
        return;
    }
    if (timer.isActive())
        return;
    terminalSync(syncEnabled);
    httpSync(syncEnabled);
    timer.start(periodMs());
}

void BackSyncDBService::stop()
{
    {
        QMutexLocker locker(&m_lock);
        // Armed by the next run(), not now: a job that ends after this (past the bound) must
        // not announce a first synchronisation, which would start the services of a point that
        // is signed out.
        firstSync = false;
        m_firstSyncAgain = true;
    }
    end();
}

void BackSyncDBService::pause()
{
    end();
}

void BackSyncDBService::end()
{
    {
        QMutexLocker locker(&m_lock);
        m_started = false;
    }
    timer.stop();
    // The asking back may wait long for its answer or read a large one: it ends at once.
    m_askBackStop->stop();
    waitForJobs(m_stopWaitMs);
}

void BackSyncDBService::onlineChanged()
{
    // Only a running cycle follows the online state; a stopped one waits for the next sign-in.
    if (isStarted())
        run();
}

void BackSyncDBService::update()
{
    terminalSync(syncEnabled);
    httpSync(syncEnabled);
}

QList<QFuture<void>> BackSyncDBService::pendingWrites()
{
    QMutexLocker locker(&m_lock);
    m_writes.removeIf([](const QFuture<void> &write) { return write.isFinished(); });
    return m_writes;
}

bool BackSyncDBService::waitForJobs(int timeoutMs)
{
    QList<QFuture<void>> jobs = pendingWrites();
    {
        QMutexLocker locker(&m_lock);
        jobs += {terminalSyncFuture, httpSyncFuture, m_askBackFuture};
    }
    QElapsedTimer clock;
    clock.start();
    if (waitServing(jobs, timeoutMs))
        return true;
    // Past the bound: abandon the cloud requests so the jobs end with their rows unsent.
    LOG_WARNING(QStringLiteral("[SYNC] op=stop status=error msg=the sync jobs did not finish in time; their requests are cancelled"));
    AsyncHttpReply::failPending();
    return waitServing(jobs, qMax(5000, timeoutMs - int(clock.elapsed())));
}

QFuture<void> BackSyncDBService::manualSync(Reach reach)
{
    const bool evenOffline = reach == Reach::EvenOffline;
    if (!evenOffline && !env->isOnline.get())
        return QtFuture::makeReadyFuture();
    timer.stop();
    QElapsedTimer clock;
    clock.start();
    const auto left = [this, &clock] { return m_stopWaitMs - int(clock.elapsed()); };
    // Rows other terminals sent, answered already, may still be on their way into the journal.
    bool done = waitServing(pendingWrites(), left());
    // An exchange sends one batch; an exchange already running read its batch before now.
    bool again = done;
    while (again) {
        bool joined = false;
        {
            QMutexLocker locker(&m_lock);
            joined = !terminalSyncFuture.isFinished();
        }
        // Before a quit or a removal only the journal matters: no asking back.
        const QFuture<void> exchange = startExchange(syncEnabled, evenOffline, Asking::No);
        done = waitServing({exchange}, left());
        QMutexLocker locker(&m_lock);
        // A joined exchange is followed by one of this call's own whatever its end: it may
        // have read its batch before now, or stopped short because the point counted itself
        // offline.
        again = done && left() > 0 && (joined || (m_lastExchangeOk && m_lastBatchFull));
    }
    if (done) {
        const QFuture<void> replay = httpSync(syncEnabled);
        done = waitServing({replay}, left());
    }
    if (!done)
        waitForJobs(0);
    if (env->isOnline.get())
        timer.start(periodMs());
    return QtFuture::makeReadyFuture();
}

QFuture<void> BackSyncDBService::forciblySync()
{
    return gated(terminalSync(true)).then([this] { httpSync(true).waitForFinished(); });
}

// ---- the exchange -------------------------------------------------------------------------

QFuture<void> BackSyncDBService::terminalSync(bool force)
{
    return startExchange(force, false, Asking::WhenDue);
}

QFuture<void> BackSyncDBService::startExchange(bool force, bool evenOffline, Asking asking)
{
    QMutexLocker locker(&m_lock);
    if (!terminalSyncFuture.isFinished())
        return terminalSyncFuture;
    terminalSyncFuture = QtConcurrent::run([this, force, evenOffline, asking] {
        try {
            exchange(force, evenOffline, asking);
        } catch (const AppException &e) {
            exchangeFailed(e);
        } catch (const std::exception &e) {
            exchangeFailed(TextException(QString::fromUtf8(e.what()), QString()));
        }
    });
    return terminalSyncFuture;
}

BackSyncDBService::TableInfo BackSyncDBService::tableInfo(const QString &table) const
{
    TableInfo info;
    info.columns = tableColumnNames(table);
    if (info.columns.isEmpty())
        return info;
    // The record key: a one-column unique key, "uuid" before "id".
    QSet<QString> keys;
    SqlStatement pk(QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE pk = 1"));
    pk.bind(0, table);
    QStringList pkColumns;
    while (pk.next())
        pkColumns.append(pk.row().text(0));
    if (pkColumns.size() == 1)
        keys.insert(pkColumns.first());
    SqlStatement unique(QStringLiteral(
        "SELECT (SELECT name FROM pragma_index_info(il.name)) FROM pragma_index_list(?) il "
        "WHERE il.\"unique\" = 1 AND (SELECT count(*) FROM pragma_index_info(il.name)) = 1"));
    unique.bind(0, table);
    while (unique.next())
        keys.insert(unique.row().text(0));
    if (keys.contains(QStringLiteral("uuid")))
        info.key = QStringLiteral("uuid");
    else if (keys.contains(QStringLiteral("id")))
        info.key = QStringLiteral("id");
    return info;
}

void BackSyncDBService::exchange(bool force, bool evenOffline, Asking asking)
{
    {
        QMutexLocker locker(&m_lock);
        m_lastExchangeOk = false;
        m_lastBatchFull = false;
        m_lastExchangeFailure.reset();
    }
    const SyncConfig config = env->syncConfig.get();
    if (!config.enabled)
        return;

    QList<Sync> batch;
    if (force)
        batch = env->syncModel->unsyncEnities(config.rows_to_sent).result();
    QJsonArray upload;
    QList<QString> uuids;
    uuids.reserve(batch.size());
    for (const Sync &row : batch) {
        QJsonObject fields = row.body;
        fields.insert(QStringLiteral("updated_by"), row.updated_by);
        upload.append(QJsonObject{{QStringLiteral("table"), row.name}, {QStringLiteral("fields"), fields}});
        uuids.append(row.uuid);
    }

    if (!evenOffline && !env->isOnline.get()) {
        if (takeFirstSync())
            emit firstSyncFinished();
        emit syncFinished();
        throw AppException();
    }

    const qint64 after = env->lastUpdate.get() - qint64(config.http_sync_ms / 1000);
    const QJsonObject reply = api->requestSyncDB(upload, after, syncTables().keys()).result();

    // The whole reply is checked before anything is written.
    const QJsonValue timestampValue = reply.value(QStringLiteral("timestamp"));
    qint64 timestamp = 0;
    if (timestampValue.isDouble()) {
        const double number = timestampValue.toDouble();
        if (std::trunc(number) == number && std::fabs(number) < 9223372036854775808.0)
            timestamp = timestampValue.toInteger();
    }
    const QList<Download> pending = downloads(reply);
    // Asked from the beginning, the cloud hands every row, the kitchen times of every line too.
    const bool fromTheBeginning = after <= 0;

    // Tables, "last_update" and the batch marked sent: all of it or none of it.
    QStringList written;
    {
        SqlTransaction transaction(SqlTransaction::Mode::Immediate);
        const auto lines = std::find_if(pending.cbegin(), pending.cend(),
                                        [](const Download &table) { return table.table == ReceiptItem::staticTableName; });
        const KitchenRecords::ReadySteps ready(lines == pending.cend() ? QJsonArray() : lines->rows);
        for (const Download &table : pending) {
            emit tableSyncing(table.table);
            writeRows(table.table, table.info, table.rows);
            written.append(table.table);
        }
        ready.complete(env->syncModel);
        if (timestamp != 0)
            ENVRepo::insertENV(QStringLiteral("last_update"), timestamp);
        if (fromTheBeginning)
            ENVRepo::insertENV(KitchenTimesHeldKey, 1);
        env->syncModel->synced(uuids).waitForFinished();
        transaction.commit();
    }

    if (timestamp != 0) {
        env->lastUpdate.set(timestamp);
    }
    for (const QString &table : written)
        emit tableSynced(table);
    if (timestamp != 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (std::llabs(now - timestamp) > 300) {
            emit error(tr("Неправильно установлено время!"),
                       tr("Действительное время: %1. На устройстве: %2")
                           .arg(QDateTime::fromSecsSinceEpoch(timestamp).toString(Qt::TextDate),
                                QDateTime::fromSecsSinceEpoch(now).toString(Qt::TextDate)));
        }
    }
    LOG_DEBUG(QStringLiteral("[SYNC] op=sent status=ok"));

    emit syncFinished();
    {
        QMutexLocker locker(&m_lock);
        syncErrorCount = 0;
        m_lastExchangeOk = true;
        m_lastBatchFull = force && batch.size() >= config.rows_to_sent;
    }
    if (takeFirstSync())
        emit firstSyncFinished();
    emit timeout(env->syncConfig.get().http_sync_ms);

    // Last, so that it holds up nothing of the exchange, and after the download, so that the
    // lines and records it just brought count as held. A failure leaves what is missing as it
    // was: a later exchange starts it again.
    if (asking == Asking::WhenDue && !fromTheBeginning) {
        try {
            startAskBack();
        } catch (const AppException &e) {
            LOG_WARNING(failureText("[SYNC] op=askBack status=error msg=", e));
        } catch (const std::exception &e) {
            LOG_WARNING(failureText("[SYNC] op=askBack status=error msg=",
                                    TextException(QString::fromUtf8(e.what()), QString())));
        }
    }
}

QList<BackSyncDBService::Download> BackSyncDBService::downloads(const QJsonObject &reply, const QString &only) const
{
    const QJsonValue tablesValue = reply.value(QStringLiteral("tables"));
    if (!tablesValue.isUndefined() && !tablesValue.isObject())
        rejectReply(QStringLiteral("\"tables\" is not an object"));
    const QJsonObject tables = tablesValue.toObject();

    QList<Download> pending;
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        const QString local = syncTables().value(it.key());
        if (local.isEmpty()) {
            QString text;
            QDebug(&text).nospace() << "[SYNC] op=download status=skip msg=unknown table " << it.key();
            LOG_DEBUG(text);
            continue;
        }
        if (!only.isEmpty() && local != only)
            continue;
        if (!it.value().isArray())
            rejectReply(QStringLiteral("table %1 is not an array").arg(local));
        const QJsonArray rows = local == QLatin1String("config") ? withoutOwnConfig(it.value().toArray())
                                                                 : it.value().toArray();
        if (rows.isEmpty())
            continue;
        Download table{local, rows, tableInfo(local)};
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!rows.at(i).isObject())
                rejectReply(QStringLiteral("table %1 row %2 is not an object").arg(local).arg(i));
            if (!table.info.key.isEmpty()) {
                const QJsonValue key = rows.at(i).toObject().value(table.info.key);
                if (key.isNull() || key.isUndefined())
                    rejectReply(QStringLiteral("table %1 row %2 has no %3").arg(local).arg(i).arg(table.info.key));
            }
        }
        pending.append(std::move(table));
    }
    // Bookings before orders: a booking's order, which rightly has no number or shift yet, is
    // known as such when its row is written.
    std::stable_partition(pending.begin(), pending.end(),
                          [](const Download &table) { return table.table == QLatin1String("table_booking"); });
    return pending;
}

namespace {

const QLatin1String kKitchenKey("receipt_item_status_at");

// One key per remembered record, "table\nuuid".
QSet<QString> keysOf(const QHash<QString, QHash<QString, qint64>> &hollow)
{
    QSet<QString> keys;
    for (auto table = hollow.cbegin(); table != hollow.cend(); ++table) {
        for (auto record = table->cbegin(); record != table->cend(); ++record)
            keys.insert(table.key() + QLatin1Char('\n') + record.key());
    }
    return keys;
}

} // namespace

void BackSyncDBService::startAskBack()
{
    // What is missing now, read here, on the exchange's thread: a cheap read of the config and
    // the remembered records.
    QSet<QString> kitchen;
    if (ENVRepo::selectENV(KitchenTimesHeldKey).isEmpty())
        kitchen.insert(kKitchenKey);
    Hollow hollow = PartialRecords::remembered(syncTables().values());
    QMutexLocker locker(&m_lock);
    if (!m_askBackFuture.isFinished() || m_askBackStop->isStopped())
        return;
    const bool kitchenDue = m_kitchenAskBack.isDue(kitchen);
    if (!m_hollowAskBack.isDue(keysOf(hollow)))
        hollow.clear();
    if (!kitchenDue && hollow.isEmpty())
        return;
    m_askBackFuture = QtConcurrent::run([this, kitchenDue, hollow] { runAskBack(kitchenDue, hollow); });
}

void BackSyncDBService::runAskBack(bool kitchen, const Hollow &hollow)
{
    if (kitchen) {
        askBackOnce(m_kitchenAskBack, kKitchenKey, {kKitchenKey}, [this](int budgetMs) {
            askBackKitchenTimes(budgetMs);
            return QSet<QString>();
        });
    }
    if (hollow.isEmpty() || m_askBackStop->isStopped())
        return;
    QStringList tables = hollow.keys();
    std::sort(tables.begin(), tables.end());
    askBackOnce(m_hollowAskBack, tables.join(QLatin1Char(',')), keysOf(hollow),
                [this, &hollow](int budgetMs) { return askBackHollowRecords(budgetMs, hollow); });
}

void BackSyncDBService::askBackOnce(AskBack &kind, const QString &tables, const QSet<QString> &asked,
                                    const std::function<QSet<QString>(int budgetMs)> &work)
{
    int budgetMs = 0;
    {
        QMutexLocker locker(&m_lock);
        budgetMs = kind.budgetMs();
    }
    QElapsedTimer clock;
    clock.start();
    bool cut = false;
    QString failure;
    const QString prefix = QStringLiteral("[SYNC] op=askBack table=%1 status=").arg(tables);
    try {
        const QSet<QString> left = work(budgetMs);
        QMutexLocker locker(&m_lock);
        kind.answered(left);
        return;
    } catch (const AppException &e) {
        if (m_askBackStop->isStopped()) {
            LOG_INFO(prefix + QStringLiteral("stopped"));
            return;
        }
        const auto *network = dynamic_cast<const NetworkException *>(&e);
        cut = network && network->errorCode() == QNetworkReply::TimeoutError;
        failure = failureText(qPrintable(prefix + QStringLiteral("error msg=")), e);
    } catch (const std::exception &e) {
        failure = failureText(qPrintable(prefix + QStringLiteral("error msg=")),
                              TextException(QString::fromUtf8(e.what()), QString()));
    }
    int nextBudgetMs = 0;
    {
        QMutexLocker locker(&m_lock);
        kind.failed(cut, clock.elapsed(), asked);
        nextBudgetMs = kind.budgetMs();
    }
    LOG_WARNING(failure + QStringLiteral(" budget_ms=%1 next_budget_ms=%2").arg(budgetMs).arg(nextBudgetMs));
}

BackSyncDBService::AskedBack BackSyncDBService::askBackRows(
    const QStringList &tables, qint64 after, int budgetMs,
    const std::function<QJsonArray(const QString &table, const QList<QJsonObject> &rows)> &keep)
{
    // The answer stays as it came (gzip, as a rule); its rows are read a chunk at a time, twice:
    // the whole answer is checked before anything is written.
    AskedBack asked;
    // A stop ends the request too: its connection closes and nothing of its answer is read.
    const auto cancel = std::make_shared<HttpCancel>();
    const QByteArray body =
        m_askBackStop->await(api->requestSyncDBBody(QJsonArray(), after, tables, budgetMs, cancel), cancel);
    asked.bytes = body.size();
    const std::function<bool()> stopped = [stop = m_askBackStop] { return stop->isStopped(); };
    constexpr int kChunkRows = 500;
    QHash<QString, TableInfo> infos;
    for (const QString &table : tables) {
        const TableInfo info = tableInfo(table);
        infos.insert(table, info);
        SyncReplyRows reader(body, table, stopped);
        qint64 read = 0;
        for (QList<QJsonObject> rows = reader.next(kChunkRows); !rows.isEmpty(); rows = reader.next(kChunkRows)) {
            if (!info.key.isEmpty()) {
                for (qsizetype i = 0; i < rows.size(); ++i) {
                    const QJsonValue key = rows.at(i).value(info.key);
                    if (key.isNull() || key.isUndefined())
                        rejectReply(QStringLiteral("table %1 row %2 has no %3").arg(table).arg(read + i).arg(info.key));
                }
            }
            read += rows.size();
        }
        asked.rows += read;
    }

    // A chunk's rows are written in a transaction of their own, so the exchanges meanwhile never
    // wait long for the database.
    for (const QString &table : tables) {
        const TableInfo &info = infos[table];
        qint64 kept = 0;
        SyncReplyRows reader(body, table, stopped);
        for (QList<QJsonObject> rows = reader.next(kChunkRows); !rows.isEmpty(); rows = reader.next(kChunkRows)) {
            m_askBackStop->check();
            SqlTransaction transaction(SqlTransaction::Mode::Immediate);
            const QJsonArray keptRows = keep(table, rows);
            if (keptRows.isEmpty())
                continue;
            if (kept == 0)
                emit tableSyncing(table);
            // Lines made ready by these rows take their ready time, as in the exchange.
            const KitchenRecords::ReadySteps ready(table == ReceiptItem::staticTableName ? keptRows : QJsonArray());
            writeRows(table, info, keptRows);
            ready.complete(env->syncModel);
            transaction.commit();
            kept += keptRows.size();
        }
        if (kept > 0)
            emit tableSynced(table);
        asked.kept += kept;
    }
    return asked;
}

// Records that reached the cloud before a database asked for their table (versions before
// this one did not) lie outside every later exchange's period for good. Without them a line's
// ready step here would start a second record of the line beside the one that holds its start.
void BackSyncDBService::askBackKitchenTimes(int budgetMs)
{
    const QString table = ReceiptItemStatusAt::staticTableName;
    const std::optional<qint64> after = AskBack::kitchenPeriodStart();
    if (!after) {
        ENVRepo::insertENV(KitchenTimesHeldKey, 1);
        LOG_INFO(QStringLiteral("[SYNC] op=askBack table=%1 status=ok msg=no line held").arg(table));
        return;
    }
    // Only the lines this database holds: the point's history must not bring back records of
    // lines it no longer keeps.
    const AskedBack asked = askBackRows({table}, *after, budgetMs, [](const QString &, const QList<QJsonObject> &rows) {
        QJsonArray lines;
        for (const QJsonObject &row : rows) {
            const QJsonValue line = row.value(QStringLiteral("receipt_item_uuid"));
            if (line.isString())
                lines.append(line);
        }
        QJsonArray kept;
        if (lines.isEmpty())
            return kept;
        QSet<QString> held;
        SqlStatement select(QStringLiteral("SELECT uuid FROM receipt_item WHERE uuid IN (SELECT value FROM json_each(?))"));
        select.bindUtf8(0, QJsonDocument(lines).toJson(QJsonDocument::Compact));
        while (select.next())
            held.insert(select.row().text(0));
        for (const QJsonObject &row : rows) {
            if (held.contains(row.value(QStringLiteral("receipt_item_uuid")).toString()))
                kept.append(row);
        }
        return kept;
    });
    ENVRepo::insertENV(KitchenTimesHeldKey, 1);
    LOG_INFO(QStringLiteral("[SYNC] op=askBack table=%1 status=ok after=%2 rows=%3 kept=%4 bytes=%5")
                 .arg(table)
                 .arg(*after)
                 .arg(asked.rows)
                 .arg(asked.kept)
                 .arg(asked.bytes));
}

// A record this terminal holds hollow whose last change in the cloud was this terminal's own
// upload (of a peer's change, say) is never handed back by an exchange: the cloud leaves the
// asker's own writes out. Its rows are asked back and written through the one write path of
// the cloud's rows, whose merge fills what the record lacks and keeps this terminal's later
// changes.
QSet<QString> BackSyncDBService::askBackHollowRecords(int budgetMs, const Hollow &hollow)
{
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const QHash<QString, qint64> &records : hollow) {
        for (const qint64 time : records)
            earliest = std::min(earliest, time);
    }
    const qint64 after = AskBack::hollowPeriodStart(earliest, QDateTime::currentSecsSinceEpoch());
    QStringList tables = hollow.keys();
    std::sort(tables.begin(), tables.end());
    const AskedBack asked =
        askBackRows(tables, after, budgetMs, [&hollow](const QString &table, const QList<QJsonObject> &rows) {
            QJsonArray kept;
            const auto records = hollow.constFind(table);
            if (records == hollow.cend())
                return kept;
            for (const QJsonObject &row : rows) {
                if (records->contains(row.value(QStringLiteral("uuid")).toString()))
                    kept.append(row);
            }
            return kept;
        });

    const QSet<QString> left = keysOf(PartialRecords::remembered(tables)).intersect(keysOf(hollow));
    LOG_INFO(QStringLiteral("[SYNC] op=askBack table=%1 status=ok after=%2 rows=%3 kept=%4 bytes=%5 left=%6")
                 .arg(tables.join(QLatin1Char(',')))
                 .arg(after)
                 .arg(asked.rows)
                 .arg(asked.kept)
                 .arg(asked.bytes)
                 .arg(left.size()));
    return left;
}

void BackSyncDBService::rejectReply(const QString &reason)
{
    LOG_WARNING(QStringLiteral("[SYNC] op=download status=error msg=malformed reply: ") + reason);
    throw NetworkException(NetworkException::ReplyParseError, 1, QJsonObject());
}

void BackSyncDBService::exchangeFailed(const AppException &e)
{
    LOG_WARNING(failureText("[SYNC][HTTP] op=sent status=error msg=", e));
    {
        QMutexLocker locker(&m_lock);
        m_lastExchangeFailure.reset(e.clone());
    }
    bool notify = true;
    if (!isRefusal(e)) {
        QMutexLocker locker(&m_lock);
        ++syncErrorCount;
        notify = syncErrorCount > 4 || firstSync;
        if (notify)
            syncErrorCount = 0;
    }
    if (!notify)
        return;
    emit push(PushType::UploadFailure,
              tr("Не удалось синхронизировать данные: %1 \n %2").arg(e.message(), e.description()), false);
    emit syncError(e.message());
}

void BackSyncDBService::updateTable(QString table, const QJsonArray &rows)
{
    if (rows.isEmpty())
        return;
    TableInfo info;
    info.columns = tableColumnNames(table);
    writeRows(table, info, rows);
}

namespace {

// A cloud row that carries no versions (a cloud that keeps none) of the second of `standing`, the
// record as this terminal holds it, where the two differ: the row of what the terminal holds goes
// to `differing`. Such a cloud takes a row of its second over its own, so it ends on the record
// every terminal ends on, a change that reached it after a later one included.
void noteDiffering(const QString &table, const QJsonObject &row, const QJsonObject &standing, QList<Sync> *differing)
{
    if (standing.isEmpty() || row.value(QLatin1String(RecordRule::kChangesKey)).isObject()
        || row.value(QLatin1String(RecordHistory::kSecondsKey)).isArray())
        return;
    const qint64 time = PartialRecords::timeOf(standing.value(QStringLiteral("updated_at")));
    if (time <= 0 || time != PartialRecords::timeOf(row.value(QStringLiteral("updated_at"))))
        return;
    QJsonObject body;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("uuid") || key == QLatin1String("updated_at") || key == QLatin1String("updated_by"))
            continue;
        const auto held = standing.constFind(key);
        if (held != standing.constEnd() && !RecordMerge::sameValue(*it, *held))
            body.insert(key, *held);
    }
    if (body.isEmpty())
        return;
    const QString uuid = standing.value(QStringLiteral("uuid")).toString();
    body.insert(QStringLiteral("uuid"), uuid);
    body.insert(QStringLiteral("updated_at"), time);
    Sync sync;
    sync.uuid = SyncRepo::newUuid();
    sync.entity_uuid = uuid;
    sync.name = table;
    sync.body = body;
    sync.updated_at = time;
    differing->append(sync);
}

} // namespace

void BackSyncDBService::writeRows(const QString &table, const TableInfo &info, const QJsonArray &given)
{
    if (given.isEmpty() || info.columns.isEmpty())
        return;
    const QList<QString> &columns = info.columns;
    QStringList quoted;
    quoted.reserve(columns.size());
    for (const QString &column : columns)
        quoted.append(SqlStatement::quotedName(column));
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                               .arg(SqlStatement::quotedName(table), quoted.join(QLatin1Char(',')),
                                    sqlPlaceholder(int(columns.size()), 1));
    const bool upsert = upsertTables().contains(table) && columns.contains(QStringLiteral("uuid"))
        && columns.contains(QStringLiteral("updated_at"));

    try {
        SqlTransaction transaction;
        const QJsonArray rows = table == ReceiptItemStatusAt::staticTableName ? KitchenRecords::withRealTimes(given) : given;
        // The row to write is decided by the terminals' one rule (RecordMerge): a row of a stored
        // record becomes the whole record as it should stand; a new record's row sets the columns
        // it carries, the others keep their defaults. A row of another table that lacks columns
        // updates the ones it carries of a stored record: a field a row lacks keeps its value.
        // One prepared statement for each set of carried columns.
        QHash<QByteArray, std::shared_ptr<SqlStatement>> statements;
        const auto statementFor = [&](const QByteArray &carried) -> SqlStatement & {
            const bool lacks = !upsert && !info.key.isEmpty() && carried.contains('0');
            std::shared_ptr<SqlStatement> &statement = statements[upsert || lacks ? carried : QByteArray()];
            if (!statement) {
                QString sql = insert;
                if (upsert) {
                    QList<QString> set;
                    for (qsizetype c = 0; c < columns.size(); ++c) {
                        if (carried.at(c) == '1')
                            set.append(columns.at(c));
                    }
                    sql += QStringLiteral(" ON CONFLICT(uuid) DO UPDATE SET %1").arg(conflictPlaceholder(set));
                } else if (lacks) {
                    QStringList set;
                    for (qsizetype c = 0; c < columns.size(); ++c) {
                        if (carried.at(c) == '1' && columns.at(c) != info.key)
                            set.append(QStringLiteral("%1 = excluded.%1").arg(SqlStatement::quotedName(columns.at(c))));
                    }
                    sql += QStringLiteral(" ON CONFLICT(%1) DO ").arg(SqlStatement::quotedName(info.key))
                        + (set.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + set.join(QStringLiteral(", ")));
                }
                statement = std::make_shared<SqlStatement>(sql);
            }
            return *statement;
        };
        // The notes of the records' versions go several to a statement, before the commit.
        ChangeBases::Batch notes;
        // A record first written hollow is completed by its row here, whatever the row's time,
        // without losing what later changes set.
        PartialRecords partial(table, columns);
        RecordMerge merge(table, partial, RecordMerge::Source::Cloud);
        const bool keyed = columns.contains(QStringLiteral("uuid"));
        // Records this terminal holds otherwise than a cloud that keeps no versions does, in the
        // row's second: what it holds goes back to the cloud, which takes a row of its second.
        QList<Sync> differing;
        QList<QJsonValue> values(columns.size());
        QByteArray carried(columns.size(), '0');
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject incoming = rows.at(i).toObject();
            bool isNew = false;
            const std::optional<QJsonObject> written = keyed ? merge.toWrite(incoming, upsert, &isNew) : incoming;
            if (upsert)
                noteDiffering(table, incoming, merge.standing(), &differing);
            if (!written)
                continue;
            const QJsonObject &row = *written;
            for (qsizetype c = 0; c < columns.size(); ++c) {
                values[c] = row.value(columns.at(c));
                carried[c] = values.at(c).isUndefined() ? '0' : '1';
            }
            SqlStatement &statement = statementFor(carried);
            try {
                for (int c = 0; c < columns.size(); ++c)
                    bindJson(statement, c, values.at(c));
                statement.exec();
                statement.reset();
                if (isNew)
                    merge.createdWhole(incoming.value(QStringLiteral("uuid")).toString(), incoming);
            } catch (const DBException &e) {
                statement.reset();
                // A refused row is undone by SQLite alone, its triggers' work included, and the
                // rest of the download still applies. A trigger that rolled the whole transaction
                // back leaves nothing to go on with.
                if (!e.isConstraint() || sqlite3_get_autocommit(statement.connectionHandle()))
                    throw;
                logSkippedRow(table, info.key, row, i, e);
            }
        }
        if (table == ReceiptItemStatusAt::staticTableName)
            KitchenRecords::foldLinesOf(rows, env->syncModel);
        if (!differing.isEmpty())
            env->syncModel->insertOwn(differing).waitForFinished();
        partial.save();
        notes.flush();
        transaction.commit();
    } catch (const AppException &e) {
        LOG_CRITICAL(failureText("[SYNC] op=updateTable status=error msg=", e));
        throw AppException();
    }
}

QList<QString> BackSyncDBService::tableColumnNames(const QString &table) const
{
    QSqlQuery query(ThreadStorage::instance()->database());
    query.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    query.addBindValue(table);
    if (!query.exec())
        throw DBException(query.lastError());
    QList<QString> names;
    while (query.next())
        names.append(query.value(0).toString());
    return names;
}

QString BackSyncDBService::sqlPlaceholder(int columns, int rows) const
{
    QString text;
    for (int r = 0; r < rows; ++r) {
        text += QLatin1Char('(');
        for (int c = 0; c < columns; ++c)
            text += QLatin1String("?,");
        if (columns > 0)
            text.chop(1);
        text += QLatin1String("),");
    }
    text.chop(1);
    return text;
}

QString BackSyncDBService::conflictPlaceholder(const QList<QString> &columns) const
{
    QStringList parts;
    for (const QString &column : columns) {
        if (column == QLatin1String("updated_at"))
            continue;
        parts.append(QStringLiteral("%1 = excluded.%1").arg(SqlStatement::quotedName(column)));
    }
    parts.append(QStringLiteral("\"updated_at\" = excluded.\"updated_at\""));
    return parts.join(QLatin1String(", "));
}

QList<Sync> BackSyncDBService::mergeSyncs(const QList<Sync> &rows) const
{
    QList<Sync> merged;
    QHash<QString, qsizetype> at;
    for (const Sync &row : rows) {
        const auto found = at.constFind(row.entity_uuid);
        if (found == at.cend()) {
            at.insert(row.entity_uuid, merged.size());
            merged.append(row);
            continue;
        }
        QJsonObject &body = merged[found.value()].body;
        // Two versions of one second that tie go as two rows, in turn.
        if (!RecordRule::foldsInto(body, row.body)) {
            at.insert(row.entity_uuid, merged.size());
            merged.append(row);
            continue;
        }
        for (auto it = row.body.begin(); it != row.body.end(); ++it)
            body.insert(it.key(), it.value());
        // A change's version goes with its time.
        if (!row.body.contains(QLatin1String(RecordRule::kChangesKey)))
            body.remove(QLatin1String(RecordRule::kChangesKey));
    }
    return merged;
}

// ---- the REST replay ----------------------------------------------------------------------

QFuture<void> BackSyncDBService::httpSync(bool force)
{
    QMutexLocker locker(&m_lock);
    if (!httpSyncFuture.isFinished())
        return httpSyncFuture;
    httpSyncFuture = QtConcurrent::run([this, force] {
        try {
            replay(force);
        } catch (const AppException &e) {
            replayFailed(e);
        } catch (const std::exception &e) {
            replayFailed(TextException(QString::fromUtf8(e.what()), QString()));
        }
    });
    return httpSyncFuture;
}

bool BackSyncDBService::replayTarget(const QString &table, QJsonObject *document, QString *operation,
                                     QString *target, const QString &keyMember)
{
    *operation = document->value(QStringLiteral("type_operation")).toString();
    document->remove(QStringLiteral("type_operation"));
    const auto path = httpPaths().constFind(table);
    if (path == httpPaths().cend())
        return false;
    if (*operation != QLatin1String("post") && *operation != QLatin1String("patch")
        && *operation != QLatin1String("delete"))
        return false;
    *target = path.value();
    if (*operation != QLatin1String("post")) {
        if (!document->contains(keyMember))
            document->insert(keyMember, QJsonValue::Null);
        QString key;
        if (keyMember == QLatin1String("id")) {
            const QJsonValue id = document->value(QStringLiteral("id"));
            const double number = id.toDouble();
            const bool whole = id.isDouble() && std::trunc(number) == number && number >= -2147483648.0
                && number <= 2147483647.0;
            key = QString::number(whole ? qint64(number) : 0);
        } else {
            key = document->value(keyMember).toString();
        }
        *target = VTAPI::resourcePath(path.value(), key);
    }
    return true;
}

QFuture<QJsonObject> BackSyncDBService::sendDocument(VTAPI *api, const QString &operation,
                                                     const QJsonObject &document, const QString &target)
{
    if (operation == QLatin1String("post"))
        return api->requestCreate(document, target);
    if (operation == QLatin1String("patch"))
        return api->requestPatch(document, target);
    return api->requestDelete(target);
}

void BackSyncDBService::replay(bool force)
{
    const SyncConfig config = env->syncConfig.get();
    if (!config.enabled)
        return;

    QList<Sync> batch;
    if (force) {
        QSet<QString> skipped;
        QSet<QString> refused;
        {
            QMutexLocker locker(&m_lock);
            skipped = m_unsendable;
            refused = m_refused;
        }
        // Rows that can never be sent stay out of the batch without taking its places; rows the
        // cloud refused are tried again without taking them either, so they cannot crowd out
        // the documents behind them.
        const int limit = config.rows_to_sent + int(skipped.size()) + int(refused.size());
        const QList<Sync> unsent = env->syncModel->unsyncHttpEntities(limit).result();
        int fresh = 0;
        for (const Sync &row : unsent) {
            if (skipped.contains(row.uuid))
                continue;
            if (refused.contains(row.uuid)) {
                batch.append(row);
                continue;
            }
            if (fresh >= config.rows_to_sent)
                continue;
            batch.append(row);
            ++fresh;
        }
    }

    // Grouped by journal table, each table's rows in journal order; tables in key order.
    QMap<QString, QList<Sync>> groups;
    for (const Sync &row : batch)
        groups[row.name].append(row);

    int sent = 0;
    std::unique_ptr<VTAPIException> firstRefusal;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        for (const Sync &row : group.value()) {
            QJsonObject document = row.body;
            QString operation;
            QString target;
            if (!replayTarget(row.name, &document, &operation, &target, QStringLiteral("id"))) {
                QString text;
                QDebug(&text).nospace() << "[SYNC][HTTP] op=sent status=skip msg=cannot be sent uuid=" << row.uuid
                                        << " table=" << row.name << " operation=" << operation;
                LOG_WARNING(text);
                QMutexLocker locker(&m_lock);
                m_unsendable.insert(row.uuid);
                continue;
            }
            try {
                sendDocument(api, operation, document, target).waitForFinished();
            } catch (const VTAPIException &e) {
                if (!isPermanentRefusal(e))
                    throw;
                // Stays unsent and is tried again next cycle; the rows behind it go on.
                QString text;
                QDebug(&text).nospace() << "[SYNC][HTTP] op=sent status=refused uuid=" << row.uuid
                                        << " table=" << row.name << " operation=" << operation
                                        << " http=" << e.httpStatus() << " msg=" << e.message()
                                        << " desc=" << e.description();
                LOG_WARNING(text);
                {
                    QMutexLocker locker(&m_lock);
                    m_refused.insert(row.uuid);
                }
                if (!firstRefusal)
                    firstRefusal.reset(e.clone());
                continue;
            }
            // Marked at once: a later failure must not send this one again.
            env->syncModel->httpSynced({row.uuid}).waitForFinished();
            {
                QMutexLocker locker(&m_lock);
                m_refused.remove(row.uuid);
            }
            ++sent;
        }
    }
    if (sent > 0)
        emit httpSyncFinished();
    {
        QMutexLocker locker(&m_lock);
        httpErrorCount = 0;
    }
    if (firstRefusal) {
        emit push(PushType::UploadFailure,
                  tr("Не удалось синхронизировать http-данные: %1 \n %2")
                      .arg(firstRefusal->message(), firstRefusal->description()),
                  false);
        return;
    }
    // A cycle with nothing to send says nothing: an "ok" among the failures of an outage would
    // read as a cloud that answers.
    if (sent > 0)
        LOG_DEBUG(QStringLiteral("[SYNC][HTTP] op=sent status=ok count=%1").arg(sent));
}

void BackSyncDBService::replayFailed(const AppException &e)
{
    LOG_WARNING(failureText("[SYNC][HTTP] op=sent status=error msg=", e));
    bool notify = true;
    if (!isRefusal(e)) {
        QMutexLocker locker(&m_lock);
        ++httpErrorCount;
        notify = httpErrorCount > 4;
        if (notify)
            httpErrorCount = 0;
    }
    if (notify) {
        emit push(PushType::UploadFailure,
                  tr("Не удалось синхронизировать http-данные: %1 \n %2").arg(e.message(), e.description()), false);
    }
}

void BackSyncDBService::httpRequest(const QJsonObject &batch)
{
    for (auto member = batch.begin(); member != batch.end(); ++member) {
        if (!httpPaths().contains(member.key()) || !member.value().isArray())
            continue;
        for (const QJsonValue &element : member.value().toArray()) {
            QJsonObject document = element.toObject();
            QString operation;
            QString target;
            if (!replayTarget(member.key(), &document, &operation, &target, QStringLiteral("id")))
                continue;
            sendDocument(api, operation, document, target).waitForFinished();
        }
    }
}

QFuture<QJsonObject> BackSyncDBService::httpRequestFuture(const QJsonObject &request)
{
    // The caller keeps the future, maybe longer than this service: only the client is used.
    return QtConcurrent::run([api = api, request]() -> QJsonObject {
        if (request.isEmpty())
            return QJsonObject();
        const QString table = request.begin().key();
        const QJsonValue value = request.begin().value();
        if (!httpPaths().contains(table) || !value.isObject())
            return QJsonObject();
        QJsonObject document = value.toObject();
        QString operation;
        QString target;
        if (!replayTarget(table, &document, &operation, &target, QStringLiteral("uuid")))
            return QJsonObject();
        return sendDocument(api, operation, document, target).result();
    });
}

// ---- rows from the other terminals --------------------------------------------------------

void BackSyncDBService::insertBackSync(const QJsonObject &body)
{
    SyncModel *journal = env->syncModel;
    QFuture<void> write = QtConcurrent::run([journal, body] {
        try {
            QList<Sync> rows;
            for (const QString &table : backSyncTables()) {
                const QJsonValue value = body.value(table);
                if (value.isUndefined())
                    continue;
                const QJsonArray elements = value.toArray();
                for (qsizetype i = 0; i < elements.size(); ++i) {
                    if (!elements.at(i).isObject()) {
                        QString text;
                        QDebug(&text).nospace() << "[SYNC] op=insertBackSync status=skip msg=not an object table="
                                                << table << " index=" << i;
                        LOG_WARNING(text);
                        continue;
                    }
                    const QJsonObject object = elements.at(i).toObject();
                    Sync row;
                    row.id = 0;
                    row.uuid = SyncRepo::newUuid();
                    row.entity_uuid = object.value(QStringLiteral("uuid")).toString();
                    row.name = table;
                    row.body = object;
                    row.is_sync = false;
                    row.updated_by = object.value(QStringLiteral("updated_by")).toInt();
                    row.updated_at = object.value(QStringLiteral("updated_at")).toInteger();
                    rows.append(row);
                }
            }
            journal->insert(rows).waitForFinished();
        } catch (const AppException &e) {
            LOG_CRITICAL(failureText("[SYNC] op=insertBackSync status=error msg=", e));
        }
    });
    QMutexLocker locker(&m_lock);
    m_writes.removeIf([](const QFuture<void> &done) { return done.isFinished(); });
    m_writes.append(write);
}

#include "moc_backsyncdbservice.cpp"
