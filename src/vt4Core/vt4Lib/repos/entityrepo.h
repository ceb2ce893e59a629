#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// Writes records with bound multi-row INSERTs and deletes an order with its contents.
// A record type T needs tableName(), columns() and rowValues() (the bound form of toRow()).
// On the main thread the work runs on the global pool; on any other thread it runs at once
// on that thread's connection, inside the caller's transaction when one is open there.
class EntityRepo
{
public:
    EntityRepo() = default;

    // Bound values per statement: 999 is SQLite's historical SQLITE_MAX_VARIABLE_NUMBER, so
    // every SQLite build takes it (Debian's allows 250000, Qt's bundled one 32766), and
    // chunks of 20 to 40 rows already make the per-statement cost negligible.
    static constexpr int maxBoundValuesPerStatement = 999;

    template <typename T>
    static QFuture<void> insert(const T &record)
    {
        return insertRows(record.tableName(), record.columns(), 1,
                          [record](qsizetype, QVariantList &values) { values += record.rowValues(); });
    }

    // One statement per chunk of rows; all chunks commit together or not at all.
    template <typename T>
    static QFuture<void> insert(const QList<T> &records)
    {
        if (records.isEmpty())
            return emptyInsert();
        return insertRows(records.first().tableName(), records.first().columns(), records.size(),
                          [records](qsizetype i, QVariantList &values) { values += records.at(i).rowValues(); });
    }

    // Deletes the order's recipe changes, receipt items, receipts and the order itself, in one
    // transaction on a pool thread: all four go, or (on a failure) nothing does.
    static QFuture<void> deleteOrderWithContent(const QString &orderUuid);

    // "INSERT INTO `table` (a, b) VALUES (?,?), (?,?);" for the given number of rows.
    static QString insertStatement(const QString &table, const QStringList &columns, qsizetype rows);

private:
    using RowValues = std::function<void(qsizetype index, QVariantList &values)>;
    static QFuture<void> emptyInsert();
    static QFuture<void> insertRows(const QString &table, const QStringList &columns, qsizetype count,
                                    RowValues rowValues);
};
