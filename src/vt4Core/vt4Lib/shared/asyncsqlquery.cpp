#include "asyncsqlquery.h"

#include "appexception.h"
#include "sqlstatement.h"
#include "threadstorage.h"

#include <QtConcurrent/QtConcurrentRun>

// The rows are read into the result inside the task, on the connection's own thread: the
// caller may step the returned query on any thread without touching that connection.
QSqlQuery AsyncSQLQuery::execOn(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    SqlStatement statement(db, sql);
    statement.bindAll(values);
    return statement.materialise();
}

namespace {

template <typename ConnectionGetter>
QFuture<QSqlQuery> run(const QString &sql, const QVariantList &values, ConnectionGetter connection)
{
    if (ThreadStorage::isMainThread()) {
        return QtConcurrent::run(QThreadPool::globalInstance(), [sql, values, connection] {
            return AsyncSQLQuery::execOn(connection(), sql, values);
        });
    }
    try {
        return QtFuture::makeReadyFuture(AsyncSQLQuery::execOn(connection(), sql, values));
    } catch (const AppException &e) {
        return QtFuture::makeExceptionalFuture<QSqlQuery>(e);
    }
}

} // namespace

QFuture<QSqlQuery> AsyncSQLQuery::exec(const QString &sql, const QVariantList &values)
{
    return run(sql, values, [] { return ThreadStorage::instance()->database(); });
}

QFuture<QSqlQuery> AsyncSQLQuery::logExec(const QString &sql, const QVariantList &values)
{
    return run(sql, values, [] { return ThreadStorage::instance()->logDatabase(); });
}
