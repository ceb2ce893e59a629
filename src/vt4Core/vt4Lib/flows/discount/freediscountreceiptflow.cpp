/*
 * Applies one discount to the whole current order, taken either from a value in the arguments or
 * from a stored discount record. Both bodies run on the global pool in a write-locked transaction,
 * ask for the edited order first, then fill a DiscountParams and pass it to the inherited
 * applyReceiptDiscount. A refusal is thrown, so the transaction rolls back; success answers an
 * empty list.
 */
#include "flows/discount/freediscountreceiptflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/discountmodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "shared/appexception.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

VT_REGISTER_FLOW("change_free_discount_receipt", FreeDiscountReceiptFlow)
VT_REGISTER_FLOW("change_discount_receipt", DiscountReceiptFlow)

FreeDiscountReceiptFlow::FreeDiscountReceiptFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("free_discount_receipt_flow"))
    , m_type(JsonRead::toString(this->args, QStringLiteral("type")))
    , m_value(this->args.value(QStringLiteral("value")).toDouble(0))
{
}

QFuture<QList<QJSValue>> FreeDiscountReceiptFlow::run()
{
    // The body captures only this, so the flow object must stay alive until the returned future
    // has ended.
    return FlowBody::onPool(VT_FLOW_FAILURE("FREEDISCOUNTRECEIPT", 2), [this] {
        ReceiptLineScope::editedOrder(env, businessAccessService, logicService, QObject::tr("Невозможно изменить заказ"));
        DiscountParams params;
        params.type = m_type;
        const bool percent = m_type == QLatin1String("percent");
        // A percent above 100 or a negative amount would raise the bill instead.
        if (!std::isfinite(m_value) || m_value < 0 || (percent && m_value > 100))
            throw TextException(QObject::tr("Невозможно применить скидку"), QObject::tr("Некорректное значение скидки"));
        // A percent is passed on in hundredths: 12.5 becomes 1250, and the largest accepted value,
        // 100, becomes 10000. A sum loses its fraction and is capped at the int maximum before the
        // cast, since converting a larger double to int is undefined.
        if (percent)
            params.percent = int(std::trunc(m_value * 100));
        else
            params.sum = int(std::trunc(qMin(m_value, double(std::numeric_limits<int>::max()))));
        applyReceiptDiscount(params, 0);
        return QList<QJSValue>();
    });
}

DiscountReceiptFlow::DiscountReceiptFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("discount_receipt_flow"))
    , m_id(JsonRead::toInt(this->args, QStringLiteral("id"), 0))
{
}

QFuture<QList<QJSValue>> DiscountReceiptFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("READYDISCOUNTRECEIPT", 2), [this] {
        const QString refusal = QObject::tr("Невозможно применить скидку!");
        ReceiptLineScope::editedOrder(env, businessAccessService, logicService, QObject::tr("Невозможно изменить заказ"));
        const Discount discount = discountModel->byId(m_id);
        if (!discount.isValid())
            throw TextException(refusal, QObject::tr("Скидка не найдена"));
        // Text that does not parse as a JSON object gives an empty schedule, and the access check
        // still runs with it.
        const QJsonObject schedule = QJsonDocument::fromJson(discount.schedule.toLatin1()).object();
        const AccessAnswer answer = businessAccessService->can(BusinessAccessService::ApplyReadyDiscount, schedule);
        if (!answer.allowed)
            throw TextException(refusal, answer.message);
        DiscountParams params;
        params.type = discount.calc_type;
        params.percent = discount.percent;
        params.sum = discount.sum;
        applyReceiptDiscount(params, m_id);
        return QList<QJSValue>();
    });
}
