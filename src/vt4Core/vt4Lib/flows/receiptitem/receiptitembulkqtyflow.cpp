/*
 * Changes the quantity of a line by replacing it: the old line is soft-deleted and a new one with
 * the requested quantity takes over its prices, recipe and discount settings. run() prepares both
 * lines in memory, gives the old volume back to the keg if there is one and books the new volume,
 * then moves the modifiers across with changeRecipe(). save() does the storing for both outcomes,
 * replacement and plain removal, after a single discount recalculation. A quantity of 0 means
 * removal, with no new line. Change notices go out after save() has returned.
 */
#include "flows/receiptitem/receiptitembulkqtyflow.h"

#include "appenv.h"
#include "entities/receiptitemstatus.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QUuid>

#include <cmath>
#include <limits>

VT_REGISTER_FLOW("change_receipt_item_bulk_qty", ReceiptItemBulkQtyFlow)

namespace {

// amount truncated toward zero, held within int.
int truncatedTotal(double amount)
{
    // The clamp comes before the conversion because an out-of-range double has no defined int
    // value; 3e9 becomes 2147483647.
    return int(qBound(double(std::numeric_limits<int>::min()), std::trunc(amount), double(std::numeric_limits<int>::max())));
}

} // namespace

ReceiptItemBulkQtyFlow::ReceiptItemBulkQtyFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("receipt_item_bulk_qty_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
    , m_reasonUuid(JsonRead::toString(this->args, QStringLiteral("reason_uuid")))
    , m_qty(this->args.value(QStringLiteral("qty")).toDouble(0))
{
}

void ReceiptItemBulkQtyFlow::save(const QList<ReceiptItem> &items, int menuId, int recipeId,
                                  const QList<ReceiptItemRecipeChange> &changes, const Keg &keg,
                                  const QList<KegAction> &actions, bool skipJournal)
{
    // items must not be empty, as its first entry supplies the receipt. Both calls put the old
    // line first, and the new line shares its receipt_uuid.
    MathCoreResult spread = recalculateOrderDiscounts(items, changes, menuId, recipeId);
    deleteReceiptIfEmpty(items.first().receipt_uuid, FlowClock::nowSecs(), spread.items, spread.receipts);
    persistAndSync(spread.order, true);
    persistAndSync(spread.receipts);
    // Modifier lines before the lines: they are compared with those of the order's live lines,
    // and the old line is live only until its own write.
    if (!spread.recipeChanges.isEmpty())
        persistAndSync(spread.recipeChanges);
    persistAndSync(spread.items);
    // The keg stays default-constructed when the old line had no live keg action. The test then
    // skips actions as well, so the invalid oldAction in that list is not stored.
    if (keg.isValid()) {
        persistKeg(keg, skipJournal);
        persistKegActions(actions, skipJournal);
    }
}

QFuture<QList<QJSValue>> ReceiptItemBulkQtyFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("RECEIPTITEMBULKQTY", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        // Unlike when a line is created, 0 is accepted here, as the request to remove the line.
        // The finite test also stops NaN, which is not below 0.
        if (!std::isfinite(m_qty) || m_qty < 0)
            throw TextException(refusal, QObject::tr("Некорректное количество"));
        const qint64 first = FlowClock::nowSecs();

        ReceiptItem old = logicService->receiptItem(m_uuid).item().result();
        if (old.uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Позиция не найдена"));
        // A removed line stays removed: replacing it would bring it back and credit its keg twice.
        ReceiptLineScope::requireLinesOf(order.uuid, {old}, refusal);
        // The soft delete is only prepared here; the stored line stays live until save(), so a
        // refusal further down leaves it in the order.
        old.warehouse_writeoff_reason_uuid = m_reasonUuid;
        old.in_work = false;
        old.updated_at = first;
        old.deleted_at = first;
        old.mark({"warehouse_writeoff_reason_uuid", "in_work", "updated_at", "deleted_at"});

        KegAction oldAction = logicService->receiptItem(old.uuid).liveKegAction().result();
        Keg keg;
        bool skipJournal = false;
        if (oldAction.isValid()) {
            keg = logicService->keg(oldAction.keg_uuid).keg().result();
            if (!keg.isValid())
                throw TextException(refusal, QObject::tr("Кега не найдена"));
            skipJournal = isDxBxEnabled(keg);
            // The old volume is returned before the new one is tested against the keg. With
            // quantity 30, used 29 and an old line of 2, usage drops to 27 and a new line of 3
            // still fits; without this step it would be refused.
            keg.used_quantity -= old.quantity;
            keg.updated_at = first;
            keg.mark({"used_quantity", "updated_at"});
            oldAction.deleted_at = first;
            oldAction.mark("deleted_at");
        }

        // For a removal the keg keeps the returned volume and the old action is stored with its
        // deletion time. No modifiers are passed to the recalculation.
        if (m_qty == 0) {
            save({old}, old.menu_id, old.recipe_id, {}, keg, {oldAction}, skipJournal);
            syncModel->announce<Receipt, ReceiptItem, ReceiptItemRecipeChange, Keg, KegAction>();
            return QList<QJSValue>();
        }

        // The price is rebuilt from the menu and recipe parts, because old.price may also contain
        // modifiers; those are added again below.
        const int unit = old.menu_price + old.recipe_price;
        ReceiptItem line;
        line.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        line.quantity = m_qty;
        line.menu_id = old.menu_id;
        line.receipt_uuid = old.receipt_uuid;
        line.recipe_id = old.recipe_id;
        line.recipe_price = old.recipe_price;
        line.menu_price = old.menu_price;
        line.is_recipe_change = old.is_recipe_change;
        line.markcode = old.markcode;
        line.rr_status = old.rr_status;
        line.rr_description = old.rr_description;
        line.tspiot_status = old.tspiot_status;
        line.tspiot_description = old.tspiot_description;
        line.discount_id = old.discount_id;
        line.discount_base_sum = old.discount_base_sum;
        line.discount_base_percent = old.discount_base_percent;
        line.price = unit;
        // A unit price of 350 with quantity 0.75 gives 262.5, stored as 262.
        line.total = truncatedTotal(double(unit) * m_qty);
        // The replacement starts as pending and not in work, whatever state the old line had
        // reached.
        line.status = ReceiptItemStatus::PENDING_STATUS;
        line.in_work = false;
        line.created_by = env->user.get().id;
        line.created_at = first;
        line.updated_at = first;
        line.mark({"uuid", "quantity", "menu_id", "receipt_uuid", "recipe_id", "recipe_price", "menu_price",
                   "is_recipe_change", "markcode", "rr_status", "rr_description", "tspiot_status", "tspiot_description",
                   "discount_id", "discount_base_sum", "discount_base_percent", "price", "total", "status", "in_work",
                   "created_by", "created_at", "updated_at"});

        KegAction sale;
        // A new sale is booked only where the old line had one, on the same keg. The keg's changed
        // fields were marked when the volume was returned, so they need no second mark.
        if (oldAction.isValid()) {
            if (m_qty + keg.used_quantity > keg.quantity)
                throw TextException(QObject::tr("Объем больше, чем осталось в кеге"), QString());
            const qint64 second = FlowClock::nowSecs();
            keg.used_quantity += m_qty;
            keg.updated_at = second;
            sale.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            sale.keg_uuid = keg.uuid;
            sale.type = KegAction::TYPE_SELL;
            sale.quantity = m_qty;
            sale.receipt_item_uuid = line.uuid;
            sale.created_by = env->user.get().id;
            sale.created_at = second;
            sale.updated_at = second;
            sale.mark({"uuid", "keg_uuid", "type", "quantity", "receipt_item_uuid", "created_by", "created_at",
                       "updated_at"});
        }

        // The new line needs its uuid, quantity and base total before this call, since the
        // modifiers are carried from old to it.
        const ChangeRecipeResult moved = changeRecipe(line, old);
        if (!moved.changes.isEmpty()) {
            // The modifiers' sum goes on top of the base total, and the unit price is then derived
            // from the result. m_qty is above 0 here because the removal branch has already
            // returned.
            line.total = truncatedTotal(double(line.total) + moved.total);
            line.price = unitPrice(line.total, m_qty);
        }

        QList<KegAction> actions{oldAction};
        if (sale.isValid())
            actions << sale;
        // Both lines go into one recalculation, so the discounts are spread with the old line
        // deleted and the new one present.
        save({old, line}, line.menu_id, line.recipe_id, moved.changes, keg, actions, skipJournal);
        syncModel->announce<Order, Receipt, ReceiptItem, ReceiptItemRecipeChange, Keg, KegAction>();
        return QList<QJSValue>();
    });
}
