/*
 * Decides which flows a peer terminal may start here and vets the arguments of the one flow that
 * needs it. The name list is a fixed set with exact matching, so a newly registered flow stays
 * unavailable to peers until its key is added. The argument check looks an order status up
 * asynchronously and reports refusal through the returned future, so a caller has to wait for that
 * future before building the flow.
 */
#include "flows/remoteflows.h"

#include "kktPrintingShared/futurechain.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QObject>

namespace RemoteFlows {

const QSet<QString> &allowList()
{
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const QSet<QString> names{
        // Orders.
        QStringLiteral("create_order"),
        QStringLiteral("order_status"),
        QStringLiteral("remove_order"),
        QStringLiteral("clear_order"),
        QStringLiteral("change_parameters_order_flow"),
        QStringLiteral("change_delivery_order_status_flow"),
        // Receipt items.
        QStringLiteral("create_receipt_item"),
        QStringLiteral("up_receipt_item_qty"),
        QStringLiteral("down_receipt_item_qty"),
        QStringLiteral("change_receipt_item_bulk_qty"),
        QStringLiteral("change_receipt_item_comment"),
        QStringLiteral("change_receipt_item_recipe"),
        QStringLiteral("receipt_item_status"),
        QStringLiteral("change_receipt_item_in_work"),
        QStringLiteral("change_free_price_item"),
        // Discounts.
        QStringLiteral("change_discount_receipt_item"),
        QStringLiteral("change_free_discount_receipt_item"),
        QStringLiteral("change_discount_receipt"),
        QStringLiteral("change_free_discount_receipt"),
        QStringLiteral("undo_discount_item"),
        QStringLiteral("undo_discount_receipt"),
        // Bookings.
        QStringLiteral("booking_table_flow"),
        QStringLiteral("delete_booking_table_flow"),
        QStringLiteral("open_order_booking_flow"),
        // Kegs.
        QStringLiteral("create_keg_flow"),
        QStringLiteral("edit_keg_flow"),
        QStringLiteral("delete_keg_flow"),
        QStringLiteral("attach_keg_flow"),
        QStringLiteral("detach_keg_flow"),
        QStringLiteral("spill_keg_flow"),
        // Clients.
        QStringLiteral("create_client"),
        // Menu flags.
        QStringLiteral("change_favorite_menu_flow"),
        QStringLiteral("change_stop_list_menu_flow"),
        // Warehouse documents.
        QStringLiteral("save_warehouse_api_flow"),
        QStringLiteral("remove_warehouse_api_flow"),
    };
    return names;
}

bool isAllowed(const QString &name)
{
    // Case matters: "create_order" passes, "Create_Order" does not, and neither does
    // "close_shift", which is not listed.
    return allowList().contains(name);
}

QFuture<void> checkArguments(const QString &name, const QJsonObject &args, const LogicService *logic)
{
    if (name != QLatin1String("order_status") || !logic)
        return QtFuture::makeReadyFuture();
    const QJsonValue status = args.value(QStringLiteral("statusName"));
    // A missing, null or numeric statusName is refused here without a lookup.
    if (!status.isString() || status.toString().isEmpty()) {
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(TextException(QObject::tr("Неизвестный статус заказа"), QString())));
    }
    // The throw inside the continuation becomes the exception of the returned future. Unknown and
    // inactive statuses give the same message as a malformed name, so the caller handles one kind
    // of refusal.
    return gated(logic->orderStatus(status.toString()).orderStatus()).then(QtFuture::Launch::Sync, [](const OrderStatus &found) {
        if (!found.isValid() || !found.is_active)
            throw TextException(QObject::tr("Неизвестный статус заказа"), QString());
    });
}

} // namespace RemoteFlows
