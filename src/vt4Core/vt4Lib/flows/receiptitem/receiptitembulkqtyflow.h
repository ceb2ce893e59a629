#pragma once

#include "flows/ichangereceiptitem.h"

// Sets a new (fractional) quantity on one line by replacing it: the old line is soft-deleted
// with the write-off reason and, unless the quantity is 0, a new "pending" line takes its place
// with its modifiers; a line poured from a keg moves the keg's volume with it.
class ReceiptItemBulkQtyFlow : public IChangeReceiptItem
{
public:
    ReceiptItemBulkQtyFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    // Spreads the discounts over `items` merged into the order, deletes the receipt of the
    // first line once it has no live line, then writes and journals all of it (the keg and its
    // actions only when the keg is valid).
    void save(const QList<ReceiptItem> &items, int menuId, int recipeId, const QList<ReceiptItemRecipeChange> &changes,
              const Keg &keg, const QList<KegAction> &actions, bool skipJournal);

    QString m_uuid;
    QString m_reasonUuid;
    double m_qty;
};
