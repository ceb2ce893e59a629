/*
 * Clears the receipt discount at every level that stores it: modifiers, lines, receipts and the
 * order itself. The access check comes first and can end the flow early when the discount belongs
 * to the client. After that, modifiers are restored before their line, since the line total is
 * rebuilt from them, and nothing is written until all the new figures are ready. The writes share
 * one write-locked transaction, so a failure halfway through undoes them all.
 */
#include "flows/discount/undodiscountreceiptflow.h"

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

VT_REGISTER_FLOW("undo_discount_receipt", UndoDiscountReceiptFlow)

UndoDiscountReceiptFlow::UndoDiscountReceiptFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("undo_discount_receipt_flow"))
    , m_isChangeClient(JsonRead::toBool(this->args, QStringLiteral("is_change_client"), false))
{
}

QFuture<QList<QJSValue>> UndoDiscountReceiptFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("UNDODISCOUNTRECEIPT", 2), [this] {
        Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService,
                                                    QObject::tr("Невозможно изменить заказ"));
        const AccessAnswer undo = businessAccessService->can(BusinessAccessService::UndoDiscountReceipt, QVariant());
        // A refused undo gets a second look at the client's discount. Without a client, or with a
        // discount type other than client_simple, the original refusal stands. For client_simple,
        // m_isChangeClient decides: false throws the client-specific refusal, true answers an
        // empty list at once, before any line is read or written.
        if (!undo.allowed) {
            const QString refusal = QObject::tr("Невозможно отменить скидку");
            const Client client = logicService->client(order.client_uuid).client().result();
            if (client.uuid.isEmpty())
                throw TextException(refusal, undo.message);
            const Discount discount = logicService->discount(client.discount_id).discount().result();
            if (discount.type != QLatin1String("client_simple"))
                throw TextException(refusal, undo.message);
            if (!m_isChangeClient)
                throw TextException(QObject::tr("Невозможно отменить скидку клиента"), undo.message);
            return QList<QJSValue>();
        }

        const OrderLogic reads = logicService->order(order.uuid);
        QList<Receipt> receipts = reads.receipts(Receipt::TYPE_FULL).result();
        QList<ReceiptItem> items = reads.items(Receipt::TYPE_FULL).result();
        const qint64 now = FlowClock::nowSecs();

        QList<ReceiptItemRecipeChange> changes;
        for (ReceiptItem &item : items) {
            double modifiers = 0;
            if (item.is_recipe_change) {
                for (ReceiptItemRecipeChange change : logicService->receiptItem(item.uuid).receiptItemRecipeChanges().result()) {
                    if (!change.is_removed) {
                        // The receipt share returns to the total before it is zeroed; the
                        // modifier's own discount_amount is left as it is.
                        change.total += change.discount_receipt_amount;
                        change.discount_receipt_amount = 0;
                        change.price = unitPrice(change.total, change.quantity);
                        change.mark({"total", "discount_receipt_amount", "price"});
                    }
                    // The line's discount_amount holds its modifiers' item shares too: count
                    // each modifier before that share, so it is taken off once.
                    modifiers += change.total + change.discount_amount;
                    changes << change;
                }
            }
            // Example: menu_price 1000, recipe_price 0, quantity 2 and discount_amount 300 give
            // 1700. A modifier with restored total 400 and item share 50 adds 450, so the line
            // total is 2150, with the 50 taken off only once.
            const int amount = int(std::trunc((double(item.menu_price) + item.recipe_price) * item.quantity - item.discount_amount))
                + int(modifiers);
            item.discount_receipt = 0;
            item.updated_at = now;
            item.price = unitPrice(amount, item.quantity);
            item.total = amount;
            item.mark({"discount_receipt", "updated_at", "price", "total"});
        }
        for (Receipt &receipt : receipts) {
            receipt.discount_amount = 0;
            receipt.discount_id = 0;
            receipt.discount_base_percent = 0;
            receipt.discount_base_sum = 0;
            receipt.updated_at = now;
            receipt.mark({"discount_amount", "discount_id", "discount_base_percent", "discount_base_sum", "updated_at"});
        }
        // The order holds its own copy of the discount fields, so clearing the receipts alone
        // would leave the discount recorded here.
        order.discount_id = 0;
        order.discount_base_percent = 0;
        order.discount_base_sum = 0;
        order.mark({"discount_id", "discount_base_percent", "discount_base_sum"});

        persistAndSync(items);
        if (!changes.isEmpty())
            persistAndSync(changes);
        persistAndSync(receipts);
        // Stamped only when it changes, so the environment takes the new fields.
        if (!order.deepEqual(currentOrder())) {
            order.updated_at = now;
            order.mark("updated_at");
        }
        // Saved last, after its lines, modifiers and receipts, and also when nothing differs from
        // the current order; in that case updated_at keeps its old value.
        persistAndSync(order, true);
        return QList<QJSValue>();
    });
}
