#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Rows of the device tables (kkt, printer, acquiring, scanner, scale). Every operation
// starts one statement through AsyncSQLQuery and returns its future. Table and column names
// are taken only from a fixed list of the device tables' columns; every value is bound.
// A name outside the list, or a record row that is not a plain list of literals, gives a
// future failed with DBException, like a statement the database rejects.
class DeviceRepo : public QObject
{
    Q_OBJECT
public:
    explicit DeviceRepo(QObject *parent = nullptr);

    static QFuture<QSqlQuery> asyncClear(const QString &table);
    // Live rows of the terminal user and the rows shared by every user.
    static QFuture<QSqlQuery> asyncSelect(const QString &table, int terminalUserId);
    static QFuture<QSqlQuery> asyncRemoveDeleted(const QString &table);
    static QFuture<QSqlQuery> asyncRemove(const QString &table, const QString &uuid);

    // Record: a device record (SyncEntity) with tableName(), columns(), toRow() and uuid.
    template <typename Record>
    static QFuture<QSqlQuery> asyncUpdate(const Record *record)
    {
        return updateRow(record->tableName(), record->columns(), record->toRow(), record->uuid);
    }

    // One statement for the list; the last record names the table and columns.
    template <typename Record>
    static QFuture<QSqlQuery> asyncInsert(QList<Record *> records)
    {
        QString table;
        QStringList columns;
        QStringList rows;
        for (const Record *record : std::as_const(records)) {
            rows << record->toRow();
            table = record->tableName();
            columns = record->columns();
        }
        return insertRows(table, columns, rows);
    }

    // The same operations on the parts of records.
    static QFuture<QSqlQuery> updateRow(const QString &table, const QStringList &columns, const QString &row,
                                        const QString &uuid);
    static QFuture<QSqlQuery> insertRows(const QString &table, const QStringList &columns, const QStringList &rows);

    // The values of a row text "(v1, v2, …)" made of SQL literals (NULL, TRUE, FALSE,
    // numbers, quoted texts); false when the text holds anything else.
    static bool parseRow(const QString &row, QVariantList *values);

    static bool isDeviceTable(const QString &table);
    static bool isDeviceColumn(const QString &table, const QString &column);

    // Most values bound in one statement; longer inserts go in chunks inside one savepoint.
    static constexpr int maxBoundValues = 999;
};
