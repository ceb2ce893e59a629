#pragma once

#include "entities/sync.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

class Receipt;
class ReceiptFiscal;
class ReceiptItem;
class Shift;

// SQL of the outgoing change journal (tables `sync` and `http_sync`).
//
// Every operation binds its values. Called on the main thread the work runs as one task on
// the global pool (on that thread's own connection); called on any other thread it runs at
// once on the caller's connection, inside whatever transaction the caller holds there, and
// the returned future is already finished. A failed statement leaves a DBException in the
// future; a call that needs several statements is applied whole or not at all.
//
// The `...On` functions do the same work synchronously on a given connection and throw
// DBException; they are what the asynchronous forms run.
class SyncRepo : public QObject
{
    Q_OBJECT
public:
    explicit SyncRepo(QObject *parent = nullptr);

    enum class Table { Sync, HttpSync };

    static QFuture<void> insert(const QList<Sync> &rows);
    static QFuture<void> insertHttpSync(const QList<Sync> &rows);

    // The futures hold the number of rows that went from unsent to sent.
    static QFuture<int> synced(const QList<QString> &uuids);
    static QFuture<int> httpSynced(const QList<QString> &uuids);

    // Removes the unsent journal rows of one order: the order itself, its receipts, their
    // items and the items' modifiers. Other orders' rows are left alone.
    static QFuture<void> deleteOrderWithContentSyncs(const QString &orderUuid);

    // Older whole-record journal rows (the record's full JSON, no user or time).
    static QFuture<void> insertReceipt(const QList<Receipt *> &receipts);
    static QFuture<void> insertShift(const QList<Shift *> &shifts);
    static QFuture<void> insertReceiptItem(const QList<ReceiptItem *> &items);
    static QFuture<void> insertReceipt(Receipt *receipt);
    static QFuture<void> insertReceiptFiscal(ReceiptFiscal *fiscal);

    static void insertOn(const QSqlDatabase &db, Table table, const QList<Sync> &rows);
    static int syncedOn(const QSqlDatabase &db, Table table, const QList<QString> &uuids);
    static int deleteOrderWithContentSyncsOn(const QSqlDatabase &db, const QString &orderUuid);
    // Unsent rows in journal order, at most `limit` (a negative limit means all).
    static QList<Sync> unsyncOn(const QSqlDatabase &db, Table table, int limit);
    // The newest `newest` rows of `sync`, sent or not, and the unsent rows before them, in
    // journal order: at most `maxRows` in all, and only as many of the newest as keep their
    // bodies within `maxBytes` (UTF-8).
    static QList<Sync> recentOn(const QSqlDatabase &db, int newest, int maxRows, qint64 maxBytes);
    // Unsent rows of both tables, as the schema's triggers keep them: one row read, however
    // long the journal is. What is shown; whatever decides whether anything is left to send asks
    // the rows themselves (hasUnsentOn), since the file may have held any count at its start.
    static int unsyncCountOn(const QSqlDatabase &db);
    // Whether either table holds an unsent row: one entry of the unsent rows' index read.
    static bool hasUnsentOn(const QSqlDatabase &db);
    // Unsent rows of both tables counted from the rows: one pass over the unsent rows' index.
    static qint64 unsentRowsOn(const QSqlDatabase &db);
    // Keeps the newest `keepSent` sent rows of `sync`; returns the number of rows removed.
    static int pruneSyncOn(const QSqlDatabase &db, int keepSent);
    static int pruneHttpSyncOn(const QSqlDatabase &db);
    // Removes every http_sync row of the entity; returns how many of them were unsent.
    static int removeHttpEntityOn(const QSqlDatabase &db, const QString &entityUuid);

    // "SELECT entity_uuid ...": the uuids of the records that unsent rows of either table name,
    // as a sub-select for statements that must leave those records alone.
    static const QString &unsentEntitiesSelect();

    // A fresh row identifier: 36 lower-case hexadecimal characters in 8-4-4-4-12 groups.
    static QString newUuid();
    // The body as stored: compact JSON, UTF-8.
    static QString bodyText(const QJsonObject &body);

    // Runs `work(connection)` on this thread's connection, or on the pool from the main
    // thread, and wraps its result or failure in a future.
    template <typename Work>
    static auto run(Work work) -> QFuture<decltype(work(std::declval<QSqlDatabase>()))>;

private:
    static QFuture<void> insertOlder(const QString &name, const QList<QPair<QString, QString>> &entityBodies);
    static void insertOlderOn(const QSqlDatabase &db, const QString &name,
                              const QList<QPair<QString, QString>> &entityBodies);
};

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "shared/appexception.h"
#include "shared/threadstorage.h"

template <typename Work>
auto SyncRepo::run(Work work) -> QFuture<decltype(work(std::declval<QSqlDatabase>()))>
{
    using Result = decltype(work(std::declval<QSqlDatabase>()));
    if (ThreadStorage::isMainThread()) {
        return QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() mutable {
            return work(ThreadStorage::instance()->database());
        });
    }
    try {
        if constexpr (std::is_void_v<Result>) {
            work(ThreadStorage::instance()->database());
            return QtFuture::makeReadyFuture();
        } else {
            // A promise, not makeReadyFuture: that would spread a returned list into many results.
            QPromise<Result> promise;
            QFuture<Result> future = promise.future();
            promise.start();
            promise.addResult(work(ThreadStorage::instance()->database()));
            promise.finish();
            return future;
        }
    } catch (const QException &e) {
        return QtFuture::makeExceptionalFuture<Result>(e);
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
}
