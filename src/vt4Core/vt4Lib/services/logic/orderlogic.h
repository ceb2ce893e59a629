#pragma once

#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/order.h"
#include "entities/orderdelivery.h"
#include "entities/receipt.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptpayment.h"
#include "entities/tablebooking.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of one order (keyed by the order's uuid) and of what hangs off it.
class OrderLogic
{
public:
    explicit OrderLogic(const QString &uuid);

    // The order, soft-deleted or not; an empty uuid when it is not stored.
    QFuture<Order> order() const;
    QFuture<OrderDelivery> delivery() const;
    // Live items in every receipt of the order (either type, deleted receipts too).
    QFuture<int> receiptItemCount() const;
    // True when no live "full" receipt of the order is unpaid.
    QFuture<bool> isClosedOrder() const;
    // Items of a department not yet sent to work (live, or deleted with a write-off reason).
    QFuture<bool> haveItemsForWork() const;
    QFuture<bool> haveItemsInWork() const;
    QFuture<QList<ReceiptPayment>> listPayment(const QString &type) const;
    QFuture<QList<Receipt>> currentReceipts(const QString &type, bool isPrinted, bool isPaid) const;
    // Live receipts of the given type.
    QFuture<QList<Receipt>> receipts(const QString &type) const;
    // Live items of the type's receipts that no live return line takes back.
    QFuture<QList<ReceiptItem>> notReturnItems(const QString &type) const;
    // Live items of the type's receipts (a deleted receipt's live items included).
    QFuture<QList<ReceiptItem>> items(const QString &type) const;

    // recipeId 0 matches every recipe, none included.
    QFuture<QList<ReceiptItem>> itemsByMenuId(int menuId, int recipeId) const;
    QFuture<QList<ReceiptFiscal>> receiptsFiscal(const QString &type) const;
    // Kegs sold on live items of the order, each keg once.
    QFuture<QList<Keg>> kegs() const;
    QFuture<QList<KegAction>> kegActions() const;
    QFuture<QString> anyReceiptUuid(int menuId) const;
    // The newest live item of the menu position.
    QFuture<QString> anyItemUuid(int menuId) const;
    QFuture<QList<ReceiptItemRecipeChange>> receiptItemRecipeChange() const;
    // The live booking of the order; an empty uuid when there is none.
    QFuture<TableBooking> tableBooking() const;

private:
    QString m_uuid;
};
