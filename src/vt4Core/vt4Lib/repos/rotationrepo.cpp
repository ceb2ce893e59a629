/*
 * Builds one DELETE per kind of record and hands it, with its cut-offs and held uuids, to step(),
 * which picks the thread and turns failures into futures. The work itself is in runStep(): it
 * refills a temporary table with the uuids to keep, and the statement reads that table through the
 * condition notKept() adds. Orphan tests look at what the parent tables hold at that moment, so
 * children go in the same pass only when the parent's step ran before. On the main thread that
 * order exists only if the caller waits for each future before starting the next step.
 */
#include "repos/rotationrepo.h"

#include "repos/syncrepo.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>
#include <QVariantList>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

#include <sqlite3.h>

namespace {

constexpr qint64 kDay = 86400;
// The smallest 64-bit value: `created_at < kNever` is false for every integer, so a cut-off of
// kNever switches its condition off without a second form of the statement.
constexpr qint64 kNever = std::numeric_limits<qint64>::min();

// Whether runStep() writes a critical line on failure; with None the error reaches the caller
// through the future alone.
enum class Log { Critical, None };

// The uuids a step keeps. A temporary table of the connection, created outside the step's
// transaction so that a rolled-back step does not take it along.
const QString kCreateKept =
    QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS rotation_kept (uuid TEXT PRIMARY KEY) WITHOUT ROWID");
// The table outlives the step on its connection, so the uuids of the step before are still in it
// and would go on shielding rows that may now be deleted.
const QString kClearKept = QStringLiteral("DELETE FROM temp.rotation_kept");
// The held uuids arrive as one bound JSON array. Empty entries are left out, and OR IGNORE passes
// over a uuid the journals have already put in.
const QString kKeepHeld =
    QStringLiteral("INSERT OR IGNORE INTO temp.rotation_kept (uuid) SELECT value FROM json_each(?) WHERE value <> ''");

// The DELETE leaves out the kept rows of its table; `alias` names the table's `uuid`.
QString notKept(const char *alias)
{
    // The text starts with a space and brings no AND of its own, so the statement before it must
    // end in "AND". The alias goes in as plain text and has to match the one in the DELETE.
    return QStringLiteral(" NOT EXISTS (SELECT 1 FROM temp.rotation_kept k WHERE k.uuid = %1.uuid)")
        .arg(QLatin1String(alias));
}

// A TEXT time as Unix seconds: digits (with a fraction) are seconds, anything else goes
// through SQLite's date-time reading (ISO 8601, with an offset or UTC). NULL when unreadable.
QString textTime(const char *column)
{
    // For example '1700000000.5' has only digits and a dot and is cast to a number, while
    // '2024-01-02T00:00:00Z' contains other characters and becomes 1704153600 through strftime. A
    // NULL result makes the caller's `<` unknown, so that comparison selects no row. The '%s'
    // survives arg(), which replaces numbered markers only.
    const QLatin1String c(column);
    return QStringLiteral("(CASE WHEN %1 GLOB '[0-9]*' AND %1 NOT GLOB '*[^0-9.]*' THEN CAST(%1 AS REAL)"
                          " ELSE CAST(strftime('%s', %1) AS INTEGER) END)")
        .arg(c);
}

QString failureText(const char *op, const AppException &e)
{
    QString text;
    // The QDebug is a temporary that ends with this statement, so its output is complete in `text`
    // before the return.
    QDebug(&text).nospace() << "[REPO][ROTATION] op=" << op << " status=error msg=" << e.message() << " desc="
                            << logDescription(e);
    return text;
}

// The statement object is local, so each one is destroyed before the next statement or the commit
// runs.
void exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    SqlStatement statement(db, sql);
    statement.bindAll(values);
    statement.exec();
}

// One step on the calling thread's connection: the kept uuids, then the DELETE, in one
// write-locked transaction.
void runStep(const char *op, Log log, bool guarded, const QStringList &held, const QString &sql,
             const QVariantList &values)
{
    try {
        const QSqlDatabase db = ThreadStorage::instance()->database();
        if (guarded)
            exec(db, kCreateKept);
        // Immediate mode takes the write lock before the unsent uuids are read. Otherwise another
        // connection could journal a row between the collecting and the DELETE, and that row would
        // be removed unsent.
        SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
        if (guarded) {
            exec(db, kClearKept);
            exec(db, QStringLiteral("INSERT OR IGNORE INTO temp.rotation_kept (uuid) ") + SyncRepo::unsentEntitiesSelect());
            if (!held.isEmpty()) {
                const QByteArray list = QJsonDocument(QJsonArray::fromStringList(held)).toJson(QJsonDocument::Compact);
                exec(db, kKeepHeld, {QString::fromUtf8(list)});
            }
        }
        exec(db, sql, values);
        transaction.commit();
    } catch (const AppException &e) {
        // Only the line is skipped for a busy database; the exception is rethrown with its own
        // type either way, so the caller can still ask isBusy().
        if (log == Log::Critical && !RotationRepo::isBusy(e))
            LOG_CRITICAL(failureText(op, e));
        throw;
    }
}

QFuture<void> step(const char *op, Log log, const QString &sql, const QVariantList &values = {},
                   const QStringList &held = {}, bool guarded = true)
{
    // Everything is captured by value because the pool may run the work after step() has returned.
    // `op` is a bare pointer, so it must be a string literal or live as long.
    auto work = [op, log, sql, values, held, guarded] { runStep(op, log, guarded, held, sql, values); };
    if (ThreadStorage::isMainThread())
        return QtConcurrent::run(QThreadPool::globalInstance(), std::move(work));
    // Off the main thread the work runs here and now; what it throws is packed into the future, so
    // callers handle failure in one way on both paths.
    try {
        work();
        return QtFuture::makeReadyFuture();
    } catch (const QException &e) {
        return QtFuture::makeExceptionalFuture(e);
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
}

} // namespace

qint64 RotationRepo::Scope::dayAgo() const
{
    // With now = 1700000000 and day = 2 this gives 1700000000 - 172800 = 1699827200; day = 0 gives
    // `now` itself.
    return day < 0 ? kNever : now - day * kDay;
}

qint64 RotationRepo::Scope::dayStart() const
{
    if (day < 0)
        return kNever;
    // Floor division: a UTC day always has 86400 Unix seconds.
    const qint64 today = now >= 0 ? now / kDay : (now - kDay + 1) / kDay;
    // With now = 1700000000 and day = 2, today is 19675 and the result 19673 * 86400 = 1699747200.
    // For now = -1 plain division would give day 0; the adjusted form gives -1.
    return (today - day) * kDay;
}

qint64 RotationRepo::Scope::weekAgo() const
{
    // Does not look at `day`: a negative `day` turns dayAgo() off, but manual receipts older than
    // a week still go.
    return now - 7 * kDay;
}

bool RotationRepo::isBusy(const AppException &e)
{
    const auto *db = dynamic_cast<const DBException *>(&e);
    if (!db)
        return false;
    bool ok = false;
    const int code = db->error().nativeErrorCode().toInt(&ok);
    // The low byte is the primary result code, so extended codes count too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY. A code that is not a number gives false.
    return ok && (code & 0xff) == SQLITE_BUSY;
}

QFuture<void> RotationRepo::removeOldOrders(const Scope &scope)
{
    // The newest numbered orders, live and soft-deleted, stay under both conditions.
    static const QString sql = QStringLiteral(
        "WITH newest AS ("
        " SELECT uuid FROM (SELECT uuid FROM `order` WHERE number IS NOT NULL AND deleted_at IS NULL"
        " ORDER BY created_at DESC LIMIT 1)"
        " UNION"
        " SELECT uuid FROM (SELECT uuid FROM `order` WHERE number IS NOT NULL AND deleted_at IS NOT NULL"
        " ORDER BY created_at DESC LIMIT 1))"
        " DELETE FROM `order` AS o WHERE o.uuid NOT IN (SELECT uuid FROM newest) AND")
        + notKept("o")
        + QStringLiteral(
            " AND ((o.closed_at IS NOT NULL AND o.closed_at < ?1 AND o.shift_uuid IN"
            " (SELECT uuid FROM shift WHERE closed_at IS NOT NULL AND closed_at < ?2))"
            " OR (o.deleted_at IS NOT NULL AND o.created_at < ?2))");
    // The order of the list is the numbering in the statement: ?1 is dayStart, ?2 is dayAgo, which
    // is used twice but bound once.
    return step("removeOldOrders", Log::Critical, sql, {scope.dayStart(), scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldReceipts(const Scope &scope)
{
    // An order removed by removeOldOrders() makes its receipts match here, and receipts removed
    // here do the same for their items, payments and fiscal records.
    static const QString sql = QStringLiteral(
        "DELETE FROM receipt AS r WHERE r.created_at < ?1"
        " AND (r.order_uuid NOT IN (SELECT uuid FROM `order`) OR r.deleted_at IS NOT NULL) AND")
        + notKept("r");
    return step("removeOldReceipts", Log::Critical, sql, {scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldReceiptItems(const Scope &scope)
{
    static const QString sql = QStringLiteral(
        "DELETE FROM receipt_item AS i WHERE"
        " ((i.created_at < ?1 AND i.receipt_uuid NOT IN (SELECT uuid FROM receipt))"
        " OR (i.deleted_at IS NOT NULL AND i.deleted_at < ?1)) AND")
        + notKept("i");
    return step("removeOldReceiptItems", Log::Critical, sql, {scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldReceiptPayments(const Scope &scope)
{
    // Has no condition on soft deletion: a payment stays as long as its receipt's row does.
    static const QString sql = QStringLiteral(
        "DELETE FROM receipt_payment AS p WHERE p.created_at < ?1"
        " AND p.receipt_uuid NOT IN (SELECT uuid FROM receipt) AND")
        + notKept("p");
    return step("removeOldReceiptPayments", Log::Critical, sql, {scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldReceiptFiscals(const Scope &scope)
{
    // A record of a manual receipt names no receipt: it is an orphan only once that manual
    // receipt is gone too (or it names none).
    static const QString sql = QStringLiteral(
        "DELETE FROM receipt_fiscal AS f WHERE f.created_at < ?1 AND"
        " ((f.receipt_uuid IS NOT NULL AND f.receipt_uuid NOT IN (SELECT uuid FROM receipt))"
        " OR (f.receipt_uuid IS NULL AND (f.receipt_manual_uuid IS NULL OR f.receipt_manual_uuid NOT IN"
        " (SELECT uuid FROM receipt_manual WHERE uuid IS NOT NULL)))) AND")
        + notKept("f");
    return step("removeOldReceiptFiscals", Log::Critical, sql, {scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldShiftTransactions(const Scope &scope)
{
    // A NULL in the list would make NOT IN unknown for every transaction without a match, hence
    // the IS NOT NULL. The soft-deleted branch has no cut-off and so works even when `day` is
    // negative.
    static const QString sql = QStringLiteral(
        "DELETE FROM shift_transaction AS t WHERE"
        " ((t.created_at < ?1 AND t.shift_uuid NOT IN (SELECT uuid FROM shift WHERE uuid IS NOT NULL))"
        " OR t.deleted_at IS NOT NULL) AND")
        + notKept("t");
    return step("removeOldShiftTransactions", Log::Critical, sql, {scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldShiftAmounts(const Scope &scope)
{
    static const QString sql =
        QStringLiteral("DELETE FROM shift_amount AS a WHERE a.created_at < ?1 AND a.deleted_at IS NOT NULL AND")
        + notKept("a");
    return step("removeOldShiftAmounts", Log::Critical, sql, {scope.dayAgo()}, scope.held);
}

namespace {

// Either time is enough: a manual receipt created eight days ago goes even if it was never
// soft-deleted. ?1 must be bound to the day cut-off and ?2 to the week cut-off. `table` becomes
// part of the statement, so pass only a literal name.
QString manualStatement(const char *table)
{
    return QStringLiteral("DELETE FROM %1 AS m WHERE (%2 < ?1 OR %3 < ?2) AND")
               .arg(QLatin1String(table), textTime("m.deleted_at"), textTime("m.created_at"))
        + notKept("m");
}

} // namespace

QFuture<void> RotationRepo::removeOldReceiptManuals(const Scope &scope)
{
    static const QString sql = manualStatement("receipt_manual");
    return step("removeOldReceiptManuals", Log::Critical, sql, {scope.dayAgo(), scope.weekAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldReceiptManualItems(const Scope &scope)
{
    static const QString sql = manualStatement("receipt_manual_item");
    return step("removeOldReceiptManualItems", Log::Critical, sql, {scope.dayAgo(), scope.weekAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldKegActions(const Scope &scope)
{
    // A soft-deleted keg counts as gone here, so its actions can be removed while its own row
    // still stands, for instance because an unsent journal row names it.
    static const QString sql = QStringLiteral(
        "DELETE FROM keg_action AS a WHERE"
        " ((a.created_at < ?1 AND a.keg_uuid NOT IN (SELECT uuid FROM keg WHERE deleted_at IS NULL))"
        " OR (a.deleted_at IS NOT NULL AND a.deleted_at < ?1)) AND")
        + notKept("a");
    return step("removeOldKegActions", Log::None, sql, {scope.dayAgo()}, scope.held);
}

QFuture<void> RotationRepo::removeOldKegs()
{
    // Takes no Scope, so there is neither a cut-off nor a list of held uuids; only unsent journal
    // rows keep a soft-deleted keg.
    static const QString sql = QStringLiteral("DELETE FROM keg AS g WHERE g.deleted_at IS NOT NULL AND") + notKept("g");
    return step("removeOldKegs", Log::None, sql);
}

QFuture<void> RotationRepo::removeOldTaps()
{
    // Taps are reference data by id: no journal row names them.
    return step("removeOldTaps", Log::None, QStringLiteral("DELETE FROM tap WHERE deleted_at IS NOT NULL"), {}, {},
                false);
}

QFuture<void> RotationRepo::removeOldReceiptItemRecipeChanges()
{
    static const QString sql =
        QStringLiteral("DELETE FROM receipt_item_recipe_change AS c WHERE c.deleted_at IS NOT NULL AND") + notKept("c");
    return step("removeOldReceiptItemRecipeChanges", Log::Critical, sql);
}

QFuture<void> RotationRepo::removeOldClients()
{
    // Any order row counts, soft-deleted ones too, so a client can go only after the last order
    // naming it has been removed.
    static const QString sql = QStringLiteral(
        "DELETE FROM client AS c WHERE c.deleted_at IS NOT NULL"
        " AND c.uuid NOT IN (SELECT client_uuid FROM `order` WHERE client_uuid IS NOT NULL) AND")
        + notKept("c");
    return step("removeOldClients", Log::Critical, sql);
}

QFuture<void> RotationRepo::removeAllKegs()
{
    // The final false skips the temporary table altogether, so kegs with unsent journal rows are
    // deleted as well.
    return step("removeAllKegs", Log::None, QStringLiteral("DELETE FROM keg"), {}, {}, false);
}

QFuture<void> RotationRepo::removeAllTaps()
{
    return step("removeAllTaps", Log::None, QStringLiteral("DELETE FROM tap"), {}, {}, false);
}
