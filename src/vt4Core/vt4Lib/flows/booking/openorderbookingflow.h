#pragma once

#include "flows/order/ichangeorder.h"

// "open_order_booking_flow": turns the order of the booking "uuid" into a working order of the
// held general shift: its shift, the next order number and the table of the booking's first
// live link, journalled. The booking itself stays as it is.
// Answers [], ["Не удалось подтвердить бронирование", "Не найден заказ"] when the booking or
// its order is not stored, or [..., "Общая смена еще не открыта"] without an open general
// shift. An order already opened keeps its shift and number: the answer is [] and nothing is
// written.
class OpenOrderBookingFlow : public IChangeOrder
{
public:
    OpenOrderBookingFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body: numbering and write under one write lock; "order" announced after the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
};
