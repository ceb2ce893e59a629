#pragma once

#include "flows/ichangereceiptitem.h"

// Takes the receipt-level discount off the whole current order; the lines keep their item
// discounts. A client's own discount is only dropped by a caller that changes the client.
class UndoDiscountReceiptFlow : public IChangeReceiptItem
{
public:
    UndoDiscountReceiptFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    bool m_isChangeClient;
};
