#pragma once

#include <QFuture>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// Runs one SQL statement with bound values. On the main thread the statement runs on the
// global pool (on that pool thread's own connection); on any other thread it runs at once
// on the calling thread's connection and the returned future is already finished.
// A failed statement leaves a DBException in the future.
//
// The statement comes from the thread's statement cache (SqlStatement) and its rows are read
// into the returned query where it ran: the query can be stepped on any thread (next(),
// previous(), seek()) and never touches the connection again.
class AsyncSQLQuery
{
public:
    AsyncSQLQuery() = default;

    static QFuture<QSqlQuery> exec(const QString &sql, const QVariantList &values = {});
    static QFuture<QSqlQuery> logExec(const QString &sql, const QVariantList &values = {});

    // Runs on the given connection now (the calling thread's own); throws DBException on failure.
    static QSqlQuery execOn(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {});
};
