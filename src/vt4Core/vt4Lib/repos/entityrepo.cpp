/*
 * Writes lists of records in multi-row INSERTs and deletes an order together with its rows in
 * other tables. The insert() templates pass insertRows() a callback that binds one record;
 * runInsert() then picks chunk sizes, builds the SQL with insertStatement() and calls back for
 * each row. insertRows() chooses the thread, while runInsert() fetches the connection on the
 * thread where it runs. Errors reach the caller through the future, except in
 * deleteOrderWithContentOn(), which throws directly.
 */
#include "repos/entityrepo.h"

#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace {

// Rows per statement: powers of two up to what the variable limit takes, so a table needs at
// most a handful of cached statement texts whatever the length of its lists.
qsizetype insertChunkRows(qsizetype remaining, qsizetype columns)
{
    // With 10 columns 99 rows would fit, so the cap of 64 decides; with 30 columns 33 fit and the
    // chunk is 32. A list of 100 rows of 10 columns goes as 64, 32 and 4.
    const qsizetype most = std::max<qsizetype>(1, EntityRepo::maxBoundValuesPerStatement / std::max<qsizetype>(1, columns));
    qsizetype rows = 1;
    while (rows * 2 <= std::min(remaining, std::min<qsizetype>(most, 64)))
        rows *= 2;
    return rows;
}

void runInsert(const QString &table, const QStringList &columns, qsizetype count,
               const std::function<void(qsizetype, SqlStatement &, int)> &bindRow)
{
    const QSqlDatabase db = ThreadStorage::instance()->database();
    // A single statement is atomic by itself; several need one transaction around them.
    std::optional<SqlTransaction> transaction;
    if (count > 1)
        transaction.emplace(db);
    const int perRow = int(columns.size());
    std::optional<SqlStatement> statement;
    qsizetype preparedRows = 0;
    for (qsizetype start = 0; start < count;) {
        const qsizetype rows = insertChunkRows(count - start, perRow);
        // Chunk sizes never grow along a list, so equal ones follow each other and share one
        // prepared statement.
        if (rows != preparedRows) {
            statement.reset();
            statement.emplace(db, EntityRepo::insertStatement(table, columns, rows));
            preparedRows = rows;
        }
        // Parameters count from 0 across the whole statement: with 10 columns the third row of a
        // chunk starts at 20.
        for (qsizetype i = 0; i < rows; ++i)
            bindRow(start + i, *statement, int(i) * perRow);
        statement->exec();
        statement->reset();
        start += rows;
    }
    // The statement is given up before the commit, so none is still held on the connection when
    // the transaction ends.
    statement.reset();
    if (transaction)
        transaction->commit();
}

template <typename Work>
QFuture<void> runHere(Work &&work)
{
    try {
        // Work done at once must fail in the same way as work on the pool, so what it throws is
        // stored in the future. QException has its own branch because Qt takes such an exception
        // directly; others travel as an exception_ptr.
        work();
        return QtFuture::makeReadyFuture();
    } catch (const QException &e) {
        return QtFuture::makeExceptionalFuture(e);
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
}

// The order's uuid is bound, so a quote in it simply matches nothing.
const char *const kDeleteOrderStatements[] = {
    "DELETE FROM receipt_item_recipe_change WHERE receipt_item_uuid IN(SELECT ri.uuid FROM receipt_item ri "
    "JOIN receipt r ON ri.receipt_uuid = r.uuid WHERE r.order_uuid = ?)",
    "DELETE FROM receipt_item WHERE uuid IN(SELECT ri.uuid FROM receipt_item ri JOIN receipt r ON "
    "ri.receipt_uuid = r.uuid WHERE r.order_uuid = ?)",
    "DELETE FROM receipt WHERE uuid IN(SELECT r.uuid FROM receipt r  WHERE r.order_uuid = ?)",
    "DELETE FROM `order` WHERE uuid = ?",
};

} // namespace

QString EntityRepo::insertStatement(const QString &table, const QStringList &columns, qsizetype rows)
{
    QString row = QStringLiteral("(");
    for (qsizetype i = 0; i < columns.size(); ++i)
        row += i ? QStringLiteral(",?") : QStringLiteral("?");
    row += QLatin1Char(')');

    QString sql = QStringLiteral("INSERT INTO `") + table + QStringLiteral("` (")
        + columns.join(QLatin1String(", ")) + QStringLiteral(") VALUES ");
    // The extra 2 per row is for the ", " separator and the final 1 for the semicolon.
    sql.reserve(sql.size() + rows * (row.size() + 2) + 1);
    for (qsizetype i = 0; i < rows; ++i) {
        if (i)
            sql += QLatin1String(", ");
        sql += row;
    }
    sql += QLatin1Char(';');
    return sql;
}

void EntityRepo::parameterCountMismatch()
{
    // Looked up under the translation context of Qt's SQLite driver, so the message reads the same
    // as the driver's own.
    throw DBException(QSqlError(QCoreApplication::translate("QSQLiteResult", "Parameter count mismatch"), QString(),
                                QSqlError::StatementError));
}

QFuture<void> EntityRepo::emptyInsert()
{
    return QtFuture::makeReadyFuture();
}

QFuture<void> EntityRepo::insertRows(const QString &table, const QStringList &columns, qsizetype count,
                                     RowValues rowValues)
{
    auto work = [table, columns, count, rowValues = std::move(rowValues)] {
        runInsert(table, columns, count, rowValues);
    };
    if (ThreadStorage::isMainThread())
        return QtConcurrent::run(QThreadPool::globalInstance(), std::move(work));
    return runHere(work);
}

QFuture<void> EntityRepo::deleteOrderWithContent(const QString &orderUuid)
{
    // Goes to the pool from whatever thread calls it, unlike insertRows(), so it never joins a
    // transaction open on the caller's connection.
    return QtConcurrent::run(QThreadPool::globalInstance(), [orderUuid] {
        const QSqlDatabase db = ThreadStorage::instance()->database();
        SqlTransaction transaction(db);
        deleteOrderWithContentOn(db, orderUuid);
        transaction.commit();
    });
}

void EntityRepo::deleteOrderWithContentOn(const QSqlDatabase &db, const QString &orderUuid)
{
    // Order matters: recipe changes and items are found by joining through receipt, so deleting
    // the receipts first would leave those rows unreachable.
    for (const char *sql : kDeleteOrderStatements) {
        SqlStatement statement(db, QLatin1String(sql));
        statement.bind(0, QVariant(orderUuid)); // as before: a null uuid is NULL and matches nothing
        statement.exec();
    }
}
