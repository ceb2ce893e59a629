/*
 * Changes selected fields of an order: an argument left empty or zero leaves its field alone, and
 * separate flags clear the comment or the client. Naming a client can also re-spread a percentage
 * discount over the order's receipts and items. Those rows are stored during the re-spread, while
 * the order itself is stored once at the end, with all changes gathered in it. After the commit it
 * becomes the current order.
 */
#include "flows/order/changeparametersorderflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QDateTime>

VT_REGISTER_FLOW("change_parameters_order_flow", ChangeParametersOrderFlow)

ChangeParametersOrderFlow::ChangeParametersOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("order_table_flow"))
    , m_orderUuid(JsonRead::toString(this->args, QStringLiteral("order_uuid")))
    , m_status(JsonRead::toString(this->args, QStringLiteral("order_status")))
    , m_clientUuid(JsonRead::toString(this->args, QStringLiteral("client_uuid")))
    , m_comment(JsonRead::toString(this->args, QStringLiteral("comment")))
    , m_tableUuid(JsonRead::toString(this->args, QStringLiteral("table_uuid")))
    , m_userId(JsonRead::toInt(this->args, QStringLiteral("user_id"), 0))
    , m_unPinClient(JsonRead::toBool(this->args, QStringLiteral("un_pin_client"), false))
    , m_clearComment(JsonRead::toBool(this->args, QStringLiteral("clear_comment"), false))
{
}

// Finds the percent the named client brings, or nothing when the client is unknown or the discount
// is missing or of another type. Nothing differs from 0: a percent of 0 still leads to a
// re-spread.
std::optional<int> ChangeParametersOrderFlow::clientPercent() const
{
    const Client client = logicService->client(m_clientUuid).client().result();
    if (client.uuid.isEmpty())
        return std::nullopt;
    const Discount discount = logicService->discount(client.discount_id).discount().result();
    if (discount.id == 0 || discount.type != Discount::TYPE_CLIENT_SIMPLE)
        return std::nullopt;
    int percent = discount.percent;
    if (discount.is_steps) {
        const DiscountStep step =
            logicService->discountStep(0).discountStepByAmount(discount.id, client.total_spent).result();
        // Without a matching step the discount's own percent stands: with 5 as base and a step of
        // 10 reached by total_spent, the answer is 10, otherwise 5.
        if (step.id != 0)
            percent = step.percent;
    }
    return percent;
}

// Recalculates the order's full receipts with the given percent and stores items, recipe changes
// and receipts. The order is not stored here; it goes back through the reference for run() to
// write.
void ChangeParametersOrderFlow::discountForClient(int percent, Order &order)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const OrderLogic logic = logicService->order(order.uuid);
    MathCoreInput input;
    input.receipts = logic.receipts(Receipt::TYPE_FULL).result();
    // Changed before the calculation, because the receipts stored below are the ones that come
    // back in its result.
    for (Receipt &receipt : input.receipts) {
        receipt.discount_base_percent = percent;
        receipt.updated_at = now;
        receipt.mark({"discount_base_percent", "updated_at"});
    }
    input.items = logic.items(Receipt::TYPE_FULL).result();
    input.recipeChanges = logic.receiptItemRecipeChange().result();
    // Has to carry the changes made so far: the order in the result replaces the caller's copy as
    // a whole.
    input.order = order;
    input.params.type = QStringLiteral("percent");
    input.params.percent = percent;
    input.params.sum = 0;
    input.params.mode = 1;

    const MathCoreResult result = mathCoreService->distributeDiscount(input);
    env->syncModel->store(result.items, result.recipeChanges, result.receipts).waitForFinished();
    order = result.order;
}

QFuture<QList<QJSValue>> ChangeParametersOrderFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CHANGEPARAMETERSORDER", 2), [this] {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Without an order_uuid the call applies to the current order.
        const QString uuid = m_orderUuid.isEmpty() ? env->currentOrder.get().uuid : m_orderUuid;

        Order order = logicService->order(uuid).order().result();
        // The order table would take a row without a uuid: refuse before writing one.
        if (order.uuid.isEmpty())
            throw TextException(QObject::tr("Заказ не найден"), QString());
        order.updated_at = now;
        if (!m_status.isEmpty())
            order.set_status(m_status);
        if (!m_tableUuid.isEmpty()) {
            order.table_uuid = m_tableUuid;
            order.mark("table_uuid");
        }
        if (m_userId != 0) {
            order.created_by = m_userId;
            order.mark("created_by");
        }
        // The flag is needed because an empty comment alone means no change. A comment sent
        // together with the flag is still stored.
        if (!m_comment.isEmpty() || m_clearComment) {
            order.comment = m_comment;
            order.mark("comment");
        }
        if (!m_clientUuid.isEmpty()) {
            // No re-spread over receipts the rule protects (paid, printed).
            const AccessAnswer answer = businessAccessService->can(BusinessAccessService::EditOrder, QVariant(uuid));
            if (!answer.allowed)
                throw TextException(QObject::tr("Невозможно изменить заказ"), answer.message);
            order.client_uuid = m_clientUuid;
            order.mark("client_uuid");
            // Has to follow the assignment of client_uuid, so that the order passed into the
            // calculation already names the client. Without a percent the client is still set and
            // the receipts stay untouched.
            if (const std::optional<int> percent = clientPercent())
                discountForClient(*percent, order);
        }
        // Comes after the client block, so a call that both names and unpins a client ends with
        // none.
        if (m_unPinClient) {
            order.client_uuid = QString();
            order.mark("client_uuid");
        }

        env->syncModel->store(order).waitForFinished();
        // Deferred so that currentOrder never shows an order whose transaction was rolled back.
        // The function holds copies of the env pointer and the order, so it does not depend on
        // this flow object. An order named by order_uuid becomes the current one even if another
        // was current before.
        SqlTransaction::afterCommit([env = env, order] { env->currentOrder.set(order); });
        return QList<QJSValue>();
    });
}
