/*
 * Prepares bound statements on the calling thread's connection and keeps the per-thread count
 * behind InlineReads.
 */
#include "shared/querylogic.h"

#include <QSqlError>

namespace {
// A depth, not a flag, so that leaving an inner scope keeps the outer one active.
thread_local int t_inlineDepth = 0;
} // namespace

QueryLogic::InlineReads::InlineReads()
{
    ++t_inlineDepth;
}

QueryLogic::InlineReads::~InlineReads()
{
    --t_inlineDepth;
}

bool QueryLogic::InlineReads::active()
{
    return t_inlineDepth > 0;
}

SqlStatement QueryLogic::detail::statement(const QString &sql, const QVariantList &values)
{
    ThreadStorage *storage = ThreadStorage::instance();
    // Without a storage the caller gets a DBException like any other database failure.
    if (!storage)
        throw DBException(QSqlError(QStringLiteral("No database"), QString(), QSqlError::ConnectionError));
    SqlStatement statement(storage->database(), sql);
    statement.bindAll(values);
    return statement;
}

QSqlQuery QueryLogic::detail::execute(const QString &sql, const QVariantList &values)
{
    return SqlStatement::toQuery(statement(sql, values));
}
