/*
 * Removes item discounts by rebuilding each chosen line's total from its menu price, recipe price,
 * quantity and modifiers, instead of adding the old discount back to the stored total. Modifiers
 * are restored first because the line total is built from their sums. The receipt discount share
 * stays in the figures until persistOverOrder takes over the lines and modifiers at the end, all
 * within one write-locked transaction.
 */
#include "flows/discount/undodiscountitemflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <cmath>

VT_REGISTER_FLOW("undo_discount_item", UndoDiscountItemFlow)

UndoDiscountItemFlow::UndoDiscountItemFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("undo_discount_item_flow"))
    , m_uuids(JsonRead::toArray(this->args, QStringLiteral("uuids_array")))
{
}

QFuture<QList<QJSValue>> UndoDiscountItemFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("UNDODISCOUNTITEM", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        if (m_uuids.isEmpty())
            throw TextException(QObject::tr("Не найдены позиции"), QString());
        const AccessAnswer undo =
            businessAccessService->can(BusinessAccessService::UndoDiscountItem, m_uuids.first().toString());
        if (!undo.allowed)
            throw TextException(QObject::tr("Невозможно отменить скидку"), undo.message);

        QList<ReceiptItem> lines =
            logicService->receiptItem(QString()).listByUuids(ReceiptLineScope::uuidTexts(m_uuids)).result();
        ReceiptLineScope::requireLinesOf(order.uuid, lines, refusal);
        const qint64 now = FlowClock::nowSecs();

        QList<ReceiptItemRecipeChange> changes;
        for (ReceiptItem &line : lines) {
            double modifiers = 0;
            if (line.is_recipe_change) {
                for (ReceiptItemRecipeChange change : logicService->receiptItem(line.uuid).receiptItemRecipeChanges().result()) {
                    if (!change.is_removed) {
                        // The share is added back before it is zeroed, and the price follows from
                        // the new total: 270 with a share of 30 becomes 300, then is divided over
                        // the quantity.
                        change.total += change.discount_amount;
                        change.discount_amount = 0;
                        change.price = unitPrice(change.total, change.quantity);
                        change.mark({"discount_amount", "total", "price"});
                    }
                    // Counted before its receipt share, because the line's whole discount_receipt
                    // is subtracted below.
                    modifiers += change.total + change.discount_receipt_amount;
                    changes << change;
                }
            }
            // Example: menu_price 1000, recipe_price 0, quantity 2 and discount_receipt 100 give
            // 1900; a modifier with total 300 and receipt share 20 adds 320, so the line total is
            // 2220.
            const int total = int(std::trunc((double(line.menu_price) + line.recipe_price) * line.quantity - line.discount_receipt))
                + int(modifiers);
            line.discount_amount = 0;
            line.discount_id = 0;
            line.discount_base_percent = 0.0;
            line.discount_base_sum = 0;
            line.updated_at = now;
            line.price = unitPrice(total, line.quantity);
            line.total = total;
            line.mark({"discount_amount", "discount_id", "discount_base_percent", "discount_base_sum", "updated_at", "price",
                       "total"});
        }

        persistOverOrder(lines, changes);
        return QList<QJSValue>();
    });
}
