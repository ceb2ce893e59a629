/*
 * Recalculates and stores the discounts, modifier prices and receipts of the current order for the
 * flows derived from this class. Records are read through logicService, the discount to use is
 * resolved from them, mathCoreService spreads it, and the persistAndSync overloads for lists write
 * just what differs from the stored rows. Item discounts are spread before the receipt discount,
 * which works on their result. The methods share one held copy of the order, filled on first use
 * and replaced when the order is written, so that later steps of a run see its own changes.
 */
#include "flows/ichangereceiptitem.h"

#include "appenv.h"
#include "models/discountmodel.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/sqltransaction.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

IChangeReceiptItem::IChangeReceiptItem(AppEnv *env, AppServices services, QJsonObject args, QString name)
    : IFlow(env, services, std::move(args), std::move(name))
    , discountModel(&env->discountModel)
    , syncModel(env->syncModel)
{
}

int IChangeReceiptItem::unitPrice(double amount, double quantity)
{
    // Truncation drops the fraction on both sides of zero: 1000 / 3 gives 333 and -1000 / 3 gives
    // -333.
    const double unit = quantity == 0 ? 0 : std::trunc(amount / quantity);
    // A tiny quantity can push the quotient past the range of int, where the conversion is
    // undefined. Finite values are therefore clamped to that range, and infinity or NaN gives 0.
    return std::isfinite(unit) ? int(qBound(double(std::numeric_limits<int>::min()), unit, double(std::numeric_limits<int>::max())))
                               : 0;
}

bool IChangeReceiptItem::isDxBxEnabled(const Keg &) const
{
    return false;
}

// Returns at the first live line of the dish whose discount record is known, even if earlier lines
// had free discounts. Otherwise the free values gathered on the way decide, percent before sum. An
// empty type in the result means that the dish has no discount.
DiscountParams IChangeReceiptItem::resolveItemDiscount(const QList<ReceiptItem> &items, int menuId, int recipeId) const
{
    DiscountParams params;
    int count = 0;
    int sumTotal = 0;
    double percentTotal = 0;
    for (const ReceiptItem &item : items) {
        if (item.menu_id != menuId || item.recipe_id != recipeId || item.deleted_at != 0)
            continue;
        if (item.discount_id != 0) {
            const Discount discount = discountModel->byId(item.discount_id);
            if (discount.isValid()) {
                params.type = discount.calc_type;
                params.percent = discount.percent;
                params.sum = discount.sum;
                params.mode = 0;
                return params;
            }
            // A line whose discount record is unknown is left out altogether: its free values are
            // not added and it does not lower the mean.
            continue;
        }
        // Lines without any discount count too. Three lines with 10, 10 and 0 percent give 20 / 3,
        // truncated to 6.
        ++count;
        sumTotal += item.discount_base_sum;
        percentTotal += item.discount_base_percent;
    }
    if (percentTotal != 0 && count > 0) {
        params.type = QStringLiteral("percent");
        params.percent = int(std::trunc(percentTotal / count));
        params.mode = 0;
    } else if (sumTotal != 0) {
        params.type = QStringLiteral("sum");
        params.sum = sumTotal;
        params.mode = 0;
    }
    return params;
}

// Leaves mode to the caller, which sets it to 1 before spreading. As with the lines, a known
// record wins at once and an empty type means no discount.
DiscountParams IChangeReceiptItem::resolveReceiptDiscount(const QList<Receipt> &receipts) const
{
    DiscountParams params;
    int count = 0;
    int sumTotal = 0;
    qint64 percentTotal = 0;
    for (const Receipt &receipt : receipts) {
        if (receipt.discount_id != 0) {
            const Discount discount = discountModel->byId(receipt.discount_id);
            if (discount.isValid()) {
                params.type = discount.calc_type;
                params.percent = discount.percent;
                params.sum = discount.sum;
                return params;
            }
            continue;
        }
        // Unlike the lines of a dish, a receipt with no free discount is not counted: percents of
        // 10, 0 and 15 give 25 / 2, so 12.
        if (receipt.discount_base_percent != 0) {
            percentTotal += receipt.discount_base_percent;
            ++count;
        }
        if (receipt.discount_base_sum != 0) {
            sumTotal += receipt.discount_base_sum;
            ++count;
        }
    }
    if (percentTotal != 0 && count > 0) {
        params.type = QStringLiteral("percent");
        params.percent = int(percentTotal / count);
    } else if (sumTotal != 0) {
        params.type = QStringLiteral("sum");
        params.sum = sumTotal;
    }
    return params;
}

namespace {

// Replaces the record with the same uuid in place, so the list keeps its order, and appends
// records it does not hold yet. If `changed` names a uuid twice, the later record wins.
template <typename T>
void mergeInto(QList<T> &list, const QList<T> &changed)
{
    for (const T &record : changed) {
        auto it = std::find_if(list.begin(), list.end(), [&](const T &r) { return r.uuid == record.uuid; });
        if (it != list.end())
            *it = record;
        else
            list << record;
    }
}

} // namespace

MathCoreResult IChangeReceiptItem::recalculateOrderDiscounts(const QList<ReceiptItem> &changedItems,
                                                             const QList<ReceiptItemRecipeChange> &changedRecipeChanges,
                                                             int menuId, int recipeId) const
{
    const Order order = currentOrder();
    const OrderLogic reads = logicService->order(order.uuid);
    const QList<Receipt> receipts = reads.receipts(Receipt::TYPE_FULL).result();
    QList<ReceiptItem> items = reads.items(Receipt::TYPE_FULL).result();
    QList<ReceiptItemRecipeChange> changes = reads.receiptItemRecipeChange().result();
    // Merged before any discount is resolved, so that changed lines and lines not stored yet take
    // part in the choice and in the spreading.
    mergeInto(items, changedItems);
    mergeInto(changes, changedRecipeChanges);

    if (menuId != 0) {
        const DiscountParams params = resolveItemDiscount(items, menuId, recipeId);
        if (!params.type.isEmpty()) {
            MathCoreInput input;
            // Uuids of the dish's lines flagged as having recipe changes; just the modifier lines
            // of these go into the item-level spread.
            QSet<QString> withModifiers;
            for (const ReceiptItem &item : items) {
                if (item.menu_id == menuId && item.recipe_id == recipeId && item.deleted_at == 0) {
                    input.items << item;
                    if (item.is_recipe_change)
                        withModifiers.insert(item.uuid);
                }
            }
            for (const ReceiptItemRecipeChange &change : changes) {
                if (withModifiers.contains(change.receipt_item_uuid))
                    input.recipeChanges << change;
            }
            input.params = params;
            input.params.mode = 0;
            // The group is passed without order or receipts, so only lines and modifier lines are
            // taken back from the result.
            const MathCoreResult group = mathCoreService->distributeDiscount(input);
            // Copied back by uuid into the full lists, because the receipt level below has to
            // start from the new item amounts and needs the other dishes' lines as well.
            for (const ReceiptItem &item : group.items) {
                auto it = std::find_if(items.begin(), items.end(), [&](const ReceiptItem &r) { return r.uuid == item.uuid; });
                if (it != items.end())
                    *it = item;
            }
            for (const ReceiptItemRecipeChange &change : group.recipeChanges) {
                auto it = std::find_if(changes.begin(), changes.end(),
                                       [&](const ReceiptItemRecipeChange &r) { return r.uuid == change.uuid; });
                if (it != changes.end())
                    *it = change;
            }
        }
    }

    const DiscountParams receiptParams = resolveReceiptDiscount(receipts);
    if (!receiptParams.type.isEmpty()) {
        MathCoreInput input{order, receipts, items, changes, receiptParams};
        // Mode 1 is the receipt level; the item level above uses mode 0.
        input.params.mode = 1;
        return mathCoreService->distributeDiscount(input);
    }
    // Without a receipt discount the order and receipts go back as read, while the lines still
    // carry the merge and the item-level result.
    return MathCoreResult{order, receipts, items, changes};
}

bool IChangeReceiptItem::deleteReceiptIfEmpty(const QString &receiptUuid, qint64 now, const QList<ReceiptItem> &items,
                                              QList<Receipt> &receipts) const
{
    // The caller's list decides, not the stored rows, so it must already show the moved or deleted
    // lines as such, and it must hold all lines of the receipt.
    for (const ReceiptItem &item : items) {
        if (item.receipt_uuid == receiptUuid && item.deleted_at == 0)
            return false;
    }
    auto drop = [now](Receipt &receipt) {
        receipt.discount_amount = 0;
        receipt.updated_at = now;
        receipt.deleted_at = now;
        receipt.mark({"discount_amount", "updated_at", "deleted_at"});
    };
    for (Receipt &receipt : receipts) {
        if (receipt.uuid == receiptUuid) {
            drop(receipt);
            return true;
        }
    }
    // The receipt is not in the caller's list, so it is read and appended there. Nothing is
    // written here: the caller has to store `receipts` afterwards.
    Receipt stored = logicService->receipt(receiptUuid).receipt().result();
    // A receipt that is nowhere has nothing to delete.
    if (stored.uuid.isEmpty())
        return false;
    drop(stored);
    receipts << stored;
    return true;
}

ChangeRecipeResult IChangeReceiptItem::changeRecipe(const ReceiptItem &target, const ReceiptItem &source) const
{
    ChangeRecipeResult result;
    const QList<ReceiptItemRecipeChange> live = logicService->receiptItem(source.uuid).receiptItemRecipeChanges().result();
    for (const ReceiptItemRecipeChange &old : live) {
        // A removed ingredient is passed on unchanged: it keeps the uuid of the line it belongs to
        // and adds nothing to the total.
        if (old.is_removed) {
            result.changes << old;
            continue;
        }
        ReceiptItemRecipeChange change = old;
        const RecipeChangeTo option = logicService->recipeChangeTo(change.recipe_change_to_id).recipeChangeTo().result();
        const RecipeChange group = logicService->recipeChange(QString()).byId(option.recipe_change_id).result();
        change.receipt_item_uuid = target.uuid;
        // Only options of a "change" group scale with the line: a base price of 150 on a quantity
        // of 0.5 gives 75, while in other groups it stays 150. The scaling starts from base_price,
        // so moving a modifier again does not multiply an already scaled price.
        change.price = group.type == QLatin1String("change") ? int(std::trunc(double(change.base_price) * target.quantity))
                                                             : change.base_price;
        // The modifier's own quantity comes on top: a price of 75 with quantity 2 gives 150.
        change.total = int(std::trunc(double(change.price) * change.quantity));
        // The old amounts were worked out for the source line. They are cleared here, and new ones
        // come only from spreading the discounts again.
        change.discount_amount = 0;
        change.discount_receipt_amount = 0;
        change.mark({"receipt_item_uuid", "price", "total", "discount_amount", "discount_receipt_amount"});
        result.changes << change;
        result.total += change.total;
    }
    return result;
}

Order IChangeReceiptItem::currentOrder() const
{
    // The flag, not the uuid, tells whether the order was read, so an empty order is held as well
    // and not looked up again. A later change of the environment's current order goes unnoticed by
    // this run.
    if (!m_orderHeld) {
        const QString uuid = env->currentOrder.get().uuid;
        m_order = uuid.isEmpty() ? Order() : logicService->order(uuid).order().result();
        m_orderHeld = true;
    }
    return m_order;
}

void IChangeReceiptItem::persistAndSync(const Order &order, bool updateCurrentOrder)
{
    // An equal order ends the call here, so the environment is not updated either, whatever
    // `updateCurrentOrder` says.
    if (order.deepEqual(currentOrder()))
        return;
    syncModel->store(order).waitForFinished();
    // Held at once, because the environment takes the order only after the commit and the next
    // currentOrder() call must already see this version.
    m_order = order;
    const Order held = env->currentOrder.get();
    // The callback captures copies of the pointer and the order instead of `this`, so it does not
    // depend on the flow object. It is left out when the environment already holds the same uuid
    // and updated_at.
    if (updateCurrentOrder && !(held.uuid == order.uuid && held.updated_at == order.updated_at))
        SqlTransaction::afterCommit([env = env, order] { env->currentOrder.set(order); });
}

void IChangeReceiptItem::persistAndSync(const QList<ReceiptItem> &items)
{
    const QList<ReceiptItem> stored = logicService->order(currentOrder().uuid).items(Receipt::TYPE_FULL).result();
    // A record that this read does not return has nothing to be compared with, so it counts as new
    // and is written.
    const QList<ReceiptItem> changed = filterChanged(items, stored);
    if (!changed.isEmpty())
        syncModel->store(changed).waitForFinished();
}

void IChangeReceiptItem::persistAndSync(const QList<Receipt> &receipts)
{
    const QList<Receipt> stored = logicService->order(currentOrder().uuid).receipts(Receipt::TYPE_FULL).result();
    const QList<Receipt> changed = filterChanged(receipts, stored);
    if (!changed.isEmpty())
        syncModel->store(changed).waitForFinished();
}

void IChangeReceiptItem::persistAndSync(const QList<ReceiptItemRecipeChange> &changes)
{
    const QList<ReceiptItemRecipeChange> stored = logicService->order(currentOrder().uuid).receiptItemRecipeChange().result();
    const QList<ReceiptItemRecipeChange> changed = filterChanged(changes, stored);
    if (!changed.isEmpty())
        syncModel->store(changed).waitForFinished();
}

void IChangeReceiptItem::persistKeg(const Keg &keg, bool skipJournal)
{
    // Kegs and keg actions are written without comparing them with the stored rows; the flag only
    // chooses whether the write is journalled.
    syncModel->store(skipJournal ? SyncModel::Journal::Skip : SyncModel::Journal::Changes, keg).waitForFinished();
}

void IChangeReceiptItem::persistKegActions(const QList<KegAction> &actions, bool skipJournal)
{
    syncModel->store(skipJournal ? SyncModel::Journal::Skip : SyncModel::Journal::Changes, actions).waitForFinished();
}

// Takes the discount from the caller instead of resolving it from the receipts, and spreads it
// over freshly read records, so line changes have to be stored before this call.
void IChangeReceiptItem::applyReceiptDiscount(const DiscountParams &params, int discountId)
{
    const Order order = currentOrder();
    const OrderLogic reads = logicService->order(order.uuid);
    MathCoreInput input;
    input.order = order;
    input.receipts = reads.receipts(Receipt::TYPE_FULL).result();
    input.items = reads.items(Receipt::TYPE_FULL).result();
    input.recipeChanges = reads.receiptItemRecipeChange().result();
    input.params = params;
    input.params.mode = 1;
    MathCoreResult result = mathCoreService->distributeDiscount(input);
    for (Receipt &receipt : result.receipts) {
        // Set on all receipts of the result, so a typed-in discount, with id 0, also clears the
        // link to an earlier discount record.
        receipt.discount_id = discountId;
        receipt.mark("discount_id");
    }
    result.order.discount_id = discountId;
    result.order.mark("discount_id");
    persistAndSync(result.items);
    if (!result.recipeChanges.isEmpty())
        persistAndSync(result.recipeChanges);
    persistAndSync(result.receipts);
    persistAndSync(result.order, true);
}

void IChangeReceiptItem::persistOverOrder(const QList<ReceiptItem> &lines, const QList<ReceiptItemRecipeChange> &changes)
{
    // Only the order's own "full" lines are written: merged over, never appended.
    const OrderLogic reads = logicService->order(currentOrder().uuid);
    MathCoreResult spread{currentOrder(), reads.receipts(Receipt::TYPE_FULL).result(),
                          reads.items(Receipt::TYPE_FULL).result(), reads.receiptItemRecipeChange().result()};
    // The loop runs over the stored lines, so a given line with an unknown uuid is dropped.
    for (ReceiptItem &item : spread.items) {
        auto it = std::find_if(lines.cbegin(), lines.cend(), [&](const ReceiptItem &l) { return l.uuid == item.uuid; });
        if (it != lines.cend())
            item = *it;
    }
    for (ReceiptItemRecipeChange &change : spread.recipeChanges) {
        auto it = std::find_if(changes.cbegin(), changes.cend(),
                               [&](const ReceiptItemRecipeChange &c) { return c.uuid == change.uuid; });
        if (it != changes.cend())
            change = *it;
    }
    // The first receipt that carries a receipt discount gives it.
    DiscountParams params;
    // Takes one receipt's discount as it is and builds no mean: with free percents of 10 and 20
    // this gives 10, where resolveReceiptDiscount gives 15.
    for (const Receipt &receipt : spread.receipts) {
        if (receipt.discount_id != 0) {
            const Discount discount = discountModel->byId(receipt.discount_id);
            // An unknown discount record passes the choice on to the next receipt; the free values
            // of this one are not tried.
            if (!discount.isValid())
                continue;
            params.type = discount.calc_type;
            params.percent = discount.percent;
            params.sum = discount.sum;
        } else if (receipt.discount_base_percent != 0) {
            params.type = QStringLiteral("percent");
            params.percent = receipt.discount_base_percent;
        } else if (receipt.discount_base_sum != 0) {
            params.type = QStringLiteral("sum");
            params.sum = receipt.discount_base_sum;
        } else {
            continue;
        }
        // Reached only when a branch above has filled `params`; a receipt without a discount has
        // already gone on to the next one.
        break;
    }
    if (!params.type.isEmpty()) {
        params.mode = 1;
        spread = mathCoreService->distributeDiscount(
            MathCoreInput{spread.order, spread.receipts, spread.items, spread.recipeChanges, params});
    }
    // Runs without a receipt discount too, since the merged lines still have to be written.
    persistAndSync(spread.items);
    if (!spread.recipeChanges.isEmpty())
        persistAndSync(spread.recipeChanges);
    persistAndSync(spread.receipts);
    persistAndSync(spread.order, true);
}
