#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

class AppException;

// The retention statements over the point database: orphans (receipts without their order,
// items, payments and fiscal records without their receipt, shift transactions without their
// shift, keg actions without a live keg), soft-deleted rows and rows past their cut-off.
//
// Each operation is one step: one transaction that takes the write lock as it begins (a busy
// database is waited for, as the flows wait), so a failed step leaves its table as it was and
// a writer waits for one step at most. Cut-offs are bound integers taken from the moment the
// pass fixed (Scope), never SQLite's own clock.
//
// What a step never removes: a row that an unsent journal row names (`sync` or `http_sync`,
// is_sync 0), and a row the running point holds in memory (Scope::held). Inside its
// transaction the step collects those uuids into a temporary table of its connection; the
// DELETE leaves them out. An orphan goes only once its own `created_at` is past the day
// cut-off, so a row whose parent has not arrived from a peer yet stays.
//
// Thread rule (as AsyncSQLQuery): called on the main thread a step runs on the global pool,
// on any other thread it runs at once on that thread's connection and its future has
// finished on return. A failure travels in the future as the AppException that ended the
// step; the logged operations first write one critical line, except for a busy database.
class RotationRepo
{
public:
    // What a pass fixes when it starts.
    struct Scope
    {
        qint64 now = 0; // Unix seconds
        int day = 2;
        // Uuids held by the point (the current order, the general and personal shifts).
        QStringList held;

        // `now` minus `day` days; no time is older when `day` is negative.
        qint64 dayAgo() const;
        // 00:00 UTC of the date `day` days before the UTC date of `now`; likewise.
        qint64 dayStart() const;
        // `now` minus seven days: the fixed cut-off of the manual receipts.
        qint64 weekAgo() const;
    };

    RotationRepo() = delete;

    // Closed orders (closed before dayStart, in a shift closed before dayAgo) and soft-deleted
    // orders created before dayAgo; never the newest numbered live order nor the newest
    // numbered soft-deleted one.
    static QFuture<void> removeOldOrders(const Scope &scope);
    // Receipts created before dayAgo whose order is gone or that are soft-deleted.
    static QFuture<void> removeOldReceipts(const Scope &scope);
    // Items created before dayAgo whose receipt is gone; items soft-deleted before dayAgo.
    static QFuture<void> removeOldReceiptItems(const Scope &scope);
    // Payments created before dayAgo whose receipt is gone.
    static QFuture<void> removeOldReceiptPayments(const Scope &scope);
    // Fiscal records created before dayAgo that name a receipt that is gone, or name neither
    // a receipt nor an existing manual receipt.
    static QFuture<void> removeOldReceiptFiscals(const Scope &scope);
    // Transactions created before dayAgo whose shift is gone; soft-deleted ones at once.
    static QFuture<void> removeOldShiftTransactions(const Scope &scope);
    // Soft-deleted amounts created before dayAgo.
    static QFuture<void> removeOldShiftAmounts(const Scope &scope);
    // Manual receipts (and their items) soft-deleted before dayAgo or created before weekAgo.
    // Their TEXT times are read as decimal Unix seconds or as ISO 8601 date-times (with an
    // offset or UTC); an empty or unreadable time never matches.
    static QFuture<void> removeOldReceiptManuals(const Scope &scope);
    static QFuture<void> removeOldReceiptManualItems(const Scope &scope);
    // Actions created before dayAgo whose keg is soft-deleted or gone; actions soft-deleted
    // before dayAgo. Not logged.
    static QFuture<void> removeOldKegActions(const Scope &scope);
    // Every soft-deleted keg, tap, item recipe change; kegs and taps are not logged.
    static QFuture<void> removeOldKegs();
    static QFuture<void> removeOldTaps();
    static QFuture<void> removeOldReceiptItemRecipeChanges();
    // Soft-deleted clients that no order names.
    static QFuture<void> removeOldClients();
    // Every keg, every tap, whatever names them. Not logged.
    static QFuture<void> removeAllKegs();
    static QFuture<void> removeAllTaps();

    // The failure is SQLite's "database is locked": the write lock stayed taken by another
    // connection past the busy timeout.
    static bool isBusy(const AppException &e);
};
