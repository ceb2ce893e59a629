#pragma once

#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "flows/iflow.h"
#include "services/mathcore/mathcoretypes.h"

#include <QHash>
#include <QList>
#include <QString>

class DiscountModel;
class SyncModel;

// Modifier lines moved onto another line, priced for it.
struct ChangeRecipeResult
{
    QList<ReceiptItemRecipeChange> changes;
    // The total of the moved (not removed) modifier lines.
    int total = 0;
};

// Base of the flows that change the lines of the current order or their discounts: the steps
// they share. Every step runs on the flow's pool thread inside the flow's transaction, waits on
// what it starts and catches nothing, so any failure rolls the whole change back.
class IChangeReceiptItem : public IFlow
{
public:
    IChangeReceiptItem(AppEnv *env, AppServices services, QJsonObject args, QString name);

protected:
    // Keg writes are always journalled here.
    bool isDxBxEnabled(const Keg &keg) const;

    // The item-level discount the live lines of one dish (menu position and recipe) carry: the
    // first known discount record, else the mean free percent, else the summed free sums.
    DiscountParams resolveItemDiscount(const QList<ReceiptItem> &items, int menuId, int recipeId) const;
    // The receipt-level discount the receipts carry, on the same terms.
    DiscountParams resolveReceiptDiscount(const QList<Receipt> &receipts) const;

    // The current order with its live "full" receipts, their lines and modifier lines, the
    // changed records merged in and both discount levels spread again (menuId 0: receipt level
    // only). Writes nothing.
    MathCoreResult recalculateOrderDiscounts(const QList<ReceiptItem> &changedItems,
                                             const QList<ReceiptItemRecipeChange> &changedRecipeChanges, int menuId,
                                             int recipeId) const;

    // Marks the receipt deleted in `receipts` (read and appended when missing) once `items`
    // holds no live line of it; true when it did.
    bool deleteReceiptIfEmpty(const QString &receiptUuid, qint64 now, const QList<ReceiptItem> &items,
                              QList<Receipt> &receipts) const;

    // The live modifier lines of `source` re-pointed to `target` and priced for its quantity;
    // removed ingredients stay where they are.
    ChangeRecipeResult changeRecipe(const ReceiptItem &target, const ReceiptItem &source) const;

    // Writes and journals the order unless it equals the current one; with `updateCurrentOrder`
    // the environment takes it after the commit.
    void persistAndSync(const Order &order, bool updateCurrentOrder);
    // Write and journal the records that are new or differ from the stored ones.
    void persistAndSync(const QList<ReceiptItem> &items);
    void persistAndSync(const QList<Receipt> &receipts);
    void persistAndSync(const QList<ReceiptItemRecipeChange> &changes);
    void persistKeg(const Keg &keg, bool skipJournal);
    void persistKegActions(const QList<KegAction> &actions, bool skipJournal);

    // Spreads a receipt-level discount over the current order's live "full" receipts and writes
    // the result, with `discountId` (0 for a typed-in discount) on the receipts and the order.
    void applyReceiptDiscount(const DiscountParams &params, int discountId);

    // Writes lines (and their modifier lines) whose item discount changed: merged over the
    // current order's live "full" lines (never appended), with the receipt discount of the
    // first receipt that carries one spread again over the result.
    void persistOverOrder(const QList<ReceiptItem> &lines, const QList<ReceiptItemRecipeChange> &changes);

    // amount ÷ quantity truncated toward zero; 0 for a quantity of zero.
    static int unitPrice(double amount, double quantity);

    // The records of `given` with no equal stored record of the same uuid, in given order.
    template <typename T>
    static QList<T> filterChanged(const QList<T> &given, const QList<T> &stored)
    {
        QHash<QString, const T *> byUuid;
        for (const T &record : stored)
            byUuid.insert(record.uuid, &record);
        QList<T> out;
        for (const T &record : given) {
            const T *old = byUuid.value(record.uuid, nullptr);
            if (!old || !record.deepEqual(*old))
                out << record;
        }
        return out;
    }

    // The current order as stored when the run first asks, then as this run last wrote it:
    // the environment takes a new current order only after the commit.
    Order currentOrder() const;

    DiscountModel *discountModel;
    SyncModel *syncModel;

private:
    mutable Order m_order;
    mutable bool m_orderHeld = false;
};
