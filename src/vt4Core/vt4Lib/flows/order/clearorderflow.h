#pragma once

#include "flows/iflow.h"

// "clear_order": empties an order without deleting it. Every live item of its full receipts
// is soft-deleted with the write-off reason "reason_uuid", its live full receipts are
// soft-deleted with no discount, and every live keg action on a live item of the order is
// soft-deleted with its volume given back to its keg. The order row stays as it is.
// The edit-order rule is asked about the order named by "uuid" (an empty uuid: the current
// order); a refusal answers ["Невозможно очистить заказ", refusal text].
class ClearOrderFlow : public IFlow
{
public:
    ClearOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body; "keg", "keg_action", "receipt_item" and "receipt" are announced after the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
    QString m_reasonUuid;
};
