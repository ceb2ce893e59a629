#pragma once

#include "entities/receiptpayment.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of the receipt payments (keyed by a payment's uuid).
class ReceiptPaymentLogic
{
public:
    explicit ReceiptPaymentLogic(const QString &uuid);

    // The payment, soft-deleted or not; an empty uuid when there is none.
    QFuture<ReceiptPayment> receiptPayment() const;
    // Live payments of a receipt; the key is not used.
    QFuture<QList<ReceiptPayment>> byReceipt(const QString &receiptUuid) const;
    // Every live payment; the key is not used.
    QFuture<QList<ReceiptPayment>> receiptPayments() const;

private:
    QString m_uuid;
};
