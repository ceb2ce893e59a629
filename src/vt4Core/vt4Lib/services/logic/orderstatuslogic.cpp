/*
 * Finds an order status by name, or picks the first active one without using the name.
 */
#include "orderstatuslogic.h"

#include "shared/querylogic.h"

OrderStatusLogic::OrderStatusLogic(const QString &name)
    : m_name(name)
{
}

QFuture<OrderStatus> OrderStatusLogic::orderStatus() const
{
    return QueryLogic::record<OrderStatus>(QStringLiteral("SELECT * FROM `order_status` WHERE name = ?"),
                                           {QueryLogic::text(m_name)});
}

QFuture<QString> OrderStatusLogic::firstActive() const
{
    // Sorting by id keeps the pick stable when several statuses are active.
    return QueryLogic::value<QString>(
        QStringLiteral("SELECT name FROM order_status WHERE is_active = 1 ORDER BY id ASC LIMIT 1"));
}
