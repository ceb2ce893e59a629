/*
 * Turns a booking's order into a working one by giving it the open general shift, a number and a
 * table. Everything is checked before the order is changed, and a repeated confirmation ends early
 * with the same empty answer as a success.
 */
#include "flows/booking/openorderbookingflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

VT_REGISTER_FLOW("open_order_booking_flow", OpenOrderBookingFlow)

OpenOrderBookingFlow::OpenOrderBookingFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeOrder(env, services, std::move(args), QStringLiteral("open_order_booking_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
{
}

QFuture<QList<QJSValue>> OpenOrderBookingFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("OPENORDERBOOKING", 2), [this] {
        const QString refused = QObject::tr("Не удалось подтвердить бронирование");
        const TableBooking booking = logicService->tableBooking(m_uuid).tableBooking().result();
        Order order = logicService->order(booking.order_uuid).order().result();
        if (order.uuid.isEmpty() || booking.uuid.isEmpty())
            throw TextException(refused, QObject::tr("Не найден заказ"));
        const Shift general = env->generalShift.get();
        if (!general.isOpened())
            throw TextException(refused, QObject::tr("Общая смена еще не открыта"));
        // A second confirmation must not renumber a working order.
        if (!order.shift_uuid.isEmpty())
            return QList<QJSValue>();

        order.shift_uuid = general.uuid;
        order.mark("shift_uuid");
        // Asked for after the checks, so a refused or repeated confirmation never gets here.
        order.number = nextOrderNumber();
        order.mark("number");
        const QList<TableBookingToTable> links = logicService->tableBooking(m_uuid).tableBookingsToTable().result();
        if (!links.isEmpty()) {
            // An order holds one table: a booking of T1 and T2 gives it the first link's table.
            // Without links its table stays as it was.
            order.table_uuid = links.first().table_uuid;
            order.mark("table_uuid");
        }

        // No cloud request was made here, so unlike the other booking flows this store does not
        // ask to skip the journal.
        env->syncModel->store(order).waitForFinished();
        return QList<QJSValue>();
    });
}
