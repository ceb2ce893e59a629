/*
 * Writes the journal of changes to be sent and shows how many of its rows are unsent. It is a
 * model without row contents: rowCount() gives the count and data() is empty. Inserts go through
 * write() and sent marks through mark(); each changes the tables and, once committed, recounts.
 * Counts may be read on several threads, so countOn() numbers them and applyCount() takes them
 * over on the model's thread in that order. In read-only mode the public writes finish at once and
 * the reads give empty lists.
 */
#include "syncmodel.h"

#include "entities/baseentity.h"
#include "kktPrintingShared/futurechain.h"
#include "services/syncdb/shared/changebases.h"
#include "services/syncdb/shared/partialrecords.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDebug>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QFuture<QList<Sync>> readyRows()
{
    QPromise<QList<Sync>> promise;
    QFuture<QList<Sync>> future = promise.future();
    promise.start();
    // The empty list is added as a result, so a caller that takes result() finds one.
    promise.addResult(QList<Sync>());
    promise.finish();
    return future;
}

} // namespace

SyncModel::SyncModel(const EnvVariable<User> *user, QObject *parent)
    : EntityModel(parent), user(user)
{
}

void SyncModel::setReadOnly(bool readOnly)
{
    m_readOnly.store(readOnly);
}

int SyncModel::rowCount(const QModelIndex &) const
{
    return unsyncCount;
}

QVariant SyncModel::data(const QModelIndex &, int) const
{
    return QVariant();
}

qint32 SyncModel::currentUserId() const
{
    // Rows written without a user variable carry the user id 0.
    return user ? user->get().id : 0;
}

QString SyncModel::failureText(const char *op, const AppException &e)
{
    QString text;
    // The QDebug writes into text and ends with the statement, so text is complete when returned.
    QDebug(&text).nospace() << "[MODEL][SYNC] op=" << op << " status=error msg=" << e.message()
                            << " desc=" << logDescription(e);
    return text;
}

void SyncModel::applyCount(quint64 ticket, int count)
{
    // Runs on the model's thread in either case below, so m_appliedCount and unsyncCount are
    // changed there only. Ticket 0 means that the count stays and views are just reset.
    auto apply = [this, ticket, count] {
        // A count begun before the one shown may have missed a commit that one saw.
        const bool keeps = ticket == 0;
        // Late results are dropped: if ticket 4 is applied before ticket 3, the count of 3 is
        // ignored.
        if (!keeps && ticket <= m_appliedCount)
            return;
        if (!keeps)
            m_appliedCount = ticket;
        // A full reset, as there are no row contents that could be reported as inserted or
        // removed.
        beginResetModel();
        if (!keeps)
            unsyncCount = qMax(0, count);
        endResetModel();
    };
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}

void SyncModel::countOn(const QSqlDatabase &db)
{
    // Numbered before the read: a later number reads a later state of the tables.
    const quint64 ticket = m_counts.fetch_add(1) + 1;
    // fetch_add() gives the old value, so with the 1 added a real ticket is never the 0 that
    // applyCount() reserves.
    applyCount(ticket, SyncRepo::unsyncCountOn(db));
}

void SyncModel::countAgain(const QSqlDatabase &db)
{
    // By now the change is committed, so a failed count is only logged and must not make the write
    // look failed.
    try {
        countOn(db);
    } catch (const AppException &e) {
        LOG_CRITICAL(failureText("load", e));
    }
}

VoidFuture SyncModel::write(const QList<Sync> &rows, SyncRepo::Table table, bool announce)
{
    if (rows.isEmpty()) {
        // Nothing written leaves the count as it is; views still hear of the write.
        auto publish = [this, announce] {
            applyCount(0, -1);
            if (announce)
                emit inserted({});
        };
        // On the main thread no caller's transaction is waited for; elsewhere views hear of it
        // only after the commit.
        if (ThreadStorage::isMainThread())
            publish();
        else
            SqlTransaction::afterCommit(std::move(publish));
        return QtFuture::makeReadyFuture();
    }
    // Off the main thread the rows join whatever transaction the caller holds on its connection:
    // they count and are announced only once that commits, and never when it rolls back. From
    // the main thread the write is a pool task of its own, committed when it finishes. Either
    // way the count is read inside the work itself, so it is queued before the future finishes.
    return gated(SyncRepo::run([this, rows, table, announce](const QSqlDatabase &db) {
               // Throws on failure, and then neither the recount nor the announcement is
               // registered.
               SyncRepo::insertOn(db, table, rows);
               // The copy of db refers to the same connection, so the count is read where the rows
               // were written.
               SqlTransaction::afterCommit(db, [this, db, rows, announce] {
                   countAgain(db);
                   if (announce)
                       emit inserted(rows);
               });
           }))
        .onFailed([](const AppException &e) {
            LOG_CRITICAL(failureText("save", e));
            // Raised again after logging; without this onFailed() would turn the failure into a
            // successful future.
            e.raise();
        });
}

Sync SyncModel::newRow(Sync row) const
{
    // The uuid, sent flag and user are overwritten, but a time the caller has set is kept: 0
    // becomes now, 1000 stays 1000.
    row.uuid = SyncRepo::newUuid();
    row.is_sync = false;
    if (row.updated_at == 0)
        row.updated_at = QDateTime::currentSecsSinceEpoch();
    row.updated_by = currentUserId();
    return row;
}

void SyncModel::finish(const Staged &staged)
{
    // Each wait rethrows a failed write, so the steps after it do not run and the tables are not
    // announced. HTTP rows are written without the inserted signal.
    if (!staged.sync.isEmpty())
        write(staged.sync, SyncRepo::Table::Sync, true).waitForFinished();
    if (!staged.httpSync.isEmpty())
        write(staged.httpSync, SyncRepo::Table::HttpSync, false).waitForFinished();
    announce(staged.tables);
}

void SyncModel::announce(const TableSet &tables)
{
    // Without an announcer, or with no table touched, there is nothing to report on commit.
    if (tables.isEmpty() || !m_announcer)
        return;
    SqlTransaction::afterCommitNotice(this, tables, m_announcer);
}

VoidFuture SyncModel::insert(SyncEntity *entity, bool silent)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    // The row is filled before the call returns, so the entity is not needed afterwards; it must
    // not be null.
    Sync row;
    row.uuid = SyncRepo::newUuid();
    row.entity_uuid = entity->uuid;
    row.name = entity->tableName();
    row.body = entity->toJson();
    row.is_sync = false;
    row.updated_at = QDateTime::currentSecsSinceEpoch();
    row.updated_by = currentUserId();
    return write({row}, SyncRepo::Table::Sync, !silent);
}

VoidFuture SyncModel::insert(const QList<Sync> &rows)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    // Stores the rows as given and does not emit inserted; insertOwn() differs only in emitting
    // it.
    return write(rows, SyncRepo::Table::Sync, false);
}

VoidFuture SyncModel::insertOwn(const QList<Sync> &rows)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    return write(rows, SyncRepo::Table::Sync, true);
}

VoidFuture SyncModel::insertMqttSyncs(const QList<Sync> &rows)
{
    return insert(rows);
}

VoidFuture SyncModel::insertHttpSyncs(const QList<Sync> &rows)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    return write(rows, SyncRepo::Table::HttpSync, false);
}

QFuture<QList<Sync>> SyncModel::unsyncEnities(int limit) const
{
    if (isReadOnly())
        return readyRows();
    // A failed read is not logged here; it reaches the caller through the future.
    return SyncRepo::run([limit](const QSqlDatabase &db) { return SyncRepo::unsyncOn(db, SyncRepo::Table::Sync, limit); });
}

QFuture<QList<Sync>> SyncModel::unsyncHttpEntities(int limit) const
{
    if (isReadOnly())
        return readyRows();
    return SyncRepo::run(
        [limit](const QSqlDatabase &db) { return SyncRepo::unsyncOn(db, SyncRepo::Table::HttpSync, limit); });
}

QFuture<QList<Sync>> SyncModel::recentEntities(int newest, int maxRows, qint64 maxBytes) const
{
    if (isReadOnly())
        return readyRows();
    return SyncRepo::run([newest, maxRows, maxBytes](const QSqlDatabase &db) {
        return SyncRepo::recentOn(db, newest, maxRows, maxBytes);
    });
}

VoidFuture SyncModel::mark(const QList<QString> &uuids, SyncRepo::Table table)
{
    if (isReadOnly() || uuids.isEmpty())
        return QtFuture::makeReadyFuture();
    // As write(): in the caller's transaction off the main thread, a pool task of its own from
    // it, and the count read in the work before the future finishes.
    return gated(SyncRepo::run([this, uuids, table](const QSqlDatabase &db) {
               // When no row was changed the count cannot have moved, so views are spared a reset.
               if (SyncRepo::syncedOn(db, table, uuids) > 0)
                   SqlTransaction::afterCommit(db, [this, db] { countAgain(db); });
           }))
        .onFailed([](const AppException &e) {
            LOG_CRITICAL(failureText("sync", e));
            e.raise();
        });
}

VoidFuture SyncModel::synced(const QList<QString> &uuids)
{
    return mark(uuids, SyncRepo::Table::Sync);
}

VoidFuture SyncModel::httpSynced(const QList<QString> &uuids)
{
    return mark(uuids, SyncRepo::Table::HttpSync);
}

VoidFuture SyncModel::update(QString)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    // Loads no rows, just the count. It uses countOn() and not countAgain(), because here a failed
    // count is the failure of the whole call.
    return gated(SyncRepo::run([this](const QSqlDatabase &db) { countOn(db); }))
        .onFailed([](const AppException &e) {
            LOG_CRITICAL(failureText("load", e));
            e.raise();
        });
}

VoidFuture SyncModel::removeOldEntity(int)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    // Only sent rows go, so the count stays as it is.
    return QtConcurrent::run(QThreadPool::globalInstance(), [] {
        try {
            const QSqlDatabase db = ThreadStorage::instance()->database();
            SyncRepo::pruneSyncOn(db, kKeptSentRows);
            SyncRepo::pruneHttpSyncOn(db);
            ChangeBases::prune(db, QDateTime::currentSecsSinceEpoch() - ChangeBases::kKeptSeconds);
        } catch (const AppException &e) {
            LOG_CRITICAL(failureText("remove", e));
        }
    });
}

VoidFuture SyncModel::removeHttpEntity(QString entityUuid)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, entityUuid] {
        try {
            const QSqlDatabase db = ThreadStorage::instance()->database();
            // Recounts only if a row went, since the removed rows may have been unsent.
            if (SyncRepo::removeHttpEntityOn(db, entityUuid) > 0)
                countOn(db);
        } catch (const AppException &e) {
            LOG_CRITICAL(failureText("remove", e));
        }
    });
}

ChangeBases::OwnChange SyncModel::noteBeforeChange(const QString &table, const QString &uuid,
                                                  const QJsonObject &changed, qint64 time)
{
    // A record without a time of its own is noted as of now, and keeps its time.
    if (time <= 0) {
        ChangeBases::OwnChange own = ChangeBases::noteBeforeWrite(table, uuid, QDateTime::currentSecsSinceEpoch(), changed);
        // Gives back the time passed in: a call with 0 is noted at the current second but returns
        // 0.
        own.time = time;
        return own;
    }
    return ChangeBases::noteBeforeWrite(table, uuid, time, changed);
}

void SyncModel::noteOwnChange(const QString &table, const QString &uuid, const QJsonObject &changed, qint64 time)
{
    // Without a uuid there is no record to note the change for.
    if (uuid.isEmpty())
        return;
    // Only the names of the changed fields are passed on, not their values: {"price": 5} notes
    // price.
    PartialRecords::noteOwnChange(table, uuid, changed.keys(), time > 0 ? time : QDateTime::currentSecsSinceEpoch());
}

#include "moc_syncmodel.cpp"
