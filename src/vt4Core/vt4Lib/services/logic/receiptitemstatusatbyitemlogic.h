#pragma once

#include "entities/receiptitemstatusat.h"

#include <QFuture>
#include <QString>

// Reads the kitchen times of a receipt line by the line (keyed by the line's uuid).
class ReceiptItemStatusAtByItemLogic
{
public:
    explicit ReceiptItemStatusAtByItemLogic(const QString &receiptItemUuid);

    // The line's live row; the newest when two terminals each made one. An empty uuid when
    // there is none.
    QFuture<ReceiptItemStatusAt> itemStatusAt() const;

private:
    QString m_receiptItemUuid; // a copy: the caller's text may go away before the read
};
