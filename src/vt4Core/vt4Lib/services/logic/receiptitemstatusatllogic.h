#pragma once

#include "entities/receiptitemstatusat.h"

#include <QFuture>
#include <QString>

// Reads the kitchen times of a receipt line (keyed by the receipt_item_status_at row's uuid).
class ReceiptItemStatusAtlLogic
{
public:
    explicit ReceiptItemStatusAtlLogic(const QString &uuid);

    // The row, soft-deleted or not; an empty uuid when there is none.
    QFuture<ReceiptItemStatusAt> itemStatusAt() const;

private:
    QString m_uuid; // a copy: the caller's text may go away before the read
};
