#pragma once

#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/shift.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of the shifts and of the orders and receipts of one shift (keyed by a shift's uuid).
class ShiftLogic
{
public:
    explicit ShiftLogic(const QString &uuid);

    // Live orders / receipts of the shift.
    QFuture<QList<Order>> orders() const;
    QFuture<QList<Receipt>> receipts() const;
    // Numbers of the shift's live orders whose is_paid is 0.
    QFuture<QList<QString>> numberUnpaidOrders() const;
    // Numbers of the orders with an unpaid live receipt in the shift, once each, in numeric order.
    QFuture<QList<QString>> numberOrdersWithUnpaidReceipt() const;
    // The highest order number (compared as a number) among the numbered orders of the whole
    // point, or of this shift with `byShift`; soft-deleted orders count with `withDeleted`.
    // "0" when there is none.
    QFuture<QString> maxOrderNumber(bool withDeleted, bool byShift) const;
    // The number of the point's newest numbered order by creation (of two created in the same
    // second, the one written last); soft-deleted orders count with `withDeleted`. The
    // numbering that restarts after 100 follows this one, not the highest. "0" when there is
    // none; the key is not used.
    QFuture<QString> newestOrderNumber(bool withDeleted) const;
    // The order of this shift numbered one below the given live order, or one above when the
    // given order holds the smallest live number of the point (numbers compared as numbers).
    QFuture<Order> previosOrder(const QString &orderUuid) const;
    // The newest general shift, open or closed; the key is not used.
    QFuture<Shift> lastGeneral() const;
    // The user's newest personal shift under this general shift.
    QFuture<Shift> personalByUserId(int userId) const;
    QFuture<Shift> shift() const;
    // Open shifts under this one.
    QFuture<QList<Shift>> personalShifts() const;
    // The number after that of the newest general shift (1 without one); the key is not used.
    QFuture<int> nextGeneralShiftNumber() const;
    // The number after that of the user's newest personal shift (1 without one).
    QFuture<int> nextPersonalShiftNumber(int userId) const;
    // Position of the receipt among the shift's live receipts by creation; 1 when not among them.
    QFuture<int> numberReceipt(const QString &receiptUuid) const;

private:
    QString m_uuid;
};
