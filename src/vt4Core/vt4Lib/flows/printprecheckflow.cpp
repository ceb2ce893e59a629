#include "flows/printprecheckflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/logic/orderlogic.h"
#include "services/printing/predcheckdocument.h"
#include "services/printing/printservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/sqltransaction.h"

#include <QMetaObject>
#include <QSharedPointer>

VT_REGISTER_FLOW("print_precheck", PrintPrecheckFlow)

namespace {

// Pre-checks printing at once; the others wait their turn without a thread.
FlowBody::Turns precheckTurns;

} // namespace

PrintPrecheckFlow::PrintPrecheckFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("print_precheck_flow"))
{
}

QFuture<QList<QJSValue>> PrintPrecheckFlow::run()
{
    const QString orderUuid = env->currentOrder.get().uuid;
    if (orderUuid.isEmpty())
        return FlowBody::ready(FlowResult::failure(QObject::tr("Не удалось напечатать предчек"), QObject::tr("Заказ не найден")));

    Printing::IPrintService *printer = printService;
    AppEnv *environment = env;
    // Built on the dispatching thread: its query members bind to that thread's connection.
    const QSharedPointer<Printing::PredCheckDocument> document(new Printing::PredCheckDocument(orderUuid, env));
    return FlowBody::onPoolInTurn(
        precheckTurns, VT_FLOW_FAILURE("PRINTPRECHECK", 3),
        [environment, printer, orderUuid, document] {
            // Laid out here rather than through init(): a pool body must not wait for pool work.
            document->layout();
            FlowBody::waitFor(printer->print(document));

            SqlTransaction transaction(SqlTransaction::Mode::Immediate);
            Order order = OrderLogic(orderUuid).order().result();
            if (order.uuid.isEmpty())
                throw TextException(QObject::tr("Не удалось напечатать предчек"), QObject::tr("Заказ не найден"));
            order.is_printed_predcheck = true;
            order.updated_at = FlowClock::nowSecs();
            order.mark({"is_printed_predcheck", "updated_at"});
            environment->syncModel->store(order).waitForFinished();
            // The operator may have moved to another order while the bill printed.
            SqlTransaction::afterCommit([environment, order] {
                QMetaObject::invokeMethod(
                    &environment->currentOrder,
                    [environment, order] {
                        if (environment->currentOrder.get().uuid == order.uuid)
                            environment->currentOrder.set(order);
                    },
                    Qt::QueuedConnection);
            });
            transaction.commit();
            return QList<QJSValue>();
        },
        FlowBody::Transaction::None);
}
