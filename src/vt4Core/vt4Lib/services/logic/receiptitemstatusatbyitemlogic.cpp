/*
 * Finds the one live receipt_item_status_at row of a receipt line with a single bound query.
 */
#include "receiptitemstatusatbyitemlogic.h"

#include "shared/querylogic.h"

ReceiptItemStatusAtByItemLogic::ReceiptItemStatusAtByItemLogic(const QString &receiptItemUuid)
    : m_receiptItemUuid(receiptItemUuid)
{
}

QFuture<ReceiptItemStatusAt> ReceiptItemStatusAtByItemLogic::itemStatusAt() const
{
    // rowid settles a tie between rows with equal created_at: the higher one wins.
    return QueryLogic::record<ReceiptItemStatusAt>(
        QStringLiteral("SELECT * FROM receipt_item_status_at WHERE receipt_item_uuid = ? AND deleted_at IS NULL"
                       " ORDER BY created_at DESC, rowid DESC LIMIT 1"),
        {QueryLogic::text(m_receiptItemUuid)});
}
