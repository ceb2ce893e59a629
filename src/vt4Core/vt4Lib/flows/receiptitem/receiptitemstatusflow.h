#pragma once

#include "entities/receiptitem.h"
#include "entities/receiptitemstatusat.h"
#include "flows/iflow.h"

#include <QString>

// Moves a receipt line one kitchen step ("pending" → "preparing" → "ready") and keeps its
// kitchen times. With grouping on, every like line of the receipt in the same status moves too.
class ReceiptItemStatusFlow : public IFlow
{
public:
    ReceiptItemStatusFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // One step of `item` at `now`. `statusAt` gets the new kitchen-times record on the way to
    // "preparing" (its uuid ReceiptItemStatusAt::uuidFor() the line), the stored one with
    // `ready_at` on the way to "ready", and stays empty (no uuid) otherwise. A line going to
    // "ready" that this terminal holds no record of gets the line's record with what the step
    // knows (no `preparing_at`); the other terminals' rows of that record complete it.
    void updateItemStatus(ReceiptItem &item, ReceiptItemStatusAt &statusAt, qint64 now) const;

private:
    // Like lines move together only when nothing sets them apart: no bulk, no modifiers, no
    // marking code, plain goods.
    bool isGrouped(const ReceiptItem &item) const;

    QString m_uuid;
    QString m_receiptUuid;
    int m_menuId;
};
