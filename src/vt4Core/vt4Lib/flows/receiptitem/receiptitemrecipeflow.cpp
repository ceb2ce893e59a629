/*
 * Turns the sent modifier list into ReceiptItemRecipeChange records and reprices the line from
 * them. run() matches each entry against the line's live records with the two check functions,
 * gathers kept, repriced and new records in `result` and adds up their cost; unCheckedListRecipe()
 * then finds the live records left without a match. The line's price and total follow from that
 * sum, the order's discounts are recalculated over the new state, and the writes come last. A list
 * that changes nothing returns before them.
 */
#include "flows/receiptitem/receiptitemrecipeflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

VT_REGISTER_FLOW("change_receipt_item_recipe", ReceiptItemRecipeFlow)

namespace {

// Drops the fraction toward zero: 199.9 gives 199 and -2.7 gives -2. The clamp comes before the
// cast because converting a double outside int's range is undefined behaviour; NaN and the
// infinities give 0.
int truncated(double amount)
{
    if (!std::isfinite(amount))
        return 0;
    return int(qBound(double(std::numeric_limits<int>::min()), std::trunc(amount), double(std::numeric_limits<int>::max())));
}

} // namespace

ReceiptItemRecipeFlow::ReceiptItemRecipeFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("receipt_item_recipe_flow"))
    , m_itemUuid(JsonRead::toString(this->args, QStringLiteral("receipt_item_uuid")))
    , m_modItems(JsonRead::toObject(this->args.value(QStringLiteral("mod_items"))))
{
}

// Matches by option id alone. The count is left for run() to compare, since a record with another
// count is repriced in place and not made anew.
ReceiptItemRecipeChange ReceiptItemRecipeFlow::checkQuantityExistRecipeChange(const RecipeChangeTo &option,
                                                                              const QList<ReceiptItemRecipeChange> &live)
{
    // Removals carry option id 0: an unknown option must not take one for itself.
    for (const ReceiptItemRecipeChange &change : live) {
        if (!change.is_removed && change.recipe_change_to_id == option.id)
            return change;
    }
    return {};
}

// Both uuids must match: the same ingredient taken out of another recipe is a separate record.
ReceiptItemRecipeChange ReceiptItemRecipeFlow::checkExistRemovedRecipeChange(const QString &nomenclatureUuid,
                                                                             const QString &recipeUuid,
                                                                             const QList<ReceiptItemRecipeChange> &live)
{
    for (const ReceiptItemRecipeChange &change : live) {
        if (change.is_removed && change.removed_nomenclature_uuid == nomenclatureUuid
            && change.removed_nomenclature_recipe_uuid == recipeUuid)
            return change;
    }
    return {};
}

// Pairs a removal by ingredient and recipe and an option by its id, not by record uuid. The
// returned copies carry `now` as both update and deletion time; `live` itself stays as it was.
QList<ReceiptItemRecipeChange> ReceiptItemRecipeFlow::unCheckedListRecipe(const QList<ReceiptItemRecipeChange> &result,
                                                                          const QList<ReceiptItemRecipeChange> &live,
                                                                          qint64 now)
{
    QList<ReceiptItemRecipeChange> dropped;
    for (const ReceiptItemRecipeChange &change : live) {
        const bool kept = std::any_of(result.cbegin(), result.cend(), [&](const ReceiptItemRecipeChange &r) {
            return change.is_removed ? r.removed_nomenclature_uuid == change.removed_nomenclature_uuid
                                           && r.removed_nomenclature_recipe_uuid == change.removed_nomenclature_recipe_uuid
                                     : r.recipe_change_to_id == change.recipe_change_to_id;
        });
        if (kept)
            continue;
        ReceiptItemRecipeChange gone = change;
        gone.updated_at = now;
        gone.deleted_at = now;
        gone.mark({"updated_at", "deleted_at"});
        dropped << gone;
    }
    return dropped;
}

QFuture<QList<QJSValue>> ReceiptItemRecipeFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("RECEIPTITEMRECIPE", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ!");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        ReceiptItem line = logicService->receiptItem(m_itemUuid).item().result();
        if (line.uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Позиция не найдена"));
        ReceiptLineScope::requireLinesOf(order.uuid, {line}, refusal);

        // With an empty array the loop adds nothing to `result`, so all live modifiers end up
        // soft-deleted.
        const QJsonArray entries = JsonRead::toArray(m_modItems, QStringLiteral("modItems"));
        const QList<int> changeIds = logicService->recipeChange(QString()).listChangeId().result();
        const QList<ReceiptItemRecipeChange> live = logicService->receiptItem(line.uuid).receiptItemRecipeChanges().result();

        QList<ReceiptItemRecipeChange> result;
        int modifierSum = 0;
        bool changed = false;
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            const double step = entry.value(QStringLiteral("stepQuantity")).toDouble(0);
            const qint64 now = FlowClock::nowSecs();

            if (entry.value(QStringLiteral("isRemoved")).toBool(false)) {
                const Recipe recipe =
                    logicService->recipe(JsonRead::toInt(entry, QStringLiteral("remove_nomenclature_recipe_id"), 0)).recipe().result();
                const Nomenclature removed =
                    logicService->nomenclature(JsonRead::toInt(entry, QStringLiteral("remove_nomenclature_id"), 0))
                        .nomenclature()
                        .result();
                const ReceiptItemRecipeChange found = checkExistRemovedRecipeChange(removed.uuid, recipe.uuid, live);
                // A removal already on record goes through unwritten: the sent step quantity is
                // ignored and `changed` is not set.
                if (!found.uuid.isEmpty()) {
                    result << found;
                    continue;
                }
                ReceiptItemRecipeChange change;
                change.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                change.receipt_item_uuid = line.uuid;
                change.created_at = now;
                change.updated_at = now;
                change.step_quantity = step;
                change.is_removed = true;
                change.removed_nomenclature_uuid = removed.uuid;
                change.removed_nomenclature_recipe_uuid = recipe.uuid;
                change.mark({"uuid", "receipt_item_uuid", "created_at", "updated_at", "recipe_change_to_id", "base_price",
                             "price", "quantity", "total", "step_quantity", "discount_amount", "discount_receipt_amount",
                             "is_removed", "removed_nomenclature_uuid", "removed_nomenclature_recipe_uuid"});
                result << change;
                changed = true;
                continue;
            }

            const RecipeChangeTo option =
                logicService->recipeChangeTo(JsonRead::toInt(entry, QStringLiteral("recipeChangeToId"), 0)).recipeChangeTo().result();
            // A per-unit option is charged for each unit of the line, another one once per line.
            // Price 40 with count 3 on a line of quantity 2 costs 40 * 2 * 3 = 240 per unit,
            // otherwise 40 * 3 = 120.
            const bool perUnit = changeIds.contains(option.recipe_change_id);
            const int basePrice = JsonRead::toInt(entry, QStringLiteral("price"), 0);
            double qty = entry.value(QStringLiteral("qty")).toDouble(0);
            if (!std::isfinite(qty))
                qty = 0;
            // Without this a sub-free option at price 40 and count -1 would take 40 off the
            // modifier sum.
            const bool free = option.is_sub_free && qty < 0;

            ReceiptItemRecipeChange change = checkQuantityExistRecipeChange(option, live);
            // The same count leaves the record alone, but its cost must still enter the sum or the
            // line's total would lose it. That cost comes from the stored base price, not from the
            // sent one.
            if (!change.uuid.isEmpty() && change.quantity == qty) {
                result << change;
                // A sub-free option taken out costs nothing, also while it stays.
                if (!free)
                    modifierSum = truncated(modifierSum + double(change.base_price) * (perUnit ? line.quantity : 1.0) * change.quantity);
                continue;
            }
            const bool isNew = change.uuid.isEmpty();
            // Set once, when the record is made: a record found with another count keeps its uuid,
            // creation time and base price.
            if (isNew) {
                change.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                change.receipt_item_uuid = line.uuid;
                change.created_at = now;
                change.recipe_change_to_id = option.id;
                change.base_price = basePrice;
                change.mark({"uuid", "receipt_item_uuid", "created_at", "recipe_change_to_id", "base_price",
                             "discount_amount", "discount_receipt_amount"});
            }
            change.updated_at = now;
            // Truncated here and again in the total, so the order of steps shows in the result:
            // price 33 on quantity 1.5 gives 49, and count 2 then gives 98.
            change.price = perUnit ? truncated(double(basePrice) * line.quantity) : basePrice;
            change.quantity = qty;
            change.total = truncated(double(change.price) * qty);
            change.step_quantity = step;
            change.mark({"updated_at", "price", "quantity", "total", "step_quantity"});
            // Must follow the pricing above, which it overwrites with zeros. Price and total are
            // marked by then, so the discounts are what is left to mark.
            if (free) {
                change.price = 0;
                change.total = 0;
                change.discount_amount = 0;
                change.discount_receipt_amount = 0;
                change.mark({"discount_amount", "discount_receipt_amount"});
            }
            modifierSum = truncated(double(modifierSum) + change.total);
            result << change;
            changed = true;
        }

        const QList<ReceiptItemRecipeChange> dropped = unCheckedListRecipe(result, live, FlowClock::nowSecs());
        // Leaving here also keeps the line in work, so sending the same set again brings no second
        // kitchen ticket.
        if (!changed && dropped.isEmpty())
            return QList<QJSValue>();

        // Tested before the dropped records join `result`: a run that merely drops modifiers does
        // not set the flag.
        if (!result.isEmpty())
            line.is_recipe_change = true;
        // The price of one unit without modifiers; the modifiers are added from `modifierSum`
        // below.
        const int unit = line.menu_price + line.recipe_price;
        // A line of quantity 0 has no unit price to derive: it keeps the one it has.
        if (line.quantity != 0)
            line.price = truncated(double(unit) + unitPrice(modifierSum, line.quantity));
        // `modifierSum` already includes the line quantity for per-unit options, so it is added,
        // not multiplied. Unit 333 at quantity 0.5 gives 166, and modifiers of 60 make the total
        // 226.
        line.total = truncated(truncated(double(unit) * line.quantity) + double(modifierSum));
        // ReceiptItemInWorkFlow passes over lines with this flag set, so the changed line would
        // get no new ticket without the reset.
        line.in_work = false;
        line.updated_at = FlowClock::nowSecs();
        line.mark({"is_recipe_change", "price", "total", "in_work", "updated_at"});
        // The soft-deleted records are written along with the others through
        // `spread.recipeChanges`; left out here, they would stay live in storage.
        result << dropped;

        const MathCoreResult spread = recalculateOrderDiscounts({line}, result, line.menu_id, line.recipe_id);
        persistAndSync(spread.recipeChanges);
        persistAndSync(spread.items);
        persistAndSync(spread.receipts);
        persistAndSync(spread.order, true);
        // Announced once, after the modifiers, line, receipts and order are all persisted.
        syncModel->announce<ReceiptItemRecipeChange, ReceiptItem, Receipt, Order>();
        return QList<QJSValue>();
    });
}
