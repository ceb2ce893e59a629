/*
 * Sets a typed unit price on a group of order lines and recalculates the order's discounts. Two
 * inputs play different parts: uuid names the line whose menu position and recipe identify the
 * position for the recalculation, while uuids_array lists the lines that get the new price. All of
 * them are checked before the first is changed, so a refusal leaves the whole group at its old
 * price.
 */
#include "flows/receiptitem/freepriceitemflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <cmath>

VT_REGISTER_FLOW("change_free_price_item", FreePriceItemFlow)

FreePriceItemFlow::FreePriceItemFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("free_price_item_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
    , m_value(JsonRead::toInt(this->args, QStringLiteral("value"), 0))
    , m_uuids(JsonRead::toArray(this->args, QStringLiteral("uuids_array")))
{
}

QFuture<QList<QJSValue>> FreePriceItemFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("FREEPRICEITEM", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        const ReceiptItem named = logicService->receiptItem(m_uuid).item().result();
        if (named.uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Позиция не найдена"));
        QList<ReceiptItem> lines =
            logicService->receiptItem(QString()).listByUuids(ReceiptLineScope::uuidTexts(m_uuids)).result();
        // The named line joins a copy of the list: it is checked with the others but is repriced
        // only if uuids_array contains it too.
        const QList<ReceiptItem> checked = QList<ReceiptItem>(lines) << named;
        ReceiptLineScope::requireLinesOf(order.uuid, checked, refusal);

        // Every line priced stays within its own menu position's limits.
        for (const ReceiptItem &line : checked) {
            const Menu menu = logicService->menu(line.menu_id).menu().result();
            // A line whose menu position is not found has no limits to compare with and is let
            // through.
            if (menu.uuid.isEmpty())
                continue;
            // The minimum itself is accepted: with min_price 100, a value of 100 passes and 99 is
            // refused.
            if (m_value < menu.min_price)
                throw TextException(QObject::tr("Невозможно применить цену"),
                                    QObject::tr("Свободная цена должна быть выше минимальной"));
            if (menu.is_free_price && m_value == 0)
                throw TextException(QObject::tr("Невозможно применить цену"),
                                    QObject::tr("Свободная цена не может быть нулевой"));
        }

        for (ReceiptItem &line : lines) {
            // The typed price replaces the menu part only, and the recipe part is added on top:
            // recipe 50, value 300 and quantity 0.25 give 87.5, truncated to 87. The sum is made
            // in double so that it cannot overflow int.
            const int amount = int(std::trunc((double(line.recipe_price) + m_value) * line.quantity));
            line.updated_at = FlowClock::nowSecs();
            line.menu_price = m_value;
            // The unit price is derived from the truncated amount, so it follows the total and not
            // the typed value directly.
            line.price = unitPrice(amount, line.quantity);
            line.total = qMax(amount, 0);
            line.mark({"updated_at", "menu_price", "price", "total"});
        }

        // The lines must already carry their new prices here, because the recalculated copies are
        // what gets stored.
        const MathCoreResult spread = recalculateOrderDiscounts(lines, {}, named.menu_id, named.recipe_id);
        persistAndSync(spread.items);
        persistAndSync(spread.receipts);
        persistAndSync(spread.order, true);
        if (!spread.recipeChanges.isEmpty())
            persistAndSync(spread.recipeChanges);
        return QList<QJSValue>();
    });
}
