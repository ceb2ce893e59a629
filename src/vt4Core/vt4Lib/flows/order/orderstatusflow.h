#pragma once

#include "flows/iflow.h"

// "order_status": gives one order a new status name (the Package screen's "packaged" and
// "given"). Arguments "uuid" and "statusName" (a value that is not a text reads as empty); the
// name is stored as received. Answers [] or ["Неудалось найти заказ", ""] for an order that
// is not stored (soft-deleted orders are found and changed).
class OrderStatusFlow : public IFlow
{
public:
    OrderStatusFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body: read, write and journal row in one write-locked transaction. Two changes of
    // one order on this terminal queue on the lock; the later commit holds and both are
    // journalled. "order" is announced after the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
    QString m_statusName;
};
