/*
 * Moves an order to its next delivery status or closes it. The constructor only reads the
 * arguments; run() does the rest in one pool body, loading the order, asking the static
 * nextStatus() for the new status and storing the result. An order that is not found leaves by
 * exception before the store.
 */
#include "flows/changedeliveryorderstatusflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QDateTime>

VT_REGISTER_FLOW("change_delivery_order_status_flow", ChangeDeliveryOrderStatusFlow)

ChangeDeliveryOrderStatusFlow::ChangeDeliveryOrderStatusFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args))
    , m_orderUuid(JsonRead::toString(this->args, QStringLiteral("order_uuid")))
    , m_cancel(JsonRead::toBool(this->args, QStringLiteral("cancel_order"), false))
{
}

QString ChangeDeliveryOrderStatusFlow::nextStatus(const QString &status, bool cancel)
{
    if (cancel)
        return QStringLiteral("closed");
    static const QStringList chain{QStringLiteral("created"),  QStringLiteral("production"),
                                   QStringLiteral("preparation"), QStringLiteral("produced"),
                                   QStringLiteral("to_client"), QStringLiteral("given")};
    const qsizetype at = chain.indexOf(status);
    // indexOf() gives -1 for a status outside the chain, such as "closed", and "given" sits at 5,
    // where 5 + 1 reaches the size of 6. Without the first test, -1 + 1 = 0 would send a closed
    // order back to "created".
    if (at < 0 || at + 1 >= chain.size())
        return status;
    return chain.at(at + 1);
}

QFuture<QList<QJSValue>> ChangeDeliveryOrderStatusFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CHANGEDELIVERYORDERSTATUS", 2), [this] {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString uuid = m_orderUuid.isEmpty() ? env->currentOrder.get().uuid : m_orderUuid;
        Order order = logicService->order(uuid).order().result();
        // The order table would take a row without a uuid: refuse before writing one.
        if (order.uuid.isEmpty())
            throw TextException(QObject::tr("Заказ не найден"), QString());
        order.updated_at = now;
        const QString next = nextStatus(order.status, m_cancel);
        // A cancel calls set_status() even when the order is already "closed"; a plain step skips
        // it when the status has no successor.
        if (next != order.status || m_cancel)
            order.set_status(next);

        env->syncModel->store(order).waitForFinished();
        return QList<QJSValue>();
    });
}
