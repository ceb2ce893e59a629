/*
 * Cancels a booking in the cloud first and then locally. body() refuses a missing booking, a
 * missing order or an order already in a shift before anything is sent. After the cloud accepts,
 * it opens a write transaction, reads the links and the order afresh, and stamps them and the
 * booking as deleted. The booking itself is the copy read before the request.
 */
#include "flows/booking/deletebookingtableflow.h"

#include "appenv.h"
#include "flows/booking/bookingtableflow.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDateTime>

VT_REGISTER_FLOW("delete_booking_table_flow", DeleteBookingTableFlow)

DeleteBookingTableFlow::DeleteBookingTableFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args))
    , m_sync(services.syncDBService)
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
{
}

QFuture<QList<QJSValue>> DeleteBookingTableFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("DELETEBOOKINGTABLE", 2), [this] { return body(); },
                            FlowBody::Transaction::None);
}

// The booking adds nothing to the request: the order's JSON with its operation is all that is
// sent.
QJsonObject DeleteBookingTableFlow::buildHttp(const TableBooking &, const Order &order)
{
    QJsonObject body = order.toJson();
    body.insert(QStringLiteral("type_operation"), QStringLiteral("delete"));
    return QJsonObject{{QStringLiteral("orders"), body}};
}

QList<QJSValue> DeleteBookingTableFlow::body()
{
    const QString refused = QObject::tr("Не удалось удалить бронирование");
    // One text time for the booking and its links. The order keeps Unix seconds and gets its own
    // stamp later.
    const QString time = BookingTableFlow::utcText();
    TableBooking booking = logicService->tableBooking(m_uuid).tableBooking().result();
    if (booking.uuid.isEmpty())
        throw TextException(refused, QObject::tr("Не найдено бронирование"));
    const Order order = logicService->order(booking.order_uuid).order().result();
    if (order.uuid.isEmpty())
        throw TextException(refused, QObject::tr("Не найден заказ"));
    // Deleting in the cloud would take a working order with it.
    if (!order.shift_uuid.isEmpty())
        throw TextException(refused, QObject::tr("Заказ уже открыт"));
    if (!m_sync)
        throw TextException(refused, QObject::tr("Нет связи с облаком"));

    // Waits for the cloud; a refusal throws here, before any local change.
    m_sync->httpRequestFuture(buildHttp(booking, order)).result();

    try {
        // The lock is taken after the network wait, and holds from the reads below until the
        // commit.
        SqlTransaction transaction(ThreadStorage::instance()->database(), SqlTransaction::Mode::Immediate);
        booking.deleted_at = time;
        booking.updated_at = time;
        booking.mark({"deleted_at", "updated_at"});

        // Read inside the transaction, so a link added while the cloud was answering is deleted
        // too.
        QList<TableBookingToTable> links = logicService->tableBooking(m_uuid).tableBookingsToTable().result();
        for (TableBookingToTable &link : links) {
            link.deleted_at = time;
            link.updated_at = time;
            link.mark({"deleted_at", "updated_at"});
        }

        // Read again under the lock: an order opened meanwhile stays alive here.
        QList<Order> orders;
        Order current = logicService->order(order.uuid).order().result();
        // If the order is gone or has joined a shift by now, the list stays empty and just the
        // booking and its links are deleted.
        if (!current.uuid.isEmpty() && current.shift_uuid.isEmpty()) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            current.deleted_at = now;
            current.updated_at = now;
            current.mark("deleted_at");
            orders.append(current);
        }
        // The cloud has deleted them already: no journal rows.
        env->syncModel->store(SyncModel::Journal::Skip, booking, links, orders).waitForFinished();
        transaction.commit();
    } catch (const AppException &) {
        // No undo request: the cloud's copy comes back with the next download.
        Logger::debugInfo(QStringLiteral("[FLOW][DELETEBOOKINGTABLE] op=local-write status=error cloud-order=")
                              + FlowLog::quoted(order.uuid),
                          extractFileName(__FILE__), "operator()", __LINE__, 2);
        // Passed on so that the flow answers with the failure; the transaction was left without a
        // commit.
        throw;
    }
    return {};
}
