#pragma once

#include "flows/iflow.h"

// "change_delivery_order_status_flow": moves an order one step along the delivery chain
// created → production → preparation → produced → to_client → given, or sets "closed" with
// "cancel_order". Other statuses (and "given", "closed") stay; the order is written with a new
// updated_at either way. "order_uuid" empty means the current order; an order that is not
// stored answers ["Заказ не найден", ""].
class ChangeDeliveryOrderStatusFlow : public IFlow
{
public:
    ChangeDeliveryOrderStatusFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body; "order" is announced after the commit.
    QFuture<QList<QJSValue>> run() override;

    // The status after `status` (exact, case-sensitive); `status` itself when it has none.
    static QString nextStatus(const QString &status, bool cancel);

private:
    QString m_orderUuid;
    bool m_cancel = false;
};
