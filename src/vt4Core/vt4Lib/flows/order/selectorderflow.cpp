/*
 * Sets or empties the current order held by the environment. Selecting is a chain: the order is
 * read asynchronously, the result is applied on the application's thread, and an exception from
 * either step is turned into an answer by the failure handler. Resetting needs no read and is done
 * before run() returns.
 */
#include "flows/order/selectorderflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "kktPrintingShared/futurechain.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"

#include <QCoreApplication>

VT_REGISTER_FLOW("select_order", SelectOrderFlow)
VT_REGISTER_FLOW("reset_selected_order", ResetSelectedOrderFlow)

SelectOrderFlow::SelectOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("select_order_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
{
}

QFuture<QList<QJSValue>> SelectOrderFlow::run()
{
    // The application object as context moves the continuation to its thread, where currentOrder
    // is changed. The lambda captures the env pointer alone, so it does not reach into the flow
    // object.
    return gated(logicService->order(m_uuid).order())
        .then(QCoreApplication::instance(),
              [env = env](const Order &order) -> QList<QJSValue> {
                  // Returning before set() is what keeps the previous order current when the uuid
                  // is not found.
                  if (order.uuid.isEmpty())
                      return FlowResult::failure(QObject::tr("Заказ не найден"));
                  // The variable itself skips an equal order (same uuid and updated_at).
                  env->currentOrder.set(order);
                  return {};
              })
        .onFailed(FlowBody::failureHandler(VT_FLOW_FAILURE("SELECTORDER", 3)));
}

ResetSelectedOrderFlow::ResetSelectedOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("reset_selected_order"))
{
}

QFuture<QList<QJSValue>> ResetSelectedOrderFlow::run()
{
    env->currentOrder.set(Order());
    return FlowBody::ready({QJSValue(false)});
}
