/*
 * Splits a discount in passes over copies of the input: a base for each live item, a raw share of
 * the discount, then the rounding correction, the menu limit and the item's new total and price.
 * Arrays indexed like the item list carry bases and shares from pass to pass, so items must not be
 * added, removed or reordered in between. At receipt level the receipts are then summed from the
 * items, and the order from the receipts. Every field written is also named to mark(), and a new
 * one needs the same.
 */
#include "discountdistributor.h"

#include "imenucatalogue.h"
#include "kktPrintingShared/money.h"

#include <QDateTime>
#include <QHash>
#include <QVector>

#include <algorithm>

namespace {

const QString PERCENT_TYPE = QStringLiteral("percent");

// Any other type is handled as a fixed sum.
bool isPercent(const DiscountParams &params)
{
    return params.type == PERCENT_TYPE;
}

// Mode 1 spreads one discount over the items together; any other mode discounts each item by
// itself.
bool isReceiptLevel(const DiscountParams &params)
{
    return params.mode == 1;
}

// The parameters hold hundredths of a percent while Money::integerDiscount() takes percent: 1250
// becomes 12.5.
double percentOf(int hundredths)
{
    return hundredths / 100.0;
}

} // namespace

DiscountDistributor::DiscountDistributor(const IMenuCatalogue *menus) : m_menus(menus) {}

// An empty uuid marks the default Menu returned for an unknown id; such an item may be discounted
// in full.
double DiscountDistributor::discountLimit(int menuId) const
{
    if (!m_menus)
        return 100.0;
    const Menu menu = m_menus->byId(menuId);
    return menu.uuid.isEmpty() ? 100.0 : menu.max_discount_percent;
}

MathCoreResult DiscountDistributor::distribute(const MathCoreInput &input)
{
    const DiscountParams &params = input.params;
    const bool receiptLevel = isReceiptLevel(params);
    const bool percent = isPercent(params);

    MathCoreResult result;
    result.order = input.order;
    result.receipts = input.receipts;
    result.items = input.items;
    result.recipeChanges = input.recipeChanges;

    const qsizetype count = result.items.size();
    QVector<int> bases(count, 0);
    QVector<int> discounts(count, 0);
    QVector<int> recipeChangeBases(count, 0);
    // Each item's modifier lines, in list order, so no pass rescans the whole list per item.
    const LineIndex lines = indexLines(result.recipeChanges);
    double sum = 0.0;
    int liveItems = 0;

    for (qsizetype i = 0; i < count; ++i) {
        const ReceiptItem &item = result.items.at(i);
        if (item.deleted_at != 0)
            continue;
        ++liveItems;
        const int rc = item.is_recipe_change ? sumRecipeChangeBase(result.recipeChanges, lines.value(item.uuid)) : 0;
        recipeChangeBases[i] = rc;
        const int gross = int(double(item.menu_price + item.recipe_price) * item.quantity);
        // A receipt discount is laid on what the item discount left, while an item discount is
        // worked out anew from the full price. With a unit price of 500, quantity 2, modifiers
        // worth 100 and an earlier item discount of 200, the base is 900 at receipt level and 1100
        // at item level.
        bases[i] = receiptLevel ? gross - item.discount_amount + rc : gross + rc;
        sum += bases[i];
    }

    // Covers an order without live items too. Leaving here keeps the division by sum below from
    // meeting a zero, and the copies go back unchanged.
    if (sum == 0.0)
        return result;

    int distributed = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (result.items.at(i).deleted_at != 0)
            continue;
        // A fixed sum at item level goes to each item whole. At receipt level it is split by base
        // and rounded down: 100 over three bases of 100 gives 33 each, 99 in all.
        int d;
        if (percent)
            d = Money::integerDiscount(percentOf(params.percent), bases[i]);
        else if (!receiptLevel)
            d = params.sum;
        else
            d = int(float(double(float(bases[i])) / sum) * float(params.sum));
        discounts[i] = d;
        distributed += d;
    }

    // What the shares should add up to. In the example above that is 100, which leaves a remainder
    // of 1. A fixed sum at item level leaves none, as each live item already got params.sum.
    int target;
    if (percent)
        target = Money::integerDiscount(percentOf(params.percent), int(sum));
    else if (receiptLevel)
        target = params.sum;
    else
        target = params.sum * liveItems;
    int remainder = target - distributed;

    const qint64 now = QDateTime::currentSecsSinceEpoch();

    for (qsizetype i = 0; i < count; ++i) {
        ReceiptItem &item = result.items[i];
        if (item.deleted_at != 0)
            continue;
        const int base = bases[i];
        int d = discounts[i];

        // An item takes at most one unit of the remainder, in list order, so the example ends as
        // 34, 33, 33. The two conditions keep this step from lifting a discount over the base or
        // pushing it below 0.
        if (remainder > 0 && d < base) {
            ++d;
            --remainder;
        } else if (remainder < 0 && d > 0) {
            --d;
            ++remainder;
        }

        // The limit bounds both levels together, measured before the requested level's discount.
        const double limit = discountLimit(item.menu_id);
        const int cap = receiptLevel ? Money::integerDiscount(limit, base + item.discount_amount)
                                     : Money::integerDiscount(limit, base);
        const int other = receiptLevel ? item.discount_amount : item.discount_receipt;
        // With a limit of 50 %, a base of 800 and an item discount of 200, the cap is half of
        // 1000, so the receipt discount may reach 300. What is cut off here is not passed on to
        // other items.
        if (d + other > cap)
            d = cap - other;

        if (receiptLevel) {
            item.discount_receipt = d;
            item.mark("discount_receipt");
        } else {
            item.discount_amount = d;
            // Percent and sum exclude each other: the one that was not asked for is zeroed, so no
            // earlier discount's value lingers.
            if (percent) {
                item.discount_base_percent = double(params.percent);
                item.discount_base_sum = 0;
            } else {
                item.discount_base_sum = d;
                item.discount_base_percent = 0.0;
            }
            item.mark({"discount_amount", "discount_base_sum", "discount_base_percent"});
        }

        item.total = std::max(0, base - d);
        item.mark("total");
        // A zero quantity has no unit price: keep the one the item had.
        if (item.quantity != 0.0) {
            // Rounded down, so price times quantity can fall short of the total: 1000 over a
            // quantity of 3 gives 333.
            item.price = int(double(item.total) / item.quantity);
            item.mark("price");
        }

        const int rc = recipeChangeBases[i];
        if (item.is_recipe_change && rc != 0) {
            DiscountParams lineParams = params;
            if (!percent)
                lineParams.sum = discounts[i];
            distributeToRecipeChanges(result.recipeChanges, lines.value(item.uuid), base, lineParams, rc);
        }

        item.updated_at = now;
        item.mark("updated_at");
    }

    // For an item-level discount the receipts and the order come back as they were given.
    if (receiptLevel) {
        updateReceipts(result.receipts, result.items, params);
        updateOrder(result.order, result.receipts, params);
    }
    return result;
}

// Positions rather than pointers: they stay valid when the list detaches on its first write, as
// long as no line is added or removed.
DiscountDistributor::LineIndex DiscountDistributor::indexLines(const QList<ReceiptItemRecipeChange> &lines)
{
    LineIndex index;
    for (qsizetype i = 0; i < lines.size(); ++i)
        index[lines.at(i).receipt_item_uuid].append(i);
    return index;
}

// Adds both discounts back to get the value of the lines before any discount: a total of 70 with
// 20 and 10 taken off counts as 100.
int DiscountDistributor::sumRecipeChangeBase(const QList<ReceiptItemRecipeChange> &lines,
                                             const QVector<qsizetype> &itemLines)
{
    int base = 0;
    for (qsizetype i : itemLines) {
        const ReceiptItemRecipeChange &line = lines.at(i);
        if (line.deleted_at == 0)
            base += line.total + line.discount_amount + line.discount_receipt_amount;
    }
    return base;
}

// Gives the modifier lines their part of the item's discount, weighted by line value. Lines are
// changed in place, and removed ones are left alone.
void DiscountDistributor::distributeToRecipeChanges(QList<ReceiptItemRecipeChange> &lines,
                                                    const QVector<qsizetype> &itemLines, int itemBase,
                                                    const DiscountParams &params, int recipeChangeBase)
{
    const bool receiptLevel = isReceiptLevel(params);
    const bool percent = isPercent(params);
    for (qsizetype i : itemLines) {
        ReceiptItemRecipeChange &line = lines[i];
        if (line.is_removed)
            continue;
        const int lineBase = receiptLevel ? line.total + line.discount_receipt_amount
                                          : line.total + line.discount_amount + line.discount_receipt_amount;
        const float share = recipeChangeBase == 0 ? 0.0f : float(lineBase) / float(recipeChangeBase);
        int ld = 0;
        if (percent) {
            ld = int(float(Money::integerDiscount(percentOf(params.percent), recipeChangeBase)) * share);
        } else if (itemBase != 0) {
            // First the modifiers' part of the item's discount, then this line's share of it,
            // rounded down. With an item base of 800, modifiers worth 200 and a sum of 100, the
            // modifiers carry 25, and a line worth 100 gets 12.
            ld = int(float(recipeChangeBase) / float(itemBase) * float(params.sum) * share);
        }

        if (receiptLevel) {
            // The earlier discount is put back before the new one comes off, so a repeated call
            // replaces it instead of adding to it: a total of 90 with 10 off before and 20 now
            // becomes 80.
            line.total += line.discount_receipt_amount - ld;
            line.discount_receipt_amount = ld;
            line.mark("discount_receipt_amount");
        } else {
            line.total += line.discount_amount - ld;
            line.discount_amount = ld;
            line.mark("discount_amount");
        }
        line.mark("total");
        if (line.quantity != 0.0) {
            line.price = int(double(line.total) / line.quantity);
            line.mark("price");
        }
    }
}

// Call it once the items hold their final discount_receipt. The amount is summed from the live
// items, not taken from the request, so the limits are already in it; for a fixed discount that
// reached amount is also stored as the base sum.
void DiscountDistributor::updateReceipts(QList<Receipt> &receipts, const QList<ReceiptItem> &items,
                                         const DiscountParams &params)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const bool percent = isPercent(params);
    for (Receipt &receipt : receipts) {
        int s = 0;
        for (const ReceiptItem &item : items) {
            if (item.receipt_uuid == receipt.uuid && item.deleted_at == 0)
                s += item.discount_receipt;
        }
        receipt.discount_amount = s;
        receipt.mark("discount_amount");
        if (percent) {
            receipt.discount_base_percent = params.percent;
            receipt.discount_base_sum = 0;
        } else {
            receipt.discount_base_sum = s;
            receipt.discount_base_percent = 0;
        }
        receipt.mark({"discount_base_percent", "discount_base_sum"});
        receipt.updated_at = now;
        receipt.mark("updated_at");
    }
}

// Needs updateReceipts() to have run, because it adds up the discount_amount set there. Deleted
// receipts and those of another order do not count.
void DiscountDistributor::updateOrder(Order &order, const QList<Receipt> &receipts, const DiscountParams &params)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int s = 0;
    for (const Receipt &receipt : receipts) {
        if (receipt.order_uuid == order.uuid && receipt.deleted_at == 0)
            s += receipt.discount_amount;
    }
    if (isPercent(params)) {
        order.discount_base_percent = params.percent;
        order.discount_base_sum = 0;
    } else {
        order.discount_base_sum = s;
        order.discount_base_percent = 0;
    }
    order.mark({"discount_base_percent", "discount_base_sum"});
    order.updated_at = now;
    order.mark("updated_at");
}
