/*
 * Discounts chosen lines of the current order, with either a typed value or a stored discount
 * record. Each run() checks the order, the line list and its discount source, then calls the
 * shared apply(), which loads the lines, has the math service spread the discount, runs the
 * caller's check on the result and saves it. All of this happens in one write-locked transaction
 * on the pool, so a refusal thrown at any step leaves no change behind.
 */
#include "flows/discount/itemdiscountflows.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/discountmodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/appexception.h"

#include <QJsonDocument>

VT_REGISTER_FLOW("change_free_discount_receipt_item", FreeDiscountItemFlow)
VT_REGISTER_FLOW("change_discount_receipt_item", ReadyDiscountItemFlow)

void ItemDiscountFlow::apply(const DiscountParams &params, int discountId,
                             const std::function<void(const QList<ReceiptItem> &)> &check)
{
    const QList<ReceiptItem> chosen =
        logicService->receiptItem(QString()).listByUuids(ReceiptLineScope::uuidTexts(m_uuids)).result();
    // Comes before any calculation because the uuids are taken from the arguments and could name
    // lines of another order.
    ReceiptLineScope::requireLinesOf(currentOrder().uuid, chosen, QObject::tr("Невозможно изменить заказ"));
    MathCoreInput input;
    input.items = chosen;
    for (const ReceiptItem &line : chosen) {
        // Modifiers are loaded only for lines flagged as having them; other lines cost no extra
        // read.
        if (line.is_recipe_change)
            input.recipeChanges << logicService->receiptItem(line.uuid).receiptItemRecipeChanges().result();
    }
    input.params = params;
    // Set after the copy, so a mode filled in by the caller has no effect here.
    input.params.mode = 0;
    MathCoreResult item = mathCoreService->distributeDiscount(input);
    // The check sees the discounted totals before the id is stamped or anything is written. It
    // must hold a callable, since calling an empty std::function throws; a caller with nothing to
    // check passes a lambda that does nothing.
    check(item.items);
    for (ReceiptItem &line : item.items) {
        line.discount_id = discountId;
        line.mark("discount_id");
    }
    persistOverOrder(item.items, item.recipeChanges);
}

FreeDiscountItemFlow::FreeDiscountItemFlow(AppEnv *env, AppServices services, QJsonObject args)
    : ItemDiscountFlow(env, services, std::move(args), QStringLiteral("free_discount_item_flow"))
    , m_type(JsonRead::toString(this->args, QStringLiteral("type")))
    , m_value(JsonRead::toInt(this->args, QStringLiteral("value"), 0))
{
    // m_uuids belongs to the base class, so it cannot be set in the initializer list. this->args
    // is the member; the parameter of the same name was already handed to the base through
    // std::move.
    m_uuids = JsonRead::toArray(this->args, QStringLiteral("uuids_array"));
}

QFuture<QList<QJSValue>> FreeDiscountItemFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("FREEDISCOUNTITEM", 2), [this] {
        ReceiptLineScope::editedOrder(env, businessAccessService, logicService, QObject::tr("Невозможно изменить заказ"));
        if (m_uuids.isEmpty())
            throw TextException(QObject::tr("Не найдены позиции"), QString());
        const bool percent = m_type == QLatin1String("percent");
        // A percent above 100 or a negative amount would raise the bill instead.
        if (m_value < 0 || (percent && m_value > 100))
            throw TextException(QObject::tr("Невозможно применить скидку"), QObject::tr("Некорректное значение скидки"));
        DiscountParams params;
        params.type = m_type;
        // Exactly one of the two carries the value: 15 as a percent gives percent 1500 and sum 0,
        // while 15 as an amount gives percent 0 and sum 15.
        params.percent = percent ? m_value * 100 : 0;
        params.sum = percent ? 0 : m_value;
        apply(params, 0, [](const QList<ReceiptItem> &) {});
        return QList<QJSValue>();
    });
}

ReadyDiscountItemFlow::ReadyDiscountItemFlow(AppEnv *env, AppServices services, QJsonObject args)
    : ItemDiscountFlow(env, services, std::move(args), QStringLiteral("ready_discount_item_flow"))
    , m_id(JsonRead::toInt(this->args, QStringLiteral("id"), 0))
{
    m_uuids = JsonRead::toArray(this->args, QStringLiteral("uuids_array"));
}

QFuture<QList<QJSValue>> ReadyDiscountItemFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("READYDISCOUNTITEM", 2), [this] {
        ReceiptLineScope::editedOrder(env, businessAccessService, logicService, QObject::tr("Невозможно изменить заказ"));
        if (m_uuids.isEmpty())
            throw TextException(QObject::tr("Не найдены позиции"), QString());
        const QString refusal = QObject::tr("Невозможно применить скидку!");
        const Discount discount = discountModel->byId(m_id);
        if (!discount.isValid())
            throw TextException(refusal, QObject::tr("Скидка не найдена"));
        const QJsonObject schedule = QJsonDocument::fromJson(discount.schedule.toLatin1()).object();
        const AccessAnswer answer = businessAccessService->can(BusinessAccessService::ApplyReadyDiscount, schedule);
        if (!answer.allowed)
            throw TextException(refusal, answer.message);

        DiscountParams params;
        params.type = discount.calc_type;
        params.percent = discount.percent;
        params.sum = discount.sum;
        // Each line keeps at least its own menu position's minimum price.
        apply(params, m_id, [this](const QList<ReceiptItem> &lines) {
            for (const ReceiptItem &line : lines) {
                const double minimum = logicService->menu(line.menu_id).menu().result().min_price;
                // Compares whole lines, not unit prices: with quantity 2 and a minimum of 150, a
                // total of 299 is refused and 300 passes. One failing line refuses the discount
                // for all chosen lines.
                if (line.quantity * minimum > double(line.total))
                    throw TextException(QObject::tr("Невозможно применить скидку"),
                                        QObject::tr("Цена должна быть выше минимальной"));
            }
        });
        return QList<QJSValue>();
    });
}
