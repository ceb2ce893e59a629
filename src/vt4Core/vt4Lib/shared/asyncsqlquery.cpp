#include "asyncsqlquery.h"

#include "appexception.h"
#include "threadstorage.h"

#include <QSqlError>
#include <QtConcurrent/QtConcurrentRun>

QSqlQuery AsyncSQLQuery::execOn(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw DBException(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DBException(query.lastError());
    return query;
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
