/*
 * Runs a prepared statement with positional values on the database held by ThreadStorage, throwing
 * DBException on failure, and counts the open InlineReads scopes of each thread.
 */
#include "querylogic.h"

#include <QSqlError>

namespace {
// A counter and not a flag, so scopes can nest: leaving the inner of two takes it from 2 to 1 and
// active() stays true.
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

QSqlQuery QueryLogic::detail::execute(const QString &sql, const QVariantList &values)
{
    ThreadStorage *storage = ThreadStorage::instance();
    if (!storage)
        throw DBException(QSqlError(QStringLiteral("No database"), QString(), QSqlError::ConnectionError));
    QSqlQuery query(storage->database());
    // Has to be set before exec; the rows can then be walked only once, forwards.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DBException(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DBException(query.lastError());
    return query;
}
