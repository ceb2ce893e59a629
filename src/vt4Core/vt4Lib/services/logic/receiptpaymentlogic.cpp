/*
 * Reads receipt payments in three scopes, one by uuid, those of a receipt, and the whole table;
 * only the two list reads leave out soft-deleted rows.
 */
#include "receiptpaymentlogic.h"

#include "shared/querylogic.h"

ReceiptPaymentLogic::ReceiptPaymentLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

QFuture<ReceiptPayment> ReceiptPaymentLogic::receiptPayment() const
{
    return QueryLogic::record<ReceiptPayment>(QStringLiteral("SELECT rp.* FROM receipt_payment rp WHERE rp.uuid = ?"),
                                              {QueryLogic::text(m_uuid)});
}

// Looks at the payment rows alone, so the receipt itself may be soft-deleted or absent.
QFuture<QList<ReceiptPayment>> ReceiptPaymentLogic::byReceipt(const QString &receiptUuid) const
{
    return QueryLogic::list<ReceiptPayment>(
        QStringLiteral("SELECT rp.* FROM receipt_payment rp WHERE rp.deleted_at IS NULL AND rp.receipt_uuid = ?"),
        {QueryLogic::text(receiptUuid)});
}

QFuture<QList<ReceiptPayment>> ReceiptPaymentLogic::receiptPayments() const
{
    return QueryLogic::list<ReceiptPayment>(
        QStringLiteral("SELECT rp.* FROM receipt_payment rp WHERE rp.deleted_at IS NULL"));
}
