#pragma once

#include "shared/appexception.h"
#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QFuture>
#include <QFutureInterface>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <QVariantList>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The shared machinery of the query objects (OrderLogic, ShiftLogic, ...).
//
// A query object holds one key; each of its reads runs one fixed SELECT with every value
// bound and maps the executed query into a record, a list, a value or a flag.
//
// Thread rule: called on the main thread (outside an InlineReads scope) the statement and its
// mapping run together as one task on the global pool (on that pool thread's own connection)
// and the future is returned running; called on any other thread both run at once on that
// thread's connection and the returned future is already finished. The main event loop is
// never needed to finish it.
// Failures (DBException, anything thrown while mapping) travel inside the future.
namespace QueryLogic {

namespace detail {

// Prepares (once per thread and text), binds and runs the statement on the calling thread's
// own connection. The query is forward-only: the mappings walk each row once. Throws DBException.
QSqlQuery execute(const QString &sql, const QVariantList &values);
// The statement, bound and not yet stepped. Throws DBException.
SqlStatement statement(const QString &sql, const QVariantList &values);

// Records that read themselves straight from a statement row (the reflective records).
template <typename T>
concept ReadsRows = requires(T &record, const SqlRow &row) { record.fromRow(row); };

// Every remaining row of the statement as a record. The records are filled in blocks first and
// moved into a list of the right size at the end: growing the list row by row would move all
// records at each step and fault in fresh memory for every bigger block.
template <typename T>
QList<T> readAll(SqlStatement &statement)
{
    std::vector<std::unique_ptr<T[]>> blocks;
    std::vector<qsizetype> sizes;
    qsizetype count = 0;
    qsizetype left = 0;
    while (statement.next()) {
        if (left == 0) {
            const qsizetype size = blocks.empty() ? 16 : 256;
            blocks.push_back(std::make_unique<T[]>(size));
            sizes.push_back(0);
            left = size;
        }
        blocks.back()[sizes.back()++].fromRow(statement.row());
        --left;
        ++count;
    }
    QList<T> result;
    result.reserve(count);
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (qsizetype i = 0; i < sizes[b]; ++i)
            result.append(std::move(blocks[b][i]));
    }
    return result;
}

// Runs `task` under the thread rule of the frame (see above).
template <typename Task>
auto dispatch(Task task) -> QFuture<std::decay_t<std::invoke_result_t<Task &>>>;

template <typename R>
QFuture<R> ready(R &&result)
{
    // Not QtFuture::makeReadyFuture: for a QList it would store the elements as many results.
    QFutureInterface<R> promise;
    promise.reportStarted();
    promise.reportAndMoveResult(std::move(result));
    promise.reportFinished();
    return promise.future();
}

template <typename R>
QFuture<R> failed(std::exception_ptr error)
{
    QFutureInterface<R> promise;
    promise.reportStarted();
    promise.reportException(error);
    promise.reportFinished();
    return promise.future();
}

template <typename R>
QFuture<R> cancelled()
{
    QFutureInterface<R> promise;
    promise.reportStarted();
    promise.reportCanceled();
    promise.reportFinished();
    return promise.future();
}

template <typename T>
T convert(const QVariant &v)
{
    if constexpr (std::is_same_v<T, QString>)
        return v.toString();
    else if constexpr (std::is_same_v<T, bool>)
        return v.toBool();
    else if constexpr (std::is_same_v<T, int>)
        return v.toInt();
    else if constexpr (std::is_same_v<T, qlonglong>)
        return v.toLongLong();
    else if constexpr (std::is_same_v<T, double>)
        return v.toDouble();
    else
        return v.value<T>();
}

} // namespace detail

// While one lives, reads started on its thread run at once on that thread's own connection,
// the main thread included, and return finished futures. For main-thread callers that must
// answer before they return and may not wait on pool work (a pool busy with tasks that wait
// for the main thread would never get to it). Scopes nest; keep them on the stack.
class InlineReads
{
public:
    InlineReads();
    ~InlineReads();
    InlineReads(const InlineReads &) = delete;
    InlineReads &operator=(const InlineReads &) = delete;

    static bool active();
};

// A text value as the statement should see it: a null QString would bind as SQL NULL and
// then equal nothing, while an empty key is meant to compare as the empty text.
inline QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

// Runs `sql` with `values` bound and hands the executed query (before its first row) to
// `map`, which builds the result. `map` must not capture the query object or its arguments.
template <typename Map>
auto run(const QString &sql, const QVariantList &values, Map map)
    -> QFuture<std::decay_t<std::invoke_result_t<Map &, QSqlQuery &>>>
{
    // Statement and mapping share the task, so the rows are read on the connection's own thread.
    return detail::dispatch([sql, values, map]() mutable {
        QSqlQuery query = detail::execute(sql, values);
        return map(query);
    });
}

// The same with the statement itself: `map` steps it (next()) and reads its rows (row()).
template <typename Map>
auto runStatement(const QString &sql, const QVariantList &values, Map map)
    -> QFuture<std::decay_t<std::invoke_result_t<Map &, SqlStatement &>>>
{
    return detail::dispatch([sql, values, map]() mutable {
        SqlStatement statement = detail::statement(sql, values);
        return map(statement);
    });
}

// Single-record read: the first row filled into a default record, or the default record.
template <typename T>
QFuture<T> record(const QString &sql, const QVariantList &values = {})
{
    if constexpr (detail::ReadsRows<T>) {
        return runStatement(sql, values, [](SqlStatement &statement) {
            T result;
            if (statement.next())
                result.fromRow(statement.row());
            return result;
        });
    } else {
        return run(sql, values, [](QSqlQuery &query) {
            T result;
            if (query.next())
                result.fromRow(query);
            return result;
        });
    }
}

// List read: one record per row, in the order the rows come.
template <typename T>
QFuture<QList<T>> list(const QString &sql, const QVariantList &values = {})
{
    if constexpr (detail::ReadsRows<T>) {
        return runStatement(sql, values, [](SqlStatement &statement) { return detail::readAll<T>(statement); });
    } else {
        return run(sql, values, [](QSqlQuery &query) {
            QList<T> result;
            while (query.next())
                result.emplaceBack().fromRow(query);
            return result;
        });
    }
}

// Value read of the first column of the first row; `none` when there is no row.
// A NULL converts to the type's default (0, the empty text, false).
template <typename T>
QFuture<T> value(const QString &sql, const QVariantList &values = {}, T none = T{})
{
    return runStatement(sql, values, [none](SqlStatement &statement) {
        return statement.next() ? detail::convert<T>(statement.row().value(0)) : none;
    });
}

// Value-list read of the first column of every row.
template <typename T>
QFuture<QList<T>> values(const QString &sql, const QVariantList &values = {})
{
    return runStatement(sql, values, [](SqlStatement &statement) {
        QList<T> result;
        while (statement.next())
            result.append(detail::convert<T>(statement.row().value(0)));
        return result;
    });
}

// Flag read: a count (first column, by toInt) tested by `test`; no row gives false.
template <typename Test>
QFuture<bool> flag(const QString &sql, const QVariantList &values, Test test)
{
    return runStatement(sql, values, [test](SqlStatement &statement) {
        return statement.next() ? bool(test(statement.row().value(0).toInt())) : false;
    });
}

template <typename Task>
auto detail::dispatch(Task task) -> QFuture<std::decay_t<std::invoke_result_t<Task &>>>
{
    using R = std::decay_t<std::invoke_result_t<Task &>>;
    if (ThreadStorage::isMainThread() && !InlineReads::active()) {
        QThreadPool *pool = QThreadPool::globalInstance();
        if (!pool)
            return detail::cancelled<R>();
        return QtConcurrent::run(pool, std::move(task));
    }
    try {
        return detail::ready<R>(task());
    } catch (...) {
        return detail::failed<R>(std::current_exception());
    }
}

} // namespace QueryLogic
