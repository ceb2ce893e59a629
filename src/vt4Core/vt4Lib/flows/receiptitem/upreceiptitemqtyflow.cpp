/*
 * Raises a counted position to the requested number of units by inserting copies of its first
 * line, each with a fresh uuid and quantity 1. The pool body resolves the order being edited, the
 * model line and its menu, then works out how many lines are short and builds them in memory. The
 * inherited discount recalculation takes those unsaved lines, and its result, not the raw list, is
 * persisted. The refusals thrown here come before the first write.
 */
#include "flows/receiptitem/upreceiptitemqtyflow.h"

#include "appenv.h"
#include "entities/receiptitemstatus.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QUuid>

#include <cmath>

VT_REGISTER_FLOW("up_receipt_item_qty", UpReceiptItemQtyFlow)

UpReceiptItemQtyFlow::UpReceiptItemQtyFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("up_receipt_item_qty_flow"))
    , m_qty(this->args.value(QStringLiteral("qty")).toDouble(0))
    , m_uuids(JsonRead::toArray(this->args, QStringLiteral("uuids_array")))
{
}

int UpReceiptItemQtyFlow::getRecipePrice(int recipeId) const
{
    if (recipeId == 0)
        return 0;
    const Recipe recipe = logicService->recipe(recipeId).recipe().result();
    // The recipe's price covers quantity_in units: price 100 with quantity_in 3 gives 33 per unit.
    // A zero quantity_in returns the whole price instead of dividing by zero.
    return recipe.quantity_in != 0 ? int(std::trunc(recipe.price / recipe.quantity_in)) : recipe.price;
}

QFuture<QList<QJSValue>> UpReceiptItemQtyFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("UPRECEIPTITEMQTY", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        if (m_uuids.isEmpty())
            throw TextException(QObject::tr("Нет позиций для увеличения"), QString());
        const ReceiptItem model = logicService->receiptItem(m_uuids.first().toString()).item().result();
        if (model.uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Позиция не найдена"));
        ReceiptLineScope::requireLinesOf(order.uuid, {model}, refusal);
        MenuLogic menuReads = logicService->menu(model.menu_id);
        // A bulk position keeps its amount in one line's quantity, so adding lines of quantity 1
        // would not express it.
        if (menuReads.menu().result().is_bulk)
            throw TextException(refusal, QObject::tr("Ошибка логики приложения"));
        const QString nomenclatureUuid = menuReads.nomenclature().result().uuid;
        const int userId = env->user.get().id;
        const int recipePrice = getRecipePrice(model.recipe_id);

        // Must precede the conversion below, because turning NaN into qint64 is undefined.
        if (!std::isfinite(m_qty))
            throw TextException(refusal, QObject::tr("Некорректное количество"));
        // The requested quantity is the target total, not an increment: qty 5 with 3 uuids gives 2
        // new lines, and 3.9 with 3 uuids gives 0. The clamp keeps the value within qint64. A
        // result of zero or less adds nothing, yet the recalculation and saves below still run.
        const qint64 missing = qint64(std::trunc(qBound(-1e12, m_qty, 1e12))) - m_uuids.size();
        if (missing > kMaxNewLines)
            throw TextException(refusal, QObject::tr("Некорректное количество"));

        QList<ReceiptItem> added;
        for (qint64 i = 0; i < missing; ++i) {
            const qint64 now = FlowClock::nowSecs();
            ReceiptItem line;
            line.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            line.quantity = 1.0;
            line.menu_id = model.menu_id;
            line.nomenclature_uuid = nomenclatureUuid;
            line.receipt_uuid = model.receipt_uuid;
            line.is_recipe_change = model.is_recipe_change;
            line.comment = model.comment;
            line.recipe_id = model.recipe_id;
            line.menu_price = model.menu_price;
            // Computed from the recipe as it is now, while menu_price is copied from the model
            // line.
            line.recipe_price = recipePrice;
            line.price = model.menu_price + recipePrice;
            line.total = model.menu_price + recipePrice;
            line.status = ReceiptItemStatus::PENDING_STATUS;
            line.created_by = userId;
            line.created_at = now;
            line.updated_at = now;
            line.mark({"uuid", "quantity", "menu_id", "nomenclature_uuid", "receipt_uuid", "is_recipe_change", "comment",
                       "recipe_id", "menu_price", "recipe_price", "price", "total", "status", "created_by", "created_at",
                       "updated_at"});
            added << line;
        }

        // The new lines are not stored yet, so they are passed in for the discounts to be spread
        // over them too.
        const MathCoreResult spread = recalculateOrderDiscounts(added, {}, model.menu_id, model.recipe_id);
        persistAndSync(spread.order, true);
        persistAndSync(spread.items);
        persistAndSync(spread.receipts);
        return QList<QJSValue>();
    });
}
