#pragma once

#include "shared/sqlstatement.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// Writes records and deletes an order with its contents. Records are written by cached prepared
// INSERTs of up to 64 rows (as many as the variable limit takes), bound through SQLite's C API
// (bindRow() of the reflective records, else the values of rowValues()); a list is written
// inside one transaction scope, its rows in list order.
// A record type T needs tableName(), columns() and rowValues() (the bound form of toRow()).
// On the main thread the work runs on the global pool; on any other thread it runs at once
// on that thread's connection, inside the caller's transaction when one is open there.
class EntityRepo
{
public:
    EntityRepo() = default;

    // Most values SQLite takes in one statement on every build (its historical
    // SQLITE_MAX_VARIABLE_NUMBER): a record of more columns cannot be written.
    static constexpr int maxBoundValuesPerStatement = 999;

    template <typename T>
    static QFuture<void> insert(const T &record)
    {
        return insertRows(record.tableName(), record.columns(), 1,
                          [record](qsizetype, SqlStatement &statement, int first) { bindRecord(record, statement, first); });
    }

    // All rows commit together or not at all.
    template <typename T>
    static QFuture<void> insert(const QList<T> &records)
    {
        if (records.isEmpty())
            return emptyInsert();
        return insertRows(records.first().tableName(), records.first().columns(), records.size(),
                          [records](qsizetype i, SqlStatement &statement, int first) {
                              bindRecord(records.at(i), statement, first);
                          });
    }

    // Deletes the order's recipe changes, receipt items, receipts and the order itself, in one
    // transaction on a pool thread: all four go, or (on a failure) nothing does.
    static QFuture<void> deleteOrderWithContent(const QString &orderUuid);
    // The same four statements, in that order, at once on `db` inside the transaction open
    // there (a flow's body: the pool form would wait on the body's own write lock). Throws
    // DBException at the first failing statement; the caller's rollback undoes the others.
    static void deleteOrderWithContentOn(const QSqlDatabase &db, const QString &orderUuid);

    // "INSERT INTO `table` (a, b) VALUES (?,?), (?,?);" for the given number of rows.
    static QString insertStatement(const QString &table, const QStringList &columns, qsizetype rows);

private:
    // Binds the record's values from parameter `first` on.
    template <typename T>
    static void bindRecord(const T &record, SqlStatement &statement, int first)
    {
        if constexpr (requires { record.bindRow(statement, first); }) {
            record.bindRow(statement, first);
        } else {
            const QVariantList values = record.rowValues();
            // More values than columns would run into the next row's parameters.
            if (values.size() > record.columns().size())
                parameterCountMismatch();
            for (int i = 0; i < values.size(); ++i)
                statement.bind(first + i, values.at(i));
        }
    }

    // Throws the DBException SQLite's refusal of a parameter past the last gives.
    [[noreturn]] static void parameterCountMismatch();

    using RowValues = std::function<void(qsizetype index, SqlStatement &statement, int first)>;
    static QFuture<void> emptyInsert();
    static QFuture<void> insertRows(const QString &table, const QStringList &columns, qsizetype count,
                                    RowValues rowValues);
};
