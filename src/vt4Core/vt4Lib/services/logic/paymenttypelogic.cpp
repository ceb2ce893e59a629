/*
 * Reads payment types either as full records of the active, live rows or as bare ids of one kind.
 */
#include "paymenttypelogic.h"

#include "shared/querylogic.h"

PaymentTypeLogic::PaymentTypeLogic(int id)
    : m_id(id)
{
}

QFuture<QList<PaymentType>> PaymentTypeLogic::types() const
{
    return QueryLogic::list<PaymentType>(
        QStringLiteral("SELECT pt.* FROM payment_type pt WHERE pt.is_active = 1 AND pt.deleted_at IS NULL"));
}

QFuture<QList<int>> PaymentTypeLogic::paymentTypesId(const QString &type) const
{
    // Selects a single column, so the result is plain ints and not entities.
    return QueryLogic::values<int>(QStringLiteral("SELECT id FROM payment_type pt WHERE pt.type = ?"),
                                   {QueryLogic::text(type)});
}
