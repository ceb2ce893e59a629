/*
 * Holds the soft and the hard removal of an order. Both start with the same check, which throws
 * before anything is written, and both empty the current order through a callback that waits for
 * the commit. The soft removal stamps the order and its booking as deleted and stores them through
 * the sync model; the hard one deletes rows directly on the body's connection and therefore has to
 * announce the changed tables itself.
 */
#include "flows/order/removeorderflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "repos/entityrepo.h"
#include "repos/syncrepo.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDateTime>

VT_REGISTER_FLOW("remove_order", RemoveOrderFlow)
VT_REGISTER_FLOW("hard_remove_order", HardRemoveOrderFlow)

namespace {

QString utcText()
{
    // The offset is fixed text and is not computed, so the time must be taken in UTC; a local time
    // here would name a different moment.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz+00:00"));
}

} // namespace

Order removableOrder(BusinessAccessService *access, LogicService *logic, const QString &uuid)
{
    // The rule is asked before the order is read, so a refusal is what the user sees even if the
    // order would not be found either.
    const AccessAnswer answer = access->can(BusinessAccessService::RemoveOrder, QVariant(uuid));
    if (!answer.allowed)
        throw TextException(QObject::tr("Невозможно удалить заказ!"), answer.message);
    const Order order = logic->order(uuid).order().result();
    if (order.uuid.isEmpty())
        throw TextException(QObject::tr("Заказ не найден!"), QString());
    return order;
}

RemoveOrderFlow::RemoveOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("remove_order_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
{
}

QFuture<QList<QJSValue>> RemoveOrderFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("REMOVEORDER", 2), [this] {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        Order order = removableOrder(businessAccessService, logicService, m_uuid);
        order.deleted_at = now;
        order.updated_at = now;
        order.mark("deleted_at");

        // Its booking goes with it, links included.
        TableBooking booking = logicService->order(order.uuid).tableBooking().result();
        // An empty uuid means the order has no booking to remove, and the order is stored alone.
        if (booking.uuid.isEmpty()) {
            env->syncModel->store(order).waitForFinished();
        } else {
            // Bookings and links keep their times as text, unlike the order's whole seconds. One
            // text is used for all of them, so they share the same deletion time.
            const QString time = utcText();
            booking.updated_at = time;
            booking.deleted_at = time;
            booking.mark({"updated_at", "deleted_at"});
            QList<TableBookingToTable> links = logicService->tableBooking(booking.uuid).tableBookingsToTable().result();
            for (TableBookingToTable &link : links) {
                link.updated_at = time;
                link.deleted_at = time;
                link.mark({"updated_at", "deleted_at"});
            }
            // The order, its booking and the links go in one store call, so they are handed over
            // as one change.
            env->syncModel->store(order, booking, links).waitForFinished();
        }
        // A blank order stands for no current order. Waiting for the commit keeps the current
        // order in place if the removal fails.
        SqlTransaction::afterCommit([env = env] { env->currentOrder.set(Order()); });
        return QList<QJSValue>();
    });
}

HardRemoveOrderFlow::HardRemoveOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("hard_remove_order_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("order_uuid")))
{
}

QFuture<QList<QJSValue>> HardRemoveOrderFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("HARDREMOVEORDER", 2), [this] {
        const Order order = removableOrder(businessAccessService, logicService, m_uuid);
        // Both delete calls below take this connection, which keeps the purge and the deletes in
        // the body's transaction.
        const QSqlDatabase db = ThreadStorage::instance()->database();
        // The purge finds the content through its rows: before they go (one transaction either way).
        SyncRepo::deleteOrderWithContentSyncsOn(db, order.uuid);
        EntityRepo::deleteOrderWithContentOn(db, order.uuid);

        SqlTransaction::afterCommit([env = env] { env->currentOrder.set(Order()); });
        // The deletes above do not pass through store(), so the tables they changed are named here
        // for the announcement.
        env->syncModel->announce<ReceiptItem, Order, ReceiptItemRecipeChange, Receipt>();
        // The purged rows were unsent: count the journal again.
        SqlTransaction::afterCommit([journal = env->syncModel] { journal->update(); });
        return QList<QJSValue>();
    });
}
