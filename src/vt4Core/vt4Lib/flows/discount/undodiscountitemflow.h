#pragma once

#include "flows/ichangereceiptitem.h"

#include <QJsonArray>

// Takes the item discount (free or ready) off chosen lines of the current order, then spreads
// the order's receipt discount again.
class UndoDiscountItemFlow : public IChangeReceiptItem
{
public:
    UndoDiscountItemFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QJsonArray m_uuids;
};
