#pragma once

#include "appservices.h"

#include <QFuture>
#include <QJSValue>
#include <QJsonObject>
#include <QList>
#include <QString>

class AppEnv;

// A flow: one named business operation, built for one dispatch and run once.
//
// Writing a flow
// --------------
// 1. Derive from IFlow. The constructor takes (AppEnv*, AppServices, QJsonObject) and passes
//    them on, with the flow's internal name when it has one; it reads its parameters from the
//    argument object (a missing key reads as the JSON default) and copies any service pointer
//    outside the ten below from the AppServices record into a member of its own.
// 2. Implement run(). It is called once, on the dispatching thread (the main thread for the
//    screens), and must never throw: every failure travels inside the returned future.
//    Pick one of the body shapes of flows/flowbody.h:
//    - a ready answer (FlowBody::ready): all work on the calling thread, a finished future;
//    - a pool body (FlowBody::onPool): the work runs on the global pool inside one write-locked
//      transaction on that thread's connection; use it for anything that writes;
//    - a pool body that waits on a print (FlowBody::onPoolInTurn, with turns of the flow's own):
//      the same, started only when one of a few turns is free;
//    - a continuation chain over query futures, started with gated() (kktPrintingShared/futurechain.h)
//      and ended with .onFailed(FlowBody::failureHandler(...)).
// 3. Register the class under its key in its source file, at namespace scope:
//        VT_REGISTER_FLOW("order_status", OrderStatusFlow)
//    (flows/flowfactory.h). Keep the source under flows/ (flows/order/, ...): everything there
//    is linked into every program and test, so the registration always runs.
//
// Failures: throw an AppException (TextException for the flow's own refusals) from the body;
// the body shapes roll the transaction back, write the standard failure line with the flow's
// tag (VT_FLOW_FAILURE) and answer [message, description]. Any other exception ends the
// flow's future with that exception.
//
// Inside a pool body
// ------------------
// - Every statement of the body's thread joins its transaction: AsyncSQLQuery, EntityRepo,
//   SyncRepo, the query objects and SyncModel all run at once on the thread's own connection.
//   Wait for each future (result(), waitForFinished()); waiting rethrows its exception.
// - Records are written through the one write path, which writes them, journals them and
//   announces their tables after the commit (models/syncmodel.h):
//       order.set_status(m_status);                        // or order.mark({"comment", ...})
//       env->syncModel->store(order, receipts).waitForFinished();
//   Tables changed by statements of the body's own: env->syncModel->announce<Order>().
// - What else others may only see after the commit goes through SqlTransaction::afterCommit():
//       SqlTransaction::afterCommit([env = env, order] { env->currentOrder.set(order); });
//   Announcements, AppEnv writes, model changes and the journal count and `inserted` then
//   happen once the data is durable, and never when the body rolls back.
// - AppEnv variables written from a pool thread are stored later, on the main thread: a flow
//   that needs what it set keeps its own copy instead of reading the variable back.
// - Never wait inside a body for work that always runs as a task of its own on another
//   connection (EntityRepo::deleteOrderWithContent, SyncModel::removeOldEntity): it queues
//   behind the body's own write lock and fails when the busy timeout runs out.
// - The flow object stays alive until its future has finished: a body may use `this`.
// - Never log a PIN, a token or a terminal uuid (arguments are masked by FlowLog).
class IFlow
{
public:
    IFlow(AppEnv *env, AppServices services, QJsonObject args);
    IFlow(AppEnv *env, AppServices services, QJsonObject args, QString name);
    virtual ~IFlow();

    IFlow(const IFlow &) = delete;
    IFlow &operator=(const IFlow &) = delete;

    // Starts the operation; the future's value is the result list (shared/flowresult.h).
    virtual QFuture<QList<QJSValue>> run() = 0;

    // The internal name ("create_order_flow"); empty when the flow was built without one.
    const QString &flowName() const { return name; }

protected:
    // Borrowed: the environment outlives every flow.
    AppEnv *env;
    // The arguments as dispatched (the flow's own copy).
    QJsonObject args;

    // Borrowed service pointers, copied from AppServices.
    UserAccessService *userAccessService;
    BusinessAccessService *businessAccessService;
    Kkt::Service *kktService;
    Printing::PrintService *printService;
    AcquiringService *acquiringService;
    ScanService *scanService;
    MathCoreService *mathCoreService;
    LogicService *logicService;
    DocsInBoxEgaisService *docsInBoxEgaisService;
    DocsInBoxMarkingService *docsInBoxMarkingService;

    QString name;
};
