#include "repos/entityrepo.h"

#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace {

void runInsert(const QString &table, const QStringList &columns, qsizetype count,
               const std::function<void(qsizetype, SqlStatement &)> &bindRow)
{
    const QSqlDatabase db = ThreadStorage::instance()->database();
    SqlStatement statement(db, EntityRepo::insertStatement(table, columns, 1));
    // A single statement is atomic by itself; several need one transaction around them.
    std::optional<SqlTransaction> transaction;
    if (count > 1)
        transaction.emplace(db);
    for (qsizetype i = 0; i < count; ++i) {
        bindRow(i, statement);
        statement.exec();
        statement.reset();
    }
    if (transaction)
        transaction->commit();
}

template <typename Work>
QFuture<void> runHere(Work &&work)
{
    try {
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
    sql.reserve(sql.size() + rows * (row.size() + 2) + 1);
    for (qsizetype i = 0; i < rows; ++i) {
        if (i)
            sql += QLatin1String(", ");
        sql += row;
    }
    sql += QLatin1Char(';');
    return sql;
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
    return QtConcurrent::run(QThreadPool::globalInstance(), [orderUuid] {
        const QSqlDatabase db = ThreadStorage::instance()->database();
        SqlTransaction transaction(db);
        deleteOrderWithContentOn(db, orderUuid);
        transaction.commit();
    });
}

void EntityRepo::deleteOrderWithContentOn(const QSqlDatabase &db, const QString &orderUuid)
{
    for (const char *sql : kDeleteOrderStatements) {
        SqlStatement statement(db, QLatin1String(sql));
        statement.bind(0, QVariant(orderUuid)); // as before: a null uuid is NULL and matches nothing
        statement.exec();
    }
}
