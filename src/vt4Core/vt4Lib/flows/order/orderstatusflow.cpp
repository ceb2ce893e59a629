/*
 * Changes the status of one order in a single pool body: the order is read by uuid, given the new
 * status and time, and stored whole.
 */
#include "flows/order/orderstatusflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QDateTime>

VT_REGISTER_FLOW("order_status", OrderStatusFlow)

OrderStatusFlow::OrderStatusFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
    , m_statusName(JsonRead::toString(this->args, QStringLiteral("statusName")))
{
}

QFuture<QList<QJSValue>> OrderStatusFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("ORDERSTATUS", 3), [this] {
        Order order = logicService->order(m_uuid).order().result();
        // An order that is not found comes back with an empty uuid. Without this check a blank
        // order would be given the status and stored.
        if (order.uuid.isEmpty())
            throw TextException(QObject::tr("Неудалось найти заказ"), QString());
        order.set_status(m_statusName);
        order.updated_at = QDateTime::currentSecsSinceEpoch();

        env->syncModel->store(order).waitForFinished();
        return QList<QJSValue>();
    });
}
