/*
 * Brings a counted position down to the requested number of units by soft-deleting lines. run()
 * checks the order and the lines, works out how many are surplus and lets collectItemsToDelete()
 * choose and stamp them. The chosen copies go through the discount recalculation, and the order,
 * receipts and lines it returns are stored before the change is announced. qty is the count to be
 * left, not the count to take away.
 */
#include "flows/receiptitem/downreceiptitemqtyflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <cmath>
#include <limits>

VT_REGISTER_FLOW("down_receipt_item_qty", DownReceiptItemQtyFlow)

DownReceiptItemQtyFlow::DownReceiptItemQtyFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("down_receipt_item_qty_flow"))
    , m_reasonUuid(JsonRead::toString(this->args, QStringLiteral("reason_uuid")))
    , m_qty(this->args.value(QStringLiteral("qty")).toDouble(0))
    , m_uuids(JsonRead::toArray(this->args, QStringLiteral("uuids_array")))
{
}

QList<ReceiptItem> DownReceiptItemQtyFlow::collectItemsToDelete(const QList<ReceiptItem> &items, int count,
                                                                qint64 now, const QString &reasonUuid)
{
    QList<ReceiptItem> out;
    if (count <= 0)
        return out;
    // Two passes over the same list give the preference. For A in work, then B and C not in work,
    // a count of 2 takes B and C, and a count of 3 takes B, C and A. A count above the list size
    // returns every line.
    for (const bool inWork : {false, true}) {
        for (const ReceiptItem &item : items) {
            if (out.size() >= count)
                return out;
            if (item.in_work != inWork)
                continue;
            // The stamps go on a copy, so the caller's list keeps its old state.
            ReceiptItem removed = item;
            removed.warehouse_writeoff_reason_uuid = reasonUuid;
            removed.in_work = false;
            removed.updated_at = now;
            removed.deleted_at = now;
            removed.mark({"warehouse_writeoff_reason_uuid", "in_work", "updated_at", "deleted_at"});
            out << removed;
        }
    }
    return out;
}

QFuture<QList<QJSValue>> DownReceiptItemQtyFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("DOWNRECEIPTITEMQTY", 2), [this] {
        const Order order =
            ReceiptLineScope::editedOrder(env, businessAccessService, logicService, QObject::tr("Невозможно изменить заказ!"));
        if (m_uuids.isEmpty())
            throw TextException(QObject::tr("Нет позиций для уменьшения"), QString());
        const QString refusal = QObject::tr("Невозможно изменить заказ");
        // The first uuid stands for the whole position: its menu position decides whether counting
        // applies, and its menu and receipt are used for the recalculation and the empty-receipt
        // step.
        const ReceiptItem model = logicService->receiptItem(m_uuids.first().toString()).item().result();
        if (model.uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Позиция не найдена"));
        // Soft-deleted lines of the position count, lines of another order never do.
        ReceiptLineScope::requireLinesOf(order.uuid, {model}, refusal, false);
        // Bulk positions carry their amount in the quantity of a line, so removing whole lines
        // would not match the requested amount.
        if (logicService->menu(model.menu_id).menu().result().is_bulk)
            throw TextException(refusal, QObject::tr("Ошибка логики приложения"));
        if (!std::isfinite(m_qty))
            throw TextException(refusal, QObject::tr("Некорректное количество"));

        const QList<ReceiptItem> lines =
            logicService->receiptItem(QString()).listByUuids(ReceiptLineScope::uuidTexts(m_uuids)).result();
        ReceiptLineScope::requireLinesOf(order.uuid, lines, refusal, false);

        // The surplus is measured against the lines found: 5 lines with qty 3 give 2, and qty 2.5
        // gives 2.5, truncated to 2. A qty above the number of lines goes negative and is held at
        // 0, so nothing is removed.
        const double toRemove = std::trunc(double(lines.size()) - m_qty);
        // The bounds are applied while the value is still a double, since converting an
        // out-of-range double to int is undefined.
        const int count = int(qBound(0.0, toRemove, double(std::numeric_limits<int>::max())));
        const qint64 now = FlowClock::nowSecs();
        const QList<ReceiptItem> removed = collectItemsToDelete(lines, count, now, m_reasonUuid);

        // The position's discount key is its menu position with recipe 0, as the counted lines
        // are made.
        MathCoreResult spread = recalculateOrderDiscounts(removed, {}, model.menu_id, 0);
        // This sits between the recalculation and the writes, so a change it makes to the lists in
        // spread is still stored below.
        deleteReceiptIfEmpty(model.receipt_uuid, now, spread.items, spread.receipts);
        persistAndSync(spread.order, true);
        persistAndSync(spread.receipts);
        persistAndSync(spread.items);
        syncModel->announce<Receipt, ReceiptItem, Order>();
        return QList<QJSValue>();
    });
}
