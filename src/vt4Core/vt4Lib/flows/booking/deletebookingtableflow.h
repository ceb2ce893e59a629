#pragma once

#include "flows/iflow.h"

#include <QJsonObject>

class ISyncDBService;
class Order;
class TableBooking;

// "delete_booking_table_flow": cancels the booking "uuid". The cloud is asked to delete the
// booking's order first; once it accepts, the booking and its live links are soft-deleted
// here, and the order too, in one transaction without journal rows.
// Answers [], ["Не удалось удалить бронирование", "Не найдено бронирование" / "Не найден
// заказ"] for a missing booking or order, [..., "Заказ уже открыт"] when the booking's order
// was opened into a shift (nothing is sent: that order goes through "remove_order", which
// frees its booking), or the [message, description] of the cloud's refusal, the network
// failure or a local write failure (rolled back whole).
class DeleteBookingTableFlow : public IFlow
{
public:
    DeleteBookingTableFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body without a transaction during the cloud call.
    QFuture<QList<QJSValue>> run() override;

private:
    QList<QJSValue> body();
    // {"orders": the order's JSON with "type_operation": "delete"}.
    static QJsonObject buildHttp(const TableBooking &booking, const Order &order);

    ISyncDBService *m_sync = nullptr;
    QString m_uuid;
};
