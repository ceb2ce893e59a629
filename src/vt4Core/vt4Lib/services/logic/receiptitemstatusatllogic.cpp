/*
 * Looks up one receipt_item_status_at row by its own uuid, with no filter on deleted_at, through a
 * single bound query.
 */
#include "receiptitemstatusatllogic.h"

#include "shared/querylogic.h"

ReceiptItemStatusAtlLogic::ReceiptItemStatusAtlLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

QFuture<ReceiptItemStatusAt> ReceiptItemStatusAtlLogic::itemStatusAt() const
{
    return QueryLogic::record<ReceiptItemStatusAt>(
        QStringLiteral("SELECT * FROM receipt_item_status_at WHERE uuid = ?"), {QueryLogic::text(m_uuid)});
}
