#include "querylogic.h"

#include <QSqlError>

QSqlQuery QueryLogic::detail::execute(const QString &sql, const QVariantList &values)
{
    ThreadStorage *storage = ThreadStorage::instance();
    if (!storage)
        throw DBException(QSqlError(QStringLiteral("No database"), QString(), QSqlError::ConnectionError));
    QSqlQuery query(storage->database());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DBException(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DBException(query.lastError());
    return query;
}
