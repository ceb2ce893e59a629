#pragma once

#include "entities/legalentity.h"
#include "entities/menu.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptitem.h"
#include "entities/receiptpayment.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of one receipt (keyed by the receipt's uuid).
class ReceiptLogic
{
public:
    explicit ReceiptLogic(const QString &uuid);

    // The order's sale ("full") receipt for this legal entity and taxation: the oldest live
    // one, else the oldest soft-deleted one (for the caller to revive); the key is not used.
    QFuture<Receipt> search(const QString &orderUuid, const QString &legalEntityUuid, const QString &taxation) const;
    // The receipt, soft-deleted or not.
    QFuture<Receipt> receipt() const;
    // Live items of a menu line, newest first; recipeId 0 matches every recipe, none included.
    QFuture<QList<ReceiptItem>> groupsItems(int menuId, int recipeId) const;
    QFuture<QList<ReceiptItem>> items() const;
    QFuture<int> countInWork(int menuId) const;
    QFuture<int> totalItems() const;
    QFuture<QList<ReceiptPayment>> listPayment() const;
    // The newest fiscal row.
    QFuture<ReceiptFiscal> receiptFiscal() const;
    // A live item whose EGAIS status is "blocked".
    QFuture<bool> hasBlockItems() const;
    // An item (deleted ones included) of strong alcohol.
    QFuture<bool> needEgais() const;
    // A live item whose uuid is not one of `uuids`.
    QFuture<bool> existItem(const QList<QString> &uuids) const;
    QFuture<Order> order() const;
    QFuture<LegalEntity> legalEntity() const;
    // One menu line per item (deleted items included).
    QFuture<QList<Menu>> menus() const;

private:
    QString m_uuid;
};
