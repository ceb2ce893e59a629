/*
 * Builds a new order in memory and stores it. The access rule is asked first, then the number
 * comes from the base class, the shift and user from the environment, and the table and source
 * from the arguments. A refusal throws before a number is read, so it uses none up.
 */
#include "flows/order/createorderflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QDateTime>
#include <QUuid>

VT_REGISTER_FLOW("create_order", CreateOrderFlow)

CreateOrderFlow::CreateOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeOrder(env, services, std::move(args), QStringLiteral("create_order_flow"))
    , m_tableUuid(JsonRead::toString(this->args, QStringLiteral("tableUuid"), QStringLiteral("")))
    , m_sourceType(JsonRead::toString(this->args, QStringLiteral("source_type"), Order::SOURCE_TYPE_SELF))
    , m_source(JsonRead::toString(this->args, QStringLiteral("source"), Order::SOURCE_LOCAL))
{
}

QFuture<QList<QJSValue>> CreateOrderFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CREATEORDER", 2), [this] {
        const AccessAnswer answer = businessAccessService->can(BusinessAccessService::CreateOrder, QVariant());
        if (!answer.allowed)
            throw TextException(QObject::tr("Невозможно создать!"), answer.message);

        Order order;
        // Reading the number and storing the order belong in the same body. If the highest number
        // is 7 and two bodies read it before either stores, both would get 8.
        order.number = nextOrderNumber();
        order.mark("number");
        order.shift_uuid = env->generalShift.get().uuid;
        order.mark("shift_uuid");
        order.set_status(logicService->orderStatus(QString()).firstActive().result());
        order.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        order.table_uuid = m_tableUuid;
        order.mark("table_uuid");
        order.number_guests = 1;
        order.mark("number_guests");
        order.source = m_source;
        order.mark("source");
        order.source_type = m_sourceType;
        order.mark("source_type");
        order.created_at = now;
        order.updated_at = now;
        order.created_by = env->user.get().id;
        order.mark("created_by");

        env->syncModel->store(order).waitForFinished();
        // The callback runs after the commit, when the local order may be gone, so it keeps its
        // own copies of the order and the env pointer. Setting currentOrder earlier could show an
        // order whose write then fails.
        SqlTransaction::afterCommit([env = env, order] { env->currentOrder.set(order); });
        return QList<QJSValue>();
    });
}
