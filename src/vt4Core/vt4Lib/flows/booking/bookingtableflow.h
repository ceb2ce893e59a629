#pragma once

#include "entities/tablebookingtotable.h"
#include "flows/iflow.h"

#include <QJsonArray>
#include <QJsonObject>

class ISyncDBService;
class Order;
class TableBooking;

// "booking_table_flow": creates a table booking (no "uuid") with an order of its own, or
// changes the stored booking "uuid", and the booking's table links. The cloud is told first
// (one request through the cloud sync service, "post" or "patch" on its orders resource);
// only when it accepts are the links, the booking and the order written here, in one
// transaction and without journal rows (the cloud's copy comes back with the next download).
// Answers [], ["Не удалось сохранить бронирование", "Не найдено бронирование" / "Не найден
// заказ"] for a "uuid" naming no booking or a booking without its order, [the same, "Нет
// данных бронирования" / "Не выбран стол" / "Неверный стол в бронировании"] for a "booking"
// that is not an object, holds no table or names one by anything but a uuid text (nothing is
// sent in any of these cases),
// or the [message, description] of the cloud's refusal, the network failure or a local write
// failure (the local write is then rolled back whole).
class BookingTableFlow : public IFlow
{
public:
    BookingTableFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body without a transaction during the cloud call (up to the HTTP time-out); the
    // local writes open their own write-locked transaction afterwards.
    QFuture<QList<QJSValue>> run() override;

    // Unix seconds as UTC+3 text, "yyyy-MM-dd HH:mm:ss".
    static QString mskFormat(qint64 seconds);
    // The current UTC time as "yyyy-MM-ddThh:mm:ss.zzz+00:00".
    static QString utcText();

private:
    QList<QJSValue> body();
    // The link objects sent for the requested tables: a live link's JSON when its table is
    // linked already, otherwise a new link object.
    QJsonArray buildArrayToTable(const TableBooking &booking) const;
    QJsonObject buildBody(const TableBooking &booking, const Order &order) const;
    // The links to write: the new links the body names, and the live links it no longer names
    // soft-deleted, against the live links read now (inside the write transaction).
    QList<TableBookingToTable> linksToWrite(const QJsonObject &body) const;

    ISyncDBService *m_sync = nullptr;
    bool m_hasBooking = false;
    QString m_uuid;
    QJsonArray m_tableUuids;
    int m_numberGuests = 0;
    QString m_startAt;
    QString m_endAt;
    int m_minOrderAmount = 0;
    QString m_clientUuid;
    QString m_phoneNumber;
    QString m_name;
    QString m_comment;
};
